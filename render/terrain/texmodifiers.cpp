/*
 * Texture modifiers and height maps share one object type and one life cycle: applying an object
 * sets its height, finds or makes its block in the terrain's bank, stacks copies of its box and
 * publishes a record in a per-type table. Deletion closes the gap in that table. Entering and
 * leaving a box pushes and pops the record's index on the stacks in g_w, while terrain queries
 * push the record itself on the terrain's own stacks. Copies own no record and go through their
 * main object. The Init functions come first, as they define the task types.
 */
#include "render/terrain/texmodifiers.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/random.h"
#include "render/qcube.h"
#include "render/terrain/lightmaps.h"
#include "world/qobj.h"
#include "world/terrain.h"
#include "world/trace.h"

namespace {

// Texture entries are plain table indices, but height entries and `current` hold index + 1, so
// that 0 can mean none.
struct WalkState {
  u32 texture[kTextureModifierStackMax];
  u32 textureCount;
  u32 key;
  u32 height[kHeightMapStackMax];
  u32 heightCount;
  u32 current;
};
WalkState g_w{};

constexpr i32 kMaxLevel = 23;  // keeps the texel shift at 0 or more for every size
constexpr f64 kSurfaceStep = 4096.0;  // below a hit, the next trace starts this far down
constexpr u32 kSurfacesPerPoint = 16;

// One module per type.
struct Kind {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  RandState random{};
  // Slots 0 to count - 1 of the three arrays are in use and run in parallel: an object's
  // tableIndex finds its owner pointer and its record. OnDelete keeps them free of gaps.
  u32 count = 0;
  TerrainModifierObj* owners[kTerrainModifierObjects] = {};
  TerrainTextureModifier textures[kTerrainModifierObjects] = {};
  TerrainHeightModifier heights[kTerrainModifierObjects] = {};
};
Kind g_tex, g_height;

Kind& KindOf(const TerrainModifierObj* o) { return o->heights ? g_height : g_tex; }
// The cast needs the task to be the very start of the object.
TerrainModifierObj* Of(QTask* t) { return reinterpret_cast<TerrainModifierObj*>(t); }

TerrainModifierEntry* Bank(TerrainModifierObj* o, u8** fromFile) {
  // Without a world or its terrain the result is null and `fromFile` stays unset, so callers test
  // the result before using either.
  WorldTerrain* t = o->world ? Terrain_Of(o->world) : nullptr;
  if (!t) return nullptr;
  *fromFile = o->heights ? t->heightFromFile : t->maskFromFile;
  return o->heights ? t->heights : t->masks;
}

// A height grid has one more sample than cells along each side, a byte each: size 128 takes 129 x
// 129 = 16641 bytes. A mask takes one bit per cell: size 32 takes 128 bytes. New blocks change
// nothing on the terrain until edited, being flat or clear.
u8* NewBlock(const TerrainModifierObj* o, i32 size) {
  const size_t n = o->heights ? size_t(size + 1) * size_t(size + 1) : size_t(size) * size_t(size) / 8;
  u8* block = static_cast<u8*>(Mem_Alloc(n, 4));
  std::memset(block, o->heights ? kHeightMapFlat : 0, n);
  return block;
}

// A block marked in `fromFile` is dropped without Mem_Free; others are released. The whole entry
// is cleared, its size and flag too, so a caller that needs the flag saves it first.
void FreeBlock(TerrainModifierEntry* bank, u8* fromFile, i32 i) {
  if (!fromFile[i] && bank[i].data) Mem_Free(bank[i].data);
  bank[i] = {};
  fromFile[i] = 0;
}

void Publish(TerrainModifierObj* o);

bool Shared(const TerrainModifierObj* o, i32 bank) {
  // Copies have no slot among the owners, so this looks at main objects alone.
  const Kind& k = KindOf(o);
  for (u32 i = 0; i < k.count; ++i)
    if (k.owners[i] != o && k.owners[i]->bank == bank) return true;
  return false;
}

// After entry `bank` got a new block or lost its block, the other objects on it take its size
// and publish again, so that no record keeps the old block or reads it at the old size.
void RefreshSharers(TerrainModifierObj* o, i32 bank, const TerrainModifierEntry& e) {
  Kind& k = KindOf(o);
  for (u32 i = 0; i < k.count; ++i) {
    TerrainModifierObj* other = k.owners[i];
    if (other == o || other->bank != bank) continue;
    // A lost block has no size to pass on: the sharers keep their own and publish a null record.
    if (e.data) {
      other->size = i32(e.size);
      const i32 v = TerrainBox_SizeShift(other->size);
      other->texelShift = 30 - other->level - v;
      other->shiftMinus2 = v - 2;
    }
    Publish(other);
  }
}

// Finds or makes the object's bank entry and its shifts; main objects only.
void TakeBankEntry(TerrainModifierObj* o) {
  u8* fromFile = nullptr;
  TerrainModifierEntry* bank = Bank(o, &fromFile);
  if (!bank) return;
  // Masks are clamped without a word, so the warning below can come from height maps only.
  if (!o->heights) o->bank = o->bank < -1 ? -1 : o->bank > 255 ? 255 : o->bank;
  if (o->bank < -1 || o->bank > 255) {
    Sys_Warning("HeightMap: bank number %d is outside -1 to 255", o->bank);
    o->bank = o->bank < -1 ? -1 : 255;
  }
  if (o->bank != -1) {
    // Rounding comes before the comparison with the entry's size; otherwise a size such as 200
    // would differ from the stored 128 at each application and the block would be replaced by an
    // empty one.
    o->size = TerrainModifier_RoundSize(o->size);
    TerrainModifierEntry* e = &bank[o->bank];
    // An empty entry is not filled in place. The object moves to the first free one: asking for 40
    // while 0 to 2 are in use gives bank 3.
    if (!e->data) {
      i32 free = -1;
      for (i32 i = 0; i < i32(kTerrainModifierBank) && free < 0; ++i)
        if (!bank[i].data) free = i;
      if (free < 0) {
        Sys_Warning("limit reached");
        // With all 256 entries taken, the last one gives up its block, and RefreshSharers moves
        // its other users to the new block.
        free = 255;
        FreeBlock(bank, fromFile, free);
      }
      o->bank = free;
      e = &bank[free];
      e->data = NewBlock(o, o->size);
      e->size = u32(o->size);
      fromFile[free] = 0;
      RefreshSharers(o, free, *e);
    } else if (o->bank == o->previousBank && e->size != u32(o->size)) {
      // The same bank with another size means a new block: the old contents are lost and only the
      // flag is carried over.
      u8 keep = e->flag;
      FreeBlock(bank, fromFile, o->bank);
      e->data = NewBlock(o, o->size);
      e->size = u32(o->size);
      e->flag = keep;
      RefreshSharers(o, o->bank, *e);
    } else if (o->bank != o->previousBank) {
      // On joining a filled entry, the entry wins: the object takes its size and selection, not
      // the other way round.
      o->size = i32(e->size);
      o->selected = e->flag;
    }
    // Both shifts follow from the final size, so they wait until the branches above have settled
    // it. A SizeShift of 5 at level 10 gives a texelShift of 15 and a shiftMinus2 of 3.
    const i32 v = TerrainBox_SizeShift(o->size);
    o->texelShift = 30 - o->level - v;
    o->shiftMinus2 = v - 2;
  } else if (o->previousBank >= 0) {
    // Going from a bank to -1 frees that bank's block even when others use it; they then publish
    // null records.
    FreeBlock(bank, fromFile, o->previousBank);
    RefreshSharers(o, o->previousBank, bank[o->previousBank]);
  }
  o->previousBank = o->bank;
  if (o->bank >= 0) {
    // Selecting this entry first clears the flag on all 256, which leaves it the only one
    // selected.
    if (o->selected)
      for (u32 i = 0; i < kTerrainModifierBank; ++i) bank[i].flag = 0;
    bank[o->bank].flag = o->selected ? 1 : 0;
  }
}

void Publish(TerrainModifierObj* o) {
  Kind& k = KindOf(o);
  // Objects without a slot, such as one not yet applied, have nowhere to publish.
  if (o->tableIndex < 0 || u32(o->tableIndex) >= k.count) return;
  u8* fromFile = nullptr;
  TerrainModifierEntry* bank = Bank(o, &fromFile);
  // No terrain or bank -1 gives a null pointer, which the readers of the record take as "no
  // modifier here".
  const u8* data = bank && o->bank >= 0 ? bank[o->bank].data : nullptr;
  const f64 s = TerrainBox_HalfSize(o->level);
  // This turns world units into cells: a texelShift of 15 gives 1/32768. The offsets ox and oy are
  // the low corner of the box, moved by the world's origin.
  const f64 unit = std::ldexp(1.0, -o->texelShift);
  const f64 ox = o->position.x - s + (o->world ? o->world->origin[0] : 0);
  const f64 oy = o->position.y - s + (o->world ? o->world->origin[1] : 0);
  if (o->heights) {
    k.heights[o->tableIndex] = {u32(o->shiftMinus2), f32(unit), ox, oy, reinterpret_cast<const i8*>(data)};
  } else {
    // A material the terrain has no slot for is refused: the mask is not published.
    if (data && !TerrainModifier_CheckMaterial("TextureModifier", o->value)) data = nullptr;
    // The factor (size - 1) / size shrinks the mask slightly, so that at size 32 an offset of 32
    // cells comes out as 31, the last cell.
    const f32 scale = f32(f64(o->size - 1) / f64(o->size) * unit);
    k.textures[o->tableIndex] = {u8(data ? o->value : 0), u32(o->shiftMinus2), scale, ox, oy, data};
  }
}

void Unpublish(TerrainModifierObj* o) {
  Kind& k = KindOf(o);
  if (o->tableIndex < 0 || u32(o->tableIndex) >= k.count) return;
  k.textures[o->tableIndex].mask = nullptr;
  k.heights[o->tableIndex].grid = nullptr;
}

void SampleRange(TerrainModifierObj* o, f64* lo, f64* hi) {
  Kind& k = KindOf(o);
  // The range starts as the object's own height, so it stays valid when no trace hits anything.
  const f64 s = TerrainBox_HalfSize(o->level);
  *lo = *hi = o->position.z;
  const u32 samples = o->heights ? kHeightMapSamples : kTextureModifierSamples;
  for (u32 i = 0; i < samples; ++i) {
    // Points are spread over the square of the box: a draw of 0.75 lands half of `s` above the
    // centre.
    const f64 x = o->position.x + (2 * Rand_Float(k.random) - 1) * s;
    const f64 y = o->position.y + (2 * Rand_Float(k.random) - 1) * s;
    f64 from = o->position.z, z;
    // Height maps take the first surface; texture modifiers every surface below it too.
    for (u32 n = 0; n < (o->heights ? 1u : kSurfacesPerPoint); ++n) {
      // The first miss ends the search at this point, as the start height only moves down from hit
      // to hit.
      if (!TerrainBox_GroundHeight(o->world, x, y, from, &z)) break;
      if (z < *lo) *lo = z;
      if (z > *hi) *hi = z;
      from = z - kSurfaceStep - 268435456.0;  // the next trace starts 4096 below the hit
    }
  }
}

void AddCopy(TerrainModifierObj* o, f64 z) {
  Kind& k = KindOf(o);
  QTask* task = TerrainBox_NewCopy(&o->base.qobj.task, &o->copies, k.type);
  // A refused copy is skipped, which leaves the stack shorter but the main object intact.
  if (!task) return;
  TerrainModifierObj* c = Of(task);
  c->world = o->world;
  c->copy = 1;
  c->main = o;
  c->level = o->level;
  c->size = o->size;
  c->texelShift = o->texelShift;
  c->shiftMinus2 = o->shiftMinus2;
  // Equal bank numbers and a null table entry of its own are not what keeps a copy working:
  // lookups of its record go through `main`.
  c->bank = c->previousBank = o->bank;
  c->tableIndex = o->tableIndex;
  c->value = o->value;
  c->position = {o->position.x, o->position.y, z};
  // For a copy this only places the box, since Apply returns before the bank, stacking and
  // publishing steps. That also stops copies from making copies.
  TerrainModifier_Apply(task, nullptr);
}

void StackCopies(TerrainModifierObj* o) {
  const f64 s = TerrainBox_HalfSize(o->level);
  f64 lo, hi;
  // The main object is still unpublished here, so its own old record is not collected while the
  // ground is sampled.
  SampleRange(o, &lo, &hi);
  TerrainBox_StackCopies(
      o->position.z, s, lo, hi, [](void* ctx, f64 z) { AddCopy(static_cast<TerrainModifierObj*>(ctx), z); }, o);
}

bool HasData(TerrainModifierObj* o) {
  // A copy is judged by its main object's record and so gains or loses data together with it.
  const TerrainModifierObj* m = o->copy && o->main ? o->main : o;
  const Kind& k = KindOf(o);
  if (m->tableIndex < 0 || u32(m->tableIndex) >= k.count) return false;
  return o->heights ? k.heights[m->tableIndex].grid != nullptr : k.textures[m->tableIndex].mask != nullptr;
}
i32 IndexOf(const TerrainModifierObj* o) { return o->copy && o->main ? o->main->tableIndex : o->tableIndex; }

void OnCreate(QTask* task, void*) {
  TerrainModifierObj* o = Of(task);
  const bool heights = task->type == g_height.type;
  // The base part is left out of the clearing, as it already holds the task; DynCubeObj_Init sets
  // up the rest of it.
  std::memset(reinterpret_cast<u8*>(o) + sizeof(DynCubeObj), 0, sizeof(TerrainModifierObj) - sizeof(DynCubeObj));
  DynCubeObj_Init(task);
  o->world = World_GetCurrent();
  o->heights = heights ? 1 : 0;
  o->level = heights ? 12 : 10;
  o->size = heights ? 128 : 32;
  o->bank = heights ? 255 : -1;
  o->previousBank = -1;
  o->stacking = 1;
  // The slot is taken at the first application, not here, which is also why copies never hold one
  // of their own.
  o->tableIndex = -1;
  if (heights) {
    o->paint[0] = 8;
    o->paint[1] = o->paint[2] = 7;
  }
}

void OnDelete(QTask* task, void*) {
  TerrainModifierObj* o = Of(task);
  Kind& k = KindOf(o);
  if (!o->copy && o->tableIndex >= 0 && u32(o->tableIndex) < k.count) {
    // A grid that other height maps still use stays.
    if (o->heights && o->bank >= 0 && !Shared(o, o->bank)) {
      u8* fromFile = nullptr;
      if (TerrainModifierEntry* bank = Bank(o, &fromFile)) FreeBlock(bank, fromFile, o->bank);
    }
    // The last slot moves into the gap and its owner learns the new index. Deleting slot 1 of 4
    // puts slot 3 there and leaves 3 in use. Copies of the moved object need no update, since
    // IndexOf asks their main object.
    const u32 last = --k.count;
    if (u32(o->tableIndex) != last) {
      k.owners[o->tableIndex] = k.owners[last];
      k.textures[o->tableIndex] = k.textures[last];
      k.heights[o->tableIndex] = k.heights[last];
      k.owners[o->tableIndex]->tableIndex = o->tableIndex;
    }
    k.owners[last] = nullptr;
    k.textures[last] = {};
    k.heights[last] = {};
    o->tableIndex = -1;
  }
  if (o->registered && o->world) DynCubeTree_Remove(o->world, &o->base);
  o->registered = 0;
}

void OnEnter(QTask* task, void*) {
  TerrainModifierObj* o = Of(task);
  // `pushed` remembers whether this entry really pushed. No data, or a full height stack, leaves
  // it 0, and OnLeave then pops nothing.
  o->pushed = 0;
  if (!HasData(o)) return;
  if (o->heights)
    o->pushed = HeightMap_Enter(u32(IndexOf(o)));
  else {
    TextureModifier_Enter(u32(IndexOf(o)));
    o->pushed = 1;
  }
}

void OnLeave(QTask* task, void*) {
  TerrainModifierObj* o = Of(task);
  if (!o->pushed) return;
  // The flag decides, not HasData: a record that changed between entering and leaving must not
  // unbalance the stack.
  o->pushed = 0;
  if (o->heights)
    HeightMap_Leave();
  else
    TextureModifier_Leave();
}

// The terrain queries' collection at a point: the record goes on the terrain's own stacks.
void OnCollect(QTask* task, void*) {
  TerrainModifierObj* o = Of(task);
  if (!HasData(o)) return;
  const Kind& k = KindOf(o);
  const i32 i = IndexOf(o);
  if (o->heights)
    Terrain_PushHeightModifier(&k.heights[i]);
  else
    Terrain_PushTextureModifier(&k.textures[i]);
}

void OnOccupiesArea(QTask*, void* param) {
  if (param) *static_cast<u32*>(param) = 0;
}

void OnDeclarationsTex(QTask*, void* out) { *static_cast<ParamList**>(out) = g_tex.params; }
void OnDeclarationsHeight(QTask*, void* out) { *static_cast<ParamList**>(out) = g_height.params; }

u16 DefineKind(Kind& k, const char* name, QTaskHandler declarations) {
  // Resetting first gives an empty table, so the caller has to store its parameter list
  // afterwards.
  k = Kind{};
  k.type = QTaskType_Define(name, sizeof(TerrainModifierObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(k.type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(k.type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(k.type, QTaskEvent_EnterRegion, OnEnter);
  QTaskType_SetHandler(k.type, QTaskEvent_LeaveRegion, OnLeave);
  QTaskType_SetHandler(k.type, kTerrainEventCollectModifiers, OnCollect);
  QTaskType_SetHandler(k.type, ParamEvent_LevelLoaded(), TerrainModifier_Apply);
  QTaskType_SetHandler(k.type, ParamEvent_GetDeclarations(), declarations);
  QTaskType_SetHandler(k.type, DynCubeObjEvent_OccupiesArea(), OnOccupiesArea);
  QTaskType_SetHandler(k.type, QTaskEvent_Draw, nullptr);
  QTaskType_SetHandler(k.type, QTaskEvent_DrawEnd, nullptr);
  // The collect event may lie in this range and already has its handler, so the loop steps around
  // it.
  for (int e = 8; e <= 12; ++e)
    if (e != kTerrainEventCollectModifiers) QTaskType_SetHandler(k.type, e, nullptr);
  QTaskType_SetHandler(k.type, QCubeEvent_NearestDepth(), nullptr);
  // A fixed seed makes the ground samples repeat from run to run, as long as objects are applied
  // in the same order.
  Rand_Seed(k.random, kTerrainLightMapSeed);
  return k.type;
}

void UndefineKind(Kind& k) {
  ParamList_Free(k.params);
  if (k.type != kQTaskTypeUndefined) QTaskType_Undefine(k.type);
  k = Kind{};
}

}  // namespace

void TerrainModifier_Apply(QTask* task, void*) {
  TerrainModifierObj* o = Of(task);
  Kind& k = KindOf(o);
  if (!o->copy) {
    o->level = TerrainBox_CheckLevel(o->heights ? "HeightMap" : "TextureModifier", o->level, kMaxLevel);
    if (o->copies) {
      // The old stack goes first, because a new level or position would leave its boxes in the
      // wrong place.
      QTask_Delete(o->copies);
      o->copies = nullptr;
    }
    if (o->tableIndex < 0) {
      // The limit of 255 objects keeps index + 1 at 255 or less, so it fits one byte of the
      // texture key without becoming 0.
      if (k.count >= kTerrainModifierObjects) Sys_Fatal("Too many texturemodfiers");
      o->tableIndex = i32(k.count);
      k.owners[k.count++] = o;
    }
    // From here to Publish, OnCollect pushes nothing for this object, so a height map applied
    // again is not set on top of its own old relief.
    Unpublish(o);
    f64 z;
    // Height maps go to the ground in any case, texture modifiers only when stacking. Without a
    // hit the given height stays.
    if ((o->heights || o->stacking) && TerrainBox_GroundHeight(o->world, o->position.x, o->position.y, o->position.z, &z))
      o->position.z = z;
  }
  TerrainBox_Place(o->world, &o->base, o->level, &o->position, &o->boxMin, &o->boxMax, &o->registered);
  if (o->copy) return;
  TakeBankEntry(o);
  if (o->stacking) StackCopies(o);
  Publish(o);
}

const TerrainTextureModifier* TextureModifier_GetRecord(u32 i) {
  // The pointer leads into the table, and a deletion can put another object's record in that slot,
  // so it is not for keeping.
  return i < g_tex.count && g_tex.textures[i].mask ? &g_tex.textures[i] : nullptr;
}
const TerrainHeightModifier* HeightMap_GetRecord(u32 i) {
  return i < g_height.count && g_height.heights[i].grid ? &g_height.heights[i] : nullptr;
}
u32 TextureModifier_GetObjectCount() { return g_tex.count; }
u32 HeightMap_GetObjectCount() { return g_height.count; }
u16 TextureModifier_GetTypeId() { return g_tex.type; }
u16 HeightMap_GetTypeId() { return g_height.type; }

void TextureModifier_Init() {
  DefineKind(g_tex, "TextureModifier", OnDeclarationsTex);
  TerrainModifierObj o{};
  // The 9 equals the number of declarations below and has to grow with them.
  g_tex.params = ParamList_Create(9);
  const u8 f = kParamFlagsDefault;
  const i32 int32 = i32(ParamType_GetInt32()), flag = i32(ParamType_GetBool8()), button = i32(ParamType_GetPushButton());
  Param_Declare(g_tex.params, &o, &o.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_tex.params, &o, &o.level, int32, f, nullptr);
  Param_Declare(g_tex.params, &o, &o.value, int32, f, nullptr);
  Param_Declare(g_tex.params, &o, &o.bank, int32, f, nullptr);
  Param_Declare(g_tex.params, &o, &o.size, int32, f, nullptr);
  Param_Declare(g_tex.params, &o, &o.selected, flag, f, nullptr);
  Param_Declare(g_tex.params, &o, &o.editor[0], button, f, nullptr);
  Param_Declare(g_tex.params, &o, &o.editor[1], button, f, nullptr);
  Param_Declare(g_tex.params, &o, &o.stacking, flag, f, nullptr);
  TextureModifier_ClearStack();
}

void TextureModifier_Shutdown() { UndefineKind(g_tex); }

void HeightMap_Init() {
  DefineKind(g_height, "HeightMap", OnDeclarationsHeight);
  TerrainModifierObj o{};
  // The 14 is nine declarations, three paint values and two more editor fields.
  g_height.params = ParamList_Create(14);
  const u8 f = kParamFlagsDefault;
  const i32 int32 = i32(ParamType_GetInt32()), flag = i32(ParamType_GetBool8()), button = i32(ParamType_GetPushButton());
  Param_Declare(g_height.params, &o, &o.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_height.params, &o, &o.level, int32, f, nullptr);
  Param_Declare(g_height.params, &o, &o.size, int32, f, nullptr);
  Param_Declare(g_height.params, &o, &o.selected, flag, f, nullptr);
  Param_Declare(g_height.params, &o, &o.editor[0], flag, f, nullptr);
  Param_Declare(g_height.params, &o, &o.editor[1], button, f, nullptr);
  Param_Declare(g_height.params, &o, &o.editor[2], button, f, nullptr);
  Param_Declare(g_height.params, &o, &o.stacking, flag, f, nullptr);
  Param_Declare(g_height.params, &o, &o.bank, int32, f, nullptr);
  for (int i = 0; i < 3; ++i) Param_Declare(g_height.params, &o, &o.paint[i], int32, f, nullptr);
  Param_Declare(g_height.params, &o, &o.editor[3], button, f, nullptr);
  Param_Declare(g_height.params, &o, &o.editor[4], flag, f, nullptr);
  HeightMap_ClearStack();
}

void HeightMap_Shutdown() { UndefineKind(g_height); }

i32 TerrainModifier_RoundSize(i32 size) {
  // Rounds down to a power of two: 200 gives 128. Sizes under 16, negative ones included, end at
  // 8, so a mask row is always whole bytes.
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
  // The shift drops the fifth most recent from the top byte. Entering 0, 1 and 2 gives 0x00010203;
  // a zero byte means no modifier.
  g_w.key = g_w.key << 8 | ((index + 1) & 0xff);
}

void TextureModifier_Leave() {
  if (!g_w.textureCount) return;
  --g_w.textureCount;
  // After 0 to 4 were entered the key is 0x02030405. Leaving 4 shifts it to 0x00020304, and index
  // 0 returns as 0x01020304.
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
  // The map below becomes current again, or 0 once the stack is empty.
  g_w.current = g_w.heightCount ? g_w.height[g_w.heightCount - 1] : 0;
}

u32 HeightMap_GetCurrent() { return g_w.current; }
u32 HeightMap_GetCount() { return g_w.heightCount; }

u32 TerrainModifier_MaskBit(const u8* mask, i32 size, i64 x, i64 y) {
  if (!mask || size <= 0 || x < 0 || y < 0 || x >= size || y >= size) return 0;
  // Using x & 7 as the bit number relies on sizes that are multiples of 8. At size 32, cell (10,
  // 3) is bit 106: byte 13, bit 2.
  const u64 bit = u64(y) * u64(size) + u64(x);
  return mask[bit >> 3] >> (x & 7) & 1;
}

u8 TerrainModifier_HeightAt(const u8* grid, i32 size, i64 x, i64 y) {
  if (!grid || size < 0) return 64;  // 64 leaves the terrain unchanged
  // The upper bound is `size` itself, as a row has size + 1 samples. At size 128, (200, 2) reads
  // sample (128, 2), byte 2 * 129 + 128 = 386.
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
