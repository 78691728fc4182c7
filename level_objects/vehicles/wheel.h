// Wheel: the vehicle part at each wheel's magic point of a car's model. It spins with the
// ground under it, turns with the steering, rides with the suspension and, on a car whose
// wheels are separate parts, takes one of the car's wheel entries. And the forces between a
// car's touching wheels and the ground: the engine's drive and the tyre's grip, with the
// side-slowing of tracked vehicles.
#pragma once
#include "core/math.h"
#include "engine_objects/physicsobjtype.h"
#include "world/magicobj.h"

struct Car;
struct RigidBody;

constexpr u32 kWheelBlockNameSize = 16;
constexpr f32 kWheelStillSpeed = 40.96f;  // a touching wheel slower than 0.3 m/s does not spin
constexpr f32 kWheelAirSpin = 0.6f;       // of the drive figure, for a driven wheel in the air

// The extra block of a wheel model's physics type.
struct WheelBlock {
  char name[kWheelBlockNameSize];
  f32 radius;  // units
  f32 length;  // units
};

struct Wheel {
  MagicObj magic;
  f32 spinRate;    // radians per tick
  f32 spinAngle;   // radians
  f32 steerAngle;  // radians about the car's up axis
  i32 wheelIndex;
  const PhysicsObjType* wheelType;
};

void Wheel_Init();
void Wheel_InitPhysicsArgs();
void Wheel_ShutdownPhysicsArgs();
void Wheel_Shutdown();
u16 Wheel_GetTypeId();

// Drive and grip of wheel entry i, touching at contact slot k.
void Wheel_UpdateContact(Car* car, i32 i, i32 k);
// The grip force at body-frame point p on ground of unit normal n, the wheel turned by angle.
void Wheel_Friction(RigidBody* body, const Mat3& orientation, const Vec3f& p, const Vec3f& n, f32 angle,
                    f32 lateral, f32 longitudinal);
// Drive multiplier of a tracked vehicle's contact slot k.
f32 Wheel_TrackFactor(const Car* car, i32 k);
// The contact slot that wheel entry i is drawn at (a spring-less entry's -10 - k mapped to k).
i32 Wheel_SlotOf(i32 contact);
