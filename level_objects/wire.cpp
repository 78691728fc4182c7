/*
 * Places wires, fences and ladders in the level and lets humans find and use them. A wire or fence
 * is created at the origin without a model; the level-loaded event, sent once its parameters are
 * filled in, gives it model, pose and place. A ladder gets its model from its create record and
 * ignores that event. In use, an object answers the offer by competing for the asker's
 * GameUseQuery, then names its action and draws its hint. A fence also evaluates an expression on
 * each run, and the result decides whether it hums and shocks or can be climbed.
 */
#include "level_objects/wire.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/animation/levelvars.h"
#include "game/game.h"
#include "humans/humanmove.h"
#include "humans/humanplayer.h"
#include "humans/humanuse.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "level_objects/soundobjects.h"
#include "weapons/bullethole.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/models/virmodel.h"

namespace {

constexpr f32 kMetre = 4096.0f;
// The sight segment test of world/trace.h: rays pass through wires.
constexpr int kSightSegmentEvent = 8;

u16 g_wireType = kQTaskTypeUndefined;
ParamList* g_wireParams = nullptr;
u16 g_fenceType = kQTaskTypeUndefined;
ParamList* g_fenceParams = nullptr;
u16 g_ladderType = kQTaskTypeUndefined;

// An undefined type matches nothing, so the question can be asked before the type is defined or
// after it is gone.
bool IsA(QTask* t, u16 type) { return t && type != kQTaskTypeUndefined && QTaskType_IsA(t->type, type); }
RigidDynCubeObj* Rigid(QTask* t) { return QTask_As<RigidDynCubeObj>(t); }
// Column c of an orientation is the object's axis c in the world. Axis 1 runs along a wire and is
// the normal of a fence or ladder.
Vec3d Column(const Mat3& m, int c) { return Vec3d{m.m[0][c], m.m[1][c], m.m[2][c]}; }
f64 Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3d Sub(const Vec3d& a, const Vec3d& b) { return Vec3d{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d Point(QTask* t, i32 index) {  // the model's point in the object's own frame, scaled
  f32 p[3] = {0.0f, 0.0f, 0.0f};
  Object_GetAttachPoint(p, t, index);
  return Vec3d{p[0], p[1], p[2]};
}
// Joins the usable list and the tree at the origin, without a model.
void CreatePlaced(QTask* task) {
  // The list is null when there is none to join; the same test guards the removal in DeletePlaced.
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Add(usable, task);
  DynCubeObj_Init(task);
  World* world = LevelObject_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  const Vec3d origin{0.0, 0.0, 0.0};
  // The radius is 0 because there is no model yet; MovePlaced files the object again with its real
  // place and size.
  if (world) DynCubeTree_Insert(world, &Rigid(task)->dyn, &origin, 0.0f, 1);
}

// Reads the radius at the time of the move, so the model, and a wire's scale, must be set first.
// An object that is not in the tree just takes the position.
void MovePlaced(QTask* task, const Vec3d& at) {
  RigidDynCubeObj* r = Rigid(task);
  if (r->world && r->dyn.node) DynCubeTree_Move(r->world, &r->dyn, &at, RigidDynCubeObj_GetRadius(r));
  else r->dyn.qobj.position = at;
}

void DeletePlaced(QTask* task) {
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Remove(usable, task);
  RigidDynCubeObj* r = Rigid(task);
  if (r->world && r->dyn.node) DynCubeTree_Remove(r->world, &r->dyn);
}

// An asker's view takes the object outright: both best angles 0 and the object the candidate.
void TakeQuery(GameUseQuery* q, QTask* task) {
  q->bestPitch = q->bestHeading = 0.0f;
  q->candidate = task;
}

// The angle between the asker's view (its forward axis) and the normal, turned to point from
// the asker into the object when the asker stands on its positive side.
f32 ViewAngle(const GameUseQuery* q, const Vec3d& normal, f64 side) {
  // Elements 1, 4 and 7 are column 1 of the row-ordered matrix. With normal (0,1,0), an asker on
  // the positive side looking along (0,-1,0) gets angle 0, and so does one on the other side
  // looking along (0,1,0).
  const Vec3f view{q->orientation[1], q->orientation[4], q->orientation[7]};
  const f32 s = side > 0.0 ? -1.0f : 1.0f;
  return Vec3f_Angle(view, Vec3f{f32(normal.x) * s, f32(normal.y) * s, f32(normal.z) * s});
}

void Hint(void* param, const char* icon) {
  auto* q = static_cast<UseHintQuery*>(param);
  LevelObject_DrawUseHint(q ? q->statusScreen : nullptr, icon);
}

// Shared by two types, so the list is chosen by the type of the task that was asked.
void Declarations(QTask* task, void* out) {
  *static_cast<ParamList**>(out) = IsA(task, g_fenceType) ? g_fenceParams : g_wireParams;
}

// ---- Wire ----

Wire* WireOf(QTask* t) { return QTask_As<Wire>(t); }

constexpr u32 kWireVars = 2;
// The table points at bytes inside the task itself, which is why WireDelete takes the exports back
// before the task goes.
void WireVars(Wire* w, LevelVar (&vars)[kWireVars]) {
  vars[0] = {"isInUse", LevelVarKind::Char, &w->isInUse};
  vars[1] = {"isLastInUse", LevelVarKind::Char, &w->isLastInUse};
}
constexpr auto WireExport = LevelObject_ExportVars<Wire, kWireVars, WireVars>;
constexpr auto WireUnexport = LevelObject_UnexportVars<Wire, kWireVars, WireVars>;

void WireCreate(QTask* task, void*) {
  CreatePlaced(task);
  Wire* w = WireOf(task);
  // Clears only what follows the base, since CreatePlaced has just filled the base with the
  // transform and the tree link.
  std::memset(reinterpret_cast<u8*>(w) + sizeof(RigidDynCubeObj), 0, sizeof(Wire) - sizeof(RigidDynCubeObj));
}

// Trails isInUse by one run, so a reader can tell the moment of change: after WireUseStart the two
// differ until the next run.
void WireRun(QTask* task, void*) { WireOf(task)->isLastInUse = WireOf(task)->isInUse; }

void WireDelete(QTask* task, void*) {
  if (Level_GetIDOfTask(task) >= 0) WireUnexport(task, nullptr);
  DeletePlaced(task);
}

void WireLoad(QTask* task, void*) {
  Wire* w = WireOf(task);
  // A name that fills the whole field would have no end, and the lookup would read on into the
  // next field.
  w->modelName[sizeof w->modelName - 1] = '\0';
  RigidDynCubeObj* r = &w->rigid;
  const Vec3d d = Sub(w->endB, w->endA);
  const f64 length = std::sqrt(Dot(d, d));
  // The comparison is false for NaN too, and the second test keeps an infinite length out of the
  // division.
  if (length > 0.0 && std::isfinite(length)) {
    const f32 dir[3] = {f32(d.x / length), f32(d.y / length), f32(d.z / length)};
    Math_MatrixFromDirection(&r->orientation, dir);
  } else {
    // Both ends at one point have no direction: the wire keeps its orientation and no length.
    char name[64];
    Task_GetDisplayName(task, name);
    Sys_Warning("Wire %s: both ends at the same point", name);
  }
  // Stretches the model along the wire, taking it as one metre long: ends 40960 units apart give a
  // scale of 10.
  r->scale[1] = std::isfinite(length) ? f32(length / kMetre) : 0.0f;
  RigidDynCubeObj_SetModel(task, VirModel_Find(w->modelName));
  // The wire's position is the middle between its ends, and WireUseOffer measures along the wire
  // from there.
  const Vec3d mid{(w->endA.x + w->endB.x) / 2.0, (w->endA.y + w->endB.y) / 2.0, (w->endA.z + w->endB.z) / 2.0};
  MovePlaced(task, mid);
}

// The point of the wire nearest to the asker, between the model's two ends.
void WireUseOffer(QTask* task, void* param) {
  GameUseQuery* q = &static_cast<UseOffer*>(param)->query;
  Mat3 m;
  Wire_GetDirection(&m, task);
  const Vec3d along = Column(m, 1);
  const Vec3d& p = Rigid(task)->dyn.qobj.position;
  // How far along the wire the asker is, from its middle; the distance to the side drops out of
  // the product.
  const f64 y = Dot(Sub(Vec3d{q->position[0], q->position[1], q->position[2]}, p), along);
  const f64 y0 = Point(task, 0).y, y1 = Point(task, 1).y;
  // The two model points may come in either order, but clamp needs the lower bound first. With
  // ends at -20480 and 20480, an asker at 25000 is offered the end at 20480.
  const f64 t = std::clamp(y, std::min(y0, y1), std::max(y0, y1));
  const f64 point[3] = {p.x + t * along.x, p.y + t * along.y, p.z + t * along.z};
  Game_OfferUsePoint(q, task, point);
}

void WireGetUseAction(QTask*, void* param) { static_cast<UseActionQuery*>(param)->action = UseAction_Wire; }
void WireUseStart(QTask* task, void*) { WireOf(task)->isInUse = 1; }
void WireUseHint(QTask*, void* param) { Hint(param, "STATUSSCREEN:a_wire.spr"); }
// The answer to the sight trace filter: 0 in the record's first byte.
void AnswerPass(QTask*, void* record) { *static_cast<u8*>(record) = 0; }

// ---- Fence ----

Fence* FenceOf(QTask* t) { return QTask_As<Fence>(t); }

void FenceCreate(QTask* task, void*) {
  CreatePlaced(task);
  // Membership here is separate from the usable list: one serves the shock, the other the climb.
  if (QTaskList* near = Game_GetProximityList()) QTaskList_Add(near, task);
  Fence* f = FenceOf(task);
  // Must come before LevelExpression_Init, or it would wipe what that sets up; it also leaves
  // humArea empty.
  std::memset(reinterpret_cast<u8*>(f) + sizeof(RigidDynCubeObj), 0, sizeof(Fence) - sizeof(RigidDynCubeObj));
  LevelExpression_Init(&f->electricExpression);
}

void FenceDelete(QTask* task, void*) {
  Fence* f = FenceOf(task);
  if (QTaskList* near = Game_GetProximityList()) QTaskList_Remove(near, task);
  DeletePlaced(task);
  LevelExpression_Free(&f->electricExpression);
  // The hum area is a child and goes with the fence.
  LevelObject_SetHandle(&f->humArea, nullptr);
}

void FenceLoad(QTask* task, void*) {
  Fence* f = FenceOf(task);
  f->modelName[sizeof f->modelName - 1] = '\0';
  RigidDynCubeObj_SetModel(task, VirModel_Find(f->modelName));
  MovePlaced(task, f->position);
  Mat3_RotationZ(f->rigid.orientation, f->heading);
  // The source text is a level parameter, so it can be compiled only now and not at creation.
  LevelExpression_Compile(&f->electricExpression, task);
}

void StartHum(Fence* f, QTask* task) {
  QTask* area = AmbientArea_New(task);
  // The handle stays empty on failure, so FenceRun tries again on its next run while the fence is
  // electrified.
  if (!area) return;
  const Vec3d p0 = Point(task, 0), p1 = Point(task, 1);
  // Midway between the end points and 8192 units, or two metres, above the base, turned with the
  // fence.
  const Vec3d at = Mat3_TransformVec3d(f->rigid.orientation, Vec3d{(p0.x + p1.x) / 2.0, 0.0, 8192.0});
  const Vec3d& p = f->rigid.dyn.qobj.position;
  // Half sizes in metres: dividing by 8192 halves and converts in one step, and 1.5 m is added at
  // each end. End points 32768 units apart give 4 + 1.5 = 5.5.
  const f64 half[3] = {(p1.x - p0.x) / 8192.0 + 1.5, 1.75, 2.0};
  AmbientArea_Set(QTask_As<AmbientArea>(area), Vec3d{p.x + at.x, p.y + at.y, p.z + at.z}, f->rigid.orientation, half,
                  "elfence_loop");
  u8 flag = 0;
  // The area is made while the game runs, so the event that completes a loaded object is sent to
  // it by hand.
  QTask_Call(area, ParamEvent_LevelLoaded(), &flag);
  LevelObject_SetHandle(&f->humArea, area);
}

void FenceRun(QTask* task, void*) {
  Fence* f = FenceOf(task);
  f->electrified = LevelParam_TruncByte(LevelObject_Evaluate(&f->electricExpression, task, 0.0));
  QTask* hum = QTaskHandle_Get(f->humArea);
  // Acts only when sound and state disagree, so a steady state neither restarts the hum nor
  // deletes twice.
  if (!hum && f->electrified) StartHum(f, task);
  else if (hum && !f->electrified) LevelObject_DeleteHandled(&f->humArea);
  // Comes last, so that a hum started above already gets its first run in this pass.
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

// The human's place in the fence's frame.
Vec3d InFenceFrame(QTask* task, const f64 position[3]) {
  const RigidDynCubeObj* r = Rigid(task);
  const Vec3d d = Sub(Vec3d{position[0], position[1], position[2]}, r->dyn.qobj.position);
  // The products with the unit axes undo the rotation. Scale is not divided out, so the result
  // compares directly with Point, which is scaled as well. Ladders use this too.
  return Vec3d{Dot(d, Column(r->orientation, 0)), Dot(d, Column(r->orientation, 1)), Dot(d, Column(r->orientation, 2))};
}

void FenceProximity(QTask* task, void* param) {
  if (!FenceOf(task)->electrified || !param) return;
  const auto* r = static_cast<const HumanProximityRecord*>(param);
  const f64 at[3] = {r->position.x, r->position.y, r->position.z};
  const Vec3d l = InFenceFrame(task, at);
  const f64 x0 = Point(task, 0).x, x1 = Point(task, 1).x;
  // A box around the fence, grown by the reach at both ends and on both faces. The lower bound is
  // strict, so someone exactly at base height gets no shock.
  if (x0 - kFenceReach < l.x && l.x < x1 + kFenceReach && std::fabs(l.y) < kFenceReach && 0.0 < l.z &&
      l.z < kFenceShockHeight && r->human && GameEvent_ElectricShock() >= 0)
    QTask_Call(r->human, GameEvent_ElectricShock(), nullptr);
}

void FenceUseOffer(QTask* task, void* param) {
  // An electrified fence makes no offer, so it cannot be chosen for climbing while it shocks.
  if (FenceOf(task)->electrified) return;
  GameUseQuery* q = &static_cast<UseOffer*>(param)->query;
  const Vec3d l = InFenceFrame(task, q->position);
  const f64 x0 = Point(task, 0).x, x1 = Point(task, 1).x;
  // Unlike the shock, climbing needs the asker strictly between the end points, with no margin.
  // Written as a negation so that NaN is turned away too.
  if (!(std::fabs(l.y) < q->range && x0 < l.x && l.x < x1)) return;
  if (ViewAngle(q, Column(Rigid(task)->orientation, 1), l.y) < kFenceClimbAngle) TakeQuery(q, task);
}

void FenceGetUseAction(QTask*, void* param) { static_cast<UseActionQuery*>(param)->action = UseAction_Fence; }
void FenceUseHint(QTask*, void* param) { Hint(param, "STATUSSCREEN:a_fence.spr"); }

// ---- Ladder ----

Ladder* LadderOf(QTask* t) { return QTask_As<Ladder>(t); }

void LadderCreate(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  const char* name = rec && rec->modelName ? rec->modelName : "";
  // The rung count and both offers are measured from points of the model, so a ladder cannot do
  // without one.
  if (!VirModel_Find(name)) Sys_Fatal("VirModel \"%s\" not available", name);
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Add(usable, task);
  MagicObj_Create(task, param);
  // Filed with the fixed objects, as the wires and fences are.
  RigidDynCubeObj* r = Rigid(task);
  if (r->world && r->dyn.node) {
    // Taken as a copy before the removal, because the insertion needs the same place again.
    const Vec3d at = r->dyn.qobj.position;
    DynCubeTree_Remove(r->world, &r->dyn);
    DynCubeTree_Insert(r->world, &r->dyn, &at, RigidDynCubeObj_GetRadius(r), 1);
  }
  // Points 2 and 3 bound the rungs; the absolute difference accepts them in either order.
  const f64 z2 = Point(task, 2).z, z3 = Point(task, 3).z;
  // One per 0.3 m, truncated; a whole number of spacings counts in full whatever the
  // rounding mode (3 m are 10 rungs, not 9.999...).
  LadderOf(task)->rungCount = i32(std::fabs(z2 - z3) / kLadderRungSpacing + 1e-4);
}

void LadderDelete(QTask* task, void* param) {
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Remove(usable, task);
  MagicObj_Delete(task, param);
}

// Only a player carries this flag; for any other user, or none, nothing is stored.
void SetFromTop(Human* user, u8 fromTop) {
  if (user && IsA(Human_Task(user), HumanPlayer_GetTypeId())) HumanPlayer_Of(user)->ladderFromTop = fromTop;
}

void LadderUseOffer(QTask* task, void* param) {
  auto* offer = static_cast<UseOffer*>(param);
  GameUseQuery* q = &offer->query;
  const RigidDynCubeObj* r = Rigid(task);
  const Vec3d l = InFenceFrame(task, q->position);
  const Vec3d normal = Column(r->orientation, 1);
  const f64 base = r->dyn.qobj.position.z;
  const f64 top = LevelObject_UsePoint(task, 1).z;
  // From below: in front of or behind it, facing it, between its base and its top.
  if (std::fabs(l.y) < q->range && -kLadderSideReach < l.x && l.x < kLadderSideReach &&
      ViewAngle(q, normal, l.y) < kLadderMountAngle && q->position[2] > base && q->position[2] < top) {
    TakeQuery(q, task);
    SetFromTop(offer->user, 0);
    // Leaving here keeps the top offer from turning the flag back to 1 for someone mounting from
    // below.
    return;
  }
  // From the top: before the top point, which must be the best offer so far.
  const Vec3d u = LevelObject_UsePoint(task, 1);
  const f64 point[3] = {u.x, u.y, u.z};
  // The side test comes first, so a ladder faced from the wrong side never enters the contest. The
  // flag changes only when the offer wins, and a losing ladder leaves the other's setting alone.
  if (Dot(Sub(Vec3d{q->position[0], q->position[1], q->position[2]}, u), normal) < 0.0 &&
      Game_OfferUsePoint(q, task, point))
    SetFromTop(offer->user, 1);
}

void LadderGetUseAction(QTask*, void* param) { static_cast<UseActionQuery*>(param)->action = UseAction_Ladder; }
void LadderUseHint(QTask*, void* param) { Hint(param, "STATUSSCREEN:a_ladder.spr"); }

}  // namespace

u16 Wire_GetTypeId() { return g_wireType; }
u16 Fence_GetTypeId() { return g_fenceType; }
u16 Ladder_GetTypeId() { return g_ladderType; }

void Wire_GetDirection(Mat3* out, QTask* wire) {
  // Measured between the model's two end points as they lie in the world, so it follows the drawn
  // wire and not the level parameters.
  const Vec3d d = Sub(LevelObject_UsePoint(wire, 1), LevelObject_UsePoint(wire, 0));
  const f64 length = std::sqrt(Dot(d, d));
  // Points that coincide give no direction; the stored orientation stands in for it.
  if (!(length > 0.0) || !std::isfinite(length)) {
    *out = Rigid(wire)->orientation;
    return;
  }
  const f32 dir[3] = {f32(d.x / length), f32(d.y / length), f32(d.z / length)};
  Mat3_Identity(*out);
  Math_MatrixFromDirection(out, dir);
}

// Rises and falls meet the same limit: a fall of 0.08 comes back as about 6.2, and taking off a
// full turn makes it -0.08 again. Without that step every slight fall would count as steep.
u8 Wire_IsSloped(QTask* wire) {
  Mat3 m;
  Wire_GetDirection(&m, wire);
  f32 a = 0.0f, b = 0.0f, c = 0.0f;
  Mat3_ToAngles(m, a, b, c);
  // The conversion answers [0, 2 pi): a fall is a small negative angle.
  const f64 signedA = a > kMathPi ? f64(a) - 2.0 * kMathPi : f64(a);
  return std::fabs(signedA) > kWireSlope ? 1 : 0;
}

// Answers 0 for null and for a task of another type, so callers need not check first.
i32 Ladder_GetRungCount(QTask* ladder) { return IsA(ladder, g_ladderType) ? LadderOf(ladder)->rungCount : 0; }

void Wire_Init() {
  g_wireType = QTaskType_Define("Wire", sizeof(Wire), RigidDynCubeObj_GetTypeId(), 0);
  // The event ids are read while the table is built, so they must be allocated by the time this
  // runs.
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, WireCreate},
      {QTaskEvent_Run, WireRun},
      {QTaskEvent_Delete, WireDelete},
      {ParamEvent_GetDeclarations(), Declarations},
      {ParamEvent_LevelLoaded(), WireLoad},
      {LevelEvent_ExportVars(), WireExport},
      {LevelEvent_UnexportVars(), WireUnexport},
      {GameEvent_UseOffer(), WireUseOffer},
      {GameEvent_GetUseAction(), WireGetUseAction},
      {GameEvent_UseStart(), WireUseStart},
      {GameEvent_UseHint(), WireUseHint},
      {GameEvent_SightTraceFilter(), AnswerPass},
      {kSightSegmentEvent, QTask_NullHandler},
      {BulletHole_GetEventId(), QTask_NullHandler},
  };
  LevelObject_SetHandlers(g_wireType, handlers, sizeof handlers / sizeof handlers[0]);
  // A sample object: each declaration passes its start and a field's address, which together give
  // the field's offset. It is gone when the function returns.
  Wire w{};
  const u8 f = kParamFlagsDefault;
  g_wireParams = ParamList_Create(3);
  Param_Declare(g_wireParams, &w, &w.endA, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_wireParams, &w, &w.endB, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_wireParams, &w, &w.modelName, i32(ParamType_GetString16()), f, nullptr);
}

void Wire_Shutdown() { LevelObject_UndefineType(&g_wireType, &g_wireParams); }

void Fence_Init() {
  g_fenceType = QTaskType_Define("Fence", sizeof(Fence), RigidDynCubeObj_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, FenceCreate},
      {QTaskEvent_Run, FenceRun},
      {QTaskEvent_Delete, FenceDelete},
      {ParamEvent_GetDeclarations(), Declarations},
      {ParamEvent_LevelLoaded(), FenceLoad},
      {GameEvent_HumanProximity(), FenceProximity},
      {GameEvent_UseOffer(), FenceUseOffer},
      {GameEvent_GetUseAction(), FenceGetUseAction},
      {GameEvent_UseStart(), QTask_NullHandler},
      {GameEvent_UseHint(), FenceUseHint},
  };
  LevelObject_SetHandlers(g_fenceType, handlers, sizeof handlers / sizeof handlers[0]);
  Fence fe{};
  const u8 f = kParamFlagsDefault;
  // The number matches the four declarations below and has to grow with them.
  g_fenceParams = ParamList_Create(4);
  Param_Declare(g_fenceParams, &fe, &fe.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_fenceParams, &fe, &fe.heading, i32(ParamType_GetAngle()), f, nullptr);
  Param_Declare(g_fenceParams, &fe, &fe.modelName, i32(ParamType_GetString16()), f, nullptr);
  // Only the text is a parameter; FenceLoad compiles it.
  Param_Declare(g_fenceParams, &fe, &fe.electricExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_FENCE", g_fenceType);
}

void Fence_Shutdown() {
  // Comes before the type is undefined, while g_fenceType still tells whether there is a constant
  // to remove.
  if (g_fenceType != kQTaskTypeUndefined && Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_FENCE");
  LevelObject_UndefineType(&g_fenceType, &g_fenceParams);
}

void Ladder_Init() {
  g_ladderType = QTaskType_Define("Ladder", sizeof(Ladder), MagicObj_GetTypeId(), 0);
  // There is no declarations handler, since a ladder takes nothing from level parameters; creation
  // completes it, so the level-loaded event has nothing to do.
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, LadderCreate},
      {QTaskEvent_Delete, LadderDelete},
      {ParamEvent_LevelLoaded(), QTask_NullHandler},
      {GameEvent_UseStart(), QTask_NullHandler},
      {GameEvent_UseOffer(), LadderUseOffer},
      {GameEvent_GetUseAction(), LadderGetUseAction},
      {GameEvent_UseHint(), LadderUseHint},
  };
  LevelObject_SetHandlers(g_ladderType, handlers, sizeof handlers / sizeof handlers[0]);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_LADDER", g_ladderType);
}

// With no parameter list to free, the type is undefined directly; resetting the id lets a repeated
// call return early.
void Ladder_Shutdown() {
  if (g_ladderType == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_LADDER");
  QTaskType_Undefine(g_ladderType);
  g_ladderType = kQTaskTypeUndefined;
}
