/*
 * Carries a platform along a path whose waypoints are its floors. Each tick the expressions choose
 * a wanted floor, the distance along the path moves towards that waypoint's, and the position
 * found from it goes to the tree and the children. Start, stop and floor values for scripts then
 * come from comparing the distance before and after. A ground-motion query may run the elevator
 * ahead of its turn in the tick, so the tick handler works once per tick number. The second type
 * is a lamp that switches models and plays a sound by expressions, and follows the ancestor it is
 * attached to.
 */
#include "level_objects/elevator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/paths/splineobj.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "humans/humanmove.h"
#include "level/level.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "weapons/bullethole.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"

namespace {

constexpr f32 kEndBack = 0.1f;  // a path's end is evaluated this far before it
// These limits are repeated in the clamps of OnLevelLoaded, so a change has to be made in both
// places.
const ParamRange kStartRange{0.0f, 1.0e7f};
const ParamRange kTopSpeedRange{0.0f, 10000.0f};
const ParamRange kAccelerationRange{0.0f, 1.0f};

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
u16 g_indicatorType = kQTaskTypeUndefined;
ParamList* g_indicatorParams = nullptr;

// The answer of the ground-motion query, shared by all elevators until the next one.
Mat3 g_turn;
Vec3d g_shift;

Elevator* Of(QTask* t) { return QTask_As<Elevator>(t); }
QTask* TaskOf(Elevator* e) { return &e->rigid.dyn.qobj.task; }

// An object filed in the tree is moved through the tree, so that its entry agrees with its place;
// one that isn't gets its position written directly.
void MoveInTree(RigidDynCubeObj* r, const Vec3d& at) {
  if (r->world && r->dyn.node) DynCubeTree_Move(r->world, &r->dyn, &at, RigidDynCubeObj_GetRadius(r));
  else r->dyn.qobj.position = at;
}

// Files the object at the origin with no radius, as neither its place nor its model is known yet.
// The load handlers set the model and then move the entry with MoveInTree.
void CreatePlaced(QTask* task, u32 category) {
  DynCubeObj_Init(task);
  World* world = LevelObject_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  const Vec3d origin{0.0, 0.0, 0.0};
  if (world) DynCubeTree_Insert(world, &QTask_As<RigidDynCubeObj>(task)->dyn, &origin, 0.0f, category);
}

void RemovePlaced(QTask* task) {
  RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(task);
  if (r->world && r->dyn.node) DynCubeTree_Remove(r->world, &r->dyn);
}

// The record lives on the stack and points at the caller's own fields, so a receiver must not keep
// its address after the call.
void PassParentMoved(QTask* task, Vec3d* position, Mat3* orientation) {
  RigidParentMovedParam moved{position, orientation};
  QTask_CallChildren(task, RigidDynCubeObjEvent_ParentMoved(), &moved);
}

// The sound belongs to the level's dynamic root, not to the elevator or lamp, and its position is
// set once: it stays where it was started.
void PlaySound(const char* name, const Vec3d& at) {
  if (!name[0]) return;
  if (QTask* s = SoundSys_CreateSound(Level_GetDynamicRoot(), name)) SoundSys_SetPosition(s, &at.x);
}

void StopMovingSound(Elevator* e) {
  if (QTask* s = QTaskHandle_Get(e->movingSoundInstance)) SoundSys_Stop(s);
  LevelObject_SetHandle(&e->movingSoundInstance, nullptr);
}

// Floor numbers are waypoint indices, so floor 0 is the path's first waypoint and the result is
// measured along the path.
f32 LengthTo(const Elevator* e, i32 floor) { return SplineObj_GetLengthToWaypoint(e->pathId, floor); }

// ---- published variables ----

constexpr u32 kVarCount = kElevatorFloorExpressions + 7;
// The published entries point at these names, so they need static storage; Elevator_Init fills
// them. "isWantedFloor" takes 13 characters, which leaves room for a two-digit index and the
// terminator.
char g_floorVarNames[kElevatorFloorExpressions][16];

// Three entries, one for each floor and four more make up kVarCount. They point at live fields, so
// OnDelete withdraws them before the elevator goes.
void Vars(Elevator* e, LevelVar (&vars)[kVarCount]) {
  u32 n = 0;
  vars[n++] = {"nWantedFloor", LevelVarKind::Int, &e->wantedFloor};
  vars[n++] = {"vFloor", LevelVarKind::Real, &e->floor};
  vars[n++] = {"vLastFloor", LevelVarKind::Real, &e->lastFloor};
  for (u32 i = 0; i < kElevatorFloorExpressions; ++i)
    vars[n++] = {g_floorVarNames[i], LevelVarKind::Char, &e->isWantedFloor[i]};
  vars[n++] = {"nInactive", LevelVarKind::Int, &e->inactiveTicks};
  vars[n++] = {"isMoving", LevelVarKind::Char, &e->isMoving};
  vars[n++] = {"isStart", LevelVarKind::Char, &e->isStart};
  vars[n++] = {"isStop", LevelVarKind::Char, &e->isStop};
}
constexpr auto OnExport = LevelObject_ExportVars<Elevator, kVarCount, Vars>;
constexpr auto OnUnexport = LevelObject_UnexportVars<Elevator, kVarCount, Vars>;

// The thirteen expressions.
template <class F>
void EachExpression(Elevator* e, F f) {
  // Initialising, compiling and freeing all go through this helper, so an expression added here
  // gets all three.
  for (LevelExpression& x : e->floorExpressions) f(&x);
  f(&e->upExpression);
  f(&e->downExpression);
  f(&e->enableExpression);
}

// ---- placement and motion ----

void Place(Elevator* e) {
  if (e->pathId == kElevatorNoPath) return;
  const f32 total = SplineObj_GetTotalLength(e->pathId);
  f32 at = e->distance;
  // At the end only the evaluated point is held back, while the stored distance stays exact, so
  // that comparisons with the last floor still match. A path of 5000 units is evaluated at 4999.9.
  if (e->distance >= total) {
    e->distance = total;
    at = total - kEndBack;
  }
  if (e->distance < 0.0f) e->distance = at = 0.0f;
  if (!e->straight) {
    Mat3 d;
    Mat3_Identity(d);
    Vec3d p{};
    u8 ok = 0;
    // On a path shorter than kEndBack the held-back point would be negative, hence the lower
    // limit. If the evaluation fails, the elevator stays where it was.
    SplineObj_Evaluate(e->pathId, &d, &p, &ok, std::max(at, 0.0f), 0, nullptr, nullptr);
    if (!ok) return;
    e->position = p;
    // With keepOrientation set, and likewise on a straight path, the orientation remains the one
    // that OnLevelLoaded copied from the level's values.
    if (!e->keepOrientation) {
      const u32 counter = e->orientation.counter + d.counter + 1;
      Mat3_Multiply(e->rigid.orientation, d, e->orientation);
      e->rigid.orientation.counter = counter;
    }
  } else {
    Vec3d w0{}, wn{};
    // A straight elevator ignores the bends between its first and last waypoints: the share of the
    // path covered becomes the same share of the line joining them. At 2000 of 8000 units s is
    // 0.25, a quarter of the way.
    const i32 n = SplineObj_GetWaypointCount(e->pathId);
    if (n <= 0 || !SplineObj_GetWaypointPosition(&w0, e->pathId, 0) ||
        !SplineObj_GetWaypointPosition(&wn, e->pathId, n - 1))
      return;
    // A path of no length holds the elevator at its first waypoint.
    const f64 s = total > 0.0f ? f64(e->distance) / total : 0.0;
    e->position = Vec3d{w0.x + s * (wn.x - w0.x), w0.y + s * (wn.y - w0.y), w0.z + s * (wn.z - w0.z)};
  }
  MoveInTree(&e->rigid, e->position);
}

// Runs on every enabled tick, at rest too, so the children are given the pose even when it has not
// changed.
void MovementStep(Elevator* e) {
  if (e->pathId == kElevatorNoPath || SplineObj_GetWaypointCount(e->pathId) <= 0) return;
  const f32 target = LengthTo(e, e->wantedFloor);
  const f32 diff = target - e->distance;
  // Far from the target the speed changes by the acceleration each tick until it meets topSpeed.
  // With the defaults it goes 0.99, 1.98 and so on to 4.95, then 5 on the sixth tick.
  if (std::fabs(diff) >= kElevatorSlowDistance) {
    if (e->speed < e->topSpeed) e->speed = std::min(e->speed + e->acceleration, e->topSpeed);
    else if (e->speed > e->topSpeed) e->speed = std::max(e->speed - e->acceleration, e->topSpeed);
  } else {
    // Close to the target the speed depends on the remaining distance alone: at half of
    // kElevatorSlowDistance it is half of topSpeed. The minimum keeps the approach from slowing
    // down without end. A trip that begins this close skips the gradual build-up.
    e->speed = std::max(std::fabs(diff) * e->topSpeed / kElevatorSlowDistance, kElevatorMinSpeed);
  }
  const f32 step = e->speed * kElevatorUnitsPerSpeed;
  // The limits make the last step end exactly on the target, and a gap of 0.001 or less is closed
  // at once. OnRun compares distances for equality and relies on this.
  if (diff > 0.001f) e->distance = std::min(e->distance + step, target);
  else if (diff < -0.001f) e->distance = std::max(e->distance - step, target);
  else e->distance = target;
  Place(e);
  PassParentMoved(TaskOf(e), &e->position, &e->rigid.orientation);
}

// Gives the floor with a fraction. With waypoints at 0, 1000 and 3000 and a distance of 2000, the
// first above it is waypoint 2, and 2 - 1000/2000 = 1.5. At or beyond the last waypoint the result
// is n - 1, and without waypoints it is 0.
f64 FloorOf(const Elevator* e, i32 n) {
  for (i32 i = 1; i < n; ++i) {
    const f32 li = LengthTo(e, i);
    if (e->distance < li) {
      const f32 span = li - LengthTo(e, i - 1);
      return span > 0.0f ? f64(i) - f64(li - e->distance) / span : f64(i);
    }
  }
  return n > 0 ? f64(n - 1) : 0.0;
}

// ---- Elevator handlers ----

void OnCreate(QTask* task, void*) {
  CreatePlaced(task, 2);
  Elevator* e = Of(task);
  // Clears only what Elevator adds after its base, and has to precede the defaults and the
  // expression set-up below.
  std::memset(reinterpret_cast<u8*>(e) + sizeof(RigidDynCubeObj), 0, sizeof(Elevator) - sizeof(RigidDynCubeObj));
  Mat3_Identity(e->orientation);
  Mat3_Identity(e->previousOrientation);
  e->pathId = kElevatorNoPath;
  e->topSpeed = 5.0f;
  e->acceleration = 0.99f;
  // Equal to the value used when there is no enable expression, so the first run sees no change of
  // enable and doesn't restart the inactive count.
  e->lastEnable = 1;
  // No tick has been run yet; a zero here would make OnRun skip a tick numbered 0.
  e->lastRunTick = -1;
  EachExpression(e, [](LevelExpression* x) { LevelExpression_Init(x); });
  e->previousPosition = e->position;
}

void OnLevelLoaded(QTask* task, void*) {
  Elevator* e = Of(task);
  // A name that fills its field would have no terminator, so the last byte is forced to zero.
  for (char* s : {e->startSound, e->stopSound, e->movingSound}) s[31] = '\0';
  e->modelName[15] = '\0';
  e->topSpeed = LevelParam_Clamp(e->topSpeed, 0.0f, 10000.0f, 5.0f);
  e->acceleration = LevelParam_Clamp(e->acceleration, 0.0f, 1.0f, 0.99f);
  e->startDistance = LevelParam_Clamp(e->startDistance, 0.0f, 1.0e7f, 0.0f);
  RigidDynCubeObj_SetModel(task, VirModel_Find(e->modelName));
  e->rigid.orientation = e->orientation;
  e->lastFloor = e->floor;
  e->inactiveTicks = 0;
  e->speed = 0.0f;
  EachExpression(e, [task](LevelExpression* x) { LevelExpression_Compile(x, task); });
  const f32 total = e->pathId == kElevatorNoPath ? 0.0f : SplineObj_GetTotalLength(e->pathId);
  // The start is kept within the path. The inner max matters because std::clamp requires its upper
  // limit not to lie below the lower one.
  e->distance = std::clamp(e->startDistance, 0.0f, std::max(total, 0.0f));
  // Place returns at once when there is no path, so the position given by the level is filed here
  // instead.
  if (e->pathId == kElevatorNoPath) MoveInTree(&e->rigid, e->position);
  Place(e);
  e->previousPosition = e->position;
  e->previousOrientation = e->rigid.orientation;
  e->isStart = e->isStop = 0;
  e->lastEnable = 1;
}

// The fallback applies only where the level gives no expression: up and down then count as not
// pressed, and enable as on.
u8 Value(LevelExpression* x, QTask* self, u8 otherwise) {
  return LevelExpression_IsSet(x) ? LevelParam_TruncByte(LevelExpression_Evaluate(x, self)) : otherwise;
}

void OnRun(QTask* task, void*) {
  Elevator* e = Of(task);
  const i32 now = Level_GetTick();
  // OnGroundMotion may already have run this tick. A second pass would move the elevator twice and
  // overwrite the previous pose from which the shift is taken.
  if (e->lastRunTick == now) return;
  e->lastRunTick = now;
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  const i32 n = e->pathId == kElevatorNoPath ? 0 : SplineObj_GetWaypointCount(e->pathId);
  // Distance and target are saved before the requests and the step change them; the start and stop
  // flags below compare against them.
  const f32 oldDistance = e->distance;
  const f32 oldTarget = LengthTo(e, e->wantedFloor);
  // A floor without an expression keeps its stored flag rather than having it cleared.
  for (u32 i = 0; i < kElevatorFloorExpressions; ++i)
    if (LevelExpression_IsSet(&e->floorExpressions[i])) e->isWantedFloor[i] = Value(&e->floorExpressions[i], task, 0);
  const u8 up = Value(&e->upExpression, task, 0);
  const u8 down = Value(&e->downExpression, task, 0);
  const u8 enable = Value(&e->enableExpression, task, 1);
  // Up and down act only on the tick they switch on, so holding one moves the request by a single
  // floor. Up goes before down, and both before the floor flags.
  if (up && !e->lastUp) {
    if (e->wantedFloor < n - 1) ++e->wantedFloor;
  } else if (down && !e->lastDown) {
    if (e->wantedFloor > 0) --e->wantedFloor;
  } else {
    // Later floors overwrite earlier ones, so the highest flagged floor wins: with 1 and 3 set,
    // the wanted floor is 3.
    for (u32 i = 0; i < kElevatorFloorExpressions; ++i)
      if (e->isWantedFloor[i]) e->wantedFloor = i32(i);
  }
  e->lastUp = up;
  e->lastDown = down;
  // Saved before the step, so that OnGroundMotion can work out how far this tick carried the
  // elevator.
  e->previousPosition = e->position;
  e->previousOrientation = e->rigid.orientation;
  // A disabled elevator stands still, but the requests above are still taken, so it sets off for
  // the latest wanted floor once enabled.
  if (enable) MovementStep(e);
  e->lastFloor = e->floor;
  e->floor = FloorOf(e, n);
  const f32 target = LengthTo(e, e->wantedFloor);
  // Means away from the wanted floor, not actually in motion: an elevator disabled between floors
  // keeps the flag, and its moving sound continues.
  e->isMoving = e->distance != target ? 1 : 0;
  if (e->isMoving) {
    QTask* sound = QTaskHandle_Get(e->movingSoundInstance);
    if (!sound && e->movingSound[0]) {
      sound = SoundSys_CreateSound(Level_GetDynamicRoot(), e->movingSound);
      LevelObject_SetHandle(&e->movingSoundInstance, sound);
    }
    // It travels with the car.
    if (sound) SoundSys_SetPosition(sound, &e->position.x);
  } else {
    StopMovingSound(e);
  }
  const bool changed = e->distance != oldDistance;
  // Start needs the elevator to have rested at its old target and left it in this tick; stop needs
  // it to have arrived in this tick. Both last one tick, and a trip done in a single step sets
  // both.
  e->isStart = oldDistance == oldTarget && changed ? 1 : 0;
  if (e->isStart) PlaySound(e->startSound, e->position);
  e->isStop = e->distance == target && changed ? 1 : 0;
  if (e->isStop) PlaySound(e->stopSound, e->position);
  // Counts ticks at rest on the wanted floor, starting again from zero when the elevator leaves or
  // enable changes.
  if (e->distance == target && !e->isMoving && enable == e->lastEnable) ++e->inactiveTicks;
  else e->inactiveTicks = 0;
  e->lastEnable = enable;
}

void OnDelete(QTask* task, void*) {
  Elevator* e = Of(task);
  // The sound hangs from the level's dynamic root, so it would not go with the elevator and has to
  // be stopped here.
  StopMovingSound(e);
  if (Level_GetIDOfTask(task) >= 0) OnUnexport(task, nullptr);
  EachExpression(e, [](LevelExpression* x) { LevelExpression_Free(x); });
  RemovePlaced(task);
}

// The path alone decides where the elevator is, so the ancestor's pose in the parameter is not
// used; the elevator's own pose is passed on to its children.
void OnParentMoved(QTask* task, void*) {
  Elevator* e = Of(task);
  Place(e);
  PassParentMoved(task, &e->position, &e->rigid.orientation);
}

void OnGroundMotion(QTask* task, void* param) {
  Elevator* e = Of(task);
  // Makes sure that this tick's step is done before it is reported, whichever of the elevator and
  // the asker comes first in the tick.
  OnRun(task, nullptr);
  Mat3 back;
  // The transpose of a rotation is its inverse, so the product is the turn made in this tick
  // alone: from 30 to 32 degrees about one axis it is 2 degrees.
  Mat3_Transpose(back, e->previousOrientation);
  Mat3_Multiply(g_turn, e->rigid.orientation, back);
  g_turn.counter = e->rigid.orientation.counter + 1 + e->previousOrientation.counter;
  g_shift = Vec3d{e->position.x - e->previousPosition.x, e->position.y - e->previousPosition.y,
                  e->position.z - e->previousPosition.z};
  auto* q = static_cast<HumanGroundMotionQuery*>(param);
  q->position = &e->position;
  q->rotation = &g_turn;
  q->translation = &g_shift;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// ---- ElevatorFloorIndicator ----

ElevatorFloorIndicator* Lamp(QTask* t) { return QTask_As<ElevatorFloorIndicator>(t); }

void OnLampCreate(QTask* task, void*) {
  CreatePlaced(task, 1);
  ElevatorFloorIndicator* l = Lamp(task);
  // Has to precede the identity matrices and expression set-up, which it would otherwise wipe out.
  std::memset(reinterpret_cast<u8*>(l) + sizeof(RigidDynCubeObj), 0,
              sizeof(ElevatorFloorIndicator) - sizeof(RigidDynCubeObj));
  Mat3_Identity(l->orientation);
  Mat3_Identity(l->localOrientation);
  LevelExpression_Init(&l->lightExpression);
  LevelExpression_Init(&l->soundExpression);
}

void OnLampLoaded(QTask* task, void*) {
  ElevatorFloorIndicator* l = Lamp(task);
  for (char* s : {l->litModel, l->unlitModel, l->sound}) s[15] = '\0';
  RigidDynCubeObj_SetModel(task, VirModel_Find(l->unlitModel));
  MoveInTree(&l->rigid, l->position);
  l->rigid.orientation = l->orientation;
  // The pose relative to the moving ancestor is fixed once here; OnLampParentMoved rebuilds the
  // world pose from it, so the lamp keeps its place on whatever carries it.
  LevelObject_RecordLocalPose(task, l->position, l->orientation, &l->localOffset, &l->localOrientation);
  LevelExpression_Compile(&l->lightExpression, task);
  LevelExpression_Compile(&l->soundExpression, task);
}

// Without a light expression the lamp stays unlit; without a sound expression it is silent.
void OnLampRun(QTask* task, void*) {
  ElevatorFloorIndicator* l = Lamp(task);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  const bool lit = LevelObject_Evaluate(&l->lightExpression, task, 0.0) != 0.0;
  RigidDynCubeObj_SetModel(task, VirModel_Find(lit ? l->litModel : l->unlitModel));
  // There is no test for a change, so each tick on which the expression holds starts another
  // sound. An expression that is true for one tick, such as one on an elevator's isStop, plays it
  // once.
  if (LevelObject_Evaluate(&l->soundExpression, task, 0.0) != 0.0) PlaySound(l->sound, l->position);
}

void OnLampDelete(QTask* task, void*) {
  ElevatorFloorIndicator* l = Lamp(task);
  LevelExpression_Free(&l->lightExpression);
  LevelExpression_Free(&l->soundExpression);
  RemovePlaced(task);
}

void OnLampParentMoved(QTask* task, void* param) {
  ElevatorFloorIndicator* l = Lamp(task);
  LevelObject_FollowAncestor(static_cast<const RigidParentMovedParam*>(param), l->localOffset, l->localOrientation,
                             &l->position, &l->orientation);
  // The tree entry and the drawn orientation are updated before the lamp's own children are told.
  MoveInTree(&l->rigid, l->position);
  l->rigid.orientation = l->orientation;
  PassParentMoved(task, &l->position, &l->orientation);
}

void OnLampDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_indicatorParams; }

}  // namespace

u16 Elevator_GetTypeId() { return g_type; }
u16 ElevatorFloorIndicator_GetTypeId() { return g_indicatorType; }

void Elevator_Init() {
  for (u32 i = 0; i < kElevatorFloorExpressions; ++i)
    std::snprintf(g_floorVarNames[i], sizeof g_floorVarNames[i], "isWantedFloor%u", i);
  g_type = QTaskType_Define("Elevator", sizeof(Elevator), RigidDynCubeObj_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, OnCreate},
      {QTaskEvent_Run, OnRun},
      {QTaskEvent_Delete, OnDelete},
      {ParamEvent_GetDeclarations(), OnDeclarations},
      {ParamEvent_LevelLoaded(), OnLevelLoaded},
      {LevelEvent_ExportVars(), OnExport},
      {LevelEvent_UnexportVars(), OnUnexport},
      {RigidDynCubeObjEvent_ParentMoved(), OnParentMoved},
      {GameEvent_GetGroundMotion(), OnGroundMotion},
  };
  LevelObject_SetHandlers(g_type, handlers, sizeof handlers / sizeof handlers[0]);
  Elevator e{};
  const u8 f = kParamFlagsDefault;
  const i32 varString = i32(ParamType_GetVarString());
  // Nine plain values, three control expressions, ten floor expressions and three sounds make 25,
  // so adding a floor changes this number too.
  g_params = ParamList_Create(25);
  Param_Declare(g_params, &e, &e.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &e, &e.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_params, &e, &e.modelName, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &e, &e.pathId, i32(ParamType_GetInt32()), f, nullptr);
  Param_Declare(g_params, &e, &e.straight, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_params, &e, &e.keepOrientation, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_params, &e, &e.startDistance, i32(ParamType_GetReal32()), f, &kStartRange);
  Param_Declare(g_params, &e, &e.topSpeed, i32(ParamType_GetReal32()), f, &kTopSpeedRange);
  Param_Declare(g_params, &e, &e.acceleration, i32(ParamType_GetReal32()), f, &kAccelerationRange);
  Param_Declare(g_params, &e, &e.downExpression.source, varString, f, nullptr);
  Param_Declare(g_params, &e, &e.upExpression.source, varString, f, nullptr);
  Param_Declare(g_params, &e, &e.enableExpression.source, varString, f, nullptr);
  for (LevelExpression& x : e.floorExpressions) Param_Declare(g_params, &e, &x.source, varString, f, nullptr);
  for (char* s : {e.startSound, e.stopSound, e.movingSound})
    Param_Declare(g_params, &e, s, i32(ParamType_GetString32()), f, nullptr);
}

void Elevator_Shutdown() { LevelObject_UndefineType(&g_type, &g_params); }

void ElevatorFloorIndicator_Init() {
  g_indicatorType =
      QTaskType_Define("ElevatorFloorIndicator", sizeof(ElevatorFloorIndicator), RigidDynCubeObj_GetTypeId(), 0);
  // The two bullet events get a handler that does nothing, so the lamp does not react to being
  // shot.
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, OnLampCreate},
      {QTaskEvent_Run, OnLampRun},
      {QTaskEvent_Delete, OnLampDelete},
      {ParamEvent_GetDeclarations(), OnLampDeclarations},
      {ParamEvent_LevelLoaded(), OnLampLoaded},
      {GameEvent_BulletHit(), QTask_NullHandler},
      {BulletHole_GetEventId(), QTask_NullHandler},
      {RigidDynCubeObjEvent_ParentMoved(), OnLampParentMoved},
  };
  LevelObject_SetHandlers(g_indicatorType, handlers, sizeof handlers / sizeof handlers[0]);
  // Exists only to give the declarations their field addresses; the list below must not depend on
  // it after the function returns.
  ElevatorFloorIndicator l{};
  const u8 f = kParamFlagsDefault;
  g_indicatorParams = ParamList_Create(7);
  Param_Declare(g_indicatorParams, &l, &l.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_indicatorParams, &l, &l.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  for (char* s : {l.litModel, l.unlitModel, l.sound})
    Param_Declare(g_indicatorParams, &l, s, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_indicatorParams, &l, &l.lightExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_indicatorParams, &l, &l.soundExpression.source, i32(ParamType_GetVarString()), f, nullptr);
}

void ElevatorFloorIndicator_Shutdown() { LevelObject_UndefineType(&g_indicatorType, &g_indicatorParams); }
