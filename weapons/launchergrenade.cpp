/*
 * Flies the launcher's round from spawn to explosion. M203_Spawn creates the task, which runs
 * M203_Create, and then fills in pose, velocity and damage. Each run changes the velocity, traces
 * the stretch just covered and either explodes at the hit or moves the object and leaves a smoke
 * puff. The firer, the holder and the trail are held by handles, which the delete handler
 * releases.
 */
#include "weapons/launchergrenade.h"

#include <cstring>

#include "ai/aievent.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "level/level.h"
#include "render/effects/particles.h"
#include "weapons/explosion.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr f32 kMetre = 4096.0f;
constexpr f32 kBurnSize = 4096.0f;
constexpr f32 kAIRange = 102400.0f;
constexpr f32 kTrailSize = 614.4f;
constexpr f32 kTrailColour = 127.0f;
constexpr f32 kTrailViewDistance = 819200.0f;
constexpr u32 kTrailRenderFlags = 0x1000008;
constexpr f32 kTrailGrowth = 0.1f;
constexpr i16 kTrailDelay = 7;
constexpr i32 kTrailLife = 7;
// 4096000 units in a kilometre, divided by the 108000 ticks of an hour at 30 per second: 1 km/h is
// about 37.93 units per tick.
constexpr f32 kKmhToUnitsPerTick = 4096000.0f * 0.000009259259f;

u16 g_type = kQTaskTypeUndefined;
Sprite* g_smoke = nullptr;

M203* Round(QTask* t) { return QTask_As<M203>(t); }
QTask* TaskOf(M203* m) { return &m->rigid.dyn.qobj.task; }

World* CurrentWorld() {
  World* w = Game_GetWorld();
  return w ? w : World_GetCurrent();
}

f32 Draw() { return f32(Rand_Float(Explosion_GetRandom())); }

// Clearing the handle makes a second release do nothing.
void Release(QTaskHandle& h) {
  if (h) QTaskHandle_Release(h);
  h = nullptr;
}

Particle2DDynCubeObjTask* Trail(M203* m) {
  return reinterpret_cast<Particle2DDynCubeObjTask*>(QTaskHandle_Get(m->trail));
}

void AddTrailPuff(M203* m, const Vec3d& at) {
  // For a draw between 0 and 1 the puff rises at 0.15 to 0.9 km/h, about 5.7 to 34.1 units per
  // tick. The three draws come before the test for a trail, so the random sequence shared with the
  // explosions advances by three even when there is none.
  const f32 rise = (Draw() * 0.75f + 0.15f) * kKmhToUnitsPerTick;
  const f32 brightness = (Draw() + 1.0f) * 0.35f;
  const f32 spin = ((Draw() - 0.5f) * 2.0f) * 0.05235988f + 0.012799081f;
  Particle2DDynCubeObjTask* trail = Trail(m);
  if (!trail) return;
  const f32 velocity[3] = {0.0f, 0.0f, rise};
  Particles_Add(trail, at, velocity, brightness, spin, 0.0f, 1.0f, kTrailDelay, kTrailLife);
}

// Deletes the round at the end, so the caller must return without touching it again. The radius
// turns from metres into units here: 3 m becomes 12288.
void Explode(M203* m, const TraceResult& hit) {
  const f64 at[3] = {hit.hitPoint.x, hit.hitPoint.y, hit.hitPoint.z};
  Explosion_Spawn(at, 1, 1, m->damage, m->radiusMetres * kMetre, 0.0f, kBurnSize, 3, 1, &hit, "1009_01_1",
                  "explo_proxy", AIEVENT_EXPLOSION, AIEventFilter_InRange, kAIRange, nullptr);
  QTask_Delete(TaskOf(m));
}

}  // namespace

void M203_Create(QTask* task, void*) {
  M203* m = Round(task);
  // Clears only what follows the base, which works because the base is the first member. It also
  // wipes the handles, so they can be set only after QTask_New.
  std::memset(reinterpret_cast<u8*>(m) + sizeof(RigidDynCubeObj), 0, sizeof(M203) - sizeof(RigidDynCubeObj));
  QTaskList_Add(Game_GetOrdnanceList(), task);
  World* world = CurrentWorld();
  DynCubeObj_Init(task);
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  if (world) {
    // The real position is not known yet: the round enters the tree at the origin and M203_Spawn
    // moves it.
    const Vec3d origin{0, 0, 0};
    DynCubeTree_Insert(world, &m->rigid.dyn, &origin, RigidDynCubeObj_GetRadius(&m->rigid), m->rigid.category);
  }
  QTask* root = Level_GetDynamicRoot();
  // Without a root or a world the round still exists, but its trail handle stays null.
  if (!root || !world) return;
  const f32 still[3] = {0.0f, 0.0f, 0.0f};
  const f32 colour[3] = {kTrailColour, kTrailColour, kTrailColour};
  const f32 size[2] = {kTrailSize, kTrailSize};
  Particle2DDynCubeObjTask* trail = Particles_Create(root, world, g_smoke, still, colour, size, kTrailViewDistance,
                                                     kTrailRenderFlags, 0, kTrailGrowth, 0.0f,
                                                     kM203TrailCapacity, nullptr);
  if (!trail) return;
  // An empty trail would delete itself before the first puff: it waits for the projectile.
  Particles_SetAutoDelete(trail, 0);
  m->trail = QTaskHandle_New(&trail->base.qobj.task);
}

void M203_Delete(QTask* task, void*) {
  M203* m = Round(task);
  QTaskList_Remove(Game_GetOrdnanceList(), task);
  if (m->rigid.world && m->rigid.dyn.node) DynCubeTree_Remove(m->rigid.world, &m->rigid.dyn);
  // Must come before the handle is released, since Trail finds the smoke through it.
  if (Particle2DDynCubeObjTask* trail = Trail(m)) Particles_SetAutoDelete(trail, 1);
  Release(m->trail);
  Release(m->firer);
  Release(m->holder);
}

void M203_OnRun(QTask* task, void*) {
  M203* m = Round(task);
  f32* v = m->velocity;
  v[0] *= kM203Drag;
  v[1] *= kM203Drag;
  // Gravity is added before drag. From rest the vertical speed is -35.50 after one tick and -70.83
  // after two, and it levels off near -7100 units per tick, where drag takes away what gravity
  // adds.
  v[2] = (v[2] - kM203Gravity) * kM203Drag;
  const Vec3d from{m->flightPosition[0], m->flightPosition[1], m->flightPosition[2]};
  for (int i = 0; i < 3; ++i) m->flightPosition[i] += v[i];
  const Vec3d to{m->flightPosition[0], m->flightPosition[1], m->flightPosition[2]};
  World* world = m->rigid.world ? m->rigid.world : CurrentWorld();
  if (world) {
    // The round is itself in the tree, so it must be listed beside its firer and holder or it
    // could stop its own trace.
    BulletFilterRecord filter{{0, {task, QTaskHandle_Get(m->firer), QTaskHandle_Get(m->holder)}}, 1.0f};
    const int event = GameEvent_ShotTraceFilter();
    TraceResult hit{};
    hit.hitPoint = to;
    DynCubeTree_TraceSegments(world, &hit, &from, &to, 1, event >= 0 && event < 255 ? u8(event) : kTraceNoFilter,
                              &filter, kTraceMaskAll);
    if (hit.hit) {
      Explode(m, hit);
      // The round is deleted by now, so neither the move nor the puff may follow.
      return;
    }
  }
  m->rigid.dyn.qobj.position = to;
  if (m->rigid.world && m->rigid.dyn.node)
    DynCubeTree_Move(m->rigid.world, &m->rigid.dyn, &to, RigidDynCubeObj_GetRadius(&m->rigid));
  AddTrailPuff(m, to);
}

QTask* M203_Spawn(QTask* parent, QTask* firer, QTask* holder, const f64 position[3], const Mat3* orientation,
                  const f32 velocity[3], const char* modelName, f32 radiusMetres, f32 damage) {
  QTask* task = QTask_New(parent, g_type, nullptr);
  M203* m = Round(task);
  if (firer) m->firer = QTaskHandle_New(firer);
  if (holder) m->holder = QTaskHandle_New(holder);
  for (int i = 0; i < 3; ++i) {
    m->flightPosition[i] = position[i];
    m->velocity[i] = velocity[i];
  }
  if (orientation) m->rigid.orientation = *orientation;
  // The model is set before the move below, which reads the object's radius for the tree.
  if (VirModel* model = modelName ? VirModel_Find(modelName) : nullptr) RigidDynCubeObj_SetModel(task, model);
  const Vec3d at{position[0], position[1], position[2]};
  m->rigid.dyn.qobj.position = at;
  if (m->rigid.world && m->rigid.dyn.node)
    DynCubeTree_Move(m->rigid.world, &m->rigid.dyn, &at, RigidDynCubeObj_GetRadius(&m->rigid));
  m->radiusMetres = radiusMetres;
  m->damage = damage;
  return task;
}

u16 M203_GetTypeId() { return g_type; }

void M203_Init() {
  g_type = QTaskType_Define("M203", sizeof(M203), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, M203_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, M203_OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, M203_Delete);
  const int filter = GameEvent_ShotTraceFilter();
  QTaskType_SetHandlerIfAllocated(g_type, filter, Game_ShotFilterHitUnlessExcluded);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_M203", g_type);
  g_smoke = Game_RegisterSprite("smoke1.spr");
}

void M203_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_M203");
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  g_smoke = nullptr;
}
