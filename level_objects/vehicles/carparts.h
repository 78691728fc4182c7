// The parts of vehicles that several part types share (their creation from a magic point and
// how a bullet hit reaches the vehicle), and two part types: CarDoor, the hinged door of a car,
// and HitZone, an inert marker.
#pragma once
#include "world/magicobj.h"

struct CarDoorArgs {
  i32 axis;         // 0 the part's x axis, 1 y, 2 z
  f32 speed;        // radians per tick
  f32 openAngle;    // radians
};
static_assert(sizeof(CarDoorArgs) == 12);

struct CarDoor {
  MagicObj magic;
  const CarDoorArgs* args;
  f32 opening;  // radians, 0 closed
  u8 open;
};

struct HitZoneArgs {
  f32 a;
  f32 b;
};
static_assert(sizeof(HitZoneArgs) == 8);

struct HitZone {
  MagicObj magic;
  const HitZoneArgs* args;
};

// Creation of a part from its magic point's record: fatal when the model is missing; files
// the part in the record's world with its radius.
void VehiclePart_Create(QTask* part, const MagicObjCreateRecord* record);
// Moves the part to the vehicle's pose plus the offset (vehicle frame) in the cube tree.
void VehiclePart_MoveTo(MagicObj* part, const MagicObjParentPose* pose, const Vec3d& offset);
// Hands a bullet hit to the part's owner when the owner's type answers bullet hits.
void VehiclePart_BulletHit(QTask* part, void* param);
// The AI sight-ray query of a vehicle's parts (a SightRayRecord): the part hides what lies
// behind it, except from itself and from its owner's own eye, and except when it is the target.
void CarDoor_CollideQuery(QTask* part, void* param);

void CarDoor_Init();
void CarDoor_Shutdown();
u16 CarDoor_GetTypeId();
// Only the value's low byte counts.
void CarDoor_SetOpen(QTask* door, i32 value);
// Moves `opening` one tick toward the open angle or toward closed.
void CarDoor_Step(CarDoor* door);

void HitZone_Init();
void HitZone_Shutdown();
u16 HitZone_GetTypeId();
