/*
 * Places square bodies of water in the level and answers for them in drawing, vertical traces,
 * point queries and area rasterizing. Water_Init registers the task type and its parameters.
 * Creation sets defaults and lists the water, then the level-loaded handler turns the parameters
 * into a box, a level and wave settings and builds the mesh. Presets must be filled before that
 * handler runs, because it copies them. Draw and region events push the water on a shared stack
 * and their end events pop it, so a single level value follows the innermost open water.
 */
#include "render/sky_water/water.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "render/fog.h"
#include "render/objectdraw.h"
#include "render/qcube.h"
#include "world/areagrid.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
i32 g_levelType = -1;
ParamList* g_params = nullptr;
Water* g_waters[kWaterMax];
u32 g_waterCount = 0;
// Entry 0 is unused: the first open scope is entry 1.
Water* g_stack[kWaterScopeMax + 1];
u32 g_depth = 0;
f64 g_currentLevel = 0.0;
f32 g_colour[3] = {0, 0, 0};
WaterPreset g_presets[kWaterPresets];

// The cast relies on the task lying at the very start of a Water, so rigid must stay its first
// member.
Water* WaterOf(QTask* t) { return reinterpret_cast<Water*>(t); }

// A number of -1 marks an empty record. The default preset 0 therefore matches nothing until a
// caller fills a record with that number, and such a water stays without waves.
void ResetPresets() {
  for (WaterPreset& p : g_presets) p = WaterPreset{-1, {0, 0}, 0, 0, 0, 0};
}

// Traces and point queries see the water as a flat plane at this height, not as single waves. With
// level 0 and waveHeight 100, waveBase is 110 and the plane lies at 160, while the waves run from
// 110 to 310.
f32 SurfaceHeight(const Water* w) { return 0.5f * w->surface.waveHeight + w->surface.waveBase; }

bool InsideXY(const Water* w, f64 x, f64 y) {
  return x >= w->boxMin.x && x <= w->boxMax.x && y >= w->boxMin.y && y <= w->boxMax.y;
}

// The level's water gives the world its water material, unless the world has one.
void GiveWorldMaterial(Water* w) {
  // One word already set is enough to keep both. If the slot gave null at creation, both words are
  // still null and the call on level load tries again.
  if (!w->world || w->world->waterMaterial[0] || w->world->waterMaterial[1]) return;
  void* m = World_GetMaterial(w->world, kWaterMaterialSlot);
  w->world->waterMaterial[0] = w->world->waterMaterial[1] = m;
}

void OnCreate(QTask* task, void*) {
  Water* w = WaterOf(task);
  DynCubeObj_Init(task);
  w->world = World_GetCurrent();
  // Until the level has loaded the box is a single point at the origin, so traces and queries
  // elsewhere miss this water.
  w->boxMin = w->boxMax = Vec3d{0, 0, 0};
  w->sizeExponent = 10;
  w->levelStep = 512;
  w->level = w->levelOffset = 0.0f;
  w->preset = w->texture1 = w->texture2 = 0;
  w->waterId = 0;
  // The default waterId is 0, so -1 keeps an unset neighbour from finding one of the waters that
  // still has the default id.
  for (i32& n : w->neighbourIds) n = -1;
  std::memset(&w->surface, 0, sizeof w->surface);
  RigidDynCubeObj_InitTransform(w->world, task, VirModel_Find("bramik"));
  // The water is filed in the trees once its position is known, when the level has loaded.
  GiveWorldMaterial(w);
  g_depth = 0;
  if (g_waterCount >= kWaterMax) {
    char name[64];
    Task_GetDisplayName(task, name);
    Sys_Fatal("Too many water objects: %s (the water list holds %u).", name, kWaterMax);
  }
  g_waters[g_waterCount++] = w;
}

void OnDelete(QTask* task, void*) {
  Water* w = WaterOf(task);
  if (w->world && w->rigid.dyn.node) DynCubeTree_Remove(w->world, &w->rigid.dyn);
  for (u32 i = 0; i < g_waterCount; ++i)
    if (g_waters[i] == w) {
      // The last entry fills the gap, so a deletion can change the index of another water and the
      // order in which Water_FindSurface searches.
      g_waters[i] = g_waters[--g_waterCount];
      break;
    }
  // A water deleted with its scope open leaves it.
  for (u32 i = g_depth; i >= 1; --i)
    if (g_stack[i] == w) {
      // The entries above move down by one. Walking from the top means those entries have been
      // checked already, so a water that opened several scopes loses each of them.
      for (u32 k = i; k < g_depth; ++k) g_stack[k] = g_stack[k + 1];
      --g_depth;
    }
  // The pointer is cleared only when it leads to the level kept here; a level set in the world by
  // other code is left alone.
  if (w->world && g_depth == 0 && w->world->waterLevel == &g_currentLevel) w->world->waterLevel = nullptr;
}

void OnRun(QTask* task, void*) { ++WaterOf(task)->surface.tick; }

void OnDraw(QTask* task, void*) {
  Water* w = WaterOf(task);
  const Vec3f& a = Lighting_GetTables()->ambient[0];
  // Half of the first ambient colour, taken anew at each draw, replaces the full one stored on
  // level load. The mesh adds the directional lights to it.
  w->surface.surfaceColour = {a.x * 0.5f, a.y * 0.5f, a.z * 0.5f};
  w->surface.waterColour = {g_colour[0], g_colour[1], g_colour[2]};
  Water_OpenScope(w);
}

void OnScopeEnd(QTask* task, void*) { Water_CloseScope(WaterOf(task)); }

void OnGetBounds(QTask* task, void* param) {
  Water* w = WaterOf(task);
  auto* b = static_cast<QObjBounds*>(param);
  b->position = w->rigid.dyn.qobj.position;
  b->words[0] = b->words[1] = b->words[2] = 0;
  Mat3_Identity(b->orientation);
  // Twice the half side covers the cube, whose corners lie about 1.73 half sides from its centre.
  // Exponent 10 gives 2 * 2^20 = 2097152 units.
  b->radius = f32(2.0 * std::ldexp(1.0, 30 - w->sizeExponent));
}

void OnTraceVertical(QTask* task, void* param) {
  Water* w = WaterOf(task);
  auto* q = static_cast<TraceQuery*>(param);
  const f64 h = SurfaceHeight(w);
  for (i32 i = 0; i < q->count; ++i) {
    const Vec3d& a = q->starts[i];
    const Vec3d& b = q->ends[i];
    if (!InsideXY(w, a.x, a.y)) continue;
    // The ends must lie on different sides of the surface, from above or from below. An end
    // exactly at the surface height counts as above.
    if ((a.z < h) == (b.z < h)) continue;
    TraceResult& r = q->results[i];
    const f64 d = std::fabs(a.z - h);
    // Results are shared with other objects, so a nearer hit, or one equally near, stays.
    if (r.hit && !(d < r.distance)) continue;
    r.task = task;
    r.hitPoint = {a.x, a.y, h};
    r.worldNormal = r.modelNormal = {0, 0, 1};
    r.frontMaterial = w->world ? w->world->waterMaterial[0] : nullptr;
    r.backMaterial = w->world ? w->world->waterMaterial[1] : nullptr;
    r.hit = 1;
    r.front = 1;
    r.distance = d;
  }
}

void OnPointQuery(QTask* task, void* param) {
  Water* w = WaterOf(task);
  auto* q = static_cast<PointQuery*>(param);
  if (!q->materials || !w->world) return;
  const f64 h = SurfaceHeight(w);
  for (i32 i = 0; i < q->count; ++i) {
    const Vec3d& p = q->points[i];
    // Points on or above the surface, or outside the square, keep whatever material the array
    // already held.
    if (InsideXY(w, p.x, p.y) && p.z < h) q->materials[i] = w->world->waterMaterial[0];
  }
}

void OnRasterize(QTask* task, void* param) {
  Water* w = WaterOf(task);
  const auto* g = static_cast<const AreaGridRasterizeParam*>(param);
  if (!g || !g->grid || !(g->halfSize > 0.0f)) return;
  const f64 e = g->halfSize, n = g->n;
  // Maps a world coordinate to grid cells: centre - e gives 0, the centre gives n / 2 and centre +
  // e gives n. Parts of the water beyond the grid give values outside 0 to n.
  auto cell = [&](f64 v, f64 centre) { return f32((v - centre + e) * n / (2.0 * e)); };
  const f32 x0 = cell(w->boxMin.x, g->centre->x), x1 = cell(w->boxMax.x, g->centre->x);
  const f32 y0 = cell(w->boxMin.y, g->centre->y), y1 = cell(w->boxMax.y, g->centre->y);
  AreaGrid_FillTriangle(g->grid, x0, y0, x1, y0, x0, y1);
  AreaGrid_FillTriangle(g->grid, x1, y0, x0, y1, x1, y1);
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

void Water_OnLevelLoaded(QTask* task, void*) {
  Water* w = WaterOf(task);
  GiveWorldMaterial(w);
  // Exponents 0 (a square of 2^31 units, the whole world) to 30 (2 units); others would shift
  // past the word and are held to that range.
  if (w->sizeExponent < 0) w->sizeExponent = 0;
  if (w->sizeExponent > 30) w->sizeExponent = 30;
  // h is half the side and s the whole side. Exponent 10 gives h = 2^20 and s = 2^21 = 2097152.
  const i64 h = i64(1) << (30 - w->sizeExponent), s = 2 * h;
  const i32* origin = w->world ? w->world->origin : nullptr;
  const f64 pos[3] = {w->position.x, w->position.y, w->position.z};
  f64 mn[3], mx[3];
  for (int k = 0; k < 3; ++k) {
    const i32 o = origin ? origin[k] : 0;
    // Since s is a power of two, masking with -s rounds down to a multiple of s, for negative
    // values too: with s = 2097152, 3000000 becomes 2097152 and -1 becomes -2097152. The grid is
    // applied before the origin is subtracted, so moving the origin does not shift the squares.
    const i64 v = World_TruncCoord(pos[k], o) & -s;
    mn[k] = f64(v - o);
    mx[k] = f64(v + s - o);
  }
  w->boxMin = {mn[0], mn[1], mn[2]};
  w->boxMax = {mx[0], mx[1], mx[2]};
  const Vec3d centre{mn[0] + f64(h), mn[1] + f64(h), mn[2] + f64(h)};
  const f32 scale = f32(s) * kWaterPlaceholderScale;
  w->rigid.scale[0] = w->rigid.scale[1] = w->rigid.scale[2] = scale;
  if (w->world && !w->rigid.dyn.node)
    DynCubeTree_Insert(w->world, &w->rigid.dyn, &centre, 4096.0f, kDynCubeCategoryObject);
  // The insertion files the object with a fixed radius, and this call then gives it the real box.
  // Without a tree node only the position can be set.
  if (w->world && w->rigid.dyn.node) DynCubeTree_MoveBox(w->world, &w->rigid.dyn, &centre, &w->boxMin, &w->boxMax);
  else w->rigid.dyn.qobj.position = centre;

  if (w->levelStep < kWaterMinLevelStep) w->levelStep = kWaterMinLevelStep;
  const u32 exponent = Math_FloatLogIndex(f32(w->levelStep)) / 8;
  const i64 step = i64(1) << (exponent < 31 ? exponent : 30);
  const f64 raw = f64(w->levelOffset) * (f64(s) / 2.0) + w->position.z;
  // The level is cut to a multiple of the step, towards zero. With s = 2097152, an offset of 0.5,
  // position.z 1000 and a step of 4096, raw is 525288 and the level 524288. Values outside the
  // range, and NaN, count as 0 because converting them to an integer would be undefined.
  const i64 l = (raw > -4.0e18 && raw < 4.0e18 ? i64(raw) : 0) / step * step;
  w->level = f32(l);

  WaterMesh& m = w->surface;
  m.level = w->level;
  m.boxMin = w->boxMin;
  m.boxMax = w->boxMax;
  m.side = u32(s);
  m.texture1 = w->texture1;
  m.texture2 = w->texture2;
  m.waveHeight = m.waveLength = 0.0f;
  m.period1 = m.period2 = 0;
  m.direction[0] = m.direction[1] = 0.0;
  for (const WaterPreset& p : g_presets)
    if (p.number == w->preset) {
      m.waveHeight = p.waveHeight;
      m.waveLength = p.waveLength;
      m.period1 = p.period1;
      m.period2 = p.period2;
      m.direction[0] = p.direction[0];
      m.direction[1] = p.direction[1];
      break;
    }
  // The lowest wave trough lies at waveBase, so it stays 1.1 wave heights above the nominal level.
  m.waveBase = w->level + 1.1f * m.waveHeight;
  m.surfaceColour = Lighting_GetTables()->ambient[0];
  for (int k = 0; k < 4; ++k) m.neighbours[k] = Water_FindSurface(w->neighbourIds[k]);
  // The build reads the side, box, wave settings and surface colour, so it must come after all of
  // them.
  WaterMesh_Build(&m);
}

void Water_OpenScope(Water* w) {
  if (g_depth >= kWaterScopeMax) Sys_Fatal("Too many nested water scopes (the water stack holds %u).", kWaterScopeMax);
  // The world holds a pointer to this one variable, so nested scopes change the value and leave
  // the pointer as it is.
  g_currentLevel = w->level;
  if (w->world) w->world->waterLevel = &g_currentLevel;
  g_stack[++g_depth] = w;
}

void Water_CloseScope(Water* w) {
  if (g_depth == 0) return;  // a close without its open
  // The top entry is popped without comparing it with w, so scopes must close in the reverse order
  // of opening.
  --g_depth;
  if (g_depth > 0) {
    g_currentLevel = g_stack[g_depth]->level;
  } else if (w->world) {
    w->world->waterLevel = nullptr;
  }
}

void Water_SetFogColor(const f32 colour[3]) {
  for (int k = 0; k < 3; ++k) g_colour[k] = colour[k];
}

void Water_GetFogColor(f32 colour[3]) {
  for (int k = 0; k < 3; ++k) colour[k] = g_colour[k];
}

void Water_SetMaterial(World* world, void* front, void* back) {
  if (!world) return;
  world->waterMaterial[0] = front;
  world->waterMaterial[1] = back;
}

// The pointer leads into the water object itself and is valid only while that water lives.
WaterMesh* Water_FindSurface(i32 waterId) {
  for (u32 i = g_waterCount; i-- > 0;)
    if (g_waters[i]->waterId == waterId) return &g_waters[i]->surface;
  return nullptr;
}

WaterPreset* Water_GetPresets() { return g_presets; }
u32 Water_GetCount() { return g_waterCount; }
Water* Water_Get(u32 index) { return index < g_waterCount ? g_waters[index] : nullptr; }
u32 Water_GetScopeDepth() { return g_depth; }
u16 Water_GetTypeId() { return g_type; }

void Water_Init() {
  ResetPresets();
  g_waterCount = 0;
  g_depth = 0;
  g_levelType = ParamType_Define("WaterLevel", i32(ParamType_GetReal32()));
  g_type = QTaskType_Define("Water", sizeof(Water), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetClassFlags(g_type, QTaskType_GetClassFlags(g_type) | kWaterClassFlag);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_type, QTaskEvent_Draw, OnDraw);
  QTaskType_SetHandler(g_type, QTaskEvent_DrawEnd, OnScopeEnd);
  QTaskType_SetHandler(g_type, QTaskEvent_GetBounds, OnGetBounds);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceBatch, nullptr);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceVerticalBatch, OnTraceVertical);
  QTaskType_SetHandler(g_type, QTaskEvent_PointQuery, OnPointQuery);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceExclude, nullptr);
  QTaskType_SetHandler(g_type, QTaskEvent_EnterRegion, [](QTask* t, void*) { Water_OpenScope(WaterOf(t)); });
  QTaskType_SetHandler(g_type, QTaskEvent_LeaveRegion, OnScopeEnd);
  QTaskType_SetHandler(g_type, QCubeEvent_NearestDepth(), nullptr);
  QTaskType_SetHandler(g_type, AreaGridEvent_Rasterize(), OnRasterize);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), Water_OnLevelLoaded);

  // This temporary only supplies addresses: each field's distance from its start tells where the
  // parameter lies in a real Water. It ends with this function, so its addresses must not be used
  // later.
  Water w{};
  g_params = ParamList_Create(16);
  Param_Declare(g_params, &w, &w.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &w, &w.sizeExponent, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &w, &w.levelOffset, g_levelType, kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &w, &w.levelStep, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &w, &w.preset, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &w, &w.texture1, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &w, &w.texture2, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
}

void Water_Shutdown() {
  // The list goes first because its levelOffset entry uses the parameter type that is undefined
  // below.
  ParamList_Free(g_params);
  g_params = nullptr;
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  if (g_levelType >= 0) ParamType_Undefine(g_levelType);
  g_levelType = -1;
  g_waterCount = 0;
  g_depth = 0;
}
