// The rocket pod: a helicopter part that fires a missile at every living enemy its owner's
// detection sees ahead of the pod, then waits between one and two reload times.
#include <cmath>
#include <initializer_list>

#include "ai/aidetection.h"
#include "core/error.h"
#include "core/random.h"
#include "game/game.h"
#include "level/level.h"
#include "level_objects/vehicles/carparts.h"
#include "level_objects/vehicles/missile.h"
#include "level_objects/vehicles/vehicleshared.h"
#include "weapons/explosion.h"
#include "world/geometry.h"
#include "world/qobj.h"
#include "world/trace.h"

namespace {

constexpr f64 kPodReach = 2048.0;        // the missile starts 0.5 m ahead of the pod
constexpr f64 kPodHalfAngle = 1.3;       // radians either side of the pod's forward axis
// 30 ticks a second over 4096 units a metre: an owner covering 4096 units per tick moves at 30
// m/s.
constexpr f32 kOwnerSpeedToMetres = 0.0073242188f;  // units per tick to m/s
constexpr f32 kLaunchSpeed = 5.0f;       // m/s on top of the owner's speed
constexpr i32 kLeastReload = 30;         // ticks

u16 g_type = kQTaskTypeUndefined;

RocketPod* Pod(QTask* t) { return QTask_As<RocketPod>(t); }

// The pointer leads to the type's define arguments, where ParseArgs stores at least 30 ticks; a
// part without them falls back to the same 30, so the random ranges drawn from it are not zero.
i32 ReloadTicks(const RocketPod* p) { return p->reloadTicks ? *p->reloadTicks : kLeastReload; }

RandState& GameRandom() { return Explosion_GetRandom(); }

// The first wait is a random part of one reload time, so pods made together need not fire
// together.
void Create(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  VehiclePart_Create(task, rec);
  RocketPod* p = Pod(task);
  p->reloadTicks = rec ? static_cast<const i32*>(rec->typeData) : nullptr;
  p->reloadTimer = i32(Rand_Int(GameRandom(), u32(ReloadTicks(p))));
}

// Asks the owner by event and reads the answer from the query. The record starts null, so an owner
// that does not fill it in counts as seeing nothing.
AIDetection* OwnerDetection(RocketPod* p) {
  QTask* owner = p->magic.owner;
  const int event = AIDetectionEvent_GetRecord();
  if (!owner || event < 0) return nullptr;
  DetectionRecordQuery q{nullptr};
  QTask_Call(owner, event, &q);
  return q.record;
}

f32 OwnerSpeed(RocketPod* p) {
  QTask* owner = p->magic.owner;
  return owner && QTaskType_IsA(owner->type, Vehicle_GetTypeId()) ? QTask_As<Vehicle>(owner)->physics.body.speed
                                                                    : 0.0f;
}

// The target lies ahead of the pod, within its half angle, and nothing hides it.
bool InSight(RocketPod* p, QTask* target, const Vec3d& at) {
  RigidDynCubeObj& rigid = p->magic.rigid;
  const Vec3d& from = rigid.dyn.qobj.position;
  // Turns the offset into the pod's own axes, where y points forward. A target behind has a
  // negative y and fails before the angle is tested; 1.3 radians allow about 74 degrees to each
  // side.
  const Vec3d local = Mat3_TransposeTransformVec3d(rigid.orientation, at - from);
  if (local.y < 0.0 || std::fabs(Math_VectorHeading(local)) >= kPodHalfAngle) return false;
  World* world = rigid.world;
  if (!world) return false;
  QTask* self = &rigid.dyn.qobj.task;
  SightRayRecord ray{1, self, self, target};
  f32 visibility = 0.0f;
  return DynCubeTree_LineOfSight(world, &from, &at, AIDetection_GetSightRayEventId(), &ray, -1, kTraceMaskAll,
                                 &visibility) != 0;
}

void Run(QTask* task, void*) {
  RocketPod* p = Pod(task);
  // The timer drops on each run, also below zero while nothing is in sight, so a loaded pod fires
  // on the first run that finds a target.
  if (p->reloadTimer < 0) {
    AIDetection* seen = OwnerDetection(p);
    QTask* root = Level_GetDynamicRoot();
    // The node without a next is the list's end and holds no slot, so an empty list ends at once.
    // The cast below needs the list node at the start of DetectionSlot.
    for (ListNode* n = seen && root ? List_First(&seen->enemies) : nullptr; n && n->next; n = n->next) {
      const DetectionSlot* slot = reinterpret_cast<const DetectionSlot*>(n);
      QTask* target = QTaskHandle_Get(slot->target);
      if (!slot->visible || !target) continue;
      const Vec3d at = QTask_As<QObj>(target)->position;
      if (!InSight(p, target, at)) continue;
      RigidDynCubeObj& rigid = p->magic.rigid;
      const Vec3f forward = Mat3_Column(rigid.orientation, 1);
      const Vec3d& from = rigid.dyn.qobj.position;
      const Vec3d start{from.x + kPodReach * forward.x, from.y + kPodReach * forward.y, from.z + kPodReach * forward.z};
      // The speed is in m/s: an owner at 1000 units per tick gives about 7.3, and 5 more make
      // 12.3.
      Missile_Launch(root, task, task, start, rigid.orientation, OwnerSpeed(p) * kOwnerSpeedToMetres + kLaunchSpeed,
                     &at, nullptr, kMissilePodModel, nullptr);
      // Set without leaving the loop, so the volley goes on to the remaining enemies and the last
      // draw stands. A 3 second reload gives 90 ticks plus a random part of another 90.
      p->reloadTimer = ReloadTicks(p) + i32(Rand_Int(GameRandom(), u32(ReloadTicks(p))));
    }
  }
  --p->reloadTimer;
}

void ParseArgs(QTask*, void* param) {
  auto* a = static_cast<MagicObjDefineArgs*>(param);
  const i32 line = Script_GetArgLine(a->args, a->next);
  const i32 seconds = Script_GetIntArg(a->args, a->next++);
  // A pod that reloads at once would fire at each target every tick.
  if (seconds < 1) Sys_Fatal("DefineMagicObj (line %d): RocketPod reload time %d is less than one second", line, seconds);
  *static_cast<i32*>(a->data) = seconds * 30;
}

void ArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(i32); }

}  // namespace

u16 RocketPod_GetTypeId() { return g_type; }

void RocketPod_Init() {
  g_type = VehiclePart_DefineType("RocketPod", "TASKTYPE_ROCKETPOD", sizeof(RocketPod), Create, Run,
                                  MagicObj_ParentUpdate);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_BulletHit(), VehiclePart_BulletHit);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_Explosion(), QTask_NullHandler);
  QTaskType_SetHandlerIfAllocated(g_type, AIDetection_GetSightRayEventId(), CarDoor_CollideQuery);
  VehiclePart_SetDefineArgs(g_type, ArgsSize, ParseArgs);
}

void RocketPod_Shutdown() { VehiclePart_UndefineType(g_type, "TASKTYPE_ROCKETPOD"); }
