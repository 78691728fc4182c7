// Terrain files: the texture set, light maps, modifier-grid tables, the collision octree and
// the terrain script of a mission, all under one base path ("<mission>terrain/terrain").
//
// Every file is outside input: each count, size and offset is checked against the file before
// it is used, and a file that fails a check is the fatal error "'%s' is not a valid terrain
// file." naming it. Nothing is written into the loaded images: the node records and the
// table entries that point into them live beside them.
//
// Modifier-grid tables (".bit" masks, ".hmp" height grids): 256 header entries of 12 bytes
// {u32 ignored, u8 flag, 3 bytes, u32 n}, then the data of each entry with n > 0 in entry
// order: n x n / 8 bytes of mask, or (n + 1) x (n + 1) signed bytes of height grid.
// Collision nodes (".ctr"): 32-byte records {u16 child[8], u8 orientation[8], u8 child bits,
// 3 bytes, u32 leaf offset into ".cmd"}; record 1 is the root.
// Light maps (".lmp"): blocks {u32 n, n x n bytes} up to the end of the file.
#pragma once
#include "core/types.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "world/world.h"

struct TextureSet;

constexpr u32 kTerrainMaterials = 32;
constexpr u32 kTerrainMaterialLayers = 32;
constexpr u32 kTerrainTileMaps = 64;
constexpr u32 kTerrainTileMapSize = 64;
constexpr u32 kTerrainModifierEntries = 256;
constexpr u32 kTerrainModifierHeaderSize = 12 * kTerrainModifierEntries;  // 3072
constexpr u32 kTerrainLightMapSlots = 2048;
constexpr u32 kTerrainNodeSize = 32;
constexpr u32 kTerrainPathSize = 256;
constexpr u32 kTerrainWorkEntries = 256;
constexpr u32 kTerrainMaterialArgs = 2 + 7 * kTerrainMaterialLayers;  // 226
constexpr u32 kTerrainTileMapArgs = 1 + kTerrainTileMapSize;          // 65
static_assert(kTerrainModifierHeaderSize == 3072);
static_assert(kTerrainMaterialArgs == 226 && kTerrainTileMapArgs == 65);

struct TerrainMaterial {
  u32 gameMaterial;  // index of the world material reported as ground material
  f32 layers[kTerrainMaterialLayers][7];
};

struct TerrainTileMap {
  u8 values[kTerrainTileMapSize];
};

// One entry of a modifier-grid table: a mask or a height grid of size n.
struct TerrainModifierEntry {
  u8* data;  // into the file image (loaded) or a block of the modifier volumes (run time)
  u8 flag;
  u32 size;  // n
};

// One slot of the light-map table.
struct TerrainLightMap {
  u32 size;         // n: the block is n x n bytes
  const u8* data;   // into the light-map file image
  TextureRecord texture;
  u8 hasTexture;
};

// A collision node, decoded and checked from the ".ctr" record.
struct TerrainNode {
  u16 child[8];   // stored octant order
  u8 orient[8];
  u8 childBits;
  const u8* leaf;  // into the ".cmd" image; null for a node that is no valid leaf
};

struct WorldTerrain {
  TextureSet* textures;  // the ".tex" set, null when none was loaded
  PaletteRecord lightMapPalette;
  u8 paletteMade;
  char lightMapFile[kTerrainPathSize];  // empty: light maps are off or were not found
  const u8* lightMapData;
  u32 lightMapSize;
  u32 lightMapCount;
  TerrainModifierEntry masks[kTerrainModifierEntries];
  TerrainModifierEntry heights[kTerrainModifierEntries];
  u8 maskFromFile[kTerrainModifierEntries];
  u8 heightFromFile[kTerrainModifierEntries];
  u8 hasHeights;  // a ".hmp" was loaded
  const void* files[4];  // the resources of ".bit", ".hmp", ".cmd", ".ctr" (null when none)
  const u8* leafData;
  u32 leafSize;
  TerrainNode* nodes;  // the ".ctr" records; null without a collision octree
  u32 nodeCount;
  char collisionFile[kTerrainPathSize];  // the ".ctr" name, for the errors of the walks
  u8 (*workTable)[16];  // 256 entries; first words cleared
  u8* workGrid;         // 256 x 256 cleared bytes
  u32 lightRampValid;
};

// Module start and stop: install and remove the world's terrain hooks.
void Terrain_Init();
void Terrain_Shutdown();
// What a terrain needs of the renderer, handed in by the program: the render walk's per-cube
// data pools, made when a terrain is loaded and freed with it (nothing runs without them), and
// the terrain mesh renderer's light-ramp build, which re-downloads the light maps (without it
// World_UpdateLightRamp only reloads the light maps).
struct TerrainRenderFunctions {
  void (*makeFrameData)();
  void (*freeFrameData)();
  void (*buildLightRamp)(World* world);
};
void Terrain_SetRenderFunctions(const TerrainRenderFunctions* functions);  // null: none
const TerrainRenderFunctions* Terrain_GetRenderFunctions();

void Terrain_LoadTextures(World* world, const char* base);
void Terrain_Load(World* world, const char* base);
void Terrain_ReloadLightmaps(World* world);
void World_InvalidateLightRamp(World* world);
void World_UpdateLightRamp(World* world);

// The global tables filled by the terrain script.
TerrainMaterial* Terrain_GetMaterials();  // kTerrainMaterials records
TerrainTileMap* Terrain_GetTileMaps();    // kTerrainTileMaps records
TerrainLightMap* Terrain_GetLightMaps();  // kTerrainLightMapSlots slots

// The terrain of a world, created on first use by the loaders.
WorldTerrain* Terrain_Of(World* world);

// Checks and decodes the images; used by the loaders and the fuzz target. They end in the
// fatal error naming `name` when the image is malformed.
void Terrain_ParseModifierTable(const char* name, const u8* data, u32 size, bool heights,
                                TerrainModifierEntry* entries, u8* fromFile);
// A node that a walk reaches at leaf depth without a whole leaf is the fault of `leafName`.
TerrainNode* Terrain_ParseNodes(const char* name, const u8* nodes, u32 nodeSize, const char* leafName,
                                const u8* leaves, u32 leafSize, u32* outCount);
// Advanced whenever a collision octree is made or a terrain freed: what was remembered of a
// terrain's shape under an older value may no longer hold.
u32 Terrain_CollisionEpoch();
// Leaf record check: true when the leaf at `leaf` (at most `available` bytes) is whole.
bool Terrain_LeafIsValid(const u8* leaf, u64 available);
