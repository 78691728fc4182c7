// GunShot: the bullets of one gun. A bullet added during a tick flies its whole range the next
// time the GunShot ticks, as a chain of segment traces through the running game's cube trees:
// it tells what it hits (GameEvent_BulletHit with the HitRecord), passes soft or thin
// surfaces, ricochets at most once, plays throttled impact and ricochet sounds, leaves the
// material's impact effects and draws a tracer now and then. Before the bullets fly every human
// is told (HumanEvent_NearMiss) so that it can hear the ones passing near it.
//
// Everything lives in fixed arrays inside the task: a flight allocates nothing.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "render/effects/polylist.h"

struct AmmoType;
struct WeaponType;

constexpr i32 kGunShotBullets = 15;
constexpr i32 kGunShotTracers = 5;
constexpr i32 kGunShotPolygons = 10;
constexpr i32 kGunShotImpacts = 10;
constexpr i32 kGunShotTracerGap = 10;
constexpr i32 kGunShotTracerTicks = 30;
constexpr f64 kGunShotNearMissDistance = 16384.0;  // 4 m
constexpr f64 kGunShotPastSurface = 20.48;         // 5 mm

struct Bullet {
  u32 inUse;
  Vec3d start;
  Vec3f direction;  // unit length
  const WeaponType* definition;
  const AmmoType* ammoType;  // or null
  f32 rangeLeft;             // world units
  f32 damage;
  f32 penetration;
  u8 ricocheted;
  u8 passed;
  f32 hitChance;
};

struct Tracer {
  Vec3d start;
  Vec3d end;
  u32 inUse;
  i32 ticksLeft;
  f32 travelledStart;
  f32 travelledEnd;
  f32 range;
  Vec3f corners[3];  // of its camera-crossing triangle, relative to the first slot's start
  f32 colours[3][4];
  i32 polygon;
  u8 hasPolygon;
};

struct GunShot {
  QTask task;
  i32 deleteWhenDone;
  QTaskHandle gunHandle;
  QTaskHandle shooterHandle;
  i32 bulletCount;
  i32 tracerCountdown;
  i32 tracerCount;
  Bullet* activeBullets[kGunShotBullets];
  Bullet bullets[kGunShotBullets];
  Tracer tracerSlots[kGunShotTracers];
  Tracer* activeTracers[kGunShotTracers];
  i32 polygonCount;
  QTask* drawer;  // the child filed in the world's main draw list that draws the tracers
  PolyListDynCubeObj* tracerPolygons;  // the triangles of tracers that cross the camera plane
  PolyListPolygon polygons[kGunShotPolygons];
};

// Whether a material's impact effect block names its first bullet-hole texture (the effects
// live above the weapons and hand this in). Without it every block counts as naming one.
using GunShotHoleTextureQuery = bool (*)(u16 effectType, const void* block);
void GunShot_SetHoleTextureQuery(GunShotHoleTextureQuery query);
GunShotHoleTextureQuery GunShot_GetHoleTextureQuery();

void GunShot_Init();
void GunShot_Shutdown();
u16 GunShot_GetTypeId();
// The two-word query a gun answers with its GunShot in the first word.
int GunShotEvent_GetGunShot();

GunShot* GunShot_Spawn(QTask* parent, QTask* gun, QTask* shooter);
// With bullets in flight: delete once they and the tracers are done (flag 1); else at once.
void GunShot_DeleteWhenDone(GunShot* shot, i32 flag);
// A 16th bullet in one tick is dropped.
void GunShot_AddBullet(GunShot* shot, const Vec3d& start, const Vec3f& direction, const WeaponType* definition,
                       const AmmoType* ammoType, f32 hitChance);
// Handler of WeaponTypeEvent_LaunchShot (type level, ShotRecord).
void GunShot_OnLaunch(QTask* task, void* param);
// For each bullet in flight, while fewer than maximum points were found: the point of its
// straight path closest to the position, when it lies on the path and within 4 m.
u32 GunShot_TestBulletsNear(Vec3d* points, u32 maximum, QTask* shot, const Vec3d* position);
void GunShot_PlayRicochet(const Vec3d& point);
// The colour (0..1) and alpha of a tracer at its start (end 0) or its end (end 1): the
// ammunition's start colour moved towards its end colour by the part of the range travelled.
void GunShot_TracerColour(const Tracer* tracer, const AmmoType* ammo, int end, f32 colour[3], f32* alpha);
// The draw of the tracers (once per render): lines in front of the camera, their alpha fading
// with depth; each tracer is drawn in one render and removed at the next tick.
void GunShot_DrawTracers(GunShot* shot);
// Resets the shared sound throttles (a new mission).
void GunShot_ResetSounds();
