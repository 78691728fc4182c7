// The computer-operated mounted gun. AIStationaryGunHolder is a level object with a model (the
// mount) that keeps a detection observer record with one view cone at its own pose and scans for
// living humans of other teams while its active expression holds; it creates the parts its
// model defines. AIStationaryGun is such a part (defined by script with DefineMagicObj for
// TASKTYPE_AISTATIONARYGUN): it carries a weapon, asks its owner for the owner's detection record
// every tick, turns toward the first visible enemy at set speeds within set limits and holds the
// trigger while it is aligned with it. Owners are holders, cars and helicopters.
#pragma once
#include "ai/aidetection.h"
#include "core/level/itemslots.h"
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "core/types.h"
#include "world/magicobj.h"
#include "world/rigiddyncubeobj.h"

constexpr u32 kSentryGunHolders = 16;
constexpr i32 kSentryGunHoldTicks = 90;  // a lost target keeps the aim for 3 s

struct AIStationaryGunHolder {
  RigidDynCubeObj rigid;  // its attachments hold the model-part container
  DetectionEye eye;
  AIDetection detection;
  Vec3d placePosition;
  Mat3 placeOrientation;
  char modelName[16];
  f32 coneVertical;    // degrees, half-angle
  f32 coneHorizontal;  // degrees, half-angle
  f32 detectionRange;  // metres
  LevelExpression activeExpression;
  LevelExpression teamExpression;
  i32 team;
  u8 active;
  u8 inWorld;
};

// The define block of an AIStationaryGun type, filled from DefineMagicObj's type arguments.
struct AIStationaryGunDefine {
  char weaponModel[32];
  f32 pitchMax;  // radians
  f32 pitchMin;
  f32 yawLimit;
  i32 rounds;
  f32 pitchSpeed;  // radians per tick
  f32 yawSpeed;
  char turnSoundName[32];
  f32 spinSpeed;  // radians per firing tick
  f32 minRange;   // world units
};
static_assert(sizeof(AIStationaryGunDefine) == 96);

struct AIStationaryGun {
  MagicObj part;
  const AIStationaryGunDefine* defineArgs;
  f32 pitch;
  f32 yaw;  // relative to the owner
  ItemSlots items;
  QTaskHandle turnSound;
  i32 holdTicks;
  u8 hadTarget;
  f32 heldPitchGoal, heldYawGoal;
  f32 spin;
};

void AIStationaryGunHolder_Init();
void AIStationaryGunHolder_Shutdown();
u16 AIStationaryGunHolder_GetTypeId();
QTaskList* AIStationaryGunHolder_GetList();

void AIStationaryGun_Init();
void AIStationaryGun_Shutdown();
u16 AIStationaryGun_GetTypeId();
// The define-argument reader (RigidDynCubeObjEvent_ParseDefineArgs, MagicObjDefineArgs).
void AIStationaryGun_ReadDefineArgs(QTask* task, void* param);
