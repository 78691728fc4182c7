// Loads arbitrary bytes as terrain files: a modifier-grid table (masks or height grids), a
// light-map file, or a collision octree (node records and leaf data), each from an input kept
// in a buffer of exactly its size. An accepted table must point only inside the input; an
// accepted octree is then asked segment, vertical and point queries at points taken from
// the input, which must stay inside the images.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "core/task.h"
#include "fuzz/fuzz_hooks.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/textureset.h"
#include "platform/localfile.h"
#include "world/areagrid.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/terrain.h"
#include "world/terrain_collision.h"

namespace {

volatile uint32_t g_sink;
World* g_world = nullptr;

void Touch(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  g_sink = g_sink + s;
}

u32 AllocTexture(void* a) {
  const auto* args = static_cast<const TextureArgs*>(a);
  if (args->pixels) Touch(static_cast<const uint8_t*>(args->pixels), (size_t)args->pitch * args->height);
  return 0;
}
u32 Nothing(void*) { return 0; }

// An empty texture set (version 7, no textures): the light maps are read after the set.
u8 g_emptyTextureSet[52] = {'V', 'R', 'A', 'X', 7};

bool Setup() {
  Fuzz_InstallHooks();
  FS_Init();
  LocalDevice_Register();
  RenderMode_Init();
  Resource_Init();
  Resource_AddMemory("fuzz/terrain.tex", sizeof g_emptyTextureSet, g_emptyTextureSet);
  Palette_Init();
  Texture_Init();
  i32 mode = RenderMode_Create("Fuzz");
  const TextureMethods& t = Texture_GetMethods();
  RenderMode_SetMethod(mode, t.alloc, AllocTexture);
  RenderMode_SetMethod(mode, t.download, AllocTexture);
  RenderMode_SetMethod(mode, t.dealloc, Nothing);
  const PaletteMethods& p = Palette_GetMethods();
  RenderMode_SetMethod(mode, p.alloc, Nothing);
  RenderMode_SetMethod(mode, p.dealloc, Nothing);
  RenderMode_Activate(mode);
  QTask_Init();
  QObj_DefineType();
  QObj_InitViewListeners();
  DynCubeObj_DefineType();
  DynCubeTree_InitEvents();
  AreaGrid_Init();
  g_world = World_Create(64);
  return true;
}

uint8_t* Copy(const uint8_t* data, size_t size) {
  auto* p = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(p, data, size);
  return p;
}

void Table(const uint8_t* data, size_t size, bool heights) {
  uint8_t* image = Copy(data, size);
  TerrainModifierEntry entries[kTerrainModifierEntries] = {};
  u8 fromFile[kTerrainModifierEntries] = {};
  try {
    Terrain_ParseModifierTable("fuzz.bit", image, (u32)size, heights, entries, fromFile);
    for (const TerrainModifierEntry& e : entries)
      if (e.data) Touch(e.data, heights ? (size_t)(e.size + 1) * (e.size + 1) : (size_t)e.size * e.size / 8);
  } catch (const Refused&) {
  }
  std::free(image);
}

void LightMaps(const uint8_t* data, size_t size) {
  uint8_t* image = Copy(data, size);
  Resource_AddMemory("fuzz/terrain.lmp", (u32)size, image);
  try {
    Terrain_LoadTextures(g_world, "fuzz/terrain");
    Terrain_ReloadLightmaps(g_world);
  } catch (const Refused&) {
  }
  TerrainLightMap* maps = Terrain_GetLightMaps();
  for (u32 i = 0; i < kTerrainLightMapSlots; ++i)
    if (maps[i].hasTexture) Texture_Free(&maps[i].texture);
  std::memset(maps, 0, sizeof(TerrainLightMap) * kTerrainLightMapSlots);
  WorldTerrain* t = Terrain_Of(g_world);
  t->lightMapData = nullptr;
  t->lightMapFile[0] = 0;
  // The texture set and the palette go too: a run that ends with as many frees as
  // allocations spares libFuzzer a leak scan of the whole heap after every input.
  if (t->textures) TextureFile_Unload(t->textures);
  t->textures = nullptr;
  if (t->paletteMade) Palette_Free(&t->lightMapPalette);
  t->paletteMade = 0;
  Resource_Remove("fuzz/terrain.lmp");
  std::free(image);
}

i32 Coord(const uint8_t* p) { return (i32)(int16_t)(p[0] | p[1] << 8) * 4; }

void Octree(const uint8_t* data, size_t size) {
  if (size < 2) return;
  size_t nodeBytes = (size_t)(data[0] | data[1] << 8);
  data += 2, size -= 2;
  if (nodeBytes > size) nodeBytes = size;
  uint8_t* nodes = Copy(data, nodeBytes);
  uint8_t* leaves = Copy(data + nodeBytes, size - nodeBytes);
  WorldTerrain* t = Terrain_Of(g_world);
  try {
    u32 count = 0;
    TerrainNode* parsed =
        Terrain_ParseNodes("fuzz.ctr", nodes, (u32)nodeBytes, "fuzz.cmd", leaves, (u32)(size - nodeBytes), &count);
    t->nodes = parsed;
    t->nodeCount = count;
    t->leafData = leaves;
    t->leafSize = (u32)(size - nodeBytes);
    // Points from the last bytes of the input, near the origin where the fuzzer builds paths.
    uint8_t q[12] = {};
    for (size_t i = 0; i < 12 && i < size; ++i) q[i] = data[size - 1 - i];
    const Vec3d a = {(f64)Coord(q), (f64)Coord(q + 2), (f64)Coord(q + 4)};
    const Vec3d b = {(f64)Coord(q + 6), (f64)Coord(q + 8), (f64)Coord(q + 10)};
    TerrainQuery query;
    TraceResult r{};
    i32 lo[3], hi[3];
    const f64 pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
    for (int i = 0; i < 3; ++i) {
      const i32 u = World_ToTreeCoord(pa[i], 0), v = World_ToTreeCoord(pb[i], 0);
      lo[i] = u < v ? u : v;
      hi[i] = u < v ? v : u;
    }
    TerrainQuery_Init(&query, g_world);
    i32 levels = Terrain_Descend(g_world, &query, lo, Terrain_QueryDepth(lo, hi));
    Terrain_TestSegment(&r, &query, levels, &a, &b);
    TerrainQuery_Init(&query, g_world);
    const i32 pt[3] = {lo[0], lo[1], lo[2]};
    levels = Terrain_Descend(g_world, &query, pt, Terrain_QueryDepth(lo, hi));
    Terrain_TestVertical(&r, &query, &a, q[0] & 1, 70000, levels, 1);
    TerrainQuery_Init(&query, g_world);
    levels = Terrain_Descend(g_world, &query, pt, kTerrainLeafDepth);
    Terrain_ClassifyPoint(&query, &a, levels);
    Terrain_GroundMaterial(g_world, &a);
  } catch (const Refused&) {
  }
  if (t->nodes) Mem_Free(t->nodes);
  t->nodes = nullptr;
  t->nodeCount = 0;
  t->leafData = nullptr;
  t->leafSize = 0;
  std::free(nodes);
  std::free(leaves);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  switch (data[0] % 4) {
    case 0: Table(data + 1, size - 1, false); break;
    case 1: Table(data + 1, size - 1, true); break;
    case 2: LightMaps(data + 1, size - 1); break;
    default: Octree(data + 1, size - 1); break;
  }
  return 0;
}
