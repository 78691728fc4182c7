/*
 * Defines the DeathZone task type, which sends its owner's velocity to the listed humans while
 * that vehicle moves. OnRun picks the source of the velocity, the train functions when they claim
 * the owner and the physics body otherwise, and Broadcast passes it on through the type's own
 * event. DeathZone_Init must run before other types set a handler for that event, whose id is -1
 * until then.
 */
#include "humans/deathzone.h"

#include <initializer_list>

#include "core/error.h"
#include "core/script/symbols.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physics/vehicle.h"
#include "game/game.h"
#include "humans/human.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/rigiddyncubeobj.h"

namespace {

constexpr char kConstant[] = "TASKTYPE_DEATHZONE";

struct {
  u16 type = kQTaskTypeUndefined;
  int event = -1;
  DeathZoneTrainFunctions trains{};
} g_zone;

DeathZone* Zone(QTask* t) { return reinterpret_cast<DeathZone*>(t); }

void OnCreate(QTask* t, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  const char* name = rec && rec->modelName ? rec->modelName : "";
  // Checked before the base type creates the object, so that a missing model stops with its name
  // in the message.
  if (!VirModel_Find(name)) Sys_Fatal("VirModel \"%s\" not available", name);
  MagicObj_Create(t, param);
}

void Broadcast(QTask* zone, const f32* velocity) {
  QTaskList* all = Human_GetAll();
  if (!all || g_zone.event < 0) return;
  DeathZoneRecord rec{zone, velocity};
  // A human may die and be removed by its answer: walk from the end.
  for (u32 i = all->count; i-- > 0;) {
    // One answer may remove several humans: with five listed and i at 4, losing three leaves a
    // count of 2, so i = 3 and i = 2 are skipped and the walk goes on at 1.
    if (i >= all->count) continue;
    QTask_Call(all->tasks[i], g_zone.event, &rec);
  }
}

void OnRun(QTask* t, void*) {
  QTask* owner = Zone(t)->part.owner;
  if (!owner || !QTaskType_IsA(owner->type, Vehicle_GetTypeId())) return;
  // An owner that counts as a train never reaches the resting test below: at speed 0 it sends
  // nothing, whatever its physics body says.
  if (QTask* train = g_zone.trains.trainOf ? g_zone.trains.trainOf(owner) : nullptr) {
    if (g_zone.trains.speed && g_zone.trains.speed(train) != 0.0f && g_zone.trains.velocity)
      Broadcast(t, g_zone.trains.velocity(train));
    return;
  }
  if (PhysicsObj_IsResting(owner)) return;
  Broadcast(t, &reinterpret_cast<PhysicsObj*>(owner)->body.velocity.x);
}

void AnswerZero(QTask*, void* param) {
  if (param) *static_cast<u8*>(param) = 0;
}

}  // namespace

void DeathZone_SetTrainFunctions(const DeathZoneTrainFunctions* functions) {
  // The functions are copied, so the caller need not keep its struct.
  g_zone.trains = functions ? *functions : DeathZoneTrainFunctions{};
}
const DeathZoneTrainFunctions* DeathZone_GetTrainFunctions() { return &g_zone.trains; }

void DeathZone_Init() {
  g_zone.type = QTaskType_Define("DeathZone", sizeof(DeathZone), MagicObj_GetTypeId(), 0);
  const u16 t = g_zone.type;
  QTaskType_SetHandler(t, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(t, QTaskEvent_Delete, MagicObj_Delete);
  QTaskType_SetHandler(t, MagicObjEvent_ParentUpdate(), MagicObj_ParentUpdate);
  // Invisible to bullets, blasts, the depth query and the world's segment batches.
  for (int e : {GameEvent_BulletHit(), GameEvent_Explosion(), int(QTaskEvent_TraceBatch), int(QTaskEvent_Draw)})
    QTaskType_SetHandlerIfAllocated(t, e, nullptr);
  QTaskType_SetHandlerIfAllocated(t, GameEvent_SightTraceFilter(), AnswerZero);
  g_zone.event = QTaskEvent_Allocate(t);
  if (Script_IsInitialised()) Script_RegisterIntConstant(kConstant, t);
}

void DeathZone_Shutdown() {
  // The type id doubles as the mark that DeathZone_Init has run, so a second shutdown does
  // nothing.
  if (g_zone.type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol(kConstant);
  if (g_zone.event >= 0) QTaskEvent_Free(g_zone.event);
  g_zone.event = -1;
  QTaskType_Undefine(g_zone.type);
  g_zone.type = kQTaskTypeUndefined;
}

u16 DeathZone_GetTypeId() { return g_zone.type; }
int DeathZone_GetEventId() { return g_zone.event; }

const Vec3d& DeathZone_GetPosition(QTask* zone) { return Zone(zone)->part.rigid.dyn.qobj.position; }
f32 DeathZone_GetRadius(QTask* zone) { return RigidDynCubeObj_GetRadius(&Zone(zone)->part.rigid); }
