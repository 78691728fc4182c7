/*
 * Turns a base path into one terrain's textures, light maps, modifier tables, collision nodes and
 * script tables, and releases them with the world. Terrain_LoadTextures and Terrain_Load both
 * start at Terrain_Of, which makes the zeroed WorldTerrain and installs the hooks that later free
 * it. File images stay loaded after parsing, because modifier entries, leaves and light-map slots
 * point into them. The material, tile-map and light-map tables are global, so a world's hooks have
 * to empty the light-map slots, while the script's tables keep their values until a script writes
 * them again.
 */
#include "world/terrain.h"

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "platform/display/textureset.h"
#include "platform/settings.h"
#include "world/terrain_collision.h"

namespace {

TerrainMaterial g_materials[kTerrainMaterials];
TerrainTileMap g_tileMaps[kTerrainTileMaps];
TerrainLightMap g_lightMaps[kTerrainLightMapSlots];
TerrainRenderFunctions g_render{};
// Part of the key under which trace answers are remembered in terrain_collision.cpp; a path that
// replaces or frees the octree has to advance it, or old answers would still match.
u32 g_collisionEpoch = 0;

// Does not return, so a caller frees its temporary blocks before calling it.
[[noreturn]] void Malformed(const char* name) { Sys_Fatal("'%s' is not a valid terrain file.", name); }

// Assembled byte by byte as little-endian, so the file offsets need no alignment and the host's
// byte order does not matter.
u32 ReadU32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
u16 ReadU16(const u8* p) { return (u16)(p[0] | p[1] << 8); }
i16 ReadI16(const u8* p) { return (i16)ReadU16(p); }

void MakePath(char* out, const char* base, const char* ext) {
  const int n = std::snprintf(out, kTerrainPathSize, "%s%s", base, ext);
  // snprintf returns the length it wanted, so a result of 256 or more means the name was cut;
  // stopping here keeps a shortened path from naming another file.
  if (n < 0 || (u32)n >= kTerrainPathSize) Sys_Fatal("Terrain path too long: '%s'", base);
}

const u8* LoadFile(const char* path, u32* size) { return static_cast<const u8*>(Resource_Load(path, size)); }

// Light-map blocks: {u32 n, n x n bytes} up to the end of the file. Calls fn(k, n, data).
template <typename F>
void WalkLightMaps(const char* name, const u8* data, u32 size, F&& fn) {
  u64 at = 0;
  u32 k = 0;
  while (at < size) {
    if (size - at < 4) Malformed(name);
    // Widened to 64 bits before squaring: the largest n, 2^32 - 1, still has a square that fits,
    // so the comparison below cannot be fooled by wrap-around.
    const u64 n = ReadU32(data + at);
    if (n * n > size - at - 4) Malformed(name);
    // Checked before fn runs, since the callbacks index g_lightMaps with k. A block with n = 0
    // takes four bytes and still uses up a slot.
    if (k >= kTerrainLightMapSlots) Malformed(name);
    fn(k, (u32)n, data + at + 4);
    at += 4 + n * n;
    ++k;
  }
}

// ---- terrain script ----

ScriptValue* ScriptZero(ScriptValue* out) {
  out->intValue = 0;
  out->realValue = 0.0;
  out->stringValue = "";
  return out;
}

// Fills one record from a flat argument list: index, game material, then seven values for each
// layer. An index out of range is reported as a script error and writes nothing, so the rest of
// the script can go on.
ScriptValue* CreateTerrainMaterial(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 i = Script_GetIntArg(args, 0);
  if (i < 0 || (u32)i >= kTerrainMaterials) {
    Script_Error("CreateTerrainMaterial: material index %d out of range", i);
    return ScriptZero(out);
  }
  TerrainMaterial& m = g_materials[i];
  m.gameMaterial = (u32)Script_GetIntArg(args, 1);
  for (u32 g = 0; g < kTerrainMaterialLayers; ++g) {
    // Layer 0 starts at argument 2 and layer 1 at 9; layer 31 starts at 219 and ends at 225, the
    // last of the 226 arguments.
    const u32 a = 2 + 7 * g;
    f32* l = m.layers[g];
    l[0] = (f32)Script_GetIntArg(args, a);
    l[1] = (f32)Script_GetRealArg(args, a + 1);
    l[2] = (f32)Script_GetRealArg(args, a + 2);
    // Elements 3 and 5 are stored as half the script's value, so a script value of 8 becomes 4
    // here.
    l[3] = (f32)(Script_GetRealArg(args, a + 3) * 0.5);
    l[4] = (f32)Script_GetIntArg(args, a + 4);
    l[5] = (f32)(Script_GetRealArg(args, a + 5) * 0.5);
    l[6] = (f32)Script_GetIntArg(args, a + 6);
  }
  return ScriptZero(out);
}

ScriptValue* CreateTerrainTileMap(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const i32 i = Script_GetIntArg(args, 0);
  if (i < 0 || (u32)i >= kTerrainTileMaps) {
    Script_Error("CreateTerrainTileMap: tile map index %d out of range", i);
    return ScriptZero(out);
  }
  // Tile k comes from argument 1 + k, and the cast keeps only the low byte of each value.
  for (u32 k = 0; k < kTerrainTileMapSize; ++k) g_tileMaps[i].values[k] = (u8)Script_GetIntArg(args, 1 + k);
  return ScriptZero(out);
}

// Registered only while the terrain script runs (also when the run ends in a fatal error).
struct TerrainScriptFunctions {
  TerrainScriptFunctions() {
    Script_RegisterFunction("CreateTerrainMaterial", CreateTerrainMaterial, 0, (i32)kTerrainMaterialArgs);
    Script_RegisterFunction("CreateTerrainTileMap", CreateTerrainTileMap, 0, (i32)kTerrainTileMapArgs);
  }
  ~TerrainScriptFunctions() {
    Script_UnregisterSymbol("CreateTerrainTileMap");
    Script_UnregisterSymbol("CreateTerrainMaterial");
  }
};

void RunTerrainScript(const char* path) {
  TerrainScriptFunctions functions;
  ScriptRecord* script = Script_Load(path);
  if (!script) Sys_Fatal("Failed to load resource: '%s'", path);
  Script_Run(script);
  Script_Unload(script);
}

// ---- world hooks ----

void OnWorldCreate(World*) {
  // The slots are global, so a new world must not see pointers of an earlier one. This only clears
  // them; the textures are freed in OnWorldDestroy.
  std::memset(g_lightMaps, 0, sizeof g_lightMaps);
  DynCubeTree_ResetTerrainModifiers();
}

// Releases only the run-time blocks. Entries marked as coming from the file point into its image
// and must not reach Mem_Free; they go when the image is flushed.
void FreeEntries(TerrainModifierEntry* entries, const u8* fromFile) {
  for (u32 i = 0; i < kTerrainModifierEntries; ++i)
    if (!fromFile[i] && entries[i].data) {
      Mem_Free(entries[i].data);
      entries[i].data = nullptr;
    }
}

void OnWorldDestroy(World* world) {
  WorldTerrain* t = world->terrain;
  if (!t) return;
  // Advanced before anything is freed, so that no remembered trace answer outlives the shape it
  // was taken from, even if a later terrain gets the same addresses.
  ++g_collisionEpoch;
  if (t->textures) TextureFile_Unload(t->textures);
  if (t->paletteMade) Palette_Free(&t->lightMapPalette);
  for (TerrainLightMap& l : g_lightMaps)
    if (l.hasTexture) {
      Texture_Free(&l.texture);
      l.hasTexture = 0;
    }
  // Sizes and data pointers go too, as the data lies in the light-map image that is flushed below.
  std::memset(g_lightMaps, 0, sizeof g_lightMaps);
  FreeEntries(t->masks, t->maskFromFile);
  FreeEntries(t->heights, t->heightFromFile);
  for (const void* f : t->files)
    if (f) Resource_Flush(f);
  if (t->lightMapData) Resource_Flush(t->lightMapData);
  if (t->nodes) Mem_Free(t->nodes);
  if (t->workTable) Mem_Free(t->workTable);
  if (t->workGrid) Mem_Free(t->workGrid);
  if (g_render.freeFrameData) g_render.freeFrameData();
  Mem_Free(t);
  world->terrain = nullptr;
  // These are plain copies of image pointers set by Terrain_Load, and the images have just been
  // flushed.
  for (void*& r : world->terrainResources) r = nullptr;
}

}  // namespace

TerrainMaterial* Terrain_GetMaterials() { return g_materials; }
TerrainTileMap* Terrain_GetTileMaps() { return g_tileMaps; }
TerrainLightMap* Terrain_GetLightMaps() { return g_lightMaps; }

// Null becomes a record of null functions, so callers test single members and never the record
// itself.
void Terrain_SetRenderFunctions(const TerrainRenderFunctions* functions) {
  g_render = functions ? *functions : TerrainRenderFunctions{};
}
const TerrainRenderFunctions* Terrain_GetRenderFunctions() { return &g_render; }


void Terrain_Init() { World_SetTerrainHooks(OnWorldCreate, OnWorldDestroy); }
void Terrain_Shutdown() { World_SetTerrainHooks(nullptr, nullptr); }

WorldTerrain* Terrain_Of(World* world) {
  // The world's hooks are installed with the first terrain, so that its release never
  // depends on a start-up step.
  World_SetTerrainHooks(OnWorldCreate, OnWorldDestroy);
  if (!world->terrain) {
    auto* t = static_cast<WorldTerrain*>(Mem_Alloc(sizeof(WorldTerrain), alignof(WorldTerrain)));
    // Zero means not loaded for every pointer and flag here. The loaders rely on it to decide what
    // to free or reuse, and OnWorldDestroy can release a terrain that was only partly loaded.
    std::memset(t, 0, sizeof *t);
    world->terrain = t;
  }
  return world->terrain;
}

// ---- parsing ----

void Terrain_ParseModifierTable(const char* name, const u8* data, u32 size, bool heights,
                                TerrainModifierEntry* entries, u8* fromFile) {
  if (size < kTerrainModifierHeaderSize) Malformed(name);
  u64 at = kTerrainModifierHeaderSize;
  // Check all first, so that a refused file leaves the table as it was.
  for (u32 i = 0; i < kTerrainModifierEntries; ++i) {
    const u64 n = ReadU32(data + 12 * i + 8);
    // A height grid has one more sample than cells on each side: n = 8 takes 81 bytes, while a
    // mask of 8 takes 8 bytes at one bit a cell. An entry with n = 0 has no data in either kind.
    const u64 bytes = heights ? (n ? (n + 1) * (n + 1) : 0) : n * n / 8;
    // The running offset never passes the file size, because each step is checked before it is
    // added, so the subtraction cannot go below zero.
    if (bytes > size - at) Malformed(name);
    at += bytes;
  }
  at = kTerrainModifierHeaderSize;
  for (u32 i = 0; i < kTerrainModifierEntries; ++i) {
    const u64 n = ReadU32(data + 12 * i + 8);
    TerrainModifierEntry& e = entries[i];
    // Set for empty entries as well, so that FreeEntries leaves the whole table alone until an
    // entry is given a block of its own.
    fromFile[i] = 1;
    e.flag = 0;
    e.size = (u32)n;
    e.data = nullptr;
    if (n > 0) {
      // Served in place from the image, which the resource layer keeps writable for us.
      e.data = const_cast<u8*>(data + at);
      at += heights ? (n + 1) * (n + 1) : n * n / 8;
    }
  }
}

// The record is four 16-bit values, then four bytes per triangle, and four-byte vertices at an
// offset counted from byte 8. With 2 triangles, vertex offset 8 and 3 + 1 vertices, the body needs
// 8 + 16 = 24 bytes, so 32 must be available. A leaf without triangles passes.
bool Terrain_LeafIsValid(const u8* leaf, u64 available) {
  if (available < 8) return false;
  const i32 triangles = ReadI16(leaf);
  const i32 vertexOffset = ReadI16(leaf + 2);
  const i32 countA = ReadI16(leaf + 4);
  const i32 countB = ReadI16(leaf + 6);
  if (triangles < 0 || vertexOffset < 0 || countA < 0 || countB < 0) return false;
  const u64 vertices = (u64)countA + (u64)countB;
  const u64 body = available - 8;
  if ((u64)triangles * 4 > body) return false;
  if ((u64)vertexOffset + vertices * 4 > body) return false;
  for (i32 t = 0; t < triangles; ++t) {
    const u8* w = leaf + 8 + 4 * t;
    // Only the first three bytes of a triangle word are vertex numbers. This check is what lets
    // the collision code index its vertices without testing again.
    if (w[0] >= vertices || w[1] >= vertices || w[2] >= vertices) return false;
  }
  return true;
}

u32 Terrain_CollisionEpoch() { return g_collisionEpoch; }

TerrainNode* Terrain_ParseNodes(const char* name, const u8* nodes, u32 nodeSize, const char* leafName,
                                const u8* leaves, u32 leafSize, u32* outCount) {
  // Also advanced when the file is then refused, which costs no more than some remembered answers.
  ++g_collisionEpoch;
  if (nodeSize % kTerrainNodeSize != 0) Malformed(name);
  const u32 count = nodeSize / kTerrainNodeSize;
  if (count < 2) Malformed(name);  // record 1 is the root
  auto* out = static_cast<TerrainNode*>(Mem_Alloc(sizeof(TerrainNode) * count, alignof(TerrainNode)));
  for (u32 i = 0; i < count; ++i) {
    const u8* r = nodes + kTerrainNodeSize * i;
    TerrainNode& n = out[i];
    n.childBits = r[24];
    for (int c = 0; c < 8; ++c) {
      n.child[c] = ReadU16(r + 2 * c);
      n.orient[c] = r[16 + c];
      // Only children whose bit is set are checked, so the walks must test childBits before they
      // use an index or orientation.
      if ((n.childBits >> c & 1) && (n.child[c] >= count || n.orient[c] > 7)) {
        Mem_Free(out);
        Malformed(name);
      }
    }
    const u32 offset = ReadU32(r + 28);
    // A bad leaf is not an error yet, since inner nodes need none; it becomes null and the walk
    // below decides whether it matters. The first comparison also keeps leafSize - offset from
    // wrapping.
    n.leaf = offset < leafSize && Terrain_LeafIsValid(leaves + offset, (u64)leafSize - offset) ? leaves + offset
                                                                                                 : nullptr;
  }
  // Every node that a walk reaches at leaf depth must hold a valid leaf. Nodes are shared, so
  // mark (node, depth) pairs: the check stays linear in the file's size.
  const u32 depths = kTerrainLeafDepth + 1;
  auto* seen = static_cast<u8*>(Mem_Alloc((size_t)count * depths, 1));
  std::memset(seen, 0, (size_t)count * depths);
  struct Item {
    u32 node;
    u32 depth;
  };
  // Each (node, depth) pair is marked before it is pushed and so enters the stack at most once,
  // which bounds its size.
  auto* stack = static_cast<Item*>(Mem_Alloc(sizeof(Item) * ((size_t)count * depths + 1), alignof(Item)));
  u32 top = 0;
  stack[top++] = {1, 0};
  seen[1 * depths + 0] = 1;
  bool ok = true;
  while (top && ok) {
    const Item it = stack[--top];
    const TerrainNode& n = out[it.node];
    if (it.depth == kTerrainLeafDepth) {
      // A node at leaf depth is not expanded, whatever its child bits say, which also ends the
      // walk when nodes refer to each other in a circle.
      ok = n.leaf != nullptr;
      continue;
    }
    for (int c = 0; c < 8; ++c) {
      if (!(n.childBits >> c & 1)) continue;
      const u32 k = n.child[c] * depths + it.depth + 1;
      if (seen[k]) continue;
      seen[k] = 1;
      stack[top++] = {n.child[c], it.depth + 1};
    }
  }
  Mem_Free(stack);
  Mem_Free(seen);
  if (!ok) {
    Mem_Free(out);
    Malformed(leafName);
  }
  *outCount = count;
  return out;
}

// ---- loading ----

void Terrain_LoadTextures(World* world, const char* base) {
  WorldTerrain* t = Terrain_Of(world);
  char path[kTerrainPathSize];
  const u32 units = Texture_GetTMUs();
  MakePath(path, base, ".tex");
  if (units > 1) Texture_SetActiveTMU(0);
  t->textures = TextureFile_Load(path);
  if (units > 1) Texture_SetActiveTMU((u32)-1);

  u32 colours[kPaletteColourCount];
  // Entry i carries its index in the red channel alone: index 5 becomes 0x00050000.
  for (u32 i = 0; i < kPaletteColourCount; ++i) colours[i] = i << 16;
  if (t->paletteMade) Palette_Free(&t->lightMapPalette);
  Palette_Create(&t->lightMapPalette, colours, TextureFormat_ARGB8888);
  t->paletteMade = 1;

  // Emptied before the optional part, so that an early return leaves Terrain_ReloadLightmaps with
  // nothing to do.
  t->lightMapFile[0] = 0;
  MakePath(path, base, ".lmp");
  if (!App_GetTerrainLightMaps() || !Resource_Exists(path)) return;
  u32 size = 0;
  const u8* data = LoadFile(path, &size);
  // Check the whole file before making any texture.
  WalkLightMaps(path, data, size, [](u32, u32, const u8*) {});
  std::memcpy(t->lightMapFile, path, sizeof path);
  t->lightMapData = data;
  t->lightMapSize = size;
  if (units > 1) Texture_SetActiveTMU(1);
  u32 count = 0;
  WalkLightMaps(path, data, size, [&](u32 k, u32 n, const u8* block) {
    TerrainLightMap& l = g_lightMaps[k];
    if (l.hasTexture) Texture_Free(&l.texture);
    l.size = n;
    l.data = block;
    l.hasTexture = 0;
    // An empty block keeps its slot without a texture, so the numbers of the blocks after it do
    // not shift.
    if (n > 0) {
      Texture_Create(&l.texture, &t->lightMapPalette, n, n, n, TextureFormat_Indexed8, 0, 0, block);
      l.hasTexture = 1;
    }
    count = k + 1;
  });
  t->lightMapCount = count;
  if (units > 1) Texture_SetActiveTMU((u32)-1);
}

// Fetches the light-map file again and downloads its pixels into the existing textures. It does
// nothing when no light maps were loaded.
void Terrain_ReloadLightmaps(World* world) {
  WorldTerrain* t = world->terrain;
  if (!t || !t->lightMapFile[0]) return;
  u32 size = 0;
  const u8* data = LoadFile(t->lightMapFile, &size);
  // The content may differ from the first load, so the block structure is checked again before any
  // slot is changed.
  WalkLightMaps(t->lightMapFile, data, size, [](u32, u32, const u8*) {});
  // The resource layer may hand back the same image; flushing it then would pull the data out from
  // under the slots.
  if (data != t->lightMapData) {
    if (t->lightMapData) Resource_Flush(t->lightMapData);
    t->lightMapData = data;
    t->lightMapSize = size;
  }
  WalkLightMaps(t->lightMapFile, data, size, [&](u32 k, u32 n, const u8* block) {
    TerrainLightMap& l = g_lightMaps[k];
    l.data = block;
    // A block keeps the texture it was made with; one of another size is left alone.
    if (l.hasTexture && l.size == n)
      Texture_Download(&l.texture, &t->lightMapPalette, n, n, n, TextureFormat_Indexed8, block);
  });
}

// Loads everything but the textures and light maps. The mask, leaf, node and script files are
// required by this path, the height grids are optional, and a second call reuses the WorldTerrain
// and its work buffers.
void Terrain_Load(World* world, const char* base) {
  WorldTerrain* t = Terrain_Of(world);
  char path[kTerrainPathSize];
  if (g_render.makeFrameData) g_render.makeFrameData();

  u32 size = 0;
  MakePath(path, base, ".bit");
  const u8* bits = LoadFile(path, &size);
  t->files[0] = bits;
  // A mask file too short for its header counts as one without masks, and is not refused as a
  // short height file would be.
  if (size < kTerrainModifierHeaderSize) {
    for (u32 i = 0; i < kTerrainModifierEntries; ++i) {
      t->masks[i] = {};
      t->maskFromFile[i] = 1;
    }
  } else {
    Terrain_ParseModifierTable(path, bits, size, false, t->masks, t->maskFromFile);
  }

  MakePath(path, base, ".hmp");
  if (Resource_Exists(path)) {
    const u8* h = LoadFile(path, &size);
    t->files[1] = h;
    Terrain_ParseModifierTable(path, h, size, true, t->heights, t->heightFromFile);
    t->hasHeights = 1;
  }

  char leafPath[kTerrainPathSize];
  MakePath(leafPath, base, ".cmd");
  // Loaded before the nodes, because Terrain_ParseNodes stores pointers into this image. Its path
  // has a buffer of its own, since both names are needed for the errors.
  t->leafData = LoadFile(leafPath, &t->leafSize);
  t->files[2] = t->leafData;
  MakePath(path, base, ".ctr");
  u32 nodeSize = 0;
  const u8* nodes = LoadFile(path, &nodeSize);
  t->files[3] = nodes;
  std::memcpy(t->collisionFile, path, sizeof path);
  if (t->nodes) Mem_Free(t->nodes);
  // Cleared before parsing, which may end in a fatal error, so that the field never holds the
  // freed block meanwhile.
  t->nodes = nullptr;
  t->nodes = Terrain_ParseNodes(path, nodes, nodeSize, leafPath, t->leafData, t->leafSize, &t->nodeCount);
  world->terrainResources[0] = const_cast<u8*>(bits);
  world->terrainResources[1] = const_cast<u8*>(t->leafData);
  world->terrainResources[2] = const_cast<u8*>(nodes);

  MakePath(path, base, ".qsc");
  RunTerrainScript(path);

  // The buffers are allocated once, 4096 and 65536 bytes, and cleared on each load.
  if (!t->workTable) t->workTable = static_cast<u8(*)[16]>(Mem_Alloc(kTerrainWorkEntries * 16, 16));
  std::memset(t->workTable, 0, kTerrainWorkEntries * 16);
  if (!t->workGrid) t->workGrid = static_cast<u8*>(Mem_Alloc(kTerrainWorkEntries * kTerrainWorkEntries, 16));
  std::memset(t->workGrid, 0, kTerrainWorkEntries * kTerrainWorkEntries);
  World_InvalidateLightRamp(world);
}

void World_InvalidateLightRamp(World* world) {
  if (world->terrain) world->terrain->lightRampValid = 0;
}

// Does its work once per invalidation. Without a terrain there is no flag to remember it by, so a
// light-ramp builder then runs on each call.
void World_UpdateLightRamp(World* world) {
  WorldTerrain* t = world->terrain;
  if (t && t->lightRampValid) return;
  if (g_render.buildLightRamp) {
    g_render.buildLightRamp(world);
  } else {
    Terrain_ReloadLightmaps(world);
  }
  if (t) t->lightRampValid = 1;
}
