/*
 * Adds a speed to an angle each tick and rebuilds the part's orientation from a stored base pose,
 * so rounding errors do not pile up in the matrix. Creation picks up the arguments that
 * RadarDish_ReadDefineArgs wrote, and level loading takes the base pose again. A bullet changes
 * only the target speed; the run handler then walks the current speed towards it. The ratio of
 * current to defined speed goes into soundParams, which the owner-position handler hands out
 * together with pointers to the live pose.
 */
#include "level_objects/radardish.h"

#include <cmath>
#include <cstring>

#include "core/level/param_decl.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "world/rigiddyncubeobj.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kMaxSpeed = 36000.0f;

u16 g_type = kQTaskTypeUndefined;
const RadarDishDefine kNoDefine{};

RadarDish* Dish(QTask* t) { return QTask_As<RadarDish>(t); }

void OnCreate(QTask* task, void* param) {
  RadarDish* d = Dish(task);
  std::memset(reinterpret_cast<u8*>(d) + sizeof(MagicObj), 0, sizeof(RadarDish) - sizeof(MagicObj));
  MagicObj_Create(task, param);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  // Without type data the pointer goes to the zeroed kNoDefine, so the other handlers can read
  // define without a null check, and the dish stands still and silent.
  d->define = rec && rec->typeData ? static_cast<const RadarDishDefine*>(rec->typeData) : &kNoDefine;
  d->baseOrientation = d->part.rigid.orientation;
  d->targetSpeed = d->currentSpeed = d->define->speed;
  d->soundParams = SoundSys_AllocHandles(1);
  char name[sizeof d->define->soundName];
  std::memcpy(name, d->define->soundName, sizeof name);
  name[sizeof name - 1] = '\0';
  if (name[0]) LevelObject_SetHandle(&d->sound, SoundSys_CreateSound(task, name));
}

void OnLevelLoaded(QTask* task, void* param) {
  RadarDish* d = Dish(task);
  // Taken again because OnRun overwrites the part's orientation from this copy: a pose set after
  // creation would otherwise be lost on the first tick.
  d->baseOrientation = d->part.rigid.orientation;
  if (!param || *static_cast<const u8*>(param)) QTask_CallChildren(task, ParamEvent_LevelLoaded(), param);
}

void OnRun(QTask* task, void* param) {
  RadarDish* d = Dish(task);
  MagicObj_RunChildren(task, param);
  // Thirty ticks make a second, so an acceleration of 30 changes the speed by 1 degree per second
  // each tick, and 90 runs down to 0 in 90 ticks. fmin and fmax end the last step on the target
  // instead of past it.
  const f32 step = d->define->acceleration / 30.0f;
  if (d->currentSpeed < d->targetSpeed)
    d->currentSpeed = std::fmin(d->currentSpeed + step, d->targetSpeed);
  else if (d->currentSpeed > d->targetSpeed)
    d->currentSpeed = std::fmax(d->currentSpeed - step, d->targetSpeed);
  d->angle = std::fmod(d->angle + d->currentSpeed / 30.0f, 360.0f);
  // fmod keeps the sign: turning back by 3 degrees from 1 gives -2, which is stored as 358.
  if (d->angle < 0.0f) d->angle += 360.0f;
  Mat3 turn;
  Mat3_RotationZ(turn, d->angle * kDegToRad);
  const u32 counter = d->baseOrientation.counter + 1;
  Mat3_Multiply(d->part.rigid.orientation, turn, d->baseOrientation);
  d->part.rigid.orientation.counter = counter;
  const f32 full = d->define->speed;
  // Both speeds normally share a sign, so a defined -90 running at -45 gives 0.5. A defined speed
  // of 0 gives 0 without dividing.
  const f32 ratio = full != 0.0f ? d->currentSpeed / full : 0.0f;
  if (d->soundParams) d->soundParams->slots[0].value = ratio < 0.0f ? 0.0f : (ratio > 1.0f ? 1.0f : ratio);
}

void OnDelete(QTask* task, void* param) {
  RadarDish* d = Dish(task);
  MagicObj_Delete(task, param);
  // The sound is let go before the values that OnOwnerPosition hands out are freed.
  LevelObject_SetHandle(&d->sound, nullptr);
  Mem_Free(d->soundParams);
  d->soundParams = nullptr;
}

void OnBulletHit(QTask* task, void*) { Dish(task)->targetSpeed = 0.0f; }

void OnOwnerPosition(QTask* task, void* param) {
  RadarDish* d = Dish(task);
  auto* q = static_cast<SoundOwnerQuery*>(param);
  q->position = &d->part.rigid.dyn.qobj.position.x;
  q->orientation = &d->part.rigid.orientation.m[0][0];
  q->values = d->soundParams;
}

void OnDefineArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(RadarDishDefine); }

}  // namespace

void RadarDish_ReadDefineArgs(QTask*, void* param) {
  auto* define = static_cast<MagicObjDefineArgs*>(param);
  auto* def = static_cast<RadarDishDefine*>(define->data);
  Script_GetStringArg(define->args, define->next, def->soundName, sizeof def->soundName);
  def->soundName[sizeof def->soundName - 1] = '\0';
  // A definition is outside input: a speed that is not a number stands still.
  def->speed = LevelParam_Clamp(f32(Script_GetRealArg(define->args, define->next + 1)), -kMaxSpeed, kMaxSpeed, 0.0f);
  // The sign is dropped because OnRun picks the direction itself; a negative step would drive the
  // speed away from its target.
  def->acceleration =
      std::fabs(LevelParam_Clamp(f32(Script_GetRealArg(define->args, define->next + 2)), -kMaxSpeed, kMaxSpeed, 0.0f));
}

void RadarDish_Init() {
  g_type = QTaskType_Define("RadarDish", sizeof(RadarDish), MagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), OnLevelLoaded);
  QTaskType_SetHandler(g_type, SoundEvent_OwnerPosition(), OnOwnerPosition);
  QTaskType_SetHandlerIfAllocated(g_type, RigidDynCubeObjEvent_ParseDefineArgs(), RadarDish_ReadDefineArgs);
  QTaskType_SetHandlerIfAllocated(g_type, RigidDynCubeObjEvent_GetDefineArgsSize(), OnDefineArgsSize);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_BulletHit(), OnBulletHit);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_RADARDISH", g_type);
}

void RadarDish_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_RADARDISH");
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 RadarDish_GetTypeId() { return g_type; }
