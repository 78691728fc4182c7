// Writers for navigation graph files ("graph%d.dat"): the tagged layout (a magic word, then
// fields of {name hash, type, value}) and the fixed layout (tagged values in a set order).
// Every value is a tag byte and its little-endian payload.
#pragma once
#include <string_view>

#include "core/types.h"
#include "tests/support/bytes.h"

constexpr u32 kGraphFileMagic = 0xFFEEDDCCu;

class GraphFileWriter {
 public:
  // Bare tagged values.
  GraphFileWriter& Tagged8(u8 tag, u8 v);
  GraphFileWriter& I32(i32 v, u8 tag = 5);
  GraphFileWriter& F32(f32 v);
  GraphFileWriter& F64(f64 v);
  GraphFileWriter& Vec(f64 x, f64 y, f64 z);
  GraphFileWriter& Str(std::string_view text);  // length byte counts the terminator
  GraphFileWriter& Blob(const Bytes& data);      // marker 10, count, raw bytes
  GraphFileWriter& Raw(const Bytes& data);

  // Tagged layout.
  GraphFileWriter& Magic();
  GraphFileWriter& FieldHead(std::string_view name, u8 type);
  GraphFileWriter& IntField(std::string_view name, i32 v) { return FieldHead(name, 5).I32(v); }
  GraphFileWriter& FloatField(std::string_view name, f32 v) { return FieldHead(name, 6).F32(v); }
  GraphFileWriter& VecField(std::string_view name, f64 x, f64 y, f64 z) { return FieldHead(name, 8).Vec(x, y, z); }
  GraphFileWriter& StrField(std::string_view name, std::string_view t) { return FieldHead(name, 9).Str(t); }
  GraphFileWriter& BlobField(std::string_view name, const Bytes& d) { return FieldHead(name, 10).Blob(d); }
  // A node's fields from nNodeID to nNodeCriteria; material -1 is none.
  GraphFileWriter& Node(i32 id, f64 x, f64 y, f64 z, f32 gamma, f32 radius, i32 material,
                        std::string_view criteria);
  GraphFileWriter& Link(i32 id1, i32 id2, i32 type);

  // Fixed layout pieces: the header, one node record (extra float and material optional).
  GraphFileWriter& FixedHeader(i32 nodes, i32 capacity, i32 links);
  GraphFileWriter& FixedNode(i32 id, f64 x, f64 y, f64 z, f32 gamma, f32 radius, bool extraFloat,
                             bool hasMaterial, i32 material, std::string_view criteria);

  const Bytes& Data() const { return w_.Data(); }
  Bytes Take() { return w_.Take(); }

 private:
  ByteWriter w_;
};

// The name hash of graph file fields: letters folded to upper case, each byte (signed) times
// a factor that starts at 1 and grows by 317 modulo 65536.
u32 GraphFile_Hash(std::string_view name);
// A route table of n x n entries {next, cost}, all {-1, -1.0}; Set writes entry (i -> j).
Bytes GraphFile_RouteTable(i32 n);
void GraphFile_SetRoute(Bytes& table, i32 n, i32 i, i32 j, i32 next, f32 cost);
