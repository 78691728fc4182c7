/*
 * Builds navigation graph bytes by appending to one ByteWriter through chained calls. The named
 * fields put a head before the same tagged values that the fixed layout writes bare, so both
 * layouts share I32, F32, Vec and Str. Nothing checks the order of calls: the caller has to write
 * the magic word or the fixed header before the records. Route tables are separate buffers,
 * patched in place.
 */
#include "tests/support/graph_files.h"

#include <cstring>

namespace {
// Low word first, so that the eight bytes come out little-endian.
void PutU64(ByteWriter& w, f64 v) {
  u64 bits;
  std::memcpy(&bits, &v, 8);
  w.U32(u32(bits));
  w.U32(u32(bits >> 32));
}
}  // namespace

// The sum wraps modulo 2^32. For "ab": 65 * 1 + 66 * 318 = 21053.
u32 GraphFile_Hash(std::string_view name) {
  u32 sum = 0, factor = 1;
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    sum += u32(i32(i8(c))) * factor;
    factor = (factor + 317) & 0xFFFF;
  }
  return sum;
}

GraphFileWriter& GraphFileWriter::Tagged8(u8 tag, u8 v) {
  w_.U8(tag).U8(v);
  return *this;
}
GraphFileWriter& GraphFileWriter::I32(i32 v, u8 tag) {
  w_.U8(tag).I32(v);
  return *this;
}
GraphFileWriter& GraphFileWriter::F32(f32 v) {
  w_.U8(6).F32(v);
  return *this;
}
GraphFileWriter& GraphFileWriter::F64(f64 v) {
  w_.U8(7);
  PutU64(w_, v);
  return *this;
}
GraphFileWriter& GraphFileWriter::Vec(f64 x, f64 y, f64 z) {
  w_.U8(8);
  PutU64(w_, x);
  PutU64(w_, y);
  PutU64(w_, z);
  return *this;
}
// The length byte limits the text to 254 characters, since the terminator counts too.
GraphFileWriter& GraphFileWriter::Str(std::string_view text) {
  w_.U8(9).U8(u8(text.size() + 1)).CString(text);
  return *this;
}
// The count is itself a tagged integer (tag 5); the bytes behind it carry no tag.
GraphFileWriter& GraphFileWriter::Blob(const Bytes& data) {
  w_.U8(0).U8(10).U8(5).U32(u32(data.size())).Raw(data);
  return *this;
}
GraphFileWriter& GraphFileWriter::Raw(const Bytes& data) {
  w_.Raw(data);
  return *this;
}
GraphFileWriter& GraphFileWriter::Magic() {
  w_.U32(kGraphFileMagic);
  return *this;
}
GraphFileWriter& GraphFileWriter::FieldHead(std::string_view name, u8 type) {
  w_.U8(4).U32(GraphFile_Hash(name)).U8(0).U8(type);
  return *this;
}
GraphFileWriter& GraphFileWriter::Node(i32 id, f64 x, f64 y, f64 z, f32 gamma, f32 radius, i32 material,
                                       std::string_view criteria) {
  IntField("nNodeID", id);
  VecField("tNodePosition", x, y, z);
  FloatField("vNodeGamma", gamma);
  FloatField("vNodeRadius", radius);
  IntField("nNodeMaterial", material);
  return StrField("nNodeCriteria", criteria);
}
GraphFileWriter& GraphFileWriter::Link(i32 id1, i32 id2, i32 type) {
  IntField("nLinkID1", id1);
  IntField("nLinkID2", id2);
  return IntField("eLinkType", type);
}
GraphFileWriter& GraphFileWriter::FixedHeader(i32 nodes, i32 capacity, i32 links) {
  return I32(nodes).I32(capacity).I32(links);
}
GraphFileWriter& GraphFileWriter::FixedNode(i32 id, f64 x, f64 y, f64 z, f32 gamma, f32 radius,
                                            bool extraFloat, bool hasMaterial, i32 material,
                                            std::string_view criteria) {
  I32(id).Vec(x, y, z).F32(gamma).F32(radius);
  if (extraFloat) F32(0.5f);
  if (hasMaterial) I32(material);
  return Str(criteria);
}

Bytes GraphFile_RouteTable(i32 n) {
  ByteWriter w;
  for (i32 k = 0; k < n * n; ++k) w.I32(-1).F32(-1.0f);
  return w.Take();
}

// Rows go by j, 8 bytes an entry: with n = 3, i = 1, j = 2 it is entry 7, so next lands at byte 56
// and cost at 60. Both i and j must lie in 0 to n - 1.
void GraphFile_SetRoute(Bytes& table, i32 n, i32 i, i32 j, i32 next, f32 cost) {
  const size_t at = (size_t(j) * size_t(n) + size_t(i)) * 8;
  Bytes_PutU32(table, at, u32(next));
  u32 bits;
  std::memcpy(&bits, &cost, 4);
  Bytes_PutU32(table, at + 4, bits);
}
