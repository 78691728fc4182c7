// Mines. ProximityMine: a carried weapon whose trigger does not shoot but sticks a mine onto the
// surface the holder looks at. Mine: the placed mine, a destructible level object that arms
// after a delay, clicks when a human comes within its activation radius in front of it and
// explodes after a short countdown; bullets and blasts set it off as any ExplodeObject. A mine
// placed with the secondary trigger ignores passers-by and shows on the map computer.
//
// Also two handlers several carried weapons share: the gun's delete for the types derived from
// it, and the pose of a weapon (the same rule as the gun's).
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "core/types.h"
#include "weapons/destructible.h"

constexpr u32 kMineListSize = 64;
constexpr const char kMineModel[] = "136_01_1";

// The weapon argument block of ProximityMine.
struct ProximityMineArgs {
  f32 armSeconds;
  f32 countdownSeconds;
  f32 activateRadius;   // metres
  f32 explosionRadius;  // metres
};
static_assert(sizeof(ProximityMineArgs) == 16);

struct Mine {
  ExplodeObject base;
  i32 armTicks;
  i32 countdownTicks;
  f32 countdownSeconds;
  f32 activateRadius;  // metres
  u8 triggered;
  u8 markedOnMap;  // ignores passing humans and shows on the map computer
};

// Delete handler of weapons derived from Gun: runs the Gun delete.
void Gun_CallBaseDelete(QTask* task, void* param);
// ItemSlotEvent_SetTransform (ItemSlotTransform*): moves the weapon in the cube trees while it
// is in the world, else only copies the position; copies the orientation.
void Weapon_SetPose(QTask* task, void* param);
// The weapon configuration's tuning value of that name (a real); created with the fallback
// when the item has none.
f32 Weapon_TuningValue(QTask* item, const char* name, f32 fallback);
// Replaces the definition's weapon argument block by a copy of `block`.
struct WeaponType;
void Weapon_SetArgs(WeaponType* definition, const void* block, u32 size);

void ProximityMine_Init();
void ProximityMine_Shutdown();
void Mine_Init();
void Mine_Shutdown();
u16 ProximityMine_GetTypeId();
u16 Mine_GetTypeId();
QTaskList* Mine_GetList();
// Sets a placed mine off as the map computer's pick does: it goes off 9 ticks later.
void Mine_SetOff(QTask* mine);

// HumanEvent_Trigger of ProximityMine (WeaponTrigger*): a fresh press places a mine where the
// aim meets a surface that may carry one.
void ProximityMine_Place(QTask* task, void* param);
QTask* Mine_Spawn(QTask* parent, const Vec3d& position, const Mat3& orientation, const char* model, i32 armTicks,
                  f32 countdownSeconds, f32 activateRadius, f32 explosionRadius, u8 markedOnMap);
