// Builds .qvm program images byte by byte for the machine's tests: code with its name and
// string tables, branches and call argument lists patched by position.
#pragma once
#include <string>
#include <vector>

#include "core/script/qvm.h"
#include "core/types.h"

struct QVMBuilder {
  std::vector<u8> code;
  std::vector<std::string> names;
  std::vector<std::string> strings;
  u32 dataStackBytes = 0;
  u32 tagStackEntries = 0;

  u32 Here() const { return static_cast<u32>(code.size()); }
  QVMBuilder& Op(u8 op);
  QVMBuilder& U8(u8 v);
  QVMBuilder& U16(u16 v);
  QVMBuilder& U32(u32 v);
  QVMBuilder& Text(const std::string& text);  // with its zero byte

  QVMBuilder& Int(i32 v);            // PUSH
  QVMBuilder& Float(f32 v);          // PUSHF
  QVMBuilder& Str(const std::string& s);   // PUSHSIB of the string's table number
  QVMBuilder& Name(const std::string& n);  // PUSHIIB of the name's table number
  QVMBuilder& Ident(const std::string& n); // PUSHI with inline text
  // BRA / BF / BT with a zero displacement; returns the instruction's offset for Patch.
  u32 Branch(u8 op);
  void PatchBranch(u32 at, u32 target);
  // CALL with count slots; returns the instruction's offset for PatchArg.
  u32 Call(u32 count);
  void PatchArg(u32 at, u32 index, u32 target);

  u32 AddName(const std::string& n);
  u32 AddString(const std::string& s);

  // The whole file: header, name table and text, string table and text, code.
  std::vector<u8> Image() const;
  QVMInstance* Load() const;
};

// Writes a little-endian u32 into an image at a byte offset.
void QVMImage_Put32(std::vector<u8>& image, u32 offset, u32 value);
u32 QVMImage_Get32(const std::vector<u8>& image, u32 offset);
