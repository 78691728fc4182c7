/*
 * Spins a level model by adding a rate per axis to an angle 30 times a second and turning a base
 * orientation by those angles. Loading cleans the level's values and starts the axes at full rate.
 * A bullet or the run expression only pulls the targets to zero; the run handler then lets the
 * rates follow and writes the spin ratio into the slot handed to the sound. The handlers share the
 * position, the tree flag and that slot, and the type must be defined before an object is created.
 */
#include "level_objects/rotatingobject.h"

#include <cmath>
#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
// Rates beyond a few turns a tick mean nothing to a picture and only risk the angle's loop.
constexpr f32 kMaxRate = 36000.0f;

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

RotatingObject* Rot(QTask* t) { return QTask_As<RotatingObject>(t); }

// The object keeps its own position and this passes it on: through the tree while it is inserted,
// otherwise straight into the base. Writing the base directly while in the tree would bypass the
// tree's own move.
void MoveTo(RotatingObject* o) {
  if (o->rigid.world && o->inWorld)
    DynCubeTree_Move(o->rigid.world, &o->rigid.dyn, &o->position, RigidDynCubeObj_GetRadius(&o->rigid));
  else
    o->rigid.dyn.qobj.position = o->position;
}

void OnCreate(QTask* task, void*) {
  RotatingObject* o = Rot(task);
  // Clearing starts just behind the base, because the base holds the live task. It also leaves the
  // handle, the angles and the stopped flag at zero.
  std::memset(reinterpret_cast<u8*>(o) + sizeof(RigidDynCubeObj), 0, sizeof(RotatingObject) - sizeof(RigidDynCubeObj));
  DynCubeObj_Init(task);
  World* world = LevelObject_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  o->position = Vec3d{0.0, 0.0, 0.0};
  o->inWorld = world ? 1 : 0;
  if (world) DynCubeTree_Insert(world, &o->rigid.dyn, &o->position, RigidDynCubeObj_GetRadius(&o->rigid), 2);
  Mat3_Identity(o->baseOrientation);
  for (int i = 0; i < 3; ++i) {
    o->speed[i] = 10.0f;
    o->acceleration[i] = 1.0f;
  }
  o->destroyable = 1;
  o->soundParams = SoundSys_AllocHandles(1);
  LevelExpression_Init(&o->run);
}

void OnLevelLoaded(QTask* task, void*) {
  RotatingObject* o = Rot(task);
  o->modelName[sizeof o->modelName - 1] = '\0';
  o->soundName[sizeof o->soundName - 1] = '\0';
  // The model goes first because MoveTo hands the object's radius to the tree.
  RigidDynCubeObj_SetModel(task, VirModel_Find(o->modelName));
  MoveTo(o);
  for (int i = 0; i < 3; ++i) {
    o->speed[i] = LevelParam_Clamp(o->speed[i], -kMaxRate, kMaxRate, 0.0f);
    // A negative acceleration would run the rate away from its target.
    o->acceleration[i] = std::fabs(LevelParam_Clamp(o->acceleration[i], -kMaxRate, kMaxRate, 0.0f));
    // Rate and target both start at the full speed, so there is no spin-up: the object turns at
    // its set rate from the first tick.
    o->target[i] = o->rate[i] = o->speed[i];
    o->angle[i] = 0.0f;
  }
  o->stopped = 0;
  // The level's orientation parameter is the base the spin turns from.
  o->rigid.orientation = o->baseOrientation;
  // The old sound goes before a new one is made, so a second load does not leave two. An empty
  // name leaves the object silent.
  LevelObject_DeleteHandled(&o->sound);
  if (o->soundName[0]) LevelObject_SetHandle(&o->sound, SoundSys_CreateSound(task, o->soundName));
  LevelExpression_Compile(&o->run, task);
}

// Moves value by at most step and lands exactly on target instead of passing it. From 0.02 towards
// 0 with a step of 0.033 the difference would be -0.013, so 0 is returned. A step of 0 leaves
// value where it is.
f32 Approach(f32 value, f32 target, f32 step) {
  if (value < target) return value + step < target ? value + step : target;
  if (value > target) return value - step > target ? value - step : target;
  return value;
}

void OnRun(QTask* task, void*) {
  RotatingObject* o = Rot(task);
  // A value that truncates to 0 (or is not a number) stops it for good: nothing raises the
  // targets again before the next load.
  const bool halted = LevelExpression_IsSet(&o->run) && !(std::fabs(LevelExpression_Evaluate(&o->run, task)) >= 1.0);
  if (o->stopped || halted)
    for (f32& t : o->target) t = 0.0f;
  for (int i = 0; i < 3; ++i) {
    // With the defaults of 10 degrees per second and an acceleration of 1, each tick takes off
    // 0.033, so winding down lasts about 300 ticks, or ten seconds.
    o->rate[i] = Approach(o->rate[i], o->target[i], o->acceleration[i] / 30.0f);
    o->angle[i] = std::fmod(o->angle[i] + o->rate[i] / 30.0f, 360.0f);
    // fmod keeps the sign of its input, so a backward spin needs this: from 0 at -10 degrees per
    // second the angle becomes -0.333, then 359.667.
    if (o->angle[i] < 0.0f) o->angle[i] += 360.0f;
  }
  Mat3 spin;
  Mat3_FromAngles(spin, o->angle[0] * kDegToRad, o->angle[1] * kDegToRad, o->angle[2] * kDegToRad);
  // The counter is built from both inputs and written after the multiply, so this sum stays in the
  // matrix whatever the multiply put there.
  const u32 counter = o->baseOrientation.counter + spin.counter + 1;
  Mat3_Multiply(o->rigid.orientation, o->baseOrientation, spin);
  o->rigid.orientation.counter = counter;
  if (o->soundParams) o->soundParams->slots[0].value = RotatingObject_SpinRatio(o);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

void OnDelete(QTask* task, void*) {
  RotatingObject* o = Rot(task);
  if (o->rigid.world && o->inWorld) DynCubeTree_Remove(o->rigid.world, &o->rigid.dyn);
  o->inWorld = 0;
  // The sound is a child and goes with the object.
  LevelObject_SetHandle(&o->sound, nullptr);
  Mem_Free(o->soundParams);
  o->soundParams = nullptr;
  LevelExpression_Free(&o->run);
}

void OnBulletHit(QTask* task, void*) {
  RotatingObject* o = Rot(task);
  if (o->destroyable) o->stopped = 1;
}

void OnOwnerPosition(QTask* task, void* param) {
  RotatingObject* o = Rot(task);
  auto* q = static_cast<SoundOwnerQuery*>(param);
  // These are pointers into the object, not copies: they follow later changes and end with the
  // object.
  q->position = &o->position.x;
  q->orientation = &o->rigid.orientation.m[0][0];
  q->values = o->soundParams;
}

void OnWorldInsert(QTask* task, void* param) {
  RotatingObject* o = Rot(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  o->rigid.world = p->world;
  // With skip set the tree is left alone, yet inWorld still becomes 1.
  if (!p->skip) DynCubeTree_Insert(p->world, &o->rigid.dyn, &o->position, RigidDynCubeObj_GetRadius(&o->rigid), 2);
  o->inWorld = 1;
  QTask_CallChildren(task, DynCubeTreeEvent_WorldInsert(), param);
}

void OnWorldRemove(QTask* task, void* param) {
  RotatingObject* o = Rot(task);
  const auto* p = static_cast<const DynCubeTreeRemoveParam*>(param);
  // An object already out of the world returns before its children hear of it. Otherwise children
  // leave before their parent, the reverse of insertion.
  if (!o->inWorld) return;
  QTask_CallChildren(task, DynCubeTreeEvent_WorldRemove(), param);
  DynCubeTree_Remove(p->world, &o->rigid.dyn);
  o->inWorld = 0;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

f32 RotatingObject_SpinRatio(const RotatingObject* o) {
  f32 sum = 0.0f;
  // A backward axis divides negative by negative and still counts up. One axis at 5 of 10 gives
  // 0.5; three at half rate sum to 1.5, which is held at 1.
  for (int i = 0; i < 3; ++i)
    if (o->speed[i] != 0.0f) sum += o->rate[i] / o->speed[i];
  return sum < 0.0f ? 0.0f : (sum > 1.0f ? 1.0f : sum);
}

void RotatingObject_Init() {
  g_type = QTaskType_Define("RotatingObject", sizeof(RotatingObject), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), OnLevelLoaded);
  QTaskType_SetHandler(g_type, SoundEvent_OwnerPosition(), OnOwnerPosition);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldRemove(), OnWorldRemove);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldInsert(), OnWorldInsert);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_BulletHit(), OnBulletHit);
  RotatingObject o{};
  const u8 f = kParamFlagsDefault;
  // Six single fields plus three speeds and three accelerations make the 12.
  g_params = ParamList_Create(12);
  Param_Declare(g_params, &o, &o.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &o, &o.baseOrientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_params, &o, &o.modelName, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &o, &o.soundName, i32(ParamType_GetString16()), f, nullptr);
  for (f32& s : o.speed) Param_Declare(g_params, &o, &s, i32(ParamType_GetDegrees()), f, nullptr);
  for (f32& a : o.acceleration) Param_Declare(g_params, &o, &a, i32(ParamType_GetDegrees()), f, nullptr);
  Param_Declare(g_params, &o, &o.destroyable, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_params, &o, &o.run.source, i32(ParamType_GetVarString()), f, nullptr);
}

void RotatingObject_Shutdown() {
  LevelObject_UndefineType(&g_type, &g_params);
}

u16 RotatingObject_GetTypeId() { return g_type; }
