// Car: a wheeled vehicle placed by a level. A rigid body on suspension springs, one per wheel
// entry of its physics type, driven by the channel frames (steering, thrust, brake) of whatever
// controls it; its model's magic points give it wheels, doors and guns as parts. It plays an
// engine sound, opens its door on a level expression and carries humans standing on it.
#pragma once
#include "ai/aidetection.h"
#include "core/level/levelexpr.h"
#include "engine_objects/physics/vehicle.h"

struct SoundValueArray;

constexpr u32 kCarMaxWheels = 16;
constexpr u32 kCarMaxExplosionPoints = 10;
constexpr u32 kCarEngineSoundNameSize = 32;
constexpr u32 kCarWreckModelSize = 16;
constexpr u32 kCarSoundParams = 3;
constexpr f32 kCarWheelContactRaise = 1638.4f;  // 0.4 m: where a wheel's forces act above its ground point
constexpr f64 kCarSpringTop = 4096.0;           // the trace starts 1 m above the spring's travel
constexpr f64 kCarTraceBelow = 2048.0;
constexpr i32 kCarDestroyingWeapon = 12;  // the one weapon whose blasts destroy a car

// Indices into the Vehicle control blocks as the car uses them.
enum CarControl : u32 { kCarThrust = 0, kCarSteer = 3 };

// Channel order of the frames a car is sent.
enum CarChannel : u32 { kCarChannelSteer = 0, kCarChannelThrust = 1, kCarChannelPilotAnim = 2, kCarChannelBrake = 3,
                        kCarChannelLights = 4, kCarChannelCount = 5 };

struct CarWheelEntry {
  u8 steered;
  u8 driven;
  f32 maxSteerAngle;  // degrees
  // Contact slot of the wheel; -10 - k: drawn at slot k without a spring; negative: no spring.
  i32 contact;
  f32 travel;     // units
  f32 stiffness;  // spring force at full travel, in car weights
};

// The extra block of a car's physics type; it begins with the vehicle's.
struct CarBlock {
  VehicleParams vehicle;
  i32 wheelCount;
  CarWheelEntry wheels[kCarMaxWheels];
  f32 wheelDrop;  // units
  u8 separateWheels;
  u8 tracked;
  char engineSoundName[kCarEngineSoundNameSize];
  i32 explosionPoints[kCarMaxExplosionPoints];
  i32 explosionPointCount;
  char wreckModel[kCarWreckModelSize];
};

struct CarWheelState {
  u8 present;
  u8 grounded;
  Vec3f groundNormal;
  Vec3f contactPoint;  // body frame
};

// Per contact slot, what the suspension adds to the physics object's contact record.
struct CarSlotState {
  u8 touching;
  f32 compression;  // shown, units
};

struct Car {
  Vehicle vehicle;
  // Level parameters (the start position and model name are the physics object's fields).
  Mat3 startOrientation;
  f32 startThrust;
  Vec3f startVelocity;
  u8 collide;
  u8 upright;
  QTaskHandle engineSound;  // the running engine sound, or none
  SoundValueArray* soundParams;
  i32 intactWheels;
  i32 steeredWheels;
  i32 drivenWheels;
  CarWheelState wheelState[kCarMaxWheels];
  CarSlotState slots[kPhysicsObjTypeMaxContacts];
  u8 destroyed;
  u8 detectionActive;
  i32 explosionCountdown;
  i32 lastRunTick;
  LevelExpression doorExpression;
  LevelExpression detectionExpression;
  LevelExpression engineExpression;
  f32 viewAngle1;  // degrees; the eye takes them in radians
  f32 viewAngle2;
  f32 viewRange;   // metres; the eye takes units
  DetectionEye eye;       // 2 m above the car, turned with it
  AIDetection detection;  // living enemies among the humans, while detectionActive
  u8 partsUpdated;
  u8 exported;
  u8 isExploded;
};

void Car_Init();
void Car_InitPhysicsArgs();
void Car_ShutdownPhysicsArgs();
void Car_Shutdown();
u16 Car_GetTypeId();

// The car's block, or null without a physics type.
const CarBlock* Car_GetBlock(const Car* car);
f32 Car_GetThrust(const Car* car);
f32 Car_GetSteer(const Car* car);

// After the parameters: model, physics type, wheels, start pose, parts, expressions.
void Car_Load(QTask* car, void* param);
// GameEvent_GetGroundMotion (a HumanGroundMotionQuery): runs the car first (once per tick),
// then answers its position and the rotation and move of its last step.
void Car_GetGroundMotion(QTask* car, void* param);
// One drive step (AnimTaskEvent_ApplyChannels with an AnimChannelRecord).
void Car_DriveStep(QTask* car, void* param);
// AnimTaskEvent_GetChannelInfo: the row of the query's index, none past the five channels.
void Car_GetChannelInfo(QTask* car, void* param);
// The springs of one step: traces, spring forces, wheel contacts and the lift of a bottomed-out
// wheel.
void Car_Suspension(Car* car);
// AIDetectionEvent_GetRecord (a DetectionRecordQuery): the car's observer record.
void Car_GetDetectionRecord(QTask* car, void* param);
// The run handler; acts once per level tick.
void Car_Run(QTask* car, void* param);
// GameEvent_Explosion (a BlastRecord): only a blast of weapon id 12 that reaches the car
// destroys it, through its destroy event.
void Car_Explosion(QTask* car, void* param);
// The AI sight-ray query (a SightRayRecord): the body hides what lies behind it from every eye
// but its own, and not when it is the target.
void Car_CollideQuery(QTask* vehicle, void* param);
