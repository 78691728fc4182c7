/*
 * Moves a locomotive and its wagons by setting their poses from a spline instead of applying
 * forces. Loading measures the spacing of two model points and places the chain; each later drive
 * step ramps the thrust, turns it into speed, advances the route position and places the chain
 * again. One spline evaluation yields a row of points, and each neighbouring pair poses one body.
 * Placement reads the route, position and direction from the locomotive alone, so callers go
 * through Locomotive first. Run handles sound and children, and is held to once per tick because
 * the ground-motion query calls it too.
 */
#include "level_objects/vehicles/train.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/paths/splineobj.h"
#include "engine_objects/physicsobjtype.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "humans/humanmove.h"
#include "level_objects/vehicles/vehicleshared.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"

namespace {

constexpr i32 kMaxChain = 64;  // the locomotive and its wagons placed in one evaluation

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
// Answers to the ground-motion query point at these two, so the next query, for whichever train,
// overwrites them; a caller must use them before asking again.
Mat3 g_groundRotation;  // of the last ground-motion answer
Vec3d g_groundMove;

const AnimChannelInfo kChannels[kTrainChannelCount] = {{"Thrust", 0.0f, 0.0f, 1.0f}, {"PilotAnim", 0.0f, 0.0f, 16.0f}};

Train* Of(QTask* t) { return QTask_As<Train>(t); }
QTask* TaskOf(Train* t) { return &t->vehicle.physics.rigid.dyn.qobj.task; }
PhysicsObj& Phys(Train* t) { return t->vehicle.physics; }
Vec3d& Position(Train* t) { return t->vehicle.physics.rigid.dyn.qobj.position; }
QTask* ParentOf(QTask* t) { return t->parent; }
// Compares the exact type; the test for an undefined type keeps tasks from matching while no train
// type exists.
bool IsTrain(const QTask* t) { return t && g_type != kQTaskTypeUndefined && t->type == g_type; }

// Looks one level up only, which fits Train_UpdatePhysics: it gathers direct children, so wagons
// must hang on the locomotive itself and not on each other.
Train* Locomotive(Train* t) {
  QTask* parent = ParentOf(TaskOf(t));
  return IsTrain(parent) ? Of(parent) : t;
}

// The whole speed goes on the first axis whatever the heading, so the velocity does not show the
// world direction of travel.
void SetVelocity(Train* t) {
  RigidBody& body = Phys(t).body;
  body.velocity = {t->speed, 0.0f, 0.0f};
  RigidBody_UpdateSpeed(&body);
}

// The controls are reset here, so a start thrust has to be written after this call, as the first
// drive step does.
void RecreateParts(Train* t) {
  QTask* task = TaskOf(t);
  PhysicsObj_SetType(task, nullptr);
  Vehicle_ResetControls(task);
  Vehicle_DeleteParts(task);
  Vehicle_CreateParts(task);
}

// The old pose must be saved before the new one is taken: Train_GetGroundMotion works out the
// riders' turn and move from the difference. Attached parts get the new pose even when riders are
// left alone.
void Place(Train* t, const Vec3d& a, const Vec3d& b, bool moveRiders) {
  PhysicsObj& phys = Phys(t);
  phys.previousPosition = Position(t);
  phys.previousOrientation = phys.rigid.orientation;
  Train_TakeRoutePoints(t, a, b);
  if (moveRiders) {
    RigidParentMovedParam moved{&Position(t), &phys.rigid.orientation};
    QTask_CallChildren(TaskOf(t), RigidDynCubeObjEvent_ParentMoved(), &moved);
  }
  VehicleBody_PoseToParts(&t->vehicle);
}

void Create(QTask* task, void*) {
  Train* t = Of(task);
  // Clears all but the task header, which already holds the type and parent that the next line
  // reads.
  std::memset(reinterpret_cast<u8*>(t) + sizeof(QTask), 0, sizeof *t - sizeof(QTask));
  if (QTask* parent = ParentOf(task); IsTrain(parent)) ++Of(parent)->wagonCount;
  VehicleBody_CreateInWorld(task);
  Mat3_Identity(t->vehicle.physics.rigid.orientation);
  t->splineId = -1;
  t->thrustStep = 1.0f;
  t->maxSpeed = 200.0f;
  t->soundParams = SoundSys_AllocHandles(kTrainSoundParams);
  Vehicle_Setup(task);
  // No tick has this number, so the first run at tick 0 is not taken for a repeat.
  t->lastRunTick = -1;
  LevelExpression_Init(&t->engineExpression);
}

void Delete(QTask* task, void*) {
  Train* t = Of(task);
  Vehicle_Release(task);
  if (QTask* parent = ParentOf(task); IsTrain(parent)) --Of(parent)->wagonCount;
  LevelExpression_Free(&t->engineExpression);
  VehicleBody_LeaveWorld(&t->vehicle);
  if (t->engineSound) QTaskHandle_Release(t->engineSound);  // a child: it goes with the train
  t->engineSound = nullptr;
  Mem_Free(t->soundParams);
  t->soundParams = nullptr;
}

void GetParamDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

void GetBounds(QTask* task, void* param) {
  Train* t = Of(task);
  auto* b = static_cast<QObjBounds*>(param);
  b->position = Position(t);
  std::memset(b->words, 0, sizeof b->words);
  Mat3 turn;
  Mat3_RotationZ(turn, -1.5707964f);  // the bounds' second axis along the train's length
  Mat3_Multiply(b->orientation, t->vehicle.physics.rigid.orientation, turn);
  b->radius = t->vehicle.physics.rigid.model ? RigidDynCubeObj_GetRadius(&t->vehicle.physics.rigid) : 0.0f;
  if (b->label) std::memcpy(b->label, "Train", 6);
}

void OwnerPosition(QTask* task, void* param) {
  VehicleBody_AnswerSoundOwner(&Of(task)->vehicle, param, Of(task)->soundParams);
}

// Passes on the train's own pose, not the sender's. When the locomotive's move reaches a wagon,
// the wagon's riders still follow the wagon.
void ParentMoved(QTask* task, void*) {
  Train* t = Of(task);
  RigidParentMovedParam moved{&Position(t), &t->vehicle.physics.rigid.orientation};
  QTask_CallChildren(task, RigidDynCubeObjEvent_ParentMoved(), &moved);
}

void WorldRemove(QTask* task, void* param) {
  Vehicle_WorldRemove(task, param);
  VehicleBody_DeleteSound(Of(task)->engineSound);
}

}  // namespace

void Train_TakeRoutePoints(Train* t, const Vec3d& a, const Vec3d& b) {
  Mat3& m = t->vehicle.physics.rigid.orientation;
  // Set aside while the matrix is rewritten, then stored one higher, so the counter differs after
  // each new pose.
  const u32 counter = m.counter;
  Vec3d origin = a;
  if (a.x == b.x && a.y == b.y && a.z == b.z) {
    Mat3_Identity(m);
  } else {
    // Builds the axes from the line between the points: x runs from rear to front, u is level and
    // square to the track, w is up. With a at the origin and b at (-100, 0, 0), u is (0, 1, 0), w
    // is (0, 0, 1) and x is (1, 0, 0), which is the identity.
    const Vec3d d{b.x - a.x, b.y - a.y, b.z - a.z};
    Vec3f df{f32(d.x), f32(d.y), f32(d.z)};
    Vec3f u{df.y, -df.x, 0.0f};
    // On a vertical track the level part vanishes and could not be normalized, so the world's y
    // axis stands in.
    if (Vec3f_IsZero(u))
      u = {0.0f, 1.0f, 0.0f};
    else
      Vec3f_Normalize(u);
    Vec3f w;
    Vec3f_Cross(w, u, df);
    Vec3f_Normalize(w);
    Vec3f x = -df;
    Vec3f_Normalize(x);
    Vec3f y;
    Vec3f_Cross(y, w, x);
    for (int r = 0; r < 3; ++r) {
      const f32 xr[3] = {x.x, x.y, x.z}, yr[3] = {y.x, y.y, y.z}, wr[3] = {w.x, w.y, w.z};
      m.m[r][0] = xr[r];
      m.m[r][1] = yr[r];
      m.m[r][2] = wr[r];
    }
    // A ratio of 0.25 with points 6000 units apart puts the origin 1500 behind the front point.
    origin = {a.x + d.x * t->bogieRatio, a.y + d.y * t->bogieRatio, a.z + d.z * t->bogieRatio};
  }
  m.counter = counter + 1;
  // Metres to units, turned with the body so that the lateral offset stays sideways through
  // curves.
  const Vec3f off = Mat3_Transform(m, {0.0f, t->lateralOffset * 4096.0f, t->verticalOffset * 4096.0f});
  VehicleBody_MoveTo(&t->vehicle, {origin.x + off.x, origin.y + off.y, origin.z + off.z});
}

void Train_UpdatePhysics(Train* L, bool moveRiders) {
  Train* bodies[kMaxChain];
  f32 offsets[kMaxChain];
  i32 n = 0;
  // The offsets lead from each vehicle's front point to its rear one. Route position grows in
  // normal travel, so the rear lies at a smaller value, and in reversed travel at a greater one.
  const f32 sign = L->reversed ? 1.0f : -1.0f;
  bodies[n] = L;
  offsets[n++] = sign * L->bogieDistance;
  // Child order is the order of the chain. Children that are not trains are skipped, and wagons
  // beyond the array's end keep their last pose.
  for (QTask* c = QTask_FirstChild(TaskOf(L)); c && n < kMaxChain; c = QTask_NextSibling(c)) {
    if (!IsTrain(c)) continue;
    bodies[n] = Of(c);
    offsets[n++] = sign * Of(c)->bogieDistance;
  }
  Vec3d points[kMaxChain + 1];
  u8 ok = 0;
  SplineObj_Evaluate(L->splineId, nullptr, points, &ok, L->routePosition, n, offsets, nullptr);
  // Without a route answer no body moves, so the chain stays together in its last pose.
  if (!ok) return;
  for (i32 k = 0; k < n; ++k) Place(bodies[k], points[k], points[k + 1], moveRiders);
}

void Train_Load(QTask* task, void* param) {
  Train* t = Of(task);
  // The level's load leaves riders where they were placed.
  const bool ridersStay = param && *static_cast<const char*>(param) != '\0';
  t->routePosition = t->routeStart;
  t->modelName[kTrainModelNameSize - 1] = '\0';
  t->bogieDistance = t->bogieRatio = 0.0f;
  if (VirModel* model = VirModel_Find(t->modelName)) {
    RigidDynCubeObj_SetModel(task, model);
    // Only the first coordinate counts: points at 1500 and -4500 give a distance of 6000 and a
    // ratio of 0.25.
    f32 p0[3] = {0, 0, 0}, p1[3] = {0, 0, 0};
    const f32* scale = t->vehicle.physics.rigid.scale;
    const bool both =
        PhysicsObjType_GetModelPoint(model, 0, scale, p0) && PhysicsObjType_GetModelPoint(model, 1, scale, p1);
    t->bogieDistance = both ? std::fabs(p0[0] - p1[0]) : 0.0f;
    // Without two points apart the body sits on its front point.
    t->bogieRatio = t->bogieDistance > 0.0f ? std::fabs(p0[0]) / t->bogieDistance : 0.0f;
  }
  RecreateParts(t);
  // A wagon's new length shifts those behind it, so its load places the whole chain again and not
  // just itself.
  Train_UpdatePhysics(Locomotive(t), !ridersStay);
  if (QTask* parts = VehicleBody_Parts(&t->vehicle)) QTask_CallChildren(parts, ParamEvent_LevelLoaded(), param);
  LevelExpression_Compile(&t->engineExpression, task);
}

void Train_DriveStep(QTask* task, void* param) {
  Train* t = Of(task);
  const auto* rec = static_cast<const AnimChannelRecord*>(param);
  if (!rec || !rec->values) return;
  f32* v = rec->values;
  Vehicle& veh = t->vehicle;
  // -1 means no command: the last requested thrust stays in force.
  if (v[kTrainChannelThrust] != -1.0f) veh.requested[kTrainThrust] = v[kTrainChannelThrust];
  if (rec->tick == 0) {
    v[kTrainChannelPilotAnim] = -2.0f;
    t->routePosition = t->routeStart;
    RecreateParts(t);
    Train_UpdatePhysics(Locomotive(t), false);
    t->speed = t->maxSpeed * t->startThrust * kTrainKmh;
    SetVelocity(t);
    veh.requested[kTrainThrust] = veh.current[kTrainThrust] = t->startThrust;
    return;
  }
  f32& thrust = veh.current[kTrainThrust];
  const f32 command = veh.requested[kTrainThrust];
  // Moves by one step and stops at the command: from 0.2 towards 1 with a step of 0.3 the thrust
  // goes 0.5, 0.8, 1.
  if (thrust < command)
    thrust = std::fmin(thrust + t->thrustStep, command);
  else if (thrust > command)
    thrust = std::fmax(thrust - t->thrustStep, command);
  // 200 km/h at thrust 0.5 is 100 km/h, about 3793 units per tick.
  t->speed = t->maxSpeed * thrust * kTrainKmh;
  SetVelocity(t);
  t->routePosition += t->reversed ? -t->speed : t->speed;
  Vehicle_RunParts(task);
  Train_UpdatePhysics(Locomotive(t), true);
}

void Train_GetChannelInfo(QTask*, void* param) {
  auto* q = static_cast<AnimChannelInfoQuery*>(param);
  q->out = q->index >= 0 && q->index < i32(kTrainChannelCount) ? &kChannels[q->index] : nullptr;
}

void Train_Run(QTask* task, void*) {
  Train* t = Of(task);
  if (LevelFlow_GetCurrent()) {
    // The run event and the ground-motion query can both come in one tick; the second call returns
    // here. Without a current level flow there is no such limit.
    const i32 tick = LevelFlow_GetTickCount();
    if (t->lastRunTick == tick) return;
    t->lastRunTick = tick;
  }
  // An unset expression leaves the engine on. The result is rounded, so 0.4 silences it and 0.6
  // does not.
  if (LevelExpression_IsSet(&t->engineExpression) &&
      std::lround(LevelExpression_Evaluate(&t->engineExpression, task)) == 0)
    VehicleBody_DeleteSound(t->engineSound);
  else
    VehicleBody_KeepSound(task, t->engineSound, t->wagonCount > 0 ? "train_loop_1" : "train_loop_2");
  if (t->soundParams) {
    // Wagons sound by the locomotive's thrust. The first value stays at 0.8 up to thrust 0.16 and
    // reaches 1 at 0.2; the second is an on/off switch.
    const f32 thrust = Locomotive(t)->vehicle.current[kTrainThrust];
    t->soundParams->slots[0].value = std::fmin(std::fmax(5.0f * thrust, 0.8f), 1.0f);
    t->soundParams->slots[1].value = thrust > 0.001f ? 1.0f : 0.0f;
  }
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  if (t->wagonCount == 0) Vehicle_RunParts(task);
}

void Train_GetGroundMotion(QTask* task, void* param) {
  Train_Run(task, nullptr);
  Train* t = Of(task);
  const PhysicsObj& phys = Phys(t);
  Mat3 back;
  Mat3_Transpose(back, phys.previousOrientation);
  // The new orientation times the inverse of the old gives the turn between them; for a rotation
  // the transpose is the inverse.
  Mat3_Multiply(g_groundRotation, phys.rigid.orientation, back);
  g_groundMove = {Position(t).x - phys.previousPosition.x, Position(t).y - phys.previousPosition.y,
                  Position(t).z - phys.previousPosition.z};
  auto* q = static_cast<HumanGroundMotionQuery*>(param);
  q->position = &Position(t);
  q->rotation = &g_groundRotation;
  q->translation = &g_groundMove;
}

u16 Train_GetTypeId() { return g_type; }

// A wagon answers with itself, not with its locomotive.
QTask* Train_Of(QTask* task) {
  if (IsTrain(task)) return task;
  QTask* parent = task ? ParentOf(task) : nullptr;
  return IsTrain(parent) ? parent : nullptr;
}
f32 Train_GetSpeed(QTask* train) { return Of(train)->speed; }
const f32* Train_GetVelocity(QTask* train) { return &Of(train)->vehicle.physics.body.velocity.x; }

void Train_Init() {
  g_type = QTaskType_Define("Train", sizeof(Train), Vehicle_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Train_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Delete);
  QTaskType_SetHandler(g_type, QTaskEvent_GetBounds, GetBounds);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_GetDeclarations(), GetParamDecl);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_LevelLoaded(), Train_Load);
  QTaskType_SetHandlerIfAllocated(g_type, SoundEvent_OwnerPosition(), OwnerPosition);
  QTaskType_SetHandlerIfAllocated(g_type, AnimTaskEvent_ApplyChannels(), Train_DriveStep);
  QTaskType_SetHandlerIfAllocated(g_type, AnimTaskEvent_GetChannelInfo(), Train_GetChannelInfo);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_GetGroundMotion(), Train_GetGroundMotion);
  QTaskType_SetHandlerIfAllocated(g_type, RigidDynCubeObjEvent_ParentMoved(), ParentMoved);
  QTaskType_SetHandlerIfAllocated(g_type, DynCubeTreeEvent_WorldInsert(), Vehicle_WorldInsert);
  QTaskType_SetHandlerIfAllocated(g_type, DynCubeTreeEvent_WorldRemove(), WorldRemove);
  Train t{};
  ParamList* l = g_params = ParamList_Create(10);
  Param_Declare(l, &t, &t.routeStart, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &t, &t.startThrust, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &t, &t.splineId, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &t, &t.modelName, i32(ParamType_GetString256()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &t, &t.thrustStep, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &t, &t.maxSpeed, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &t, &t.reversed, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  // Static, so that it outlives this call, unlike the local train above.
  static ParamRange offsetRange{-5.0f, 5.0f};
  Param_Declare(l, &t, &t.lateralOffset, i32(ParamType_GetReal32()), kParamFlagsDefault, &offsetRange);
  Param_Declare(l, &t, &t.verticalOffset, i32(ParamType_GetReal32()), kParamFlagsDefault, &offsetRange);
  Param_Declare(l, &t, &t.engineExpression, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
}

void Train_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  ParamList_Free(g_params);
  g_params = nullptr;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}
