// Terrain patch records: what a visible terrain cube holds while it stays in view, built once
// when it comes into view from the cube's terrain cell, and drawn every frame from then on.
//
// A cell is the small shared mesh that terrain cubes instance: i16 strip word count N, i16
// offset of the vertex words from the first strip word, i16 base vertex count B, i16 derived
// vertex count, N strip words, then B + derived vertex words. A vertex word packs three 6-bit
// coordinates (bits 26-31, 20-25, 14-19; 24 is the cube's centre, 0 and 48 one half-edge below
// and above it), the near and far layers' projection selectors (bits 8-9, 6-7) and, for a
// derived vertex, its parent base vertex (bits 0-5). A strip word holds its triangle's latest,
// middle and oldest vertex in bytes 0, 1 and 2, and bit 28 ends a strip.
//
// A record is laid out as: the header, T vertex entries, 2 x G layers (near then far per used
// material, in ascending material order) and, when the cube has a light map, one light-map
// layer. A layer is its texture followed by T {colour reference, u, v} entries and then one
// {du, dv} pair per derived vertex (its parent's coordinates minus its own). A colour
// reference names colour slot s of base vertex p as 32 p + 4 s, with p << 16 added.
#pragma once
#include "core/types.h"
#include "world/terrain.h"
#include "world/terrain_collision.h"

struct TextureRecord;
struct TextureSet;

constexpr u32 kTerrainCellMaxVertices = 256;  // strip words index vertices by bytes
constexpr u32 kTerrainMaxGroups = 32;         // one per terrain material
constexpr u32 kTerrainPatchTextureModifiers = 4;
constexpr u32 kTerrainStripEnd = 1u << 28;
constexpr u32 kTerrainPatchMirrored = 4;  // header flag: the first triangle of a strip winds the other way
constexpr u8 kTerrainNoMaterial = 0xff;
constexpr i32 kTerrainPatchMinLevel = 1;
constexpr i32 kTerrainPatchMaxLevel = 22;  // the coarsest shift used on a level is 24 - level
constexpr u32 kTerrainPoolCount = 3;
constexpr u32 kTerrainPoolRecordSizes[kTerrainPoolCount] = {1600, 3200, 8000};
constexpr u32 kTerrainPoolNone = 3;
constexpr u32 kTerrainPoolRoom = 3;  // a pool has room while this many of its records are free

struct TerrainPatchHeader {
  f64 origin[3];  // world position of the cube's centre
  u32 counts;     // B << 16 | T
  i32 level;      // the cube's half-edge is 2^(30 - level)
  u32 flags;      // kTerrainPatchMirrored
  u32 groupCount;
  u32 stripCount;
  u32 layerSize;  // bytes of one layer, its texture included
  const u8* strips;  // the cell's strip words
  const TextureRecord* lightMap;  // null: no light-map layer
};

// A base vertex: x, y, z and the height offset added in full at full detail. A derived
// vertex: x, y, z and its parent's index.
struct TerrainPatchVertex {
  f32 x, y, z;
  union {
    f32 height;
    i32 parent;
  };
};
static_assert(sizeof(TerrainPatchVertex) == 16);

struct TerrainLayerEntry {
  u32 colour;  // colour reference
  f32 u, v;
};
struct TerrainLayerDelta {
  f32 du, dv;
};

inline u32 TerrainPatch_VertexCount(const TerrainPatchHeader* h) { return h->counts & 0xffff; }
inline u32 TerrainPatch_BaseCount(const TerrainPatchHeader* h) { return h->counts >> 16; }
inline TerrainPatchVertex* TerrainPatch_Vertices(TerrainPatchHeader* h) {
  return reinterpret_cast<TerrainPatchVertex*>(h + 1);
}
inline const TerrainPatchVertex* TerrainPatch_Vertices(const TerrainPatchHeader* h) {
  return reinterpret_cast<const TerrainPatchVertex*>(h + 1);
}
// Layer i: 2 g is group g's near layer, 2 g + 1 its far layer, 2 G the light map.
inline u8* TerrainPatch_Layer(const TerrainPatchHeader* h, u32 i) {
  u8* base = reinterpret_cast<u8*>(const_cast<TerrainPatchHeader*>(h) + 1) +
             sizeof(TerrainPatchVertex) * TerrainPatch_VertexCount(h);
  return base + size_t(h->layerSize) * i;
}
inline const TextureRecord* TerrainLayer_Texture(const u8* layer) {
  return *reinterpret_cast<const TextureRecord* const*>(layer);
}
inline const TerrainLayerEntry* TerrainLayer_Entries(const u8* layer) {
  return reinterpret_cast<const TerrainLayerEntry*>(layer + sizeof(void*));
}
inline const TerrainLayerDelta* TerrainLayer_Deltas(const u8* layer, u32 vertexCount) {
  return reinterpret_cast<const TerrainLayerDelta*>(layer + sizeof(void*) + sizeof(TerrainLayerEntry) * vertexCount);
}

// A vertex word decoded and oriented: cell coordinates (24 units per half-edge, relative to
// the cube's centre) after the mirror (orientation bit 4, on the first coordinate) and the
// rotation (bits 1 and 2: 0 none, 1 a quarter turn counter-clockwise, 2 a half turn, 3 three
// quarters).
struct TerrainCellVertex {
  i32 x, y, z;
  u32 nearSelector, farSelector;
  u32 parent;
};
TerrainCellVertex TerrainCell_DecodeVertex(u32 word, u32 orientation);

// A terrain light map as the patch build reads it: scale and offset in 1/256 units, the
// origin in tree space, and its texture.
struct TerrainPatchLightMap {
  f32 scale, offset;
  f64 originX, originY;
  const TextureRecord* texture;
};

// Everything the build of one cube reads.
struct TerrainPatchInput {
  f64 centre[3];    // tree space (the world's origin included)
  i32 origin[3];    // the world's origin offset
  i32 level;
  u32 orientation;
  const u8* cell;
  const TerrainHeightModifier* height;  // null: none
  const TerrainTextureModifier* textures[kTerrainPatchTextureModifiers];  // the most recent first
  u32 textureCount;
  const TerrainPatchLightMap* lightMap;  // null: none
  const TextureSet* textureSet;          // null: the layers get no texture
  const TerrainMaterial* materials;      // kTerrainMaterials records
  const TerrainTileMap* tileMaps;        // kTerrainTileMaps records
};

// The decoded cell of one build.
struct TerrainPatchWork {
  u32 vertexCount, baseCount, stripCount;
  const u8* strips;
  f32 rel[kTerrainCellMaxVertices][3];  // relative to the centre, height detail included
  f32 height[kTerrainCellMaxVertices];  // base vertices: the offset faded in by distance
  u32 word[kTerrainCellMaxVertices];
  u8 parent[kTerrainCellMaxVertices];
  u8 m1[kTerrainCellMaxVertices], m2[kTerrainCellMaxVertices];
  f32 lu[kTerrainCellMaxVertices], lv[kTerrainCellMaxVertices];
  u32 materialSet;
  u32 groupCount;
};

// Decodes the cell and chooses the materials; returns the record's size in bytes, or 0 when
// the cell is refused (more than 256 vertices, a strip index at or past the count, a parent
// that is no base vertex, a level outside 1..22).
u32 TerrainPatch_Measure(const TerrainPatchInput& in, TerrainPatchWork* work);
// Writes the record measured into `record` (at least the measured size, 8-byte aligned).
void TerrainPatch_Write(const TerrainPatchInput& in, const TerrainPatchWork& work, void* record);
// The pool a record of `size` bytes goes to, from the free counts of the three pools:
// the first with room, or a larger one when it does not fit; kTerrainPoolNone when none can
// hold it.
u32 TerrainPatch_ChoosePool(u32 size, const u32 freeCounts[kTerrainPoolCount]);

// Builds every terrain cube new in this frame and forms the frame's render list: the records
// kept from the previous frame, then the new ones.
void TerrainMesh_BuildPatches(World* world);
// The frame's render list.
TerrainPatchHeader* const* TerrainMesh_GetRenderList(u32* count);
// Tests and the fuzz target: a render list of their own.
void TerrainMesh_SetRenderList(TerrainPatchHeader* const* records, u32 count);
