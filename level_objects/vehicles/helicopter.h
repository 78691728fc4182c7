// Helicopter: a rotorcraft placed by a level and flown by channel frames: pitch, roll and yaw
// commands and a collective thrust. The commands become forces at fixed points of the body;
// its Rotor parts lift it and turn it against their torque, its HeliWheel parts are the
// springs of its landing gear and its HeliDoor parts slide open on a level expression.
// Bullets and explosions do nothing to it.
#pragma once
#include "ai/aidetection.h"
#include "core/level/levelexpr.h"
#include "engine_objects/physics/vehicle.h"
#include "world/magicobj.h"

struct SoundValueArray;

constexpr u32 kHeliSoundParams = 2;
constexpr u32 kHeliMaxGears = 4;
constexpr u32 kHeliMaxInts = 3;
constexpr u32 kHeliMaxExplosionPoints = 10;
constexpr u32 kRotorNameSize = 16;

// Indices into the Vehicle control blocks: current holds the thrust and the three rates,
// requested the collective and the three commands.
enum HeliControl : u32 { kHeliThrust = 0, kHeliPitch = 1, kHeliRoll = 2, kHeliYaw = 3 };

enum HeliChannel : u32 {
  kHeliChannelPitch = 0, kHeliChannelRoll = 1, kHeliChannelYaw = 2, kHeliChannelThrust = 3,
  kHeliChannelPilotAnim = 4, kHeliChannelCount = 5
};

// The extra block of a helicopter's physics type; it begins with the vehicle's.
struct HeliBlock {
  VehicleParams vehicle;
  i32 intCount;
  i32 ints[kHeliMaxInts];  // kept, not read
  i32 explosionPointCount;
  i32 explosionPoints[kHeliMaxExplosionPoints];  // kept: a helicopter is never destroyed
};
static_assert(sizeof(HeliBlock) == 340);

// The extra block of a rotor model's physics type.
struct RotorBlock {
  u8 lift;  // this rotor lifts
  u8 tail;  // this rotor is a tail rotor
  i32 blades;
  f32 maxTilt;  // radians
  f32 spinSpeed;
  char name[kRotorNameSize];  // kept, not read
};
static_assert(sizeof(RotorBlock) == 32);

struct Heli {
  Vehicle vehicle;
  // Level parameters (the start position and model name are the physics object's fields).
  Mat3 startOrientation;
  f32 startThrust;
  Vec3f startVelocity;  // units per tick along the helicopter's own axes
  u8 collide;
  u8 upright;
  SoundValueArray* soundParams;
  QTaskHandle engineSound;
  u8 detectionActive;
  LevelExpression doorExpression;
  LevelExpression detectionExpression;
  LevelExpression engineExpression;
  DetectionEye eye;  // at the body, looking straight down
  AIDetection detection;
  f32 viewAngle1;  // degrees as a parameter, radians once loaded
  f32 viewAngle2;
  f32 viewRange;   // metres as a parameter, units once loaded
};

struct Rotor {
  MagicObj magic;
  f32 spinAngle;
  const PhysicsObjType* rotorType;  // the rotor model's physics type, or null
};

struct HeliWheelArgs {
  f32 stop;    // units
  f32 travel;  // units
};
static_assert(sizeof(HeliWheelArgs) == 8);

struct HeliWheel {
  MagicObj magic;
  const HeliWheelArgs* args;
};

// A HeliDoor is a CarDoor (same record, same run) that slides: its CarDoorArgs hold the axis,
// the speed in units per tick and the open distance in units, and `opening` is in units.

void HeliWheel_Init();
void HeliWheel_Shutdown();
void HeliDoor_Init();
void HeliDoor_Shutdown();
void Rotor_Init();
void Rotor_Shutdown();
void Heli_Init();
void Heli_Shutdown();
u16 Heli_GetTypeId();
u16 Rotor_GetTypeId();
u16 HeliWheel_GetTypeId();
u16 HeliDoor_GetTypeId();

// The helicopter's block, or null without a helicopter's physics type.
const HeliBlock* Heli_GetBlock(const Heli* heli);
// The rotor's block, or null when its model has no rotor physics.
const RotorBlock* Rotor_GetBlock(const Rotor* rotor);
// After the parameters: model, physics type, reset, pose, parts, expressions.
void Heli_Load(QTask* heli, void* param);
// AnimTaskEvent_ApplyChannels with an AnimChannelRecord.
void Heli_DriveStep(QTask* heli, void* param);
void Heli_GetChannelInfo(QTask* heli, void* param);
void Heli_Run(QTask* heli, void* param);
// The springs of one step: traces below the first four gear parts, their forces and the lift
// of a bottomed-out one. Returns how many touch.
i32 Heli_LandingGear(Heli* heli);
// The drawn tilt of the rotor's blades (radians, within its maxTilt): back with less than full
// thrust, and against the helicopter's speed along its up axis, relative to V0.
f32 Rotor_GetTilt(const Rotor* rotor);
// The world orientation of blade copy `copy`: turned by the spin about the rotor's x axis, then
// tilted about its z axis.
void Rotor_GetBladeOrientation(const Rotor* rotor, i32 copy, Mat3& out);
// The eye at the body's position, turned to look straight down.
void Heli_PlaceEye(Heli* heli);
// A bullet hit on a part goes to its owner, which ignores it.
void Rotor_BulletHit(QTask* part, void* param);
