// StationaryGun: a machine gun on a fixed mount, placed by the level on the ground or on a
// vehicle it follows. It carries an ordinary weapon in its item slot 0 and turns it about two
// axes within limits. A human operates it through the use protocol (action 6): the operator's
// look channels turn it, the fire channel pulls the trigger and the operator's eye is fixed
// behind it. Without an operator the barrel sinks back to its rest pitch.
#pragma once
#include "core/level/itemslots.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/rigiddyncubeobj.h"

struct Human;

struct StationaryGun {
  RigidDynCubeObj rigid;
  Vec3d position;
  Mat3 orientation;       // the mount's base orientation
  Vec3d localOffset;      // the pose in the frame of the nearest moving ancestor
  Mat3 localOrientation;
  Vec3d muzzlePosition;   // the weapon's pose, updated every tick
  Mat3 muzzleOrientation;
  char model[16];
  char weaponIdText[32];
  f32 pitchUp;    // degrees
  f32 pitchRest;  // degrees: the bottom limit and where the barrel sinks to when free
  f32 yawLimit;   // degrees either side; 360 or more: no limit
  i32 rounds;     // clip contents for the weapon; -1 fills it at its first tick
  f32 kickPitch, kickYaw;  // recoil still applied, radians
  f32 pitch, yaw;          // the aim, radians
  f32 aimPitch, aimYaw;    // aim plus recoil
  Human* gunOperator;      // the operating body, or null
  QTaskHandle operatorHandle;  // lapses when the operating body is deleted while at the gun
  ItemSlots items;         // slot 0 holds the weapon
  i32 lastTick;            // game tick of the last run, -1 at start
  u8 inUse;                // 1 while somebody uses the gun
  u8 inWorld;
};

// Turning speed of the free barrel back to rest, radians per tick (5 degrees).
constexpr f32 kStationaryGunSinkRate = 0.08726647f;

void StationaryGun_Init();
void StationaryGun_Shutdown();
u16 StationaryGun_GetTypeId();
bool StationaryGun_Is(const QTask* task);

void StationaryGun_GetMuzzlePose(QTask* gun, f64 position[3], Mat3* orientation);
// Lets the operator go: their mounted view is cleared. Only for a gun that has an operator.
void StationaryGun_Release(QTask* gun);
bool StationaryGun_IsManned(QTask* gun);

// For the brain's combat: the muzzle pose, the mount's frame, its limits (degrees) and its
// weapon; false (null) for a task that is no stationary gun.
bool StationaryGun_MuzzlePose(QTask* gun, Vec3d* position, Mat3* orientation);
bool StationaryGun_Frame(QTask* gun, Vec3d* position, Mat3* orientation);
bool StationaryGun_Limits(QTask* gun, f32* yaw, f32* lowerPitch, f32* upperPitch);
QTask* StationaryGun_GetWeapon(QTask* gun);
