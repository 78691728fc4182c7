// The walk state of the texture modifiers and height maps: the stacks that the boxes the render
// walk enters push their module indices on, the packed key of the four most recent texture
// modifiers, the current height map, and the bounded reads of their masks and height grids.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/dyncubeobj.h"
#include "world/terrain_collision.h"
#include "world/world.h"

constexpr u32 kTextureModifierStackMax = 20;
constexpr u32 kHeightMapStackMax = 24;
constexpr u32 kTerrainModifierMaterials = 32;

// 256 and more: 256; 128 and more: 128; 64 and more: 64; 32 and more: 32; 16 and more: 16;
// below: 8.
i32 TerrainModifier_RoundSize(i32 size);

// Entering a texture modifier's region: more than 20 stacked is the fatal error "Too many
// items in texture modifier stack!".
void TextureModifier_ClearStack();
void TextureModifier_Enter(u32 index);
void TextureModifier_Leave();
u32 TextureModifier_GetKey();  // module index + 1 of the four most recent, the latest lowest
u32 TextureModifier_GetCount();
const u32* TextureModifier_GetStack();
// The terrain queries' collection leaves the key alone; a full stack ignores the push.
void TextureModifier_Collect(u32 index);

// Height maps: a full stack ignores the push and answers false.
void HeightMap_ClearStack();
bool HeightMap_Enter(u32 index);
void HeightMap_Leave();
u32 HeightMap_GetCurrent();  // the top's index + 1, 0 when empty
u32 HeightMap_GetCount();

// Mask bit of cell (x, y) of a size x size mask (row by row, bit x & 7 of byte x / 8): a cell
// outside the mask reads as clear.
u32 TerrainModifier_MaskBit(const u8* mask, i32 size, i64 x, i64 y);
// Sample (x, y) of a (size + 1) x (size + 1) grid, clamped to its border.
u8 TerrainModifier_HeightAt(const u8* grid, i32 size, i64 x, i64 y);
// A modifier material outside 0 .. 31 is refused with a warning naming `what`.
bool TerrainModifier_CheckMaterial(const char* what, i32 material);
// A tile map's texture index past the set's count uses texture 0.
u32 TerrainTile_TextureIndex(u32 index, u32 count);

// ---- The level objects ----
//
// A TextureModifier lays a one-bit mask of size x size cells over the terrain, telling the
// terrain where to blend its modifier material; a HeightMap a grid of (size + 1) x (size + 1)
// height bytes (64: unchanged) that raises or lowers the surface. Both sit in a box laid on the
// terrain like a terrain light map, find or make their entry in the world's bank of masks or
// grids (256 entries, shared by objects with the same bank number) and publish a per-object
// record that the terrain reads; their copies stack the box over the terrain's height range.

constexpr u32 kTerrainModifierObjects = 255;
constexpr u32 kTerrainModifierBank = 256;
constexpr u8 kHeightMapFlat = 64;
constexpr u32 kTextureModifierSamples = 50;
constexpr u32 kHeightMapSamples = 200;

struct TerrainModifierObj {
  DynCubeObj base;
  World* world;
  Vec3d position;
  Vec3d boxMin, boxMax;
  i32 level;
  i32 bank;          // -1: none
  i32 previousBank;  // at the last application
  i32 texelShift;
  i32 shiftMinus2;
  i32 size;
  u8 selected;
  u8 stacking;
  u8 registered;
  u8 copy;
  u8 heights;  // 1: a HeightMap
  u8 editor[5];
  i32 value;     // TextureModifier: the modifier material
  i32 paint[3];  // HeightMap: stored for the painting tools
  i32 tableIndex;
  QTask* copies;
  i32 pushed;
  TerrainModifierObj* main;  // copies: the object they were stacked for
};

void TextureModifier_Init();
void TextureModifier_Shutdown();
void HeightMap_Init();
void HeightMap_Shutdown();
u16 TextureModifier_GetTypeId();
u16 HeightMap_GetTypeId();

// Parameter application of either type.
void TerrainModifier_Apply(QTask* task, void* param);
// The published records, by module index; null past the table or without bank data.
const TerrainTextureModifier* TextureModifier_GetRecord(u32 index);
const TerrainHeightModifier* HeightMap_GetRecord(u32 index);
u32 TextureModifier_GetObjectCount();
u32 HeightMap_GetObjectCount();
