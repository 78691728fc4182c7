// Explosions: one routine makes every explosion of the game. An Explosion0 is a short-lived
// controller that, on its burst, makes the fireballs, the smoke column and the flying debris,
// plays the sound, and delivers a BlastRecord (game/game.h) to every explosion target of the
// running game; at its spawn it burns a decal onto the surface it lies on and tells the AI
// soldiers. Bullet impacts use the longer form Explosion0_Spawn to throw debris along a normal.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "engine_objects/physics/simpointobj.h"
#include "world/rigiddyncubeobj.h"

struct RandState;
struct TextureRecord;
struct TraceResult;
struct WeaponType;
struct Particle2DDynCubeObjTask;

constexpr u32 kExplosionSoundNameSize = 16;
constexpr i32 kExplosionNoAIEvent = -1;
constexpr char kExplosionFireballModel[] = "1006_01_1";
constexpr i32 kFireBallLife = 75;
constexpr i32 kFragmentLife = 45;
constexpr f32 kFragmentSize = 204.8f;

struct Explosion0 {
  QTask task;
  f64 centre[3];
  i32 pulsesLeft;     // bursts still to come
  i32 pulseInterval;  // range of the random delay between bursts; also the first delay
  i32 pulseTimer;     // ticks until the next burst
  f32 direction[3];   // axis of the debris cone, unit unless zero
  f32 damage;         // 0: no blast record
  f32 innerRadius;    // 0: the burst does nothing
  f32 falloffRange;
  f32 fragmentCone;   // half-width of the debris cone, radians
  f32 fragmentSpeedMin;
  f32 fragmentSpeedMax;
  i32 fragmentCount;
  i32 fireballCount;  // 0 also means no smoke column
  char soundName[kExplosionSoundNameSize];
  // The SimpointObjContainer of this explosion's debris: weak, since an emptied container
  // deletes itself after a burst while later pulses may still come.
  QTaskHandle debris;
  const WeaponType* weapon;
};

struct FireBall {
  RigidDynCubeObj rigid;
  i32 frame;       // texture-animation frame, -1 none
  i32 lifeLeft;
  i32 lifeTotal;
  i32 delay;       // ticks before it shows
  i32 animLength;  // ticks over which its texture animation runs once
  f32 scale;       // size / 2048
};

struct Fragment {
  SimpointObj simpoint;
  i32 lifeTotal;
  f32 scale;
};

struct ExplosionSmoke {
  QTask task;
  i32 ticksLeft;
  i32 ticksTotal;
  f64 position[3];
  f32 size;
  Particle2DDynCubeObjTask* darkSmoke;  // the long dark puff, or none
};

// position is copied; burnTarget is the trace result of the surface to burn, or none;
// aiEventType kExplosionNoAIEvent raises no AI event. Draws three numbers of the game's random
// state for the debris direction. Returns the Explosion0.
QTask* Explosion_Spawn(const f64 position[3], i32 pulses, i32 interval, f32 damage, f32 innerRadius,
                       f32 falloffRange, f32 burnSize, i32 fragmentCount, i32 fireballCount,
                       const TraceResult* burnTarget, const char* debrisModel, const char* soundName,
                       i32 aiEventType, i32 aiFlags, f32 aiRange, const WeaponType* weapon);
QTask* Explosion0_Spawn(const f64 position[3], i32 pulses, i32 interval, f32 damage, f32 innerRadius,
                        f32 falloffRange, f32 burnSize, i32 fragmentCount, i32 fireballCount,
                        const TraceResult* burnTarget, const char* debrisModel, const char* soundName,
                        i32 aiEventType, i32 aiFlags, f32 aiRange, const f32 direction[3], f32 cone,
                        f32 speedMin, f32 speedMax, const WeaponType* weapon);

QTask* FireBall_Spawn(const f64 position[3], const char* modelName, f32 size, i32 life, i32 delay, i32 animLength);
QTask* ExplosionSmoke_Spawn(const f64 position[3], f32 size, i32 ticks);
QTask* Fragment_Spawn(Explosion0* explosion, const f64 position[3], const f32 velocity[3], f32 size);
void Explosion0_Burst(Explosion0* explosion);
Particle2DDynCubeObjTask* ExplosionSmoke_EmitPuff(ExplosionSmoke* smoke, u32 renderFlags, f32 size, f32 growth, i32 delay,
                                   i32 lifetime, f32 brightness);

// The running game's gameplay random state; the module's own without a running game.
RandState& Explosion_GetRandom();
// The frame about a unit direction d: a = (d.y, -d.x, 0) normalised, or (0, 1, 0) when d is
// vertical; b = a x d, c = d x b, both normalised (a zero direction gives zero vectors).
void Explosion_NormalFrame(const Vec3f& d, Vec3f& b, Vec3f& c);
// The registered "burn1.tex" entry, or none before Explosion_Init.
TextureRecord* Explosion_GetBurnTexture();

u16 Explosion0_GetTypeId();
u16 FireBall_GetTypeId();
u16 Fragment_GetTypeId();
u16 ExplosionSmoke_GetTypeId();

// Defines Explosion0, FireBall, Fragment and ExplosionSmoke and registers the common assets
// "burn1.tex" and "smoke2.spr"; Explosion_Shutdown undefines the types in reverse order.
void Explosion_Init();
void Explosion_Shutdown();
