#include "render/terrain/texmodifiers.h"

#include "core/error.h"

namespace {

struct WalkState {
  u32 texture[kTextureModifierStackMax];
  u32 textureCount;
  u32 key;
  u32 height[kHeightMapStackMax];
  u32 heightCount;
  u32 current;
};
WalkState g_w{};

}  // namespace

i32 TerrainModifier_RoundSize(i32 size) {
  for (i32 s = 256; s > 8; s >>= 1)
    if (size >= s) return s;
  return 8;
}

void TextureModifier_ClearStack() {
  g_w.textureCount = 0;
  g_w.key = 0;
}

void TextureModifier_Enter(u32 index) {
  if (g_w.textureCount >= kTextureModifierStackMax) Sys_Fatal("Too many items in texture modifier stack!");
  g_w.texture[g_w.textureCount++] = index;
  g_w.key = g_w.key << 8 | ((index + 1) & 0xff);
}

void TextureModifier_Leave() {
  if (!g_w.textureCount) return;
  --g_w.textureCount;
  g_w.key >>= 8;
  // The fourth from the top comes back into the key's highest byte.
  if (g_w.textureCount >= 4) g_w.key |= ((g_w.texture[g_w.textureCount - 4] + 1) & 0xff) << 24;
}

void TextureModifier_Collect(u32 index) {
  if (g_w.textureCount < kTextureModifierStackMax) g_w.texture[g_w.textureCount++] = index;
}

u32 TextureModifier_GetKey() { return g_w.key; }
u32 TextureModifier_GetCount() { return g_w.textureCount; }
const u32* TextureModifier_GetStack() { return g_w.texture; }

void HeightMap_ClearStack() {
  g_w.heightCount = 0;
  g_w.current = 0;
}

bool HeightMap_Enter(u32 index) {
  if (g_w.heightCount >= kHeightMapStackMax) return false;
  g_w.height[g_w.heightCount++] = index + 1;
  g_w.current = index + 1;
  return true;
}

void HeightMap_Leave() {
  if (g_w.heightCount) --g_w.heightCount;
  g_w.current = g_w.heightCount ? g_w.height[g_w.heightCount - 1] : 0;
}

u32 HeightMap_GetCurrent() { return g_w.current; }
u32 HeightMap_GetCount() { return g_w.heightCount; }

u32 TerrainModifier_MaskBit(const u8* mask, i32 size, i64 x, i64 y) {
  if (!mask || size <= 0 || x < 0 || y < 0 || x >= size || y >= size) return 0;
  const u64 bit = u64(y) * u64(size) + u64(x);
  return mask[bit >> 3] >> (x & 7) & 1;
}

u8 TerrainModifier_HeightAt(const u8* grid, i32 size, i64 x, i64 y) {
  if (!grid || size < 0) return 64;  // 64 leaves the terrain unchanged
  x = x < 0 ? 0 : x > size ? size : x;
  y = y < 0 ? 0 : y > size ? size : y;
  return grid[u64(y) * u64(size + 1) + u64(x)];
}

bool TerrainModifier_CheckMaterial(const char* what, i32 material) {
  if (material >= 0 && material < i32(kTerrainModifierMaterials)) return true;
  Sys_Warning("%s: modifier material %d is outside 0 to %u", what, material, kTerrainModifierMaterials - 1);
  return false;
}

u32 TerrainTile_TextureIndex(u32 index, u32 count) { return index < count ? index : 0; }
