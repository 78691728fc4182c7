// The thrown hand grenade: a rigid physics object that flies, bounces and rolls under gravity
// while its fuse runs, then explodes or bursts as a flash bang by its physics type. It tells the
// AI soldiers when it is thrown and when it first lands, and a bullet or a blast that reaches
// it sets it off on its next run. Its explosion numbers are weapon tuning values.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "engine_objects/physics/physicsobj.h"

struct WeaponType;

enum : i32 {
  GRENADE_EXPLOSIONTYPE_NORMAL = 0,
  GRENADE_EXPLOSIONTYPE_FLASHBANG = 1,
};

constexpr f32 kGrenadeDefaultRadius = 20480.0f;  // 5 m
constexpr i32 kGrenadeBounceQuietTicks = 10;
constexpr f64 kGrenadeProbeDepth = 2048.0;
constexpr f64 kGrenadeMaxFuseSeconds = 3600.0;

struct Grenade {
  PhysicsObj physics;
  i32 fuse;             // ticks until it goes off; 0: on its next run
  u32 lastBounceTick;   // level tick of the last bounce sound
  u8 bounced;           // a bounce sounded and it has not flown more than 10 ticks since
  QTaskHandle thrower;  // weak, or none
  const WeaponType* definition;
};

// The arguments of a physics type whose task type is Grenade.
struct GrenadePhysicsArgs {
  f32 fuseSeconds;
  i32 explosionType;  // GRENADE_EXPLOSIONTYPE_
};
static_assert(sizeof(GrenadePhysicsArgs) == 8);

// The weapon definition's shotArgs, from the weapon tuning values.
struct GrenadeTuning {
  f32 damage;
  f32 radiusMetres;
  f32 falloffMetres;
};

// velocity in units per tick; heldTicks are taken off the fuse.
QTask* Grenade_Spawn(QTask* parent, QTask* thrower, const f64 position[3], const Mat3* orientation,
                     const f32 velocity[3], const WeaponType* definition, i32 heldTicks);
void Grenade_OnLaunch(QTask* none, void* shotRecord);
void Grenade_DefineTweaks(QTask* none, void* configRecord);
void Grenade_ParseArgs(QTask* none, void* parseRecord);
void Grenade_BulletHit(QTask* grenade, void* hitRecord);
void Grenade_Explosion(QTask* grenade, void* blastRecord);

// The event a grenade's launch asks the holder how long it held the grenade armed (an i32).
int GrenadeEvent_GetHeldTicks();
u16 Grenade_GetTypeId();

void Grenade_Init();
void Grenade_Shutdown();
