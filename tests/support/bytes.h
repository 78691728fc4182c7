// Byte writers for the engine's file formats: a little/big-endian byte builder, KXFF chunk
// trees, "IRES" resource containers, flat "RESOURCE" lists and IFF FORM images. Used by the
// tests to build fixtures and by the content tools to write the real files; nothing here
// depends on the test framework.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/kxff.h"
#include "core/types.h"

using Bytes = std::vector<u8>;

class ByteWriter {
 public:
  ByteWriter& U8(u8 v);
  ByteWriter& U16(u16 v);  // little-endian
  ByteWriter& U32(u32 v);
  ByteWriter& I32(i32 v) { return U32((u32)v); }
  ByteWriter& F32(f32 v);
  ByteWriter& U16BE(u16 v);
  ByteWriter& U32BE(u32 v);
  ByteWriter& Raw(const void* data, size_t size);
  ByteWriter& Raw(const Bytes& data) { return Raw(data.data(), data.size()); }
  ByteWriter& Text(std::string_view text);     // without terminator
  ByteWriter& CString(std::string_view text);  // with terminator
  ByteWriter& Zeros(size_t count);
  ByteWriter& AlignTo(size_t alignment);       // zero bytes up to a multiple of alignment
  void PatchU32(size_t at, u32 v);
  void PatchU32BE(size_t at, u32 v);
  size_t Size() const { return bytes_.size(); }
  const Bytes& Data() const { return bytes_; }
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

Bytes Bytes_Of(std::string_view text);          // the characters, no terminator
Bytes Bytes_CString(std::string_view text);     // the characters and a terminator
void Bytes_PutU32(Bytes& bytes, size_t at, u32 v);  // little-endian, in place
u32 Bytes_GetU32(const Bytes& bytes, size_t at);
// Whole or not at all: on failure no file of that name is left changed.
bool Bytes_WriteFile(const std::string& path, const Bytes& bytes);
Bytes Bytes_ReadFile(const std::string& path);

// ---- KXFF ----
// A chunk to write: a leaf (payload) or a container (type, children). Children are placed
// behind each other at 4-byte boundaries, a child container at a multiple of its own
// alignment, each payload at its chunk's alignment; the last sibling gets next 0.
struct KxffChunk {
  u32 id = 0;
  u32 alignment = 4;
  Bytes payload;
  bool container = false;
  u32 type = 0;
  std::vector<KxffChunk> children;
};

KxffChunk KxffWriter_Leaf(u32 id, Bytes payload, u32 alignment = 4);
KxffChunk KxffWriter_Container(u32 type, std::vector<KxffChunk> children, u32 alignment = 4,
                               u32 containerId = kChunkIdKXFF);
Bytes KxffWriter_Build(const KxffChunk& root);

// ---- resource containers ----
enum class IresKind { Body, Text, FolderList, Sub };

struct IresEntry {
  std::string name;
  IresKind kind = IresKind::Body;
  Bytes data;                      // Body: the bytes; Text and FolderList: the text (a terminator is added)
  std::vector<IresEntry> entries;  // Sub: the nested container's entries
  std::string comment;             // written as a DBUG container behind the group when set
  u32 alignment = 4;               // of the content chunk
};

IresEntry IresWriter_Body(std::string name, Bytes data, u32 alignment = 4);
IresEntry IresWriter_Text(std::string name, std::string_view text);
IresEntry IresWriter_FolderList(std::string name, const std::vector<std::string>& names);
IresEntry IresWriter_Sub(std::string name, std::vector<IresEntry> entries);
// The container takes the strictest alignment of its entries when that exceeds `alignment`.
KxffChunk IresWriter_Container(const std::vector<IresEntry>& entries, u32 alignment = 4);
Bytes IresWriter_Build(const std::vector<IresEntry>& entries, u32 alignment = 4);

struct ResourceListEntry {
  std::string name;
  Bytes data;
};
// A flat list: "RESOURCE", count, 20 reserved bytes, then per entry {0, size, name length,
// name} padded to 32 bytes, and the data padded to 32 bytes.
Bytes ResourceListWriter_Build(const std::vector<ResourceListEntry>& entries);

// ---- IFF ----
struct IffChunk {
  u32 id = 0;  // big-endian code, as Iff_MakeId
  Bytes payload;
  bool form = false;
  u32 formType = 0;
  std::vector<IffChunk> children;
};

IffChunk IffWriter_Chunk(u32 id, Bytes payload);
IffChunk IffWriter_Form(u32 formType, std::vector<IffChunk> children);
Bytes IffWriter_Build(const IffChunk& chunk);
