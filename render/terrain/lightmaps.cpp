/*
 * Ties squares of terrain to light map textures by means of boxes in the dynamic cube tree.
 * Loading an object drops it onto the ground, snaps its box to the grid of its level, stacks
 * further boxes where the ground leaves that box above or below, and fills a table entry with the
 * texture and its mapping. Entering and leaving a box pushes and pops the table index on a stack,
 * whose top is the active light map. Stacked copies share the slot of their main object. Deleting
 * a main object compacts the table, so an index is not a lasting name for a light map.
 */
#include "render/terrain/lightmaps.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/random.h"
#include "core/resource.h"
#include "platform/settings.h"
#include "render/qcube.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/terrain.h"
#include "world/trace.h"

namespace {

constexpr i32 kMaxLevel = 23;  // 23 - level is a shift count of the terrain drawing
// A trace starts this far above the given height and runs twice as far down, so it covers 2^28
// units on both sides of that height.
constexpr f64 kTraceAbove = 268435456.0;   // 2^28
constexpr f64 kTraceLength = 536870912.0;  // 2^29

struct Module {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  RandState random{};
  // Slots 0 to count - 1 are in use, without gaps. The same index names one light map in owners
  // and entries.
  u32 count = 0;
  TerrainLightMapObj* owners[kTerrainLightMapTableMax] = {};
  TerrainLightMapEntry entries[kTerrainLightMapTableMax] = {};
  // Table indices of the entered boxes, the latest on top; depth is the number in use.
  u32 stack[kTerrainLightMapStackMax] = {};
  u32 depth = 0;
};
Module g_m;

// The cast relies on the task lying at the very start of the object.
TerrainLightMapObj* Of(QTask* task) { return reinterpret_cast<TerrainLightMapObj*>(task); }

// The terrain's base path (no extension), from the files it was loaded from; empty when unknown.
void TerrainBase(World* world, char* out, u32 size) {
  out[0] = 0;
  const WorldTerrain* t = world ? world->terrain : nullptr;
  if (!t) return;
  // The light map file takes precedence; the collision file is the fallback.
  const char* from = t->lightMapFile[0] ? t->lightMapFile : t->collisionFile;
  std::snprintf(out, size, "%s", from);
  // Cuts the extension only when no slash follows the dot: "maps/hill.dat" becomes "maps/hill",
  // while "maps.old/hill" stays whole.
  if (char* dot = std::strrchr(out, '.'); dot && !std::strchr(dot, '/')) *dot = 0;
}

// Takes the texture from the terrain's own bank when it has a light map file, otherwise from a
// single file named after the terrain. A bank texture is borrowed; a file texture belongs to the
// object, and ownsTexture tells the delete handler to free it. When nothing fits, texture stays
// null and the box is not pushed on entry.
void FindTexture(TerrainLightMapObj* o) {
  World* w = o->world;
  WorldTerrain* t = w ? w->terrain : nullptr;
  if (t && t->lightMapFile[0]) {
    const TerrainLightMap* bank = Terrain_GetLightMaps();
    const i32 n = o->lightMapNumber;
    if (n >= 0 && u32(n) < t->lightMapCount && bank[n].hasTexture) o->texture = &bank[n].texture;
    return;
  }
  if (o->lightMapNumber == -1 || !t) return;
  char base[kTerrainPathSize], path[kTerrainPathSize];
  TerrainBase(w, base, sizeof base);
  if (!base[0]) return;
  TerrainLightMap_FileName(path, sizeof path, base, o->lightMapNumber);
  // The file holds palette indices, so it cannot become a texture before the terrain's palette
  // exists.
  if (!t->paletteMade) return;
  if (TerrainLightMap_LoadFile(path, o->textureSize, &t->lightMapPalette, &o->fileTexture)) {
    o->ownsTexture = 1;
    o->texture = &o->fileTexture;
  }
}

void PlaceBox(TerrainLightMapObj* o) {
  TerrainBox_Place(o->world, &o->base, o->level, &o->position, &o->boxMin, &o->boxMax, &o->registered);
}

// Makes one further box at height z. The copy borrows the main object's texture and leaves
// ownsTexture at 0, so the texture is freed once, by the main object.
void AddCopy(TerrainLightMapObj* o, f64 z) {
  QTask* task = TerrainBox_NewCopy(&o->base.qobj.task, &o->copies, g_m.type);
  if (!task) return;
  TerrainLightMapObj* c = Of(task);
  c->world = o->world;
  // Must be set before the load below: without it the copy would claim a table slot and stack
  // copies of its own.
  c->copy = 1;
  c->main = o;
  c->level = o->level;
  c->tableIndex = o->tableIndex;
  c->textureSize = o->textureSize;
  c->texelShift = o->texelShift;
  c->texture = o->texture;
  c->lightMapNumber = o->lightMapNumber;
  c->position = {o->position.x, o->position.y, z};
  TerrainLightMap_Load(task, nullptr);
}

// Estimates the lowest and highest ground inside the square from random samples, then covers that
// range with copies. A peak or pit between the samples can be missed.
void StackCopies(TerrainLightMapObj* o) {
  const f64 s = TerrainBox_HalfSize(o->level);
  f64 lo = o->position.z, hi = o->position.z;
  for (u32 i = 0; i < kTerrainLightMapSamples; ++i) {
    // Turns a random number from 0 to 1 into an offset from -s to s: 0.75 gives half of s.
    const f64 x = o->position.x + (2 * Rand_Float(g_m.random) - 1) * s;
    const f64 y = o->position.y + (2 * Rand_Float(g_m.random) - 1) * s;
    f64 z;
    // A sample without ground, such as one beyond the terrain's edge, leaves the range as it is.
    if (!TerrainBox_GroundHeight(o->world, x, y, o->position.z, &z)) continue;
    if (z < lo) lo = z;
    if (z > hi) hi = z;
  }
  TerrainBox_StackCopies(
      o->position.z, s, lo, hi, [](void* ctx, f64 z) { AddCopy(static_cast<TerrainLightMapObj*>(ctx), z); }, o);
}

// Needs the snapped position, so it runs after PlaceBox.
void FillEntry(TerrainLightMapObj* o) {
  if (o->tableIndex < 0 || u32(o->tableIndex) >= g_m.count) return;
  TerrainLightMapEntry& e = g_m.entries[o->tableIndex];
  const f64 s = TerrainBox_HalfSize(o->level);
  // At level 10 the shift is 13 and the scale 1/8192. Level 23 gives shift 0, and a higher level
  // would make it negative, hence the check in the load.
  e.shift = kMaxLevel - o->level;
  e.scale = f32(std::ldexp(1.0, -e.shift));
  // Halves the ratio of 256 to the texture size: 256 gives 0.5, 64 gives 2.
  e.texelFactor = 256.0f / f32(o->textureSize) * 0.5f;
  // In the trees' coordinates, as the patch build places the terrain's vertices.
  e.originX = o->position.x - s + (o->world ? o->world->origin[0] : 0);
  e.originY = o->position.y - s + (o->world ? o->world->origin[1] : 0);
  e.texture = o->texture;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_m.params; }

}  // namespace

// Finds the first terrain surface below a point high above fromZ. *out is written only on success.
bool TerrainBox_GroundHeight(World* world, f64 x, f64 y, f64 fromZ, f64* out) {
  if (!world) return false;
  TraceResult hit{};
  const Vec3d start{x, y, fromZ + kTraceAbove};
  // The negative length makes the trace run downwards.
  const f64 length = -kTraceLength;
  DynCubeTree_TraceVertical(world, &hit, &start, 1, &length, kTraceNoFilter, nullptr, kTraceMaskTerrain);
  if (!hit.hit) return false;
  *out = hit.hitPoint.z;
  return true;
}

// Snaps the box to its level's grid and writes the new centre back to position. At level 23 the
// edge is 256: a centre of 300 gives a box from 256 to 512 and a centre of 384. Placing it again
// gives the same box.
void TerrainBox_Place(World* world, DynCubeObj* obj, i32 level, Vec3d* position, Vec3d* min, Vec3d* max,
                      u8* registered) {
  const f64 s = TerrainBox_HalfSize(level);
  f64* c = &position->x;
  f64* lo = &min->x;
  f64* hi = &max->x;
  for (int i = 0; i < 3; ++i) {
    lo[i] = TerrainBox_AlignMin(c[i], level, world ? world->origin[i] : 0);
    hi[i] = lo[i] + 2 * s;
    c[i] = lo[i] + s;
  }
  if (!world) return;
  // The first placement inserts the box and later ones move it; the flag keeps an object from
  // being inserted twice.
  if (!*registered)
    DynCubeTree_InsertBox(world, obj, position, min, max, 4);
  else
    DynCubeTree_MoveBox(world, obj, position, min, max);
  *registered = 1;
}

// Copies hang under one plain container task, created with the first copy, so the owner can drop
// them all by deleting the container.
QTask* TerrainBox_NewCopy(QTask* owner, QTask** copies, u16 type) {
  if (!*copies) *copies = QTask_New(owner, QTask_GetBaseType(), nullptr);
  return *copies ? QTask_New(*copies, type, nullptr) : nullptr;
}

// Adds touching boxes of edge 2s until the range from lo to hi is covered. With centre 0, s 128,
// lo -400 and hi 100, it adds -256 and -512 below and none above. s must be greater than 0, or a
// loop would not end.
void TerrainBox_StackCopies(f64 centreZ, f64 s, f64 lo, f64 hi, void (*add)(void* ctx, f64 z), void* ctx) {
  for (f64 bottom = centreZ - s; lo < bottom; bottom -= 2 * s) add(ctx, bottom - s);
  for (f64 top = centreZ + s; hi > top; top += 2 * s) add(ctx, top + s);
}

// Level 0 gives 2^30 and every further level halves it, down to 128 at level 23. A negative level
// is no valid shift count.
f64 TerrainBox_HalfSize(i32 level) { return f64(i64(1) << 30 >> level); }

// The grid is fixed in the tree's coordinates, so the origin is added before rounding and taken
// off afterwards.
f64 TerrainBox_AlignMin(f64 c, i32 level, i32 origin) {
  const i64 twice = (i64(1) << 30 >> level) * 2;
  const i64 v = i64(c) + origin;  // truncation toward zero first
  i64 q = v / twice;
  // Division rounds toward zero, which is up for negative values. With an edge of 256, -1 gives
  // quotient 0 and remainder -1, so the box starts at -256; exactly -256 has no remainder and
  // stays.
  if (v % twice < 0) --q;  // then down
  return f64(q * twice - origin);
}

// Returns the nearest bound for a level out of range: 30 with a maximum of 23 becomes 23, with a
// warning.
i32 TerrainBox_CheckLevel(const char* what, i32 level, i32 maxLevel) {
  if (level >= 0 && level <= maxLevel) return level;
  const i32 clamped = level < 0 ? 0 : maxLevel;
  Sys_Warning("%s: level %d is outside 0 to %d, using %d", what, level, maxLevel, clamped);
  return clamped;
}

// Accepts the powers of two from 8 to 256 and returns the exponent less one: 64 is 2^6 and gives
// 5. Another size is fatal.
i32 TerrainBox_SizeShift(i32 size) {
  for (i32 v = 2; v <= 7; ++v)
    if (size == 1 << (v + 1)) return v;
  Sys_Fatal("Illegal shift size");
}

// Puts a "lightmap/" folder before the last name and keeps a prefix up to the colon:
// "data:level/hill" with number 3 gives "data:level/lightmap/hill3.lmp".
void TerrainLightMap_FileName(char* out, u32 outSize, const char* base, i32 number) {
  const char* colon = std::strchr(base, ':');
  const char* rest = colon ? colon + 1 : base;
  const char* slash = std::strrchr(rest, '/');
  const char* name = slash ? slash + 1 : rest;
  std::snprintf(out, outSize, "%.*s%.*slightmap/%s%d.lmp", int(rest - base), base, int(name - rest), rest, name,
                number);
}

// Returns true only when a texture was created in *out. A loaded resource is released whether or
// not its size fitted.
bool TerrainLightMap_LoadFile(const char* path, i32 size, PaletteRecord* palette, TextureRecord* out) {
  if (!Resource_Exists(path)) return false;
  u32 bytes = 0;
  const void* data = Resource_Load(path, &bytes);
  if (!data) return false;
  // One byte per texel, so 64 x 64 needs 4096 bytes. The product is taken in 64 bits so that a
  // large size cannot wrap to a small need; a longer file is accepted.
  const u64 need = u64(size) * u64(size);
  const bool whole = size > 0 && bytes >= need;
  if (!whole) {
    Sys_Warning("'%s' holds %u bytes, not a %d x %d light map", path, bytes, size, size);
  } else {
    const u32 units = Texture_GetTMUs();
    if (units > 1) Texture_SetActiveTMU(1);
    Texture_Create(out, palette, u32(size), u32(size), u32(size), TextureFormat_Indexed8, 0, 0, data);
    if (units > 1) Texture_SetActiveTMU((u32)-1);
  }
  Resource_Unload(path);
  return whole;
}

// A copy asks its main object, because a deletion can move the main object to another slot and the
// copy's own index is not updated.
i32 TerrainLightMap_TableIndexOf(const TerrainLightMapObj* o) { return o->copy && o->main ? o->main->tableIndex : o->tableIndex; }

u32 TerrainLightMap_GetCount() { return g_m.count; }
// The pointer refers to a slot, not to a light map: after a deletion the same slot may hold
// another entry.
const TerrainLightMapEntry* TerrainLightMap_GetEntry(u32 i) { return i < g_m.count ? &g_m.entries[i] : nullptr; }
TerrainLightMapObj* TerrainLightMap_GetOwner(u32 i) { return i < g_m.count ? g_m.owners[i] : nullptr; }

void TerrainLightMap_ClearActive() { g_m.depth = 0; }
// Returns false when the stack is full; the caller must then not pop.
bool TerrainLightMap_PushActive(u32 index) {
  if (g_m.depth >= kTerrainLightMapStackMax) return false;
  g_m.stack[g_m.depth++] = index;
  return true;
}
void TerrainLightMap_PopActive() {
  if (g_m.depth) --g_m.depth;
}
u32 TerrainLightMap_GetActiveTop() { return g_m.depth ? g_m.stack[g_m.depth - 1] : kTerrainLightMapNone; }
u32 TerrainLightMap_GetActiveCount() { return g_m.depth; }

void TerrainLightMap_OnCreate(QTask* task, void*) {
  TerrainLightMapObj* o = Of(task);
  // Clears only what lies behind the base object, whose own part is set up by DynCubeObj_Init.
  std::memset(reinterpret_cast<u8*>(o) + sizeof(DynCubeObj), 0, sizeof(TerrainLightMapObj) - sizeof(DynCubeObj));
  DynCubeObj_Init(task);
  o->world = World_GetCurrent();
  o->position = o->boxMin = o->boxMax = {0, 0, 0};
  o->level = kTerrainLightMapDefaultLevel;
  o->texelShift = 0;
  std::memset(o->editor, 0, sizeof o->editor);
  o->registered = o->copy = o->applied = o->stored = 0;
  o->textureSize = kTerrainLightMapDefaultSize;
  // -1 means that no table slot is held; the load claims one on seeing it.
  o->tableIndex = -1;
  o->lightMapNumber = -1;
  o->pushed = 0;
  o->texture = nullptr;
  o->copies = nullptr;
  o->main = nullptr;
  o->ownsTexture = 0;
  // Restarts the generator shared by all these objects, so the samples of StackCopies come from a
  // fixed sequence.
  Rand_Seed(g_m.random, kTerrainLightMapSeed);
}

void TerrainLightMap_OnDelete(QTask* task, void*) {
  TerrainLightMapObj* o = Of(task);
  // An object whose load did not run, as with light maps switched off, holds no slot, texture or
  // box.
  if (!o->applied) return;
  if (!o->copy && o->tableIndex >= 0 && u32(o->tableIndex) < g_m.count) {
    // The last entry moves into the slot; its copies follow through their main object.
    const u32 last = --g_m.count;
    if (u32(o->tableIndex) != last) {
      g_m.owners[o->tableIndex] = g_m.owners[last];
      g_m.entries[o->tableIndex] = g_m.entries[last];
      g_m.owners[o->tableIndex]->tableIndex = o->tableIndex;
    }
    g_m.owners[last] = nullptr;
    o->tableIndex = -1;
  }
  if (o->ownsTexture) {
    Texture_Free(&o->fileTexture);
    o->ownsTexture = 0;
  }
  o->texture = nullptr;
  if (o->registered && o->world) DynCubeTree_Remove(o->world, &o->base);
  o->registered = 0;
}

void TerrainLightMap_OnEnter(QTask* task, void*) {
  TerrainLightMapObj* o = Of(task);
  const i32 index = TerrainLightMap_TableIndexOf(o);
  // pushed records whether the push took place. It stays 0 without a texture or with a full stack,
  // and the leave handler then pops nothing, so another box's index is not removed.
  o->pushed = o->texture && index >= 0 && TerrainLightMap_PushActive(u32(index));
}

void TerrainLightMap_OnLeave(QTask* task, void*) {
  TerrainLightMapObj* o = Of(task);
  if (o->pushed) TerrainLightMap_PopActive();
  o->pushed = 0;
}

// Runs when the level is loaded, and directly from AddCopy for copies, which only need their box
// placed.
void TerrainLightMap_Load(QTask* task, void*) {
  if (!App_GetTerrainLightMaps()) return;
  TerrainLightMapObj* o = Of(task);
  o->applied = 1;
  if (!o->copy) {
    // The level and size become shift counts: check them before anything uses them.
    const i32 v = TerrainBox_SizeShift(o->textureSize);
    o->level = TerrainBox_CheckLevel("TerrainLightMap", o->level, kMaxLevel);
    // On a repeated load the old copies go first, or the new stack would be added to them.
    if (o->copies) {
      QTask_Delete(o->copies);
      o->copies = nullptr;
    }
    // The slot and the texture are obtained once and kept on later loads.
    if (o->tableIndex < 0) {
      if (g_m.count >= kTerrainLightMapTableMax) Sys_Fatal("Too many lightmaps whene generated");
      o->tableIndex = i32(g_m.count);
      g_m.owners[g_m.count] = o;
      g_m.entries[g_m.count] = TerrainLightMapEntry{};
      ++g_m.count;
      FindTexture(o);
    }
    f64 z;
    // The height must be settled before PlaceBox, which snaps z too. Without ground the given
    // height stands.
    if (TerrainBox_GroundHeight(o->world, o->position.x, o->position.y, o->position.z, &z)) o->position.z = z;
    PlaceBox(o);
    // The shift for one texel: the box edge is 2^(31 - level) and the texture 2^(v + 1) texels
    // wide. Level 10 with size 64 gives 15, as 2^21 / 64 is 2^15. It is set before StackCopies,
    // which hands it to the copies.
    o->texelShift = 30 - o->level - v;
    StackCopies(o);
    FillEntry(o);
  } else {
    PlaceBox(o);
  }
}

void TerrainLightMap_Init() {
  g_m = Module{};
  g_m.type = QTaskType_Define("TerrainLightMap", sizeof(TerrainLightMapObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Create, TerrainLightMap_OnCreate);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Delete, TerrainLightMap_OnDelete);
  QTaskType_SetHandler(g_m.type, QTaskEvent_EnterRegion, TerrainLightMap_OnEnter);
  QTaskType_SetHandler(g_m.type, QTaskEvent_LeaveRegion, TerrainLightMap_OnLeave);
  QTaskType_SetHandler(g_m.type, ParamEvent_LevelLoaded(), TerrainLightMap_Load);
  QTaskType_SetHandler(g_m.type, ParamEvent_GetDeclarations(), OnDeclarations);
  // The box takes no part in drawing, traces or depth estimates.
  QTaskType_SetHandler(g_m.type, QTaskEvent_Draw, nullptr);
  QTaskType_SetHandler(g_m.type, QTaskEvent_DrawEnd, nullptr);
  for (int e = 8; e <= 12; ++e) QTaskType_SetHandler(g_m.type, e, nullptr);
  QTaskType_SetHandler(g_m.type, QCubeEvent_NearestDepth(), nullptr);

  // A sample object that only lends its address and those of its fields to the declarations.
  TerrainLightMapObj o{};
  // 15 is the number of declarations below, the loops counted out; adding one means raising it.
  g_m.params = ParamList_Create(15);
  const u8 f = kParamFlagsDefault;
  const i32 button = i32(ParamType_GetPushButton()), flag = i32(ParamType_GetBool8()),
            int32 = i32(ParamType_GetInt32());
  Param_Declare(g_m.params, &o, &o.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_m.params, &o, &o.level, int32, f, nullptr);
  Param_Declare(g_m.params, &o, &o.textureSize, int32, f, nullptr);
  Param_Declare(g_m.params, &o, &o.editor[0], button, f, nullptr);
  for (int i = 1; i <= 3; ++i) Param_Declare(g_m.params, &o, &o.editor[i], flag, f, nullptr);
  for (int i = 4; i <= 6; ++i) Param_Declare(g_m.params, &o, &o.editor[i], button, f, nullptr);
  Param_Declare(g_m.params, &o, &o.lightMapNumber, int32, f, nullptr);
  Param_Declare(g_m.params, &o, &o.stored, flag, f, nullptr);
  Param_Declare(g_m.params, &o, &o.editor[7], button, f, nullptr);
  for (int i = 8; i <= 9; ++i) Param_Declare(g_m.params, &o, &o.editor[i], flag, f, nullptr);
  TerrainLightMap_ClearActive();
  Rand_Seed(g_m.random, kTerrainLightMapSeed);
}

void TerrainLightMap_Shutdown() {
  ParamList_Free(g_m.params);
  // The check lets the shutdown run when no type is defined, and the reset below restores that
  // state.
  if (g_m.type != kQTaskTypeUndefined) QTaskType_Undefine(g_m.type);
  g_m = Module{};
}

u16 TerrainLightMap_GetTypeId() { return g_m.type; }
