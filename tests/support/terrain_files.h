// Writers of the terrain file formats: modifier-grid tables (".bit", ".hmp"), light maps
// (".lmp"), collision leaves (".cmd") and collision nodes (".ctr"), with a builder that lays
// paths of nodes from the root down to leaves at chosen points.
#pragma once
#include <array>
#include <vector>

#include "core/types.h"
#include "tests/support/bytes.h"

// sizes[i] = n of entry i (256 entries, missing ones 0); data[i] is written for n > 0.
Bytes TerrainFile_ModifierTable(const std::vector<u32>& sizes, const std::vector<Bytes>& data);
// Blocks {u32 n, n x n bytes}; each block's side n is given with its bytes.
Bytes TerrainFile_LightMaps(const std::vector<std::pair<u32, Bytes>>& blocks);

// A leaf: triangles of vertex indices and vertices of 6-bit fields (value 24 = the cell's
// centre, 0 = minus one half-size, 48 = plus one).
struct TerrainLeafDesc {
  std::vector<std::array<u8, 3>> triangles;
  std::vector<std::array<u8, 3>> vertices;
};
Bytes TerrainFile_Leaf(const TerrainLeafDesc& leaf);
// Two triangles covering the leaf's square at height field z, facing up (counter-clockwise
// seen from above).
TerrainLeafDesc TerrainFile_FlatLeaf(u8 z);

struct TerrainNodeDesc {
  u16 child[8] = {};
  u8 orient[8] = {};
  u8 childBits = 0;
  u32 leafOffset = 0;
};
Bytes TerrainFile_Nodes(const std::vector<TerrainNodeDesc>& nodes);

// Builds node arrays: record 0 unused, record 1 the root. Paths are laid with orientation 0
// down to the last step, which may carry an orientation.
class TerrainOctreeBuilder {
 public:
  TerrainOctreeBuilder();
  // A leaf node (depth 16) whose leaf is at that offset of the leaf data; returns its record.
  u16 AddLeafNode(u32 leafOffset);
  // Lays the path to the depth-16 cell holding the tree-space point and hangs `leaf` there
  // with the orientation; returns the cell's centre.
  std::array<i32, 3> AddPath(i32 x, i32 y, i32 z, u16 leaf, u8 orientation = 0);
  Bytes Nodes() const { return TerrainFile_Nodes(nodes_); }
  std::vector<TerrainNodeDesc>& NodeList() { return nodes_; }

 private:
  std::vector<TerrainNodeDesc> nodes_;
};
