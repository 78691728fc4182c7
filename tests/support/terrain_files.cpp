/*
 * Serialises terrain tables, light maps, leaves and octree nodes into byte strings. The free
 * functions keep nothing between calls, while the builder grows one node array: AddLeafNode
 * appends a record and returns its number, AddPath hangs that number under a path from the root,
 * and Nodes turns the array into bytes. A leaf record therefore has to exist before the path that
 * names it.
 */
#include "tests/support/terrain_files.h"

Bytes TerrainFile_ModifierTable(const std::vector<u32>& sizes, const std::vector<Bytes>& data) {
  ByteWriter w;
  for (u32 i = 0; i < 256; ++i) {
    w.U32(0xdeadbeef).U8(0x5a).U8(0).U8(0).U8(0).U32(i < sizes.size() ? sizes[i] : 0);
  }
  // `data` is indexed by entry, so an entry of size 0 still takes its place there although nothing
  // is written for it.
  for (u32 i = 0; i < sizes.size() && i < 256; ++i)
    if (sizes[i] > 0 && i < data.size()) w.Raw(data[i]);
  return w.Take();
}

Bytes TerrainFile_LightMaps(const std::vector<std::pair<u32, Bytes>>& blocks) {
  ByteWriter w;
  for (const auto& [n, bytes] : blocks) w.U32(n).Raw(bytes);
  return w.Take();
}

Bytes TerrainFile_Leaf(const TerrainLeafDesc& leaf) {
  ByteWriter w;
  // The second count is the triangles' length in bytes: three indices and a zero byte each.
  w.U16((u16)leaf.triangles.size()).U16((u16)(4 * leaf.triangles.size())).U16((u16)leaf.vertices.size()).U16(0);
  for (const auto& t : leaf.triangles) w.U8(t[0]).U8(t[1]).U8(t[2]).U8(0);
  // Each coordinate has six bits, so a value above 63 would spill into its neighbour. {48, 0, 24}
  // packs to 0xC0060000.
  for (const auto& v : leaf.vertices) w.U32((u32)v[0] << 26 | (u32)v[1] << 20 | (u32)v[2] << 14);
  return w.Take();
}

TerrainLeafDesc TerrainFile_FlatLeaf(u8 z) {
  TerrainLeafDesc s;
  s.vertices = {{0, 0, z}, {48, 0, z}, {48, 48, z}, {0, 48, z}};
  s.triangles = {{0, 1, 2}, {0, 2, 3}};
  return s;
}

Bytes TerrainFile_Nodes(const std::vector<TerrainNodeDesc>& nodes) {
  ByteWriter w;
  for (const auto& n : nodes) {
    for (u16 c : n.child) w.U16(c);
    for (u8 o : n.orient) w.U8(o);
    w.U8(n.childBits).U8(0).U8(0).U8(0).U32(n.leafOffset);
  }
  return w.Take();
}

TerrainOctreeBuilder::TerrainOctreeBuilder() : nodes_(2) {}

u16 TerrainOctreeBuilder::AddLeafNode(u32 leafOffset) {
  TerrainNodeDesc n;
  n.leafOffset = leafOffset;
  nodes_.push_back(n);
  return (u16)(nodes_.size() - 1);
}

std::array<i32, 3> TerrainOctreeBuilder::AddPath(i32 x, i32 y, i32 z, u16 leaf, u8 orientation) {
  const i32 p[3] = {x, y, z};
  std::array<i32, 3> c = {0, 0, 0};
  u16 node = 1;
  for (int level = 30; level > 14; --level) {
    u32 g = 0;
    // Flipping bit 30 puts negative coordinates in the lower half. For x = 0 the first step adds
    // 2^29 and the other fifteen subtract 2^28 down to 2^14, leaving the centre at 16384.
    for (int a = 0; a < 3; ++a) g |= ((((u32)p[a] ^ (1u << 30)) >> level) & 1u) << a;
    const i32 h = 1 << (level - 1);
    for (int a = 0; a < 3; ++a) c[a] += (g >> a & 1u) ? h : -h;
    const bool last = level == 15;
    if (last) {
      nodes_[node].child[g] = leaf;
      nodes_[node].orient[g] = orientation;
      nodes_[node].childBits |= (u8)(1u << g);
      break;
    }
    if (!(nodes_[node].childBits >> g & 1u)) {
      // Adding a record can move the array, so nodes are reached by index and no reference is held
      // across this line.
      nodes_.push_back({});
      nodes_[node].child[g] = (u16)(nodes_.size() - 1);
      nodes_[node].childBits |= (u8)(1u << g);
    }
    node = nodes_[node].child[g];
  }
  return c;
}
