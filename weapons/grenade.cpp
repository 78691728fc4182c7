/*
 * Runs a thrown grenade from launch to burst. A launch event works out how long the grenade was
 * held and spawns it with the rest of its fuse; each run then counts the fuse down, moves the body
 * and reports bounces, until the fuse stands at zero and the grenade bursts and deletes itself. A
 * bullet or a blast only zeroes the fuse, so these end in the same burst. Fuse time and explosion
 * kind come from the physics type's script arguments, while damage and radii come from the
 * weapon's configuration.
 */
#include "weapons/grenade.h"

#include <cstring>
#include <initializer_list>

#include "ai/aievent.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "game/weapons/config_weapon.h"
#include "game/weapons/weapondef.h"
#include "level/level.h"
#include "weapons/explosion.h"
#include "weapons/flashbang.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

// Factor per airborne tick: after 30 ticks, one second of fuse time, drag alone leaves about 64%
// of the speed.
constexpr f32 kAirDrag = 0.985f;
constexpr f32 kMetre = 4096.0f;

u16 g_type = kQTaskTypeUndefined;
int g_heldTicksEvent = -1;

Grenade* Nade(QTask* t) { return QTask_As<Grenade>(t); }

World* CurrentWorld() {
  World* w = Game_GetWorld();
  return w ? w : World_GetCurrent();
}

// Overwrites the first byte of the filter record, which this code's own traces start at 1. It
// serves both the sight and the collision filter.
void AnswerNo(QTask*, void* record) { *static_cast<u8*>(record) = 0; }

// The event and the position it points to are only borrowed for the duration of the call.
void Broadcast(u32 type, u32 flags, f32 range, const Vec3d& at, QTask* source) {
  const AIWorldEvent event{type, -1, flags, range, &at, source, nullptr};
  HumanAI_BroadcastWorldEvent(&event);
}

// Null until the spawn has set the physics type, and also when that type has no argument block.
// The cast relies on the spawn having checked that the type belongs to grenades.
const GrenadePhysicsArgs* ArgsOf(const Grenade* g) {
  return g->physics.physicsType ? static_cast<const GrenadePhysicsArgs*>(g->physics.physicsType->extra) : nullptr;
}

void Grenade_Create(QTask* task, void*) {
  Grenade* g = Nade(task);
  DynCubeObj_Init(task);
  g->fuse = 0;
  g->bounced = 0;
  g->lastBounceTick = u32(Level_GetTick());
  g->thrower = nullptr;
  g->definition = nullptr;
  World* world = CurrentWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  // The physics state is set up by the spawn; until then it holds nothing to free.
  PhysicsObj& o = g->physics;
  std::memset(static_cast<void*>(&o.body), 0, sizeof o.body);
  o.terrainMemo = nullptr;
  o.physicsType = nullptr;
  o.groundContacts = 0;
  if (world) {
    const Vec3d origin{0, 0, 0};
    // The object enters the tree at the origin; the spawn moves it once the model and position are
    // known.
    DynCubeTree_Insert(world, &g->physics.rigid.dyn, &origin, RigidDynCubeObj_GetRadius(&g->physics.rigid),
                       g->physics.rigid.category);
  }
  QTaskList_Add(Game_GetOrdnanceList(), task);
  // Another blast can set it off: it is an explosion target too.
  QTaskList_Add(Game_GetExplosionTargetList(), task);
}

// Undoes what creation and spawn set up. The tree removal is conditional because a grenade created
// without a world was not inserted. Both lists hold the bare task, so leaving either entry behind
// would leave a dangling pointer.
void Grenade_Delete(QTask* task, void*) {
  Grenade* g = Nade(task);
  if (g->thrower) QTaskHandle_Release(g->thrower);
  g->thrower = nullptr;
  PhysicsObj_Release(task);
  if (g->physics.rigid.world && g->physics.rigid.dyn.node)
    DynCubeTree_Remove(g->physics.rigid.world, &g->physics.rigid.dyn);
  QTaskList_Remove(Game_GetOrdnanceList(), task);
  QTaskList_Remove(Game_GetExplosionTargetList(), task);
}

// Bursts according to the explosion kind and deletes the grenade, so the caller must not touch it
// afterwards. Without an argument block the kind is normal; a kind that is neither normal nor
// flashbang deletes the grenade with no effect.
void GoOff(Grenade* g) {
  QTask* task = &g->physics.rigid.dyn.qobj.task;
  const Vec3d& p = g->physics.rigid.dyn.qobj.position;
  const f64 at[3] = {p.x, p.y, p.z};
  // The surface below for the burn mark.
  TraceResult below{};
  const f64 depth = -kGrenadeProbeDepth;
  GameCollisionFilterRecord filter{1, task};
  if (World* world = g->physics.rigid.world)
    DynCubeTree_TraceVertical(world, &below, &p, 1, &depth, u8(GameEvent_CollisionTraceFilter()), &filter,
                              kTraceMaskAll);
  const TraceResult* surface = below.hit ? &below : nullptr;
  // The tuning is looked up at the burst and not kept from the throw, because a configuration
  // event can free and replace the block while the grenade is in flight.
  const GrenadeTuning* tuning = g->definition ? static_cast<const GrenadeTuning*>(g->definition->shotArgs) : nullptr;
  const GrenadePhysicsArgs* args = ArgsOf(g);
  const i32 kind = args ? args->explosionType : GRENADE_EXPLOSIONTYPE_NORMAL;
  if (kind == GRENADE_EXPLOSIONTYPE_NORMAL) {
    const f32 damage = tuning ? tuning->damage : 1.0f;
    const f32 inner = tuning ? tuning->radiusMetres * kMetre : kGrenadeDefaultRadius;
    const f32 falloff = tuning ? tuning->falloffMetres * kMetre : 0.0f;
    Explosion_Spawn(at, 1, 1, damage, inner, falloff, 6144.0f, 3, 1, surface, "1009_01_1", "explo_02_m",
                    AIEVENT_EXPLOSION, AIEventFilter_InRange, 40960.0f, nullptr);
  } else if (kind == GRENADE_EXPLOSIONTYPE_FLASHBANG) {
    // For a flashbang the configured radius is the blinding distance; damage and falloff go
    // unused.
    FlashBang_Spawn(at, surface, tuning ? tuning->radiusMetres * kMetre : kGrenadeDefaultRadius);
  }
  QTask_Delete(task);
}

// The fuse is tested before it is counted down: a fuse of 2 gives two simulated ticks and the
// burst on the third run. A fuse zeroed from outside therefore bursts on the next run.
void Grenade_OnRun(QTask* task, void*) {
  Grenade* g = Nade(task);
  if (g->fuse == 0) {
    GoOff(g);
    return;
  }
  --g->fuse;
  PhysicsObj& o = g->physics;
  if (!PhysicsObj_IsResting(task)) {
    GameCollisionFilterRecord filter{1, task};
    PhysicsObj_Simulate(task, kPhysicsGravity, 1.0f, 0.92f, o.rigid.world, u8(GameEvent_SightTraceFilter()), &filter);
    // Drag applies only in the air. As the velocity is written directly, the body's speed has to
    // be updated after it.
    if (o.groundContacts == 0) {
      o.body.velocity = {o.body.velocity.x * kAirDrag, o.body.velocity.y * kAirDrag, o.body.velocity.z * kAirDrag};
      RigidBody_UpdateSpeed(&o.body);
    }
  }
  const u32 now = u32(Level_GetTick());
  // Only the first tick of a contact makes the sound and the AI event; the bounced flag then
  // silences the grenade while it rolls or rests.
  if (o.groundContacts != 0 && !g->bounced) {
    if (QTask* sound = SoundSys_CreateSound(Level_GetDynamicRoot(), "grenade_bnc_1")) {
      const f64 at[3] = {o.rigid.dyn.qobj.position.x, o.rigid.dyn.qobj.position.y, o.rigid.dyn.qobj.position.z};
      SoundSys_SetPosition(sound, at);
    }
    Broadcast(AIEVENT_GRENADELAND, AIEventFilter_InRange, 20480.0f, o.rigid.dyn.qobj.position, task);
    g->bounced = 1;
    g->lastBounceTick = now;
  } else if (o.groundContacts == 0 && now - g->lastBounceTick > u32(kGrenadeBounceQuietTicks)) {
    g->bounced = 0;
  }
  QTask_SendEventToChildren(task, QTaskEvent_Run, nullptr);
}

// A missing item is created with the fallback, so a later lookup finds it in the container. An
// item of another type is left as it is and the fallback returned; the cast below is valid only
// after that check.
f32 TuningValue(QTask* container, const char* name, f32 fallback) {
  TagItem* item = TagItem_Find(container, name);
  if (!item) return TagItemReal32_Create(container, name, fallback)->value;
  if (!QTaskType_IsA(item->header.type, TagItemReal32_GetTypeId())) return fallback;
  return reinterpret_cast<TagItemReal32*>(item)->value;
}

// Must report the size of the same struct that Grenade_ParseArgs writes into the block.
void AnswerArgsSize(QTask*, void* size) { *static_cast<u32*>(size) = sizeof(GrenadePhysicsArgs); }

}  // namespace

int GrenadeEvent_GetHeldTicks() { return g_heldTicksEvent; }
u16 Grenade_GetTypeId() { return g_type; }

QTask* Grenade_Spawn(QTask* parent, QTask* thrower, const f64 position[3], const Mat3* orientation,
                     const f32 velocity[3], const WeaponType* definition, i32 heldTicks) {
  QTask* task = QTask_New(parent, g_type, nullptr);
  Grenade* g = Nade(task);
  PhysicsObj& o = g->physics;
  g->definition = definition;
  // The thrower is held through a handle, since it may be deleted before the grenade is;
  // Grenade_Delete releases it.
  if (thrower) g->thrower = QTaskHandle_New(thrower);
  VirModel* model = VirModel_Find(definition ? definition->modelName : "");
  if (!model) Sys_Fatal("VirModel is null");
  RigidDynCubeObj_SetModel(task, model);
  PhysicsObj_Setup(task);
  // The type must belong to grenades, because its extra block is read as GrenadePhysicsArgs just
  // below.
  const PhysicsObjType* type = PhysicsObjType_FindByModel(definition->modelName);
  if (!type || type->taskType != g_type)
    Sys_Fatal("Grenade model \"%s\" has no grenade physics type", definition->modelName);
  const GrenadePhysicsArgs* args = static_cast<const GrenadePhysicsArgs*>(type->extra);
  // Holding uses up the fuse at 30 ticks a second: 3.5 seconds make 105 ticks, and 40 held ticks
  // leave 65. Held for 120, the result would be -15; it is clamped to 0, since the run tests for
  // exactly zero and a negative fuse would count on past it.
  const i32 fuse = i32(args ? args->fuseSeconds * 30.0f : 0.0f) - heldTicks;
  g->fuse = fuse < 0 ? 0 : fuse;
  const Vec3d at{position[0], position[1], position[2]};
  o.rigid.dyn.qobj.position = at;
  if (o.rigid.world && o.rigid.dyn.node)
    DynCubeTree_Move(o.rigid.world, &o.rigid.dyn, &at, RigidDynCubeObj_GetRadius(&o.rigid));
  PhysicsObj_SetType(task, type);
  o.body.velocity = {velocity[0], velocity[1], velocity[2]};
  RigidBody_UpdateSpeed(&o.body);
  if (orientation) o.rigid.orientation = *orientation;
  Broadcast(AIEVENT_GRENADETHROWN, AIEventFilter_InView, -1.0f, at, task);
  return task;
}

// Works from the shot record alone and makes a new task. The thrower is the firer's parent, not
// the firer itself. It is asked for the held ticks only if its type handles that event; otherwise
// the count stays 0 and the fuse runs in full.
void Grenade_OnLaunch(QTask*, void* record) {
  const ShotRecord* r = static_cast<const ShotRecord*>(record);
  QTask* holder = r->firer ? r->firer->parent : nullptr;
  i32 held = 0;
  if (holder && g_heldTicksEvent >= 0 && QTask_GetHandler(holder->type, g_heldTicksEvent))
    QTask_Call(holder, g_heldTicksEvent, &held);
  const f32 still[3] = {0, 0, 0};
  Grenade_Spawn(Level_GetDynamicRoot(), holder, r->muzzlePoint, r->firerOrientation,
                r->holderVelocity ? r->holderVelocity : still, r->definition, held);
}

// Replaces the weapon's tuning block, freeing the former one, so it can run again for the same
// weapon. The pointer is cleared at once so that it doesn't refer to freed memory while the values
// are read. Reading order is also the order in which missing items are created; the struct takes
// the values in a different order.
void Grenade_DefineTweaks(QTask*, void* record) {
  const WeaponConfigEventRecord* r = static_cast<const WeaponConfigEventRecord*>(record);
  if (!r || !r->definition || !r->item) return;
  WeaponType* d = r->definition;
  if (d->shotArgs) Mem_Free(d->shotArgs);
  d->shotArgs = nullptr;
  QTask* container = &r->item->header;
  const f32 falloff = TuningValue(container, "Grenade - Explosion falloff (meters)", 0.0f);
  const f32 radius = TuningValue(container, "Grenade - Explosion radius (meters)", 5.0f);
  const f32 damage = TuningValue(container, "Grenade - Explosion damage factor", 1.0f);
  auto* t = static_cast<GrenadeTuning*>(Mem_Alloc(sizeof(GrenadeTuning), alignof(GrenadeTuning)));
  *t = GrenadeTuning{damage, radius, falloff};
  d->shotArgs = t;
}

void Grenade_ParseArgs(QTask*, void* record) {
  auto* r = static_cast<PhysicsObjTypeParseArgs*>(record);
  auto* a = static_cast<GrenadePhysicsArgs*>(r->block);
  // The fuse becomes a tick count: a time that is not a number, negative or beyond an hour
  // would not convert; it goes off at once instead.
  const f64 seconds = Script_GetRealArg(r->args, r->next);
  // Written as a range that must hold, because comparisons with a NaN are false and so lead to 0.
  a->fuseSeconds = (seconds >= 0.0 && seconds <= kGrenadeMaxFuseSeconds) ? f32(seconds) : 0.0f;
  a->explosionType = Script_GetIntArg(r->args, r->next + 1);
  // Moves past the two arguments used here: starting at 3, it reads 3 and 4 and leaves 5 for
  // whoever reads on.
  r->next += 2;
}

// The burst waits for the next run, so the grenade isn't deleted while the sender of the hit is
// still at work.
void Grenade_BulletHit(QTask* task, void*) { Nade(task)->fuse = 0; }

// Any nonzero damage sets the grenade off, however small. As the burst is put off to the next run,
// Grenade_Delete doesn't change the explosion target list while a blast is being handed out. A
// grenade already due skips the damage calculation.
void Grenade_Explosion(QTask* task, void* record) {
  Grenade* g = Nade(task);
  if (g->fuse == 0) return;
  const Vec3d& p = g->physics.rigid.dyn.qobj.position;
  const f64 at[3] = {p.x, p.y, p.z};
  if (Game_GetExplosionDamage(static_cast<const BlastRecord*>(record), task, at,
                              RigidDynCubeObj_GetRadius(&g->physics.rigid)) != 0.0f)
    g->fuse = 0;
}

// PhysicsObj's type and the events fetched here must already exist; only the weapon configuration
// event may be absent.
void Grenade_Init() {
  g_type = QTaskType_Define("Grenade", sizeof(Grenade), PhysicsObj_GetTypeId(), 0);
  g_heldTicksEvent = QTaskEvent_Allocate(QTask_GetBaseType());
  QTaskType_SetHandler(g_type, QTaskEvent_Create, Grenade_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Grenade_OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Grenade_Delete);
  QTaskType_SetHandler(g_type, WeaponTypeEvent_LaunchShot(), Grenade_OnLaunch);
  QTaskType_SetHandlerIfAllocated(g_type, WeaponConfig_GetEvent(), Grenade_DefineTweaks);
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_ParseArgs(), Grenade_ParseArgs);
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_GetArgsSize(), AnswerArgsSize);
  QTaskType_SetHandler(g_type, GameEvent_BulletHit(), Grenade_BulletHit);
  QTaskType_SetHandler(g_type, GameEvent_Explosion(), Grenade_Explosion);
  QTaskType_SetHandler(g_type, GameEvent_SightTraceFilter(), AnswerNo);
  QTaskType_SetHandler(g_type, GameEvent_CollisionTraceFilter(), AnswerNo);
  if (Script_IsInitialised()) {
    Script_RegisterIntConstant("TASKTYPE_GRENADE", g_type);
    Script_RegisterIntConstant("GRENADE_EXPLOSIONTYPE_NORMAL", GRENADE_EXPLOSIONTYPE_NORMAL);
    Script_RegisterIntConstant("GRENADE_EXPLOSIONTYPE_FLASHBANG", GRENADE_EXPLOSIONTYPE_FLASHBANG);
  }
}

// The script names go first, so that no script constant still holds the type id once it is
// undefined.
void Grenade_Shutdown() {
  if (Script_IsInitialised()) {
    for (const char* name : {"TASKTYPE_GRENADE", "GRENADE_EXPLOSIONTYPE_NORMAL", "GRENADE_EXPLOSIONTYPE_FLASHBANG"})
      Script_UnregisterSymbol(name);
  }
  if (g_heldTicksEvent >= 0) QTaskEvent_Free(g_heldTicksEvent);
  g_heldTicksEvent = -1;
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}
