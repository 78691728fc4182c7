/*
 * Collects bytes in memory and lays out chunk files from them, with helpers to read and write
 * whole files. The integer writers split values by shifts, so the byte order does not depend on
 * the machine. Resource entries are first turned into a tree of KXFF chunks, which is then written
 * recursively; IFF trees are written the same way by their own function. The resource list is flat
 * and goes straight through a ByteWriter.
 */
#include "tests/support/bytes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/util/iff.h"

ByteWriter& ByteWriter::U8(u8 v) {
  bytes_.push_back(v);
  return *this;
}

ByteWriter& ByteWriter::U16(u16 v) { return U8((u8)v).U8((u8)(v >> 8)); }

ByteWriter& ByteWriter::U32(u32 v) { return U8((u8)v).U8((u8)(v >> 8)).U8((u8)(v >> 16)).U8((u8)(v >> 24)); }

ByteWriter& ByteWriter::F32(f32 v) {
  u32 bits;
  // Copies the bit pattern, where a cast would convert the value: 1.0f becomes 0x3F800000 and is
  // written as 00 00 80 3F.
  std::memcpy(&bits, &v, 4);
  return U32(bits);
}

ByteWriter& ByteWriter::U16BE(u16 v) { return U8((u8)(v >> 8)).U8((u8)v); }

ByteWriter& ByteWriter::U32BE(u32 v) { return U8((u8)(v >> 24)).U8((u8)(v >> 16)).U8((u8)(v >> 8)).U8((u8)v); }

ByteWriter& ByteWriter::Raw(const void* data, size_t size) {
  const u8* b = static_cast<const u8*>(data);
  bytes_.insert(bytes_.end(), b, b + size);
  return *this;
}

ByteWriter& ByteWriter::Text(std::string_view text) { return Raw(text.data(), text.size()); }

ByteWriter& ByteWriter::CString(std::string_view text) { return Text(text).U8(0); }

ByteWriter& ByteWriter::Zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

// Pads with zeros to a multiple counted from the start of the buffer: 13 bytes aligned to 4 become
// 16. An alignment of 0 or 1 adds nothing, and testing it first keeps the remainder from dividing
// by zero.
ByteWriter& ByteWriter::AlignTo(size_t alignment) {
  while (alignment > 1 && bytes_.size() % alignment) bytes_.push_back(0);
  return *this;
}

void ByteWriter::PatchU32(size_t at, u32 v) { Bytes_PutU32(bytes_, at, v); }

void ByteWriter::PatchU32BE(size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) bytes_.at(at + i) = (u8)(v >> (24 - 8 * i));
}

Bytes Bytes_Of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Bytes_CString(std::string_view text) {
  Bytes b = Bytes_Of(text);
  b.push_back(0);
  return b;
}

void Bytes_PutU32(Bytes& bytes, size_t at, u32 v) {
  // The four bytes must already be there, since patching does not grow the buffer.
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = (u8)(v >> (8 * i));
}

u32 Bytes_GetU32(const Bytes& bytes, size_t at) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) v |= (u32)bytes.at(at + i) << (8 * i);
  return v;
}

// Written beside the target and renamed over it, so that a failed write never leaves a partial
// file under the target's name: readers see the old file or the whole new one.
bool Bytes_WriteFile(const std::string& path, const Bytes& bytes) {
  const std::string part = path + ".part";
  FILE* f = std::fopen(part.c_str(), "wb");
  if (!f) return false;
  // An empty buffer counts as written without calling fwrite and gives an empty file.
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Closing flushes what is still buffered, so a full disk may show up only here; the result has
  // to count before the rename.
  const bool closed = std::fclose(f) == 0;
  if (written && closed && std::rename(part.c_str(), path.c_str()) == 0) return true;
  std::remove(part.c_str());
  return false;
}

Bytes Bytes_ReadFile(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives the same empty result as an empty file, so callers cannot
  // tell them apart.
  if (!f) return out;
  u8 buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

// ---- KXFF ----

namespace {

// Divides instead of masking, so the alignment need not be a power of two: 21 becomes 32 for 16
// and 24 for 12.
size_t RoundUp(size_t v, size_t alignment) { return alignment > 1 ? (v + alignment - 1) / alignment * alignment : v; }

void PadTo(Bytes& out, size_t size) {
  if (out.size() < size) out.resize(size, 0);
}

// Writes a container starting at offset 0 of `out`.
void WriteContainer(const KxffChunk& c, Bytes& out) {
  ByteWriter header;
  // The two zeros are filled in later: the size at offset 4 once all children are written, and the
  // distance at offset 12 by the parent, if another child follows.
  header.U32(c.id).U32(0).U32(c.alignment).U32(0).U32(c.type);
  out = header.Take();
  size_t offset = RoundUp(kChunkContainerHeaderSize, c.alignment);
  size_t previous = 0;
  bool hasPrevious = false;
  for (const KxffChunk& child : c.children) {
    // A sub-container is laid out from offset 0 of its own buffer, so it has to start on its own
    // alignment here for the padding inside it to hold. A leaf's header needs only 4, because its
    // payload is padded separately.
    offset = RoundUp(offset, child.container ? std::max<size_t>(child.alignment, 4) : 4);
    PadTo(out, offset);
    // The distance runs from header to header: a child at 32 followed by one at 56 gets 24. The
    // last child keeps 0.
    if (hasPrevious) Bytes_PutU32(out, previous + 12, (u32)(offset - previous));
    if (child.container) {
      Bytes sub;
      WriteContainer(child, sub);
      out.insert(out.end(), sub.begin(), sub.end());
    } else {
      ByteWriter h;
      h.U32(child.id).U32((u32)child.payload.size()).U32(child.alignment).U32(0);
      out.insert(out.end(), h.Data().begin(), h.Data().end());
      // The payload is aligned within the container, not from its own header. The gap is not part
      // of the leaf's size field, which holds the payload length alone.
      PadTo(out, RoundUp(offset + kChunkHeaderSize, child.alignment));
      out.insert(out.end(), child.payload.begin(), child.payload.end());
    }
    previous = offset;
    hasPrevious = true;
    offset = out.size();
  }
  // Unlike a leaf's size, this one includes the header and the padding between children.
  Bytes_PutU32(out, 4, (u32)out.size());
}

}  // namespace

KxffChunk KxffWriter_Leaf(u32 id, Bytes payload, u32 alignment) {
  KxffChunk c;
  c.id = id;
  c.alignment = alignment;
  c.payload = std::move(payload);
  return c;
}

KxffChunk KxffWriter_Container(u32 type, std::vector<KxffChunk> children, u32 alignment, u32 containerId) {
  KxffChunk c;
  c.id = containerId;
  c.alignment = alignment;
  c.container = true;
  c.type = type;
  c.children = std::move(children);
  return c;
}

Bytes KxffWriter_Build(const KxffChunk& root) {
  Bytes out;
  if (root.container) {
    WriteContainer(root, out);
  } else {
    ByteWriter h;
    h.U32(root.id).U32((u32)root.payload.size()).U32(root.alignment).U32(0);
    out = h.Take();
    PadTo(out, RoundUp(kChunkHeaderSize, root.alignment));
    out.insert(out.end(), root.payload.begin(), root.payload.end());
  }
  return out;
}

// ---- resource containers ----

IresEntry IresWriter_Body(std::string name, Bytes data, u32 alignment) {
  IresEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.alignment = alignment;
  return e;
}

IresEntry IresWriter_Text(std::string name, std::string_view text) {
  IresEntry e;
  e.name = std::move(name);
  e.kind = IresKind::Text;
  e.data = Bytes_Of(text);
  return e;
}

IresEntry IresWriter_FolderList(std::string name, const std::vector<std::string>& names) {
  IresEntry e;
  e.name = std::move(name);
  e.kind = IresKind::FolderList;
  std::string joined;
  // Separators go only between names: "a" and "b" give "a;b", and an empty list gives an empty
  // string. The closing zero is added by IresWriter_Container.
  for (size_t i = 0; i < names.size(); ++i) joined += (i ? ";" : "") + names[i];
  e.data = Bytes_Of(joined);
  return e;
}

IresEntry IresWriter_Sub(std::string name, std::vector<IresEntry> entries) {
  IresEntry e;
  e.name = std::move(name);
  e.kind = IresKind::Sub;
  e.entries = std::move(entries);
  return e;
}

KxffChunk IresWriter_Container(const std::vector<IresEntry>& entries, u32 alignment) {
  constexpr u32 kIres = Chunk_MakeId("IRES");
  // A payload can be no more strictly aligned than its container.
  for (const IresEntry& e : entries) alignment = std::max(alignment, e.alignment);
  std::vector<KxffChunk> groups;
  for (const IresEntry& e : entries) {
    // Each entry becomes a run of siblings, its name first, then its content, then a DBUG
    // container if it has a comment; the order is what ties them together.
    groups.push_back(KxffWriter_Leaf(Chunk_MakeId("NAME"), Bytes_CString(e.name)));
    switch (e.kind) {
      case IresKind::Body: groups.push_back(KxffWriter_Leaf(Chunk_MakeId("BODY"), e.data, e.alignment)); break;
      case IresKind::Text: {
        Bytes text = e.data;
        text.push_back(0);
        groups.push_back(KxffWriter_Leaf(Chunk_MakeId("CSTR"), text, e.alignment));
        break;
      }
      case IresKind::FolderList: {
        Bytes text = e.data;
        text.push_back(0);
        groups.push_back(KxffWriter_Leaf(Chunk_MakeId("PATH"), text, e.alignment));
        break;
      }
      case IresKind::Sub: groups.push_back(IresWriter_Container(e.entries, alignment)); break;
    }
    if (!e.comment.empty())
      groups.push_back(KxffWriter_Container(Chunk_MakeId("DBUG"),
                                            {KxffWriter_Leaf(Chunk_MakeId("CSTR"), Bytes_CString(e.comment))}));
  }
  return KxffWriter_Container(kIres, std::move(groups), alignment);
}

Bytes IresWriter_Build(const std::vector<IresEntry>& entries, u32 alignment) {
  return KxffWriter_Build(IresWriter_Container(entries, alignment));
}

Bytes ResourceListWriter_Build(const std::vector<ResourceListEntry>& entries) {
  ByteWriter w;
  // 8 + 4 + 20 bytes make a header of 32, so the first entry starts on the 32-byte grid that the
  // padding below keeps.
  w.Text("RESOURCE").U32((u32)entries.size()).Zeros(20);
  for (const ResourceListEntry& e : entries) {
    // The lengths are stored without padding, and the name has no closing zero: a name of 5 bytes
    // fills 17 with the three words before it, padded to 32.
    w.U32(0).U32((u32)e.data.size()).U32((u32)e.name.size()).Text(e.name).AlignTo(32);
    w.Raw(e.data).AlignTo(32);
  }
  return w.Take();
}

// ---- IFF ----

IffChunk IffWriter_Chunk(u32 id, Bytes payload) {
  IffChunk c;
  c.id = id;
  c.payload = std::move(payload);
  return c;
}

IffChunk IffWriter_Form(u32 formType, std::vector<IffChunk> children) {
  IffChunk c;
  c.id = kIffIdFORM;
  c.form = true;
  c.formType = formType;
  c.children = std::move(children);
  return c;
}

Bytes IffWriter_Build(const IffChunk& chunk) {
  Bytes body;
  if (chunk.form) {
    ByteWriter t;
    t.U32BE(chunk.formType);
    body = t.Take();
    for (const IffChunk& child : chunk.children) {
      // A child comes back with its header and any pad byte, so both count towards the size of the
      // form around it.
      Bytes b = IffWriter_Build(child);
      body.insert(body.end(), b.begin(), b.end());
    }
  } else {
    body = chunk.payload;
  }
  ByteWriter w;
  // The size is taken before the pad byte: a payload of 5 records 5 but takes 8 + 5 + 1 = 14
  // bytes.
  w.U32BE(chunk.id).U32BE((u32)body.size()).Raw(body);
  if (body.size() & 1) w.U8(0);
  return w.Take();
}
