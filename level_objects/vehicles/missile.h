// Missile: a self-propelled rigid body. Launched with a speed along its forward axis, it burns
// fuel while it pushes itself forward, turns toward a target point by the rule its physics type
// names, leaves a smoke trail, plays a flight sound and explodes on its first contact with
// anything. Rocket pods, any weapon whose shots are missiles, and a level (where it falls as a
// bomb) make them. It is a Vehicle, but no controller sends it frames: it steers and simulates
// itself in its run.
//
// RocketPod: a part of a helicopter's model. It fires a missile at each target that the
// helicopter's detection sees ahead of the pod, then waits for its reload time.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "engine_objects/physics/vehicle.h"
#include "world/magicobj.h"

struct Sprite;
struct WeaponType;
struct ShotRecord;
struct RandState;

constexpr u32 kMissileSpriteNameSize = 256;
constexpr u32 kMissileSoundNameSize = 16;
constexpr u32 kMissileModelNameSize = 16;
constexpr u32 kMissileTrailCapacity = 2000;
constexpr f32 kMissileSpeedToUnits = 136.53334f;  // m/s to units per tick
constexpr char kMissilePodModel[] = "700_10_1";
constexpr char kMissileConfigModel[] = "110_02_1";

// The steering rules.
enum : i32 {
  MISSILE_TYPE_MISSILE_DIRECT = 0,     // none: straight on
  MISSILE_TYPE_HIND_HELICOPTER = 1,    // along a vector built from the launch line
  MISSILE_TYPE_MISSILE_BALLISTIC = 2,  // above the target by an eighth of the distance
  MISSILE_TYPE_MISSILE_ANTITANK = 3,   // over a far target, then as ballistic
  MISSILE_TYPE_MISSILE_KEYBOARD = 4,   // the arrow keys
  MISSILE_TYPE_BOMB = 5,               // none
};
enum : i32 { MISSILE_SMOKE_NONE = 0, MISSILE_SMOKE_NORMAL = 1 };

// Indices into the Vehicle control blocks: current holds the thrust and the three rates,
// requested their commands.
enum MissileControl : u32 { kMissileThrust = 0, kMissilePitch = 1, kMissileRoll = 2, kMissileYaw = 3 };

// The extra block of a missile model's physics type; it begins with the vehicle's.
struct MissileBlock {
  VehicleParams vehicle;
  i32 smokeKind;    // MISSILE_SMOKE_
  i32 missileType;  // MISSILE_TYPE_
  f32 fuel;         // at launch
  f32 fuelUse;      // per tick
  f32 spare;        // kept, not read
  f32 smokeSize;    // units: a trail particle's start size and the spacing of the particles
  f32 smokeEndSize;  // units
  f32 smokeInterval;  // ticks between emissions
  f32 smokeLife;      // seconds
  char smokeSprite[kMissileSpriteNameSize];
  char flightSound[kMissileSoundNameSize];
  Sprite* sprite;  // the registered smokeSprite entry
};

struct Missile {
  Vehicle vehicle;
  Mat3 startOrientation;
  f32 startThrust;  // 0; no parameter sets it
  DragPoint dragPoints[kVehicleMaxDragPoints];
  Vec3d targetPoint;   // where the steering aims; (0, 0, 0) until a launch sets it
  Vec3d launchOffset;  // target point - launch position
  QTaskHandle owner;
  QTaskHandle shooter;
  QTaskHandle homingTarget;  // its position becomes targetPoint every tick
  f32 fuelLeft;
  // Weak: the trail outlives the missile and deletes itself once its last particle is gone.
  QTaskHandle smokeTrail;
  i32 smokeTicks;
  f32 smokeInterval;
  f32 smokeSize;
  f32 smokeLife;
  QTaskHandle flightSound;  // a child of the missile
  const WeaponType* weapon;  // handed to the explosion
};

struct RocketPod {
  MagicObj magic;  // owner: the helicopter
  const i32* reloadTicks;
  i32 reloadTimer;
};

void Missile_Init();
void Missile_Shutdown();
u16 Missile_GetTypeId();
void RocketPod_Init();
void RocketPod_Shutdown();
u16 RocketPod_GetTypeId();

// The missile's block, or null without a missile's physics type.
const MissileBlock* Missile_GetBlock(const Missile* missile);
// The module's own random state (tumbling and the trail).
RandState& Missile_GetRandom();

// A new missile under the parent, flying at `speed` m/s along the orientation's forward axis
// from `position`. owner, shooter, the target point and the target task may be null; `weapon`
// is handed to its explosion. A model without a VirModel, or without a missile's physics type,
// is fatal.
QTask* Missile_Launch(QTask* parent, QTask* owner, QTask* shooter, const Vec3d& position, const Mat3& orientation,
                      f32 speed, const Vec3d* targetPoint, QTask* targetTask, const char* model,
                      const WeaponType* weapon);
// WeaponTypeEvent_LaunchShot (type level, a ShotRecord).
void Missile_OnLaunchShot(QTask* none, void* record);
// The weapon configuration's event (a WeaponConfigEventRecord): the "Missile - Model" value.
void Missile_OnWeaponConfig(QTask* none, void* record);
// The model name that the weapon configuration gave the definition; "" when none did.
const char* Missile_GetConfiguredModel(const WeaponType* definition);

void Missile_Run(QTask* missile, void* param);
// Pitch and yaw commands toward the world point `aim`, each within [-1, 1].
void Missile_SteerTo(Missile* missile, const Vec3d& aim);
void Missile_UpdatePhysics(Missile* missile);
void Missile_EmitSmoke(Missile* missile);
// A placed missile after its parameters: model, physics type, pose and parts.
void Missile_Load(QTask* missile, void* param);
