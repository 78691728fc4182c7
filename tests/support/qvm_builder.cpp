/*
 * Assembles script machine code in a growing byte buffer, keeps names and strings in two lists,
 * and lays all of it out as one image for the engine's loader. The emitters return the builder, so
 * calls chain; Branch and Call return the offset of their opcode instead, which the patch methods
 * need once a target is known. Values of several bytes go in low byte first, whatever the host's
 * order. Image copies the state as it stands, so patches have to be made before it.
 */
#include "tests/support/qvm_builder.h"

#include <cstring>

QVMBuilder& QVMBuilder::Op(u8 op) {
  code.push_back(op);
  return *this;
}
QVMBuilder& QVMBuilder::U8(u8 v) { return Op(v); }
QVMBuilder& QVMBuilder::U16(u16 v) {
  code.push_back(static_cast<u8>(v));
  code.push_back(static_cast<u8>(v >> 8));
  return *this;
}
QVMBuilder& QVMBuilder::U32(u32 v) {
  for (int i = 0; i < 4; ++i) code.push_back(static_cast<u8>(v >> (8 * i)));
  return *this;
}
QVMBuilder& QVMBuilder::Text(const std::string& text) {
  code.insert(code.end(), text.begin(), text.end());
  code.push_back(0);
  return *this;
}

QVMBuilder& QVMBuilder::Int(i32 v) { return Op(QVM_PUSH).U32(static_cast<u32>(v)); }
QVMBuilder& QVMBuilder::Float(f32 v) {
  u32 bits;
  std::memcpy(&bits, &v, 4);
  return Op(QVM_PUSHF).U32(bits);
}
// The operand is one byte, so the table number has to stay within 0 to 255. Text used twice gets
// the same number.
QVMBuilder& QVMBuilder::Str(const std::string& s) {
  return Op(QVM_PUSHSIB).U8(static_cast<u8>(AddString(s)));
}
QVMBuilder& QVMBuilder::Name(const std::string& n) {
  return Op(QVM_PUSHIIB).U8(static_cast<u8>(AddName(n)));
}
QVMBuilder& QVMBuilder::Ident(const std::string& n) { return Op(QVM_PUSHI).Text(n); }

u32 QVMBuilder::Branch(u8 op) {
  u32 at = Here();
  Op(op).U32(0);
  return at;
}
// The displacement counts from the end of the five-byte instruction. A branch at 10 to target 30
// stores 15; back to target 0 it stores -15, which the unsigned subtraction wraps to the right bit
// pattern.
void QVMBuilder::PatchBranch(u32 at, u32 target) {
  u32 disp = target - (at + 5);
  for (int i = 0; i < 4; ++i) code[at + 1 + i] = static_cast<u8>(disp >> (8 * i));
}
u32 QVMBuilder::Call(u32 count) {
  u32 at = Here();
  Op(QVM_CALL).U32(count);
  for (u32 i = 0; i < count; ++i) U32(0);
  return at;
}
// The slots follow the opcode and the four-byte count, so slot 2 of a call at 10 starts at 10 + 5
// + 8 = 23. The target is stored as given, not relative as in a branch, and index must be below
// the count passed to Call.
void QVMBuilder::PatchArg(u32 at, u32 index, u32 target) {
  for (int i = 0; i < 4; ++i) code[at + 5 + 4 * index + i] = static_cast<u8>(target >> (8 * i));
}

namespace {
// Entries are only appended, so a number already written into code stays valid.
u32 AddTo(std::vector<std::string>& list, const std::string& s) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == s) return static_cast<u32>(i);
  list.push_back(s);
  return static_cast<u32>(list.size() - 1);
}
}  // namespace

u32 QVMBuilder::AddName(const std::string& n) { return AddTo(names, n); }
u32 QVMBuilder::AddString(const std::string& s) { return AddTo(strings, s); }

// Overwrites in place and never grows the image, so all four bytes must already exist.
void QVMImage_Put32(std::vector<u8>& image, u32 offset, u32 value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<u8>(value >> (8 * i));
}
u32 QVMImage_Get32(const std::vector<u8>& image, u32 offset) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<u32>(image[offset + i]) << (8 * i);
  return v;
}

std::vector<u8> QVMBuilder::Image() const {
  std::vector<u8> image(QVM_HEADER_SIZE, 0);
  std::memcpy(image.data(), QVM_MAGIC, 4);
  QVMImage_Put32(image, QVM_HDR_VERSION, QVM_VERSION);
  QVMImage_Put32(image, QVM_HDR_REVISION, QVM_FORMAT_REVISION);
  // Each table entry is an offset from the start of its text block, not from the file. For "ab"
  // and "c" the entries are 0 and 3 and the text size is 5, zero bytes included.
  auto table = [&](const std::vector<std::string>& list, u32 tableField, u32 textField,
                   u32 tableSizeField, u32 textSizeField) {
    u32 tableAt = static_cast<u32>(image.size());
    image.resize(image.size() + 4 * list.size());
    u32 textAt = static_cast<u32>(image.size());
    u32 offset = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      QVMImage_Put32(image, tableAt + 4 * static_cast<u32>(i), offset);
      image.insert(image.end(), list[i].begin(), list[i].end());
      image.push_back(0);
      offset += static_cast<u32>(list[i].size() + 1);
    }
    QVMImage_Put32(image, tableField, tableAt);
    QVMImage_Put32(image, textField, textAt);
    QVMImage_Put32(image, tableSizeField, 4 * static_cast<u32>(list.size()));
    QVMImage_Put32(image, textSizeField, offset);
  };
  table(names, QVM_HDR_NAME_TABLE, QVM_HDR_NAME_TEXT, QVM_HDR_NAME_TABLE_SIZE,
        QVM_HDR_NAME_TEXT_SIZE);
  table(strings, QVM_HDR_STRING_TABLE, QVM_HDR_STRING_TEXT, QVM_HDR_STRING_TABLE_SIZE,
        QVM_HDR_STRING_TEXT_SIZE);
  // The code's position is the image size at this moment, so this must run after both tables and
  // before the code is appended.
  QVMImage_Put32(image, QVM_HDR_CODE, static_cast<u32>(image.size()));
  QVMImage_Put32(image, QVM_HDR_CODE_SIZE, static_cast<u32>(code.size()));
  QVMImage_Put32(image, QVM_HDR_DATA_STACK_BYTES, dataStackBytes);
  QVMImage_Put32(image, QVM_HDR_TAG_STACK_ENTRIES, tagStackEntries);
  image.insert(image.end(), code.begin(), code.end());
  return image;
}

QVMInstance* QVMBuilder::Load() const {
  std::vector<u8> image = Image();
  return QVM_LoadImage(image.data(), static_cast<u32>(image.size()), 0, 0);
}
