/*
 * Defines five level-editing task types: a turned magic object, a fog layer, a cube with text, and
 * an area that fills itself with cubes in which terrain is discarded. Apart from the magic object,
 * they take a position and a level from the level file and snap them to a power-of-two grid cube
 * when the level has loaded. The area tests its cube against the terrain below and splits it into
 * eight until a piece passes or the finest level is exceeded, spawning a discard cube for a piece
 * that passes. Type ids and parameter lists live in one shared record, filled by the init
 * functions and cleared by the shutdown functions. Base types must be defined before the types
 * here that derive from them.
 */
#include "engine_objects/level_objects/leveledit.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/childforward.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "render/fog.h"
#include "render/qcube.h"
#include "render/rigidrender.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/models/model.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

// A provisional size for filing a discard cube; DynCubeTree_MoveBox then gives the tree the real
// box.
constexpr f32 kDiscardRadius = 4096.0f;
constexpr f32 kMarkerScalePerUnit = 0.00011625745f;  // sizes the marker model to its cube
constexpr f64 kColumnStep = 4096.0;                  // one metre
constexpr f64 kMaterialProbeRaise = 40.96;           // 1 cm above the ground hit
constexpr u8 kPointQueryCode = 12;
constexpr u32 kTerrainOnly = 0x80000000u;

// An undefined id or a null list marks what is not set up, which lets the shutdown functions run
// twice. The magic type has no list, as it gets its values from script arguments.
struct Module {
  u16 magicType = kQTaskTypeUndefined;
  u16 hazeType = kQTaskTypeUndefined;
  u16 cubeType = kQTaskTypeUndefined;
  u16 areaType = kQTaskTypeUndefined;
  u16 discardType = kQTaskTypeUndefined;
  ParamList* hazeParams = nullptr;
  ParamList* cubeParams = nullptr;
  ParamList* areaParams = nullptr;
  ParamList* discardParams = nullptr;
};
Module g_edit;

const i32 kNoOrigin[3] = {0, 0, 0};

// Without a current world the grid is taken as unshifted, so cubes can still be worked out.
const i32* OriginOf(const World* world) { return world ? world->origin : kNoOrigin; }

void WriteBounds(void* param, const Vec3d& position, f32 radius) {
  auto* b = static_cast<QObjBounds*>(param);
  b->position = position;
  b->words[0] = b->words[1] = b->words[2] = 0;
  Mat3_Identity(b->orientation);
  b->radius = radius;
  b->label = nullptr;
}

void OccupiesNoArea(QTask*, void* answer) { *static_cast<u32*>(answer) = 0; }

// ---- EditorMagicObj ----

void MagicCreate(QTask* task, void* param) {
  auto* o = QTask_As<EditorMagicObj>(task);
  const auto* r = static_cast<const MagicObjCreateRecord*>(param);
  VirModel* model = r ? VirModel_Find(r->modelName) : nullptr;
  World* world = r ? r->world : nullptr;
  DynCubeObj_Init(task);
  RigidDynCubeObj_InitTransform(world, task, model);
  o->data = nullptr;
  o->magic.owner = nullptr;
  o->magic.localOffset = {};
  Mat3_Identity(o->magic.localOrientation);
  // Without a record the object stays blank: no owner, no data, and not filed in a tree.
  if (!r) return;
  if (world) DynCubeTree_Insert(world, &o->magic.rigid.dyn, &r->position, RigidDynCubeObj_GetRadius(&o->magic.rigid), kDynCubeCategoryObject);
  o->magic.rigid.dyn.qobj.position = r->position;
  o->magic.rigid.orientation = r->orientation;
  o->magic.localOrientation = r->localOrientation;
  o->magic.owner = r->owner;
  // The data is borrowed from the record; MagicDelete does not free it.
  o->data = static_cast<EditorMagicData*>(r->typeData);
  // The model may have magic objects of its own; they are created below this one but share its
  // owner.
  MagicObj_CreateFromModel(task, task, r->owner);
}

void MagicDelete(QTask* task, void*) {
  auto* o = QTask_As<EditorMagicObj>(task);
  // A null node means the object is not filed, as when it was created without a world.
  if (o->magic.rigid.world && o->magic.rigid.dyn.node) DynCubeTree_Remove(o->magic.rigid.world, &o->magic.rigid.dyn);
}

// Reads three script arguments starting at `next`: step, minimum, maximum. The block written to
// must have the size reported by MagicArgsSize.
void MagicParseArgs(QTask*, void* param) {
  auto* d = static_cast<MagicObjDefineArgs*>(param);
  auto* data = static_cast<EditorMagicData*>(d->data);
  data->step = f32(Script_GetRealArg(d->args, d->next));
  data->minimum = Script_GetIntArg(d->args, d->next + 1);
  data->maximum = Script_GetIntArg(d->args, d->next + 2);
}

void MagicArgsSize(QTask*, void* out) { *static_cast<u32*>(out) = sizeof(EditorMagicData); }

void MagicDrawPart(QTask* task, void* param) {
  auto* o = QTask_As<EditorMagicObj>(task);
  const auto* pose = static_cast<const RigidParentMovedParam*>(param);
  Mat3 r;
  // The turn is multiplied in first, so it happens about the model's own Z axis before the local
  // and parent orientations apply. The result is rebuilt from `localOrientation` for a draw, so
  // repeated draws do not add up the turn.
  Mat3_RotationZ(r, EditorMagicObj_TurnAngle(o->data));
  Mat3 local;
  Mat3_Multiply(local, o->magic.localOrientation, r);
  if (pose && pose->orientation) {
    Mat3_Multiply(o->magic.rigid.orientation, *pose->orientation, local);
  } else {
    o->magic.rigid.orientation = local;
  }
  RigidDynCubeObj_Draw(task, nullptr);
}

// ---- EditHazinglayer ----

void HazeCreate(QTask* task, void*) {
  auto* h = QTask_As<EditHazinglayer>(task);
  // Clears what follows the task header; the header already holds the task's own state and must
  // survive. This also leaves `fogLayer` null, which the load handler takes to mean that no layer
  // exists yet.
  std::memset(reinterpret_cast<u8*>(h) + sizeof(QTask), 0, sizeof *h - sizeof(QTask));
  h->density = 100.0f;
}

void HazeLevelLoaded(QTask* task, void*) {
  auto* h = QTask_As<EditHazinglayer>(task);
  // The fog cube is snapped without the world origin, unlike the other cubes here.
  const AlignedCube c = AlignedCube_Of(h->position, h->level, kNoOrigin);
  h->cubeMin = c.min;
  h->cubeMax = c.max;
  // Bottom and top are heights relative to the object: at z = 1000, values of -200 and 300 give a
  // layer from 800 to 1300.
  const f64 bottom = h->position.z + h->bottom, top = h->position.z + h->top;
  // Loading again updates the existing layer, so one object never holds two.
  if (!h->fogLayer)
    h->fogLayer = Hazinglayers_Create(&h->cubeMin, &h->cubeMax, nullptr, h->density, bottom, top);
  else
    Hazinglayers_Update(h->fogLayer, &h->cubeMin, &h->cubeMax, nullptr, h->density, bottom, top);
}

void HazeDelete(QTask* task, void*) {
  auto* h = QTask_As<EditHazinglayer>(task);
  if (h->fogLayer) Hazinglayers_Delete(h->fogLayer);
  h->fogLayer = nullptr;
}

// ---- CubeModifier ----

void CubeCreate(QTask* task, void*) {
  auto* c = QTask_As<CubeModifier>(task);
  std::memset(reinterpret_cast<u8*>(c) + sizeof(QTask), 0, sizeof *c - sizeof(QTask));
  c->world = World_GetCurrent();
  // Level 10 is a cube with an edge of 2^21 = 2097152 units, or 512 metres.
  c->level = 10;
}

void CubeLevelLoaded(QTask* task, void*) {
  auto* c = QTask_As<CubeModifier>(task);
  // The text may fill its buffer, so the last element is forced to zero.
  c->text[sizeof c->text - 1] = 0;
  const AlignedCube a = AlignedCube_Of(c->position, c->level, OriginOf(c->world));
  c->cubeMin = a.min;
  c->cubeMax = a.max;
}

void CubeBounds(QTask* task, void* param) {
  auto* c = QTask_As<CubeModifier>(task);
  // The radius is four half edges, or twice the edge: 4194304 at level 10. The area and discard
  // types report a single half edge.
  WriteBounds(param, c->position, 4.0f * AlignedCube_HalfEdge(c->level));
}

// ---- DiscardTerrainArea ----

void AreaCreate(QTask* task, void*) {
  auto* a = QTask_As<DiscardTerrainArea>(task);
  std::memset(reinterpret_cast<u8*>(a) + sizeof(QTask), 0, sizeof *a - sizeof(QTask));
  // The default range runs from an edge of 2^19 (128 metres) at level 12 down to 2^15 (8 metres)
  // at level 16.
  a->level = 12;
  a->finestLevel = 16;
}

// Spawns one discard cube if the whole cube passes, otherwise tries its eight halves one level
// finer. A piece that still fails at the finest level is dropped and leaves its terrain in place.
// The work grows by eight per level: levels 12 to 16 can take 1 + 8 + 64 + 512 + 4096 = 4681
// tests.
void Subdivide(DiscardTerrainArea* area, i32 level, i64 edge, const Vec3d& centre) {
  if (level > area->finestLevel) return;
  if (DiscardTerrainArea_TestCube(area, edge, centre) == 1) {
    DiscardTerrain_Spawn(area, centre, level);
    return;
  }
  // Child centres lie a quarter edge from the parent's centre on each axis. For an edge of 32768
  // that is 8192, and i = 5 gives (+8192, -8192, +8192).
  const f64 q = f64(edge) / 4.0;
  for (int i = 0; i < 8; ++i) {
    const f64 sx = (i & 1) ? 1.0 : -1.0;
    const f64 sy = (i == 2 || i == 3 || i == 6 || i == 7) ? 1.0 : -1.0;
    const f64 sz = i < 4 ? -1.0 : 1.0;
    Subdivide(area, level + 1, edge / 2, {centre.x + q * sx, centre.y + q * sy, centre.z + q * sz});
  }
}

void AreaLevelLoaded(QTask* task, void*) {
  auto* a = QTask_As<DiscardTerrainArea>(task);
  const AlignedCube c = AlignedCube_Of(a->position, a->level, OriginOf(World_GetCurrent()));
  a->cubeMin = c.min;
  a->cubeMax = c.max;
  // Without `rebuild` the existing children are kept, and the costly terrain test is not run.
  if (!a->rebuild) return;
  // Old cubes go first, or a rebuild would add a second set on top of them. Clearing the flag at
  // the end makes the rebuild happen once per request.
  QTask_DeleteChildren(task);
  Subdivide(a, a->level, c.edge, c.centre);
  a->rebuild = 0;
}

void AreaBounds(QTask* task, void* param) {
  auto* a = QTask_As<DiscardTerrainArea>(task);
  WriteBounds(param, a->position, AlignedCube_HalfEdge(a->level));
}

// ---- DiscardTerrain ----

DiscardTerrain* Discard(QTask* task) { return reinterpret_cast<DiscardTerrain*>(task); }

void DiscardCreate(QTask* task, void*) {
  DiscardTerrain* d = Discard(task);
  World* world = World_GetCurrent();
  DynCubeObj_Init(task);
  RigidDynCubeObj_InitTransform(world, task, VirModel_Find("bramik"));
  // The box is empty until DiscardLevelLoaded has worked it out, so the point query accepts
  // nothing before then.
  d->position = d->cubeMin = d->cubeMax = d->centre = {};
  d->level = 10;
  if (world) DynCubeTree_Insert(world, &d->rigid.dyn, &d->position, kDiscardRadius, kDynCubeCategoryVolume);
}

void DiscardLevelLoaded(QTask* task, void* param) {
  DiscardTerrain* d = Discard(task);
  const AlignedCube c = AlignedCube_Of(d->position, d->level, OriginOf(d->rigid.world));
  d->cubeMin = c.min;
  d->cubeMax = c.max;
  d->centre = c.centre;
  // The marker grows with the cube: at level 10 the edge of 2097152 gives a scale of about 243.8.
  const f32 scale = f32(c.edge) * kMarkerScalePerUnit;
  d->rigid.scale[0] = d->rigid.scale[1] = d->rigid.scale[2] = scale;
  if (d->rigid.world) DynCubeTree_MoveBox(d->rigid.world, &d->rigid.dyn, &d->centre, &d->cubeMin, &d->cubeMax);
  // The event goes on to the children only when `param` is null or points to a zero byte.
  if (!param || !*static_cast<const char*>(param)) QTask_CallChildren(task, ParamEvent_LevelLoaded(), param);
}

void DiscardEnterRegion(QTask*, void*) { QCube_DiscardTerrain(); }

void DiscardPointQuery(QTask* task, void* param) {
  DiscardTerrain* d = Discard(task);
  auto* q = static_cast<PointQuery*>(param);
  // The count is held to the trace limit, so a larger request has only its first points examined.
  const i32 n = q->count < i32(kTraceMaxPoints) ? q->count : i32(kTraceMaxPoints);
  for (i32 i = 0; i < n; ++i) {
    const Vec3d& p = q->points[i];
    // The min faces lie outside, the max faces inside.
    if (d->cubeMin.x < p.x && p.x <= d->cubeMax.x && d->cubeMin.y < p.y && p.y <= d->cubeMax.y &&
        d->cubeMin.z < p.z && p.z <= d->cubeMax.z)
      q->terrain[i] = 0;
  }
}

void DiscardBounds(QTask* task, void* param) {
  DiscardTerrain* d = Discard(task);
  // The sphere is centred on the placed position, which need not be the centre of the snapped
  // cube.
  WriteBounds(param, d->position, AlignedCube_HalfEdge(d->level));
}

void DiscardWorldRemove(QTask* task, void* param) {
  DiscardTerrain* d = Discard(task);
  const auto* r = static_cast<const DynCubeTreeRemoveParam*>(param);
  // Leaving a world it is not in, or twice, does nothing.
  if (r && r->world && d->rigid.dyn.node) DynCubeTree_Remove(r->world, &d->rigid.dyn);
}

void DiscardWorldInsert(QTask* task, void* param) {
  DiscardTerrain* d = Discard(task);
  const auto* r = static_cast<const DynCubeTreeInsertParam*>(param);
  // An object that is already filed, or was created without a world, is left alone; inserting it
  // twice would break the one-node rule that the removal checks rely on.
  if (!d->rigid.world || d->rigid.dyn.node) return;
  // Filed with the provisional radius first, then given the box that was computed at load.
  DynCubeTree_Insert(d->rigid.world, &d->rigid.dyn, &d->position, kDiscardRadius, kDynCubeCategoryVolume);
  if (r && r->world) DynCubeTree_MoveBox(r->world, &d->rigid.dyn, &d->centre, &d->cubeMin, &d->cubeMax);
}

void DiscardDelete(QTask* task, void*) {
  DiscardTerrain* d = Discard(task);
  if (d->rigid.world && d->rigid.dyn.node) DynCubeTree_Remove(d->rigid.world, &d->rigid.dyn);
}

// A handler receives no context of its own, so the list it hands out is chosen at compile time by
// the member pointer.
template <typename T, ParamList* Module::*List>
void GetDecl(QTask*, void* out) {
  *static_cast<ParamList**>(out) = g_edit.*List;
}

// Takes the pointer by reference so that the shared record is cleared too; a second call then
// finds null and does nothing.
void FreeList(ParamList*& l) {
  if (l) ParamList_Free(l);
  l = nullptr;
}
void Undefine(u16& type) {
  if (type != kQTaskTypeUndefined) QTaskType_Undefine(type);
  type = kQTaskTypeUndefined;
}

}  // namespace

// The angle is minimum * step; the maximum only decides whether the model is turned at all. Step
// 0.5 with limits 2 and 6 gives 1.0, while limits 3 and 3 give 0, as does null data.
f32 EditorMagicObj_TurnAngle(const EditorMagicData* d) {
  // Equal limits show the model unturned.
  const i32 k = d && d->maximum != d->minimum ? d->minimum : 0;
  return f32(k) * (d ? d->step : 0.0f);
}

// Finds the grid cube that holds `p`. For levels 1 to 30 the edge is 2^(31 - level). At level 16
// the edge is 32768, so x = 40000 with no origin gives 32768 to 65536 and a centre of 49152.
AlignedCube AlignedCube_Of(const Vec3d& p, i32 level, const i32 origin[3]) {
  const i32 s = i32((1u << 30) >> (u32(level) & 31u));
  // Level 0 gives an edge of 2^31, past the signed 32-bit rule: held at 2^30.
  const i64 edge = level == 0 ? (i64(1) << 30) : i64(s) * 2;
  const f64 in[3] = {p.x, p.y, p.z};
  f64 lo[3];
  for (int a = 0; a < 3; ++a) {
    // The grid is fixed in absolute units, so the origin is added before snapping and taken off
    // again below. With an origin of 10000, x = 40000 snaps from 50000 to 32768, and the minimum
    // returned is 22768.
    f64 v = std::nearbyint(in[a] + origin[a]);  // ties to even in the default rounding
    if (!(v >= -2147483648.0)) v = -2147483648.0;  // NaN too
    // Clamping comes before the cast, because converting an out-of-range double to an integer is
    // undefined.
    if (v > 2147483647.0) v = 2147483647.0;
    // For a power-of-two edge this mask clears the low bits, which rounds down for negative values
    // too: -5 with an edge of 32768 gives -32768, where a division would give 0.
    const i64 q = i64(v) & -edge;
    lo[a] = f64(q);
  }
  AlignedCube c;
  c.edge = edge;
  c.min = {lo[0] - origin[0], lo[1] - origin[1], lo[2] - origin[2]};
  c.max = {lo[0] + f64(edge) - origin[0], lo[1] + f64(edge) - origin[1], lo[2] + f64(edge) - origin[2]};
  c.centre = {lo[0] + f64(edge) * 0.5 - origin[0], lo[1] + f64(edge) * 0.5 - origin[1], lo[2] + f64(edge) * 0.5 - origin[2]};
  return c;
}

// Goes through AlignedCube_Of so that the special case for level 0 holds here as well.
f32 AlignedCube_HalfEdge(i32 level) { return f32(AlignedCube_Of({0, 0, 0}, level, kNoOrigin).edge / 2); }

DiscardTerrain* DiscardTerrain_Spawn(DiscardTerrainArea* area, const Vec3d& centre, i32 level) {
  u32 zero = 0;
  QTask* task = QTask_New(&area->header, g_edit.discardType, &zero);
  DiscardTerrain* d = Discard(task);
  // Level and position must be set before the load handler, which computes the box from them. A
  // cube's centre lies well inside it, so snapping it again finds the same cube.
  d->level = level;
  d->position = centre;
  DiscardLevelLoaded(task, nullptr);
  return d;
}

// Returns 1 if the cube passes and 2 if it fails. It passes when each one-metre column meets
// terrain within its height and the material there has a non-zero value at index 3. One bad column
// ends the test.
i32 DiscardTerrainArea_TestCube(DiscardTerrainArea*, i64 edge, const Vec3d& c) {
  const i64 n = edge / 4096;
  // An edge under one metre has no column to trace and passes at once, even without a world.
  if (n < 1) return 1;
  World* world = World_GetCurrent();
  if (!world) return 2;
  const f64 half = f64(edge) / 2.0;
  for (i64 a = 0; a < n; ++a)
    for (i64 b = 0; b < n; ++b) {
      // Columns start on the top face at the minimum corner of their one-metre cell, not at its
      // middle. An edge of 32768 gives 8 by 8 columns at offsets 0 to 28672, traced downwards by a
      // negative length.
      const Vec3d start{c.x - half + kColumnStep * f64(a), c.y - half + kColumnStep * f64(b), c.z + half};
      const f64 length = -f64(edge);
      TraceResult r{};
      DynCubeTree_TraceVerticalMaterial(world, &r, &start, 1, &length, 255, nullptr, kTerrainOnly);
      if (!r.hit) return 2;
      // A hit deeper than the edge lies below the cube's bottom face, so this column has no ground
      // inside the cube.
      if (start.z - r.hitPoint.z > f64(edge)) return 2;
      const Vec3d probe{r.hitPoint.x, r.hitPoint.y, r.hitPoint.z + kMaterialProbeRaise};
      // Starts as null, so a query that nobody answers counts as a failure.
      void* material = nullptr;
      DynCubeTree_QueryPoints(world, &material, &probe, 1, kPointQueryCode, nullptr, 0xFFFFFFFFu);
      // The engine's material record begins with its eight values; the second one given to
      // DefineQMaterial is stored at 3.
      if (!material || static_cast<const f32*>(material)[3] == 0.0f) return 2;
    }
  return 1;
}

void EditorMagicObj_Init() {
  u16 t = g_edit.magicType = QTaskType_Define("EditorMagicObj", sizeof(EditorMagicObj), MagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, MagicCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, MagicDelete);
  QTaskType_SetHandler(t, RigidDynCubeObjEvent_ParseDefineArgs(), MagicParseArgs);
  QTaskType_SetHandler(t, RigidDynCubeObjEvent_GetDefineArgsSize(), MagicArgsSize);
  QTaskType_SetHandler(t, RigidDynCubeObjEvent_DrawPart(), MagicDrawPart);
  QTaskType_SetHandlerIfAllocated(t, QCubeEvent_NearestDepth(), nullptr);
  // Null entries leave the type without handlers for these traces and queries.
  for (int e : {int(QTaskEvent_TraceBatch), int(QTaskEvent_TraceVerticalBatch), int(QTaskEvent_PointQuery)})
    QTaskType_SetHandler(t, e, nullptr);
  Script_RegisterIntConstant("TASKTYPE_EDITORMAGICOBJ", t);
}

void EditorMagicObj_Shutdown() {
  // The type id shows whether the script constant was registered, so it is tested before Undefine
  // resets it.
  if (g_edit.magicType != kQTaskTypeUndefined) Script_UnregisterSymbol("TASKTYPE_EDITORMAGICOBJ");
  Undefine(g_edit.magicType);
}

void EditHazinglayer_Init() {
  u16 t = g_edit.hazeType = QTaskType_Define("EditHazinglayer", sizeof(EditHazinglayer), EditorRigidObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, HazeCreate);
  QTaskType_SetHandler(t, QTaskEvent_GetBounds, nullptr);
  QTaskType_SetHandler(t, QTaskEvent_Delete, HazeDelete);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), GetDecl<EditHazinglayer, &Module::hazeParams>);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), HazeLevelLoaded);
  QTaskType_SetHandler(t, DynCubeObjEvent_OccupiesArea(), OccupiesNoArea);
  EditHazinglayer h{};
  ParamList* l = g_edit.hazeParams = ParamList_Create(5);
  Param_Declare(l, &h, &h.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.level, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.density, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.bottom, i32(ParamType_GetReal64()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.top, i32(ParamType_GetReal64()), kParamFlagsDefault, nullptr);
}

void EditHazinglayer_Shutdown() {
  FreeList(g_edit.hazeParams);
  Undefine(g_edit.hazeType);
}

void CubeModifier_Init() {
  u16 t = g_edit.cubeType = QTaskType_Define("CubeModifier", sizeof(CubeModifier), EditorRigidObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, CubeCreate);
  QTaskType_SetHandler(t, QTaskEvent_GetBounds, CubeBounds);
  // Deletion needs no work of its own: the cube owns no outside resource and is not filed in a
  // tree.
  QTaskType_SetHandler(t, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), GetDecl<CubeModifier, &Module::cubeParams>);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), CubeLevelLoaded);
  CubeModifier c{};
  ParamList* l = g_edit.cubeParams = ParamList_Create(3);
  Param_Declare(l, &c, &c.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.level, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.text, i32(ParamType_GetString256()), kParamFlagsDefault, nullptr);
}

void CubeModifier_Shutdown() {
  FreeList(g_edit.cubeParams);
  Undefine(g_edit.cubeType);
}

void DiscardTerrainArea_Init() {
  u16 t = g_edit.areaType =
      QTaskType_Define("DiscardTerrainArea", sizeof(DiscardTerrainArea), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, AreaCreate);
  QTaskType_SetHandler(t, QTaskEvent_GetBounds, AreaBounds);
  QTaskType_SetHandler(t, QTaskEvent_Delete, QTask_NullHandler);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), GetDecl<DiscardTerrainArea, &Module::areaParams>);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), AreaLevelLoaded);
  // The tick reaches its children; nothing else of a rigid object applies to it.
  QTaskType_SetHandler(t, QTaskEvent_Run, Task_RunChildren);
  // AreaCreate sets up no rigid-object state and files nothing in a tree, so inherited rigid
  // handlers would have nothing valid to work on.
  QTaskType_SilenceInherited(t);
  DiscardTerrainArea a{};
  ParamList* l = g_edit.areaParams = ParamList_Create(4);
  Param_Declare(l, &a, &a.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.level, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.finestLevel, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.rebuild, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
}

void DiscardTerrainArea_Shutdown() {
  FreeList(g_edit.areaParams);
  Undefine(g_edit.areaType);
}

void DiscardTerrain_Init() {
  u16 t = g_edit.discardType = QTaskType_Define("DiscardTerrain", sizeof(DiscardTerrain), EditorRigidObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, DiscardCreate);
  // The ordinary draw event does nothing here; the effect on terrain comes from the enter-region
  // and point-query handlers below.
  QTaskType_SetHandler(t, QTaskEvent_Draw, QTask_NullHandler);
  QTaskType_SetHandler(t, QTaskEvent_EnterRegion, DiscardEnterRegion);
  QTaskType_SetHandler(t, QTaskEvent_GetBounds, DiscardBounds);
  QTaskType_SetHandler(t, QTaskEvent_Delete, DiscardDelete);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), GetDecl<DiscardTerrain, &Module::discardParams>);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), DiscardLevelLoaded);
  QTaskType_SetHandler(t, DynCubeObjEvent_OccupiesArea(), OccupiesNoArea);
  QTaskType_SetHandler(t, QTaskEvent_PointQuery, DiscardPointQuery);
  QTaskType_SetHandler(t, DynCubeTreeEvent_WorldRemove(), DiscardWorldRemove);
  QTaskType_SetHandler(t, DynCubeTreeEvent_WorldInsert(), DiscardWorldInsert);
  QTaskType_SetHandlerIfAllocated(t, QCubeEvent_NearestDepth(), nullptr);
  for (int e : {int(QTaskEvent_HitSegment), int(QTaskEvent_TraceBatch), int(QTaskEvent_TraceVerticalBatch)})
    QTaskType_SetHandler(t, e, nullptr);
  DiscardTerrain d{};
  ParamList* l = g_edit.discardParams = ParamList_Create(2);
  Param_Declare(l, &d, &d.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &d, &d.level, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
}

void DiscardTerrain_Shutdown() {
  FreeList(g_edit.discardParams);
  Undefine(g_edit.discardType);
}

// These return the undefined id before the matching init and after the shutdown, so a type that
// derives from one of them must be defined in between.
u16 EditorMagicObj_GetTypeId() { return g_edit.magicType; }
u16 EditHazinglayer_GetTypeId() { return g_edit.hazeType; }
u16 CubeModifier_GetTypeId() { return g_edit.cubeType; }
u16 DiscardTerrainArea_GetTypeId() { return g_edit.areaType; }
u16 DiscardTerrain_GetTypeId() { return g_edit.discardType; }
