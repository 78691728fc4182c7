// Pickups: things lying in a level that the player takes by walking over them. GenericPickup is
// an item without inventory effect whose "%s.isPickedUp" the level's expressions read (a
// document of an objective, say); GunPickup is a weapon, placed by the level or dropped by a
// body; AmmoPickup is ammunition. Every tick the player tells each pickup of the running game
// where it stands (GameEvent_PickupTouch); a pickup in reach hands its content to the body with
// its own event and goes. AddAmmo, placed as a child of a human in the level file, adds
// ammunition to that human once.
//
// The bodies' answers to the two content events are here too. A body without the weapon gets a
// new one through the gun factory that the weapons hand down (the weapons sit above the bodies).
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/sectors/sector.h"

constexpr f32 kPickupMinimumReach = 2867.2f;  // 0.7 m
constexpr f64 kPickupReachHeight = 4096.0;    // 1 m
constexpr f64 kGunPickupRestLift = 409.6;     // 0.1 m above the floor found
constexpr f64 kGunPickupProbeUp = 2048.0;
constexpr f64 kGunPickupProbeDown = 204800.0;  // 50 m
constexpr f64 kGunPickupRestSpeed = 409.6;
constexpr f64 kGunPickupGravity = 44.60088888888889;  // units per tick squared
constexpr i32 kGunPickupNoWeapon = 12;

struct GenericPickup {
  SectorInteriorObject object;
  Vec3d position;
  Mat3 orientation;
  char modelName[16];
  u8 varsExported;
  u8 pickedUp;
  u8 inWorld;
};

struct GunPickup {
  SectorInteriorObject object;
  Vec3d position;
  Mat3 orientation;
  char weaponIdText[32];
  Vec3d restPosition;  // where the weapon comes to rest
  f64 fallSpeed;       // units per tick, positive downward
  u8 varsExported;
  u8 pickedUp;
  i32 weaponId;
  i32 rounds;
};

struct AmmoPickup {
  SectorInteriorObject object;
  Vec3d position;
  Mat3 orientation;
  char ammoIdText[32];
  i16 count;
  u8 varsExported;
  u8 pickedUp;
  i32 ammoId;
};

struct AddAmmo {
  QTask task;
  char ammoIdText[32];
  i16 count;
  i32 ammoId;
};

// The records of the two content events sent to the touching body.
struct GunPickupRecord {
  i32 weaponId;
  i32 rounds;
};
struct AmmoPickupRecord {
  i32 ammoId;
  i32 count;
};

// The weapon a body gets for a weapon it does not carry (Gun_Create's arguments).
using PickupGunFactory = QTask* (*)(QTask* holder, i32 slot, i32 weaponId, i32 rounds, u8 hidden);
void Pickup_SetGunFactory(PickupGunFactory factory);
PickupGunFactory Pickup_GetGunFactory();

void GenericPickup_Init();
void GenericPickup_Shutdown();
void GunPickup_Init();
void GunPickup_Shutdown();
void AmmoPickup_Init();
void AmmoPickup_Shutdown();
void AddAmmo_Init();
void AddAmmo_Shutdown();
u16 GenericPickup_GetTypeId();
u16 GunPickup_GetTypeId();
u16 AmmoPickup_GetTypeId();
u16 AddAmmo_GetTypeId();
int GunPickup_GetEventId();
int AmmoPickup_GetEventId();

// A dropped weapon lying on its side with the dropped gun's heading, falling from the position
// to the floor found below it (or staying there when none is within 50 m).
QTask* GunPickup_Spawn(QTask* parent, const Vec3d& position, const Mat3& orientation, i32 weaponId);

// The reach of a pickup: its radius, at least 0.7 m.
f32 Pickup_GetReach(const RigidDynCubeObj* rigid);
// Horizontally within the reach and less than 1 m apart in height.
bool Pickup_IsInReach(const RigidDynCubeObj* rigid, const Vec3d& pickup, const Vec3d& toucher);

// The bodies' answers: the rounds into the pouch; the weapon's rounds into the pouch, or the
// weapon itself when the body has none of it. A dead body takes nothing.
void Human_OnAmmoPickup(QTask* human, void* record);  // AmmoPickupRecord*
void Human_OnGunPickup(QTask* human, void* record);   // GunPickupRecord*
