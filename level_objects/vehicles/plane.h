// Plane: a fixed-wing jet placed by a level and flown by channel frames: pitch, roll and yaw
// commands, a thrust lever, and toggles for canopy, landing gear and catapult. Its drag points
// are its aerodynamics (two wing surfaces turned by the controls, a body whose drag the brake
// raises); the engine pushes along the forward axis. Its parts: Gear legs that spring against
// the ground and fold behind Hatch doors, the CockpitShield canopy, Rudder surfaces and the
// Afterburner flame.
#pragma once
#include "core/level/levelexpr.h"
#include "engine_objects/physics/vehicle.h"
#include "world/magicobj.h"

struct SoundValueArray;

constexpr u32 kPlaneSoundParams = 2;
constexpr u32 kPlaneMaxGears = 4;
constexpr f32 kPlaneStartSpeedFactor = 30.34074f;  // V0 x thrust x this: units per tick

// Indices into the Vehicle control blocks: current holds the thrust and the three rates,
// requested the lever and the three commands.
enum PlaneControl : u32 { kPlaneThrust = 0, kPlanePitch = 1, kPlaneRoll = 2, kPlaneYaw = 3 };

enum PlaneChannel : u32 {
  kPlaneChannelPitch = 0, kPlaneChannelRoll = 1, kPlaneChannelYaw = 2, kPlaneChannelThrust = 3,
  kPlaneChannelFire = 4, kPlaneChannelCockpit = 5, kPlaneChannelGear = 6, kPlaneChannelBrake = 7,
  kPlaneChannelCatapult = 8, kPlaneChannelForceZ = 9, kPlaneChannelCount = 10
};

enum RudderKind : i32 { RUDDER_AILERON = 0, RUDDER_TAILERON_LEFT = 1, RUDDER_TAILERON_RIGHT = 2, RUDDER_GAMMA = 3 };

// gearStatus and hatchStatus: 1 fully down / open, 0 fully up / closed, this while moving.
constexpr u8 kPlanePartMoving = 255;

struct Plane {
  Vehicle vehicle;
  // Level parameters (the start position and model name are the physics object's fields).
  Mat3 startOrientation;
  f32 startThrust;
  Vec3f startVelocity;  // units per tick, world axes; zero: a flying start
  u8 collide;
  u8 upright;
  DragPoint dragPoints[kVehicleMaxDragPoints];  // working copy of the type's
  SoundValueArray* soundParams;
  u8 canopyOpen;
  u8 gearDown;
  u8 catapult;
  u8 forceZ;
  u8 startCanopyOpen;
  u8 startGearDown;
  u8 gearStatus;
  u8 hatchStatus;
  QTaskHandle engineSound;
  LevelExpression engineExpression;
};

struct GearArgs {
  f32 retractAngle;  // radians
  u8 steerable;
  f32 reals[3];  // kept, not read
};
static_assert(sizeof(GearArgs) == 20);

struct PlanePartArgs {
  f32 angle;  // radians: the hatch's closed angle, the canopy's open angle
};

struct RudderArgs {
  i32 kind;          // RudderKind
  f32 deflection;    // degrees
};
static_assert(sizeof(RudderArgs) == 8);

// Every plane part: the magic part, its define arguments and its angle (radians); the
// afterburner keeps its flame intensity in `angle`.
struct PlanePart {
  MagicObj magic;
  const void* args;
  f32 angle;
};

void Plane_Init();
void Plane_Shutdown();
u16 Plane_GetTypeId();
void Afterburner_Init();
void Afterburner_Shutdown();
void CockpitShield_Init();
void CockpitShield_Shutdown();
void Gear_Init();
void Gear_Shutdown();
void Hatch_Init();
void Hatch_Shutdown();
void Rudder_Init();
void Rudder_Shutdown();
u16 Gear_GetTypeId();
u16 Hatch_GetTypeId();
u16 CockpitShield_GetTypeId();
u16 Rudder_GetTypeId();
u16 Afterburner_GetTypeId();

// The plane's block (its type's VehicleParams), or null without a plane's physics type.
const VehicleParams* Plane_GetBlock(const Plane* plane);
// After the parameters: model, physics type, reset, start velocity, pose, parts, expression.
void Plane_Load(QTask* plane, void* param);
// AnimTaskEvent_ApplyChannels with an AnimChannelRecord.
void Plane_DriveStep(QTask* plane, void* param);
void Plane_GetChannelInfo(QTask* plane, void* param);
void Plane_Run(QTask* plane, void* param);
