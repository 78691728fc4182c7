// The walk state of the texture modifiers and height maps: the stacks that the boxes the render
// walk enters push their module indices on, the packed key of the four most recent texture
// modifiers, the current height map, and the bounded reads of their masks and height grids.
#pragma once
#include "core/types.h"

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
