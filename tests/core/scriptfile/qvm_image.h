// Builds ".qvm" images by hand for tests: tables, code bytes and the 60-byte header.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "core/script/qvm.h"
#include "core/types.h"

// Fill in the names and strings, append code with the chained calls, then call Load. Operands are
// not checked against the opcode or the tables, which lets a test write an index that is out of
// range.
struct QvmImageBuilder {
  std::vector<std::string> names, strings;
  std::vector<u8> code;

  QvmImageBuilder& Op(u8 op) {
    code.push_back(op);
    return *this;
  }
  QvmImageBuilder& U8(u8 v) {
    code.push_back(v);
    return *this;
  }
  QvmImageBuilder& U16(u16 v) {
    code.push_back((u8)v);
    code.push_back((u8)(v >> 8));
    return *this;
  }
  QvmImageBuilder& U32(u32 v) {
    // Low byte first: 300000 is 0x000493E0 and is stored as E0 93 04 00.
    for (int i = 0; i < 4; ++i) code.push_back((u8)(v >> (8 * i)));
    return *this;
  }
  QvmImageBuilder& F32(f32 f) {
    u32 v;
    // Copies the bit pattern, not the value: 2.5 becomes 0x40200000.
    std::memcpy(&v, &f, 4);
    return U32(v);
  }

  std::vector<u8> Build() const {
    std::vector<u8> out(QVM_HEADER_SIZE, 0);
    auto put = [&](u32 at, u32 v) {
      for (int i = 0; i < 4; ++i) out[at + i] = (u8)(v >> (8 * i));
    };
    std::memcpy(out.data(), QVM_MAGIC, 4);
    put(QVM_HDR_VERSION, QVM_VERSION);
    put(QVM_HDR_REVISION, QVM_FORMAT_REVISION);
    // Appends an offset table and then its zero-terminated texts. Offsets count from the start of
    // the text block: "ab" and "c" give offsets 0 and 3 and 5 bytes of text.
    auto table = [&](const std::vector<std::string>& items, u32 tableField, u32 textField,
                     u32 tableSizeField, u32 textSizeField) {
      std::string text;
      std::vector<u32> offsets;
      for (const std::string& s : items) {
        offsets.push_back((u32)text.size());
        text += s;
        text.push_back(0);
      }
      // The current size is where the table will begin, so it must be recorded before anything is
      // appended.
      put(tableField, (u32)out.size());
      put(tableSizeField, (u32)(4 * offsets.size()));
      for (u32 o : offsets)
        for (int i = 0; i < 4; ++i) out.push_back((u8)(o >> (8 * i)));
      put(textField, (u32)out.size());
      put(textSizeField, (u32)text.size());
      out.insert(out.end(), text.begin(), text.end());
    };
    table(names, QVM_HDR_NAME_TABLE, QVM_HDR_NAME_TEXT, QVM_HDR_NAME_TABLE_SIZE, QVM_HDR_NAME_TEXT_SIZE);
    table(strings, QVM_HDR_STRING_TABLE, QVM_HDR_STRING_TEXT, QVM_HDR_STRING_TABLE_SIZE,
          QVM_HDR_STRING_TEXT_SIZE);
    put(QVM_HDR_CODE, (u32)out.size());
    put(QVM_HDR_CODE_SIZE, (u32)code.size());
    out.insert(out.end(), code.begin(), code.end());
    return out;
  }

  // The caller checks for null and releases the instance with QVM_Free.
  QVMInstance* Load() const {
    std::vector<u8> image = Build();
    return QVM_LoadImage(image.data(), (u32)image.size(), 0, 0);
  }
};
