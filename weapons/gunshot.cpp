/*
 * Carries bullets from the launch event through the world and shows their paths. GunShot_OnLaunch
 * asks the firer for its GunShot and files a bullet there. Each run first offers the waiting
 * bullets to people as near misses, then flies them to their end, then ages the tracers; the
 * drawer child turns tracers into lines or triangles. Bullets and tracers live in fixed slots with
 * lists of pointers to the active ones, so a slot must stay in place while listed. Directions have
 * to be unit vectors, because ranges are measured along them.
 */
#include "weapons/gunshot.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "game/options/material.h"
#include "game/weapons/ammo.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "humans/humanweapon.h"
#include "level/level.h"
#include "platform/display/transcontext.h"
#include "render/effects/lines3d.h"
#include "weapons/gun.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr f32 kDegToRad = 0.017453292f;
constexpr f32 kHalfPi = 1.5707964f;
// World units to a metre; definitions give ranges in metres, so a range of 100 becomes 409600
// units.
constexpr f32 kMetre = 4096.0f;
constexpr f32 kEvenPass = 0.6f;
// Every hit moves a bullet on; a chain of surfaces no thicker than the step past each could
// still take very many segments, so a flight ends after this many.
constexpr i32 kMaxSegments = 64;
constexpr i32 kSoundChoices = 6;

constexpr f32 kTracerFadeDepth = 2048000.0f;  // 500 m
constexpr f32 kTracerLeastAlpha = 0.2f;
constexpr i32 kMainDrawList = 0;

u16 g_type = kQTaskTypeUndefined;
u16 g_drawerType = kQTaskTypeUndefined;
int g_getGunShot = -1;

// The drawer: a world object without shape that the draw-list walk asks to draw.
struct TracerDrawer {
  DynCubeObj dyn;
  World* world;
};

// Shared by every GunShot: one impact and one ricochet sound every 6 to 11 ticks.
struct SoundThrottle {
  i32 lastTick = -1;
  i32 wait = 0;
};
SoundThrottle g_impactSound;
SoundThrottle g_ricochetSound;

// A hit kept until the flight is over. The trace result is copied because Fly starts a fresh one
// for every segment.
struct Impact {
  u16 effectType;
  void* block;
  TraceResult trace;
  Vec3f vector;
};

GunShot* Shot(QTask* t) { return QTask_As<GunShot>(t); }

GunShotHoleTextureQuery g_holeQuery = nullptr;
// Without a query set, any effect with a block is accepted; a null block is refused in either
// case.
bool NamesHoleTexture(u16 type, const void* block) { return block && (!g_holeQuery || g_holeQuery(type, block)); }
constexpr f32 kTracerSideStep = 286.72f;  // 7 cm

bool Valid(int event) { return event >= 0 && event < kQTaskMaxEvents; }

World* ShotWorld() {
  World* w = Game_GetWorld();
  return w ? w : World_GetCurrent();
}

f32 RandomFloat() { return f32(Rand_Float(*Gun_GetRandom())); }
u32 RandomInt(u32 n) { return Rand_Int(*Gun_GetRandom(), n); }

// A last tick of -1 means no sound yet. The gap has to exceed the wait: restarted at tick 100 with
// a wait of 6, it opens again at 107. The absolute value also opens it when the tick count has
// jumped back far enough.
bool ThrottleOpen(SoundThrottle& t, i32 tick) { return t.lastTick == -1 || std::abs(tick - t.lastTick) > t.wait; }
void ThrottleRestart(SoundThrottle& t, i32 tick) {
  t.lastTick = tick;
  t.wait = i32(RandomInt(kSoundChoices)) + 6;
}

void PlayAt(const char* name, const Vec3d& at) {
  QTask* root = Level_GetDynamicRoot();
  if (!root || !name[0]) return;
  if (QTask* s = SoundSys_CreateSound(root, name)) SoundSys_SetPosition(s, &at.x);
}

Vec3f Sub(const Vec3d& a, const Vec3d& b) { return {f32(a.x - b.x), f32(a.y - b.y), f32(a.z - b.z)}; }
f32 Dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3f Scale(const Vec3f& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3f Unit(const Vec3f& a) {
  const f32 len = std::sqrt(Dot(a, a));
  // A zero vector comes back unchanged instead of being divided by its length.
  return len > 0.0f ? Scale(a, 1.0f / len) : a;
}
Vec3d Along(const Vec3d& p, const Vec3f& d, f64 t) { return {p.x + d.x * t, p.y + d.y * t, p.z + d.z * t}; }

// Takes the first free slot; when all are in use the tracer is dropped without notice.
void AddTracer(GunShot* s, const Vec3d& start, const Vec3d& end, f32 travelled, f32 length, f32 range) {
  for (Tracer& t : s->tracerSlots) {
    if (t.inUse) continue;
    std::memset(&t, 0, sizeof t);
    t.inUse = 1;
    t.start = start;
    t.end = end;
    t.ticksLeft = kGunShotTracerTicks;
    t.travelledStart = travelled;
    t.travelledEnd = travelled + length;
    t.range = range;
    t.polygon = -1;
    s->activeTracers[s->tracerCount++] = &t;
    return;
  }
}

// Removes tracers whose time is up and counts the others down. The last list entry fills the gap,
// so the index stays put after a removal and the moved entry is looked at next.
void AgeTracers(GunShot* s) {
  for (i32 i = 0; i < s->tracerCount;) {
    Tracer* t = s->activeTracers[i];
    if (t->ticksLeft <= 0) {
      if (t->hasPolygon) {
        // The last polygon moves into the hole; its tracer takes the new index.
        const i32 last = --s->polygonCount;
        // With three polygons and the one at 0 going, polygon 2 is copied to 0 and its tracer is
        // told so below. The copy stays valid because a polygon points to its tracer's corners and
        // colours, which do not move.
        if (t->polygon >= 0 && t->polygon < last) s->polygons[t->polygon] = s->polygons[last];
        for (i32 j = 0; j < s->tracerCount; ++j)
          if (s->activeTracers[j]->hasPolygon && s->activeTracers[j]->polygon == last)
            s->activeTracers[j]->polygon = t->polygon;
      }
      t->inUse = 0;
      s->activeTracers[i] = s->activeTracers[--s->tracerCount];
      continue;
    }
    --t->ticksLeft;
    ++i;
  }
}

// Flies one bullet to its end within a single call. Each pass traces a straight segment over the
// range left, deals with what it met and sets out again from just past that point. Setting the
// range left to 0 is how a branch stops the bullet.
void Fly(GunShot* s, Bullet* b) {
  f32 left = b->rangeLeft;
  if (left <= 0.0f) return;
  World* world = ShotWorld();
  if (!world) return;
  Vec3d position = b->start;
  Vec3f direction = b->direction;
  Impact impacts[kGunShotImpacts];
  i32 impactCount = 0;
  bool passedSecondary = false;
  f32 travelled = 0.0f;
  QTask* gun = QTaskHandle_Get(s->gunHandle);
  QTask* shooter = QTaskHandle_Get(s->shooterHandle);
  BulletFilterRecord filter{};
  // The gun and its shooter are left out of the trace, so a bullet starting at the muzzle does not
  // hit them.
  filter.filter.excluded[1] = gun;
  filter.filter.excluded[2] = shooter;
  filter.hitChance = b->hitChance;
  const int filterEvent = GameEvent_ShotTraceFilter();
  const int hitEvent = GameEvent_BulletHit();
  for (i32 segments = 0; left > 0.0f && segments < kMaxSegments; ++segments) {
    const Vec3d end = Along(position, direction, left);
    TraceResult r{};
    // Stays the end of the range when nothing is hit; a hit replaces it.
    r.hitPoint = end;
    filter.filter.answer = 0;
    DynCubeTree_TraceSegments(world, &r, &position, &end, 1, Valid(filterEvent) ? u8(filterEvent) : kTraceNoFilter,
                              &filter, kTraceMaskAll);
    const Vec3d segmentStart = position;
    Vec3d segmentEnd = end;
    bool passedThis = false;
    if (!r.hit) {
      left = 0.0f;
    } else {
      // This is the whole stretch of range left, not just the part up to the hit; it is used for
      // its direction, so its length does not matter below.
      const Vec3f segment = Sub(end, position);
      HitRecord hit{&r, b->damage, segment, shooter, b->definition, b->ammoType};
      auto* primary = static_cast<GameMaterialRecord*>(r.frontMaterial);
      auto* secondary = static_cast<GameMaterialRecord*>(r.backMaterial);
      // The ground names a material for both its sides; a bullet meets the side it hit, which
      // stops it, instead of passing on through the ground without a trace.
      if (!r.task && primary) secondary = nullptr;
      // Only a back material means the bullet is leaving an object. That does not slow it, but the
      // next surface with a front material will stop it.
      if (!primary && secondary) {
        if (impactCount < kGunShotImpacts)
          impacts[impactCount++] = {secondary->effect2Type, secondary->effect2Args, r, segment};
        passedSecondary = true;
      } else if (primary && !secondary) {
        const bool object = r.task != nullptr;
        // The handler is looked up first, since the task hit may be of a type that does not take
        // bullet hits. The ground has no task and gets no call.
        if (object && Valid(hitEvent) && QTask_GetHandler(r.task->type, hitEvent)) QTask_Call(r.task, hitEvent, &hit);
        const i32 tick = Level_GetTick();
        if (ThrottleOpen(g_impactSound, tick)) {
          char name[kGameMaterialNameSize + 1];
          // The stored name may fill its whole field, so the copy has one byte more for the
          // closing zero.
          std::memcpy(name, primary->ricochetSounds[RandomInt(kSoundChoices)], kGameMaterialNameSize);
          name[kGameMaterialNameSize] = '\0';
          PlayAt(name, r.hitPoint);
          GunShot_PlayRicochet(r.hitPoint);
          ThrottleRestart(g_impactSound, tick);
        }
        const Vec3f normal = Unit(r.worldNormal);
        if (passedSecondary) {
          left = 0.0f;
          passedSecondary = false;
        } else {
          // The angle is measured from the surface's normal, so 90 degrees is a grazing hit. With
          // a ricochet limit of 30 degrees, a bullet 15 degrees off the surface gets (30 - 15) /
          // 30 = 0.5. Steeper hits than the limit give a negative chance, and a limit of 0 gives
          // none without dividing.
          const f32 angle = Vec3f_Angle(Scale(segment, -1.0f), normal);
          const f32 ricochet = primary->tuning[1] * kDegToRad;
          const f32 chance = ricochet != 0.0f ? (ricochet - (kHalfPi - angle)) / ricochet : 0.0f;
          if (!b->ricocheted && RandomFloat() < chance) {
            // Mirrors the flight at the surface: (3, 0, -4) on a normal of (0, 0, 1) has sn = -4
            // and leaves as (3, 0, 4), made a unit vector of (0.6, 0, 0.8). A bullet ricochets
            // only once.
            const f32 sn = Dot(segment, normal);
            direction = Unit({segment.x - 2 * sn * normal.x, segment.y - 2 * sn * normal.y,
                              segment.z - 2 * sn * normal.z});
            b->ricocheted = 1;
            GunShot_PlayRicochet(r.hitPoint);
          } else {
            // Penetration has to beat the material by a full 1 to pass for certain: 3 against 2
            // passes, 2 against 2 passes with a chance of 0.6, and 2.5 against 2 stops. The random
            // number is drawn only for the equal case.
            const f32 d = b->penetration - primary->tuning[0];
            const bool pass = (d == 0.0f && RandomFloat() < kEvenPass) || d >= 1.0f;
            if (pass) {
              passedThis = true;
              // A surface without a task ends the flight even when passed; passedThis still gives
              // this segment its tracer.
              if (!object) left = 0.0f;
            } else {
              left = 0.0f;
            }
          }
        }
        if (impactCount < kGunShotImpacts && NamesHoleTexture(primary->effect1Type, primary->effect1Args)) {
          const Vec3f v = Scale(segment, -1.0f);
          // Twice the normal's share minus the reversed flight is the mirrored flight direction,
          // handed to the impact effect.
          const f32 vn = Dot(v, normal);
          impacts[impactCount++] = {primary->effect1Type, primary->effect1Args, r,
                                    {2 * vn * normal.x - v.x, 2 * vn * normal.y - v.y, 2 * vn * normal.z - v.z}};
        }
      }
      left -= f32(r.distance);
      // The small step keeps the next trace from meeting the same surface again. It follows the
      // new direction, so after a ricochet it leads away from the surface.
      position = Along(r.hitPoint, direction, kGunShotPastSurface);
      segmentEnd = r.hitPoint;
    }
    b->passed = passedThis ? 1 : 0;
    const AmmoType* ammo = b->ammoType;
    // The gun is looked up again because hit handlers have run since the start of the flight.
    if (QTaskHandle_Get(s->gunHandle) && ammo && ammo->tracers) {
      // Plain segments use up the countdown and show nothing until it reaches 0. A ricocheted
      // bullet or a passed surface gets its tracer at once and restarts the countdown.
      if (s->tracerCountdown > 0 && !b->ricocheted && !passedThis) {
        --s->tracerCountdown;
      } else {
        const Vec3f seg = Sub(segmentEnd, segmentStart);
        const f32 length = std::sqrt(Dot(seg, seg));
        if (length > 0.0f) {
          s->tracerCountdown = kGunShotTracerGap;
          AddTracer(s, segmentStart, segmentEnd, travelled, length, b->definition ? b->definition->range * kMetre : 0);
          travelled += length;
        }
      }
    }
  }
  // Effects wait until now because their flag depends on the whole flight. Without a ricochet,
  // every impact but the last gets 1, and the last gets 1 only if its vector does not point away
  // from the surface. After a ricochet all get 0.
  for (i32 i = 0; i < impactCount; ++i) {
    const Impact& m = impacts[i];
    u32 flag = 0;
    if (!b->ricocheted) flag = i + 1 < impactCount || Dot(m.vector, m.trace.worldNormal) <= 0.0f ? 1 : 0;
    GameMaterial_CreateImpactEffect(m.effectType, m.block, &m.trace, flag, &m.vector.x);
  }
}

void DrawerCreate(QTask* task, void*) {
  DynCubeObj_Init(task);
  auto* d = QTask_As<TracerDrawer>(task);
  d->world = ShotWorld();
  if (d->world) World_AddToDrawList(d->world, &d->dyn, kMainDrawList);
}
void DrawerDelete(QTask* task, void*) {
  auto* d = QTask_As<TracerDrawer>(task);
  if (d->world) World_RemoveFromDrawList(d->world, &d->dyn, kMainDrawList);
}
void DrawerDraw(QTask* task, void*) {
  if (task->parent && task->parent->type == g_type) GunShot_DrawTracers(Shot(task->parent));
}

void OnCreate(QTask* task, void*) {
  GunShot* s = Shot(task);
  // Clears everything behind the task header, so values given to a GunShot must be set after its
  // creation.
  std::memset(reinterpret_cast<u8*>(s) + sizeof(QTask), 0, sizeof(GunShot) - sizeof(QTask));
  s->tracerCountdown = kGunShotTracerGap;
  if (g_drawerType != kQTaskTypeUndefined) s->drawer = QTask_New(task, g_drawerType, nullptr);
  if (PolyListDynCubeObj_GetTypeId() != kQTaskTypeUndefined) {
    Mat3 identity;
    Mat3_Identity(identity);
    const Vec3d origin{};
    // Starts with no polygons but already points at the array; GunShot_DrawTracers sets the count
    // before each draw.
    s->tracerPolygons =
        PolyListDynCubeObj_Create(ShotWorld(), task, &origin, &identity, s->polygons, 0, 0, 0, 0, 0, 0);
  }
}

void OnRun(QTask* task, void*) {
  GunShot* s = Shot(task);
  if (s->bulletCount > 0 && Valid(HumanEvent_NearMiss())) {
    // This has to precede the flights: the test reads the waiting bullets, and the loop below uses
    // them all up.
    HumanNearMiss rec{task, s->gunHandle, s->shooterHandle, GunShot_TestBulletsNear};
    if (QTaskList* all = Human_GetAll())
      for (u32 i = 0; i < all->count; ++i) QTask_Call(all->tasks[i], HumanEvent_NearMiss(), &rec);
  }
  while (s->bulletCount > 0) {
    Bullet* b = s->activeBullets[0];
    // The bullet keeps its slot and its place in the list until Fly returns, so one added by a hit
    // handler meanwhile takes another slot and is flown in this same loop.
    Fly(s, b);
    b->inUse = 0;
    s->activeBullets[0] = s->activeBullets[--s->bulletCount];
  }
  AgeTracers(s);
  // Has to stay last, as the task may be gone afterwards. Deletion waits for the remaining tracers
  // too.
  if (s->bulletCount == 0 && s->deleteWhenDone && s->tracerCount == 0) QTask_Delete(task);
}

void OnDelete(QTask* task, void*) {
  GunShot* s = Shot(task);
  if (s->gunHandle) QTaskHandle_Release(s->gunHandle);
  if (s->shooterHandle) QTaskHandle_Release(s->shooterHandle);
  s->gunHandle = s->shooterHandle = nullptr;
}

}  // namespace

void GunShot_Init() {
  g_type = QTaskType_Define("GunShot", sizeof(GunShot), QTask_GetBaseType(), 0);
  g_drawerType = QTaskType_Define("GunShotTracers", sizeof(TracerDrawer), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_drawerType, QTaskEvent_Create, DrawerCreate);
  QTaskType_SetHandler(g_drawerType, QTaskEvent_Delete, DrawerDelete);
  QTaskType_SetHandler(g_drawerType, QTaskEvent_Draw, DrawerDraw);
  QTaskType_SetHandler(g_drawerType, QTaskEvent_GetBounds, nullptr);
  // The type has to exist before its event can be allocated.
  g_getGunShot = QTaskEvent_Allocate(g_type);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandlerIfAllocated(g_type, WeaponTypeEvent_LaunchShot(), GunShot_OnLaunch);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_GUNSHOT", g_type);
  GunShot_ResetSounds();
}

void GunShot_Shutdown() {
  // Makes a call without an earlier Init, or a second one, do nothing.
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_GUNSHOT");
  if (Valid(g_getGunShot)) QTaskEvent_Free(g_getGunShot);
  g_getGunShot = -1;
  QTaskType_Undefine(g_drawerType);
  g_drawerType = kQTaskTypeUndefined;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 GunShot_GetTypeId() { return g_type; }
void GunShot_SetHoleTextureQuery(GunShotHoleTextureQuery query) { g_holeQuery = query; }
GunShotHoleTextureQuery GunShot_GetHoleTextureQuery() { return g_holeQuery; }
int GunShotEvent_GetGunShot() { return g_getGunShot; }

void GunShot_ResetSounds() {
  g_impactSound = {};
  g_ricochetSound = {};
}

GunShot* GunShot_Spawn(QTask* parent, QTask* gun, QTask* shooter) {
  if (g_type == kQTaskTypeUndefined) return nullptr;
  GunShot* s = Shot(QTask_New(parent, g_type, nullptr));
  // The handles come after QTask_New because creation zeroes them; OnDelete releases them.
  if (gun) s->gunHandle = QTaskHandle_New(gun);
  if (shooter) s->shooterHandle = QTaskHandle_New(shooter);
  return s;
}

// With bullets waiting, the flag takes effect in a later run. With none, the GunShot is deleted
// here whatever the flag says, so the caller must not use it afterwards.
void GunShot_DeleteWhenDone(GunShot* s, i32 flag) {
  if (s->bulletCount > 0) s->deleteWhenDone = flag;
  else QTask_Delete(&s->task);
}

void GunShot_AddBullet(GunShot* s, const Vec3d& start, const Vec3f& direction, const WeaponType* definition,
                       const AmmoType* ammoType, f32 hitChance) {
  if (s->bulletCount >= kGunShotBullets) return;
  // A start or direction that is not a finite number (a degenerate aim) would trace nowhere
  // sensible: such a bullet is dropped.
  const f64 check = start.x + start.y + start.z + direction.x + direction.y + direction.z;
  // One test covers all six numbers, since an infinity or a NaN in any of them carries through the
  // sum.
  if (!std::isfinite(check)) return;
  for (Bullet& b : s->bullets) {
    if (b.inUse) continue;
    b = Bullet{};
    b.inUse = 1;
    b.start = start;
    b.direction = direction;
    b.definition = definition;
    b.ammoType = ammoType;
    // Without a definition the range is 0, so Fly returns at once for this bullet.
    b.rangeLeft = definition ? definition->range * kMetre : 0.0f;
    b.damage = definition ? definition->damage : 0.0f;
    b.penetration = definition ? definition->penetration : 0.0f;
    b.hitChance = hitChance;
    s->activeBullets[s->bulletCount++] = &b;
    return;
  }
}

void GunShot_OnLaunch(QTask*, void* param) {
  const auto* shot = static_cast<const ShotRecord*>(param);
  if (!shot->firer || !shot->muzzlePoint || !shot->shotOrientation || !Valid(g_getGunShot)) return;
  // The firer writes its GunShot into the first word; a null or a task of another type ends the
  // launch.
  QTask* words[2] = {nullptr, nullptr};
  QTask_Call(shot->firer, g_getGunShot, words);
  if (!words[0] || words[0]->type != g_type) return;
  const Vec3d start{shot->muzzlePoint[0], shot->muzzlePoint[1], shot->muzzlePoint[2]};
  const Mat3& m = *shot->shotOrientation;
  // Column 1 of the shot's orientation is the direction of fire.
  GunShot_AddBullet(Shot(words[0]), start, {m.m[0][1], m.m[1][1], m.m[2][1]}, shot->definition, shot->ammoType,
                    shot->hitChance);
}

// Writes the nearest point of each waiting bullet's straight path, up to the maximum, and returns
// how many passed close enough. A bullet from (0, 0, 0) along x and a position of (100, 30, 0)
// give t = 100, the point (100, 0, 0) and a distance of 30. Positions behind the start or past the
// range are skipped.
u32 GunShot_TestBulletsNear(Vec3d* points, u32 maximum, QTask* task, const Vec3d* position) {
  if (!task || task->type != g_type) return 0;
  GunShot* s = Shot(task);
  u32 n = 0;
  for (i32 i = 0; i < s->bulletCount && n < maximum; ++i) {
    const Bullet* b = s->activeBullets[i];
    const Vec3f to = Sub(*position, b->start);
    const f32 t = Dot(to, b->direction);
    if (t < 0.0f || t > b->rangeLeft) continue;
    const Vec3d p = Along(b->start, b->direction, t);
    const f64 dx = p.x - position->x, dy = p.y - position->y, dz = p.z - position->z;
    if (dx * dx + dy * dy + dz * dz >= kGunShotNearMissDistance * kGunShotNearMissDistance) continue;
    points[n++] = p;
  }
  return n;
}

void GunShot_PlayRicochet(const Vec3d& point) {
  static const char* const kNames[4] = {"riccochet_1", "riccochet_2", "riccochet_3", "riccochet_4"};
  const i32 tick = Level_GetTick();
  // This throttle is separate from the impact one, so a call made along with an impact sound can
  // still stay silent.
  if (!ThrottleOpen(g_ricochetSound, tick)) return;
  PlayAt(kNames[RandomInt(4)], point);
  ThrottleRestart(g_ricochetSound, tick);
}

// Colour and alpha follow the share of the range travelled. Halfway, a channel going from 255 to
// 55 is 155 / 255, about 0.61, and alpha is 0.5, so a tracer grows stronger with distance. A range
// of 0 counts as the far end.
void GunShot_TracerColour(const Tracer* t, const AmmoType* ammo, int end, f32 colour[3], f32* alpha) {
  const f32 travelled = end ? t->travelledEnd : t->travelledStart;
  const f32 f = t->range > 0.0f ? travelled / t->range : 1.0f;
  for (int i = 0; i < 3; ++i) {
    const f32 from = f32(ammo->tracerStartColour[i]), to = f32(ammo->tracerEndColour[i]);
    colour[i] = std::fmin(std::fmax((from + f * (to - from)) / 255.0f, 0.0f), 1.0f);
  }
  *alpha = std::fmin(std::fmax(f, 0.0f), 1.0f);
}

// A tracer that runs past the camera is seen as a thin triangle: its two ends and a point 7 cm
// beside the end behind the camera, across the tracer in the horizontal plane.
static void AddCrossingTriangle(GunShot* s, Tracer* t, const f32 c0[3], f32 a0, const f32 c1[3], f32 a1, bool startBehind) {
  const Vec3d& origin = s->tracerSlots[0].start;
  const Vec3d& behind = startBehind ? t->start : t->end;
  const Vec3f along = Sub(t->end, t->start);
  // Turning the horizontal part by 90 degrees gives the sideways direction. A vertical tracer has
  // no horizontal part, so the X axis is used instead.
  Vec3f across = Unit(Vec3f{-along.y, along.x, 0.0f});
  if (across.x == 0.0f && across.y == 0.0f) across = {1.0f, 0.0f, 0.0f};
  const Vec3d side{behind.x + across.x * kTracerSideStep, behind.y + across.y * kTracerSideStep, behind.z};
  t->corners[0] = Sub(t->start, origin);
  t->corners[1] = Sub(t->end, origin);
  t->corners[2] = Sub(side, origin);
  const f32* behindColour = startBehind ? c0 : c1;
  const f32 behindAlpha = startBehind ? a0 : a1;
  for (int k = 0; k < 3; ++k) {
    t->colours[0][k] = c0[k];
    t->colours[1][k] = c1[k];
    t->colours[2][k] = behindColour[k];
  }
  t->colours[0][3] = a0;
  t->colours[1][3] = a1;
  t->colours[2][3] = behindAlpha;
  // The caller has checked that there is room for one more polygon.
  t->polygon = s->polygonCount++;
  t->hasPolygon = 1;
  PolyListPolygon& p = s->polygons[t->polygon];
  p = PolyListPolygon{};
  for (int k = 0; k < 3; ++k) {
    // The polygon points into the tracer, so it is valid only while the tracer keeps its slot;
    // AgeTracers removes both together.
    p.vertices[k] = &t->corners[k].x;
    p.colours[k] = t->colours[k];
    p.alpha[k] = t->colours[k][3];
  }
  p.texture = nullptr;
}

void GunShot_DrawTracers(GunShot* s) {
  QTask* gun = QTaskHandle_Get(s->gunHandle);
  if (!gun || !Gun_IsGun(gun)) return;
  const AmmoType* ammo = Gun_Of(gun)->ammoType;
  if (!ammo || !ammo->tracers || !TransContext_GetActive()) return;
  for (i32 i = 0; i < s->tracerCount; ++i) {
    Tracer* t = s->activeTracers[i];
    f32 c0[3], c1[3], a0, a1, x, y, z0, z1;
    GunShot_TracerColour(t, ammo, 0, c0, &a0);
    GunShot_TracerColour(t, ammo, 1, c1, &a1);
    // Only the depths are used; x and y are overwritten by the second call.
    TransContext_ProjectPoint(&x, &y, &z0, &t->start.x);
    TransContext_ProjectPoint(&x, &y, &z1, &t->end.x);
    // Ends on the same side of the camera make a plain line. Depths of different sign mean the
    // tracer crosses the camera's plane and needs the triangle.
    if ((z0 >= 0.0f) == (z1 >= 0.0f)) {
      const auto fade = [](f32 alpha, f32 depth) {
        depth = std::fmin(std::fmax(depth, 0.0f), kTracerFadeDepth);
        // Depth takes away a tenth of the alpha at most: 1.0 at half the fade depth becomes 0.95.
        // The result does not fall below 0.2.
        return std::fmax(alpha * (1.0f - depth / kTracerFadeDepth * 0.1f), kTracerLeastAlpha);
      };
      Line3D_Queue(&t->start, &t->end, c0, fade(a0, z0), c1, fade(a1, z1));
    } else if (!t->hasPolygon && s->polygonCount < kGunShotPolygons && s->tracerPolygons) {
      AddCrossingTriangle(s, t, c0, a0, c1, a1, z0 < 0.0f);
    }
    // A drawn tracer is used up: the next AgeTracers removes it, while one not yet drawn lasts its
    // full number of ticks.
    t->ticksLeft = 0;
  }
  // The triangles hang at the first slot's start, where their corners are measured from.
  if (PolyListDynCubeObj* p = s->tracerPolygons) {
    // Set even when it is 0, so that triangles already removed are not kept in the object's count.
    p->count = s->polygonCount;
    if (s->polygonCount > 0) {
      PolyListDynCubeObj_SetPosition(p, &s->tracerSlots[0].start);
      QTask_Call(&p->dyn.qobj.task, QTaskEvent_Draw, nullptr);
    }
  }
}
