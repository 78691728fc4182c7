/*
 * Tracks, for each observer's record, which registered tasks it is aware of, which of them lie in
 * its view cone and which it has a sight line to. Targets share one module-wide list, and slot i
 * of a record always belongs to position i of that list. AIDetection_Scan asks each target to
 * describe itself by event, filters it by type, side and life, files its slot under enemies or
 * friends, then refreshes the slot. Sight rays use a second event whose handlers say whether a
 * task blocks. AIDetection_Init must precede AIDetection_InitHumans, which needs the event ids;
 * AIDetection_Free gives back a record's task handles.
 */
#include "ai/aidetection.h"

#include <cmath>
#include <initializer_list>

#include "core/error.h"
#include "game/game.h"
#include "humans/deathzone.h"
#include "humans/human.h"
#include "humans/humanattach.h"
#include "humans/humanview.h"
#include "world/geometry.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

// At the 4096 units per metre that the combat header's 7 m range implies, these are 0.69 m and
// 0.35 m above the position.
constexpr f64 kStandingEye = 2826.24;   // detection point above a standing body's position
constexpr f64 kCrouchingEye = 1433.6;   // and above a crouching one's

struct Module {
  QTaskList* targets = nullptr;
  u16 typeMasks[kDetectionTypeMasks];
  i32 nextScanGroup = 0;
  int sightRay = -1;
  int describe = -1;
  int getRecord = -1;
  u32 humanMask = 0;
  u16 humanType = kQTaskTypeUndefined;
} g_m;

// The cast holds only while the node is the slot's first member, which the assertion below
// enforces.
DetectionSlot* SlotOf(ListNode* node) { return reinterpret_cast<DetectionSlot*>(node); }
static_assert(offsetof(DetectionSlot, node) == 0);

i32 Tick() { return i32(Game_GetTickCount()); }

World* SightWorld() {
  World* w = Game_GetWorld();
  return w ? w : World_GetCurrent();
}

// Unlinks each slot before releasing its handle, so the list ends empty and its slots can be
// filled again.
void ReleaseList(List* list) {
  while (ListNode* n = List_RemHead(list)) {
    DetectionSlot* s = SlotOf(n);
    if (s->target) QTaskHandle_Release(s->target);
    s->target = nullptr;
    s->used = 0;
  }
}

// ---- Humans as targets ----

void HumanDescribe(QTask* task, void* param) {
  Human* h = Human_Of(task);
  auto* info = static_cast<DetectionInfo*>(param);
  const Vec3d& p = Human_Position(h);
  info->typeMask = g_m.humanMask;
  info->point[0] = p.x;
  info->point[1] = p.y;
  info->point[2] = p.z + (h->crouching ? kCrouchingEye : kStandingEye);
  info->team = h->team;
  info->alive = h->dead ? 0 : 1;
  info->inWorld = h->inWorld;
}

// Only observer2 and the target let the ray through here; a third body in between blocks it.
void HumanSightRay(QTask* task, void* param) {
  auto* r = static_cast<SightRayRecord*>(param);
  r->blocks = (task == r->observer2 || task == r->target) ? 0 : 1;
}

// What belongs to a body lets through the rays of that body and the rays that look for it:
// its eye and what hangs on it block the rest, as the body itself does.
bool RayOf(const SightRayRecord* r, const QTask* a, const QTask* b) {
  // Null entries are skipped, otherwise a ray without a target would match a part whose parent is
  // null.
  for (const QTask* t : {r->observer, r->observer2, r->target})
    if (t && (t == a || t == b)) return true;
  return false;
}
void ViewSightRay(QTask* task, void* param) {
  auto* r = static_cast<SightRayRecord*>(param);
  r->blocks = RayOf(r, task, HumanView_Of(task)->body) ? 0 : 1;
}
void AttachSightRay(QTask* task, void* param) {
  auto* r = static_cast<SightRayRecord*>(param);
  r->blocks = RayOf(r, task, task->parent) ? 0 : 1;
}
void PassSightRay(QTask*, void* param) { static_cast<SightRayRecord*>(param)->blocks = 0; }

}  // namespace

void AIDetection_Init() {
  g_m.targets = QTaskList_Create(kDetectionTargets);
  for (u16& t : g_m.typeMasks) t = kQTaskTypeUndefined;
  g_m.nextScanGroup = 0;
  g_m.sightRay = QTaskEvent_Allocate(QTask_GetBaseType());
  g_m.describe = QTaskEvent_Allocate(QTask_GetBaseType());
  g_m.getRecord = QTaskEvent_Allocate(QTask_GetBaseType());
}

void AIDetection_Shutdown() {
  for (int* e : {&g_m.getRecord, &g_m.describe, &g_m.sightRay}) {
    if (*e >= 0) QTaskEvent_Free(*e);
    *e = -1;
  }
  if (g_m.targets) QTaskList_Destroy(g_m.targets);
  g_m.targets = nullptr;
}

void AIDetection_InitHumans() {
  g_m.humanType = Human_GetTypeId();
  g_m.humanMask = AIDetection_AllocTypeMask(g_m.humanType);
  QTaskType_SetHandler(g_m.humanType, g_m.describe, HumanDescribe);
  QTaskType_SetHandler(g_m.humanType, g_m.sightRay, HumanSightRay);
  const struct {
    u16 type;
    QTaskHandler answer;
  } parts[] = {{HumanView_GetTypeId(), ViewSightRay},
               {HumanAttach_GetTypeId(), AttachSightRay},
               {DeathZone_GetTypeId(), PassSightRay}};
  // A part type still undefined at this moment gets no handler, so those types have to be
  // registered before this call.
  for (const auto& p : parts)
    if (p.type != kQTaskTypeUndefined) QTaskType_SetHandler(p.type, g_m.sightRay, p.answer);
}

void AIDetection_ShutdownHumans() {
  g_m.humanMask = 0;
  g_m.humanType = kQTaskTypeUndefined;
}

u32 AIDetection_GetHumanMask() { return g_m.humanMask; }

int AIDetection_GetSightRayEventId() { return g_m.sightRay; }
int AIDetectionEvent_Describe() { return g_m.describe; }
int AIDetectionEvent_GetRecord() { return g_m.getRecord; }
QTaskList* AIDetection_GetTargets() { return g_m.targets; }

// Hands out the lowest free bit: the first type gets 1, the second 2, the third 4. The same type
// asked for twice takes two bits. When the table is full the result is 0, which matches no
// record's typeMask, so such targets are never detected.
u32 AIDetection_AllocTypeMask(u16 type) {
  for (u32 i = 0; i < kDetectionTypeMasks; ++i) {
    if (g_m.typeMasks[i] != kQTaskTypeUndefined) continue;
    g_m.typeMasks[i] = type;
    return 1u << i;
  }
  Sys_Warning("AIDetection - QTask mask is full");
  return 0;
}

void AIDetection_AddTarget(QTask* task) { QTaskList_Add(g_m.targets, task); }
// A body made before the hooks were handed in never entered the list: its deletion is no error.
void AIDetection_RemoveTarget(QTask* task) {
  if (!g_m.targets) return;
  for (u32 i = 0; i < g_m.targets->count; ++i)
    if (g_m.targets->tasks[i] == task) {
      QTaskList_Remove(g_m.targets, task);
      return;
    }
}

// Slots are overwritten without releasing their handles, so a record already in use must go
// through AIDetection_Free first.
void AIDetection_Setup(AIDetection* record, i32 ownTeam, u32 detectFlags, u32 typeMask, i32 coneTicks,
                       i32 rayTicks) {
  record->ownTeam = ownTeam;
  record->detectFlags = detectFlags;
  record->typeMask = typeMask;
  // Intervals count scans, not ticks, because a record is scanned on one tick in four.
  record->coneInterval = coneTicks / 4;
  record->rayInterval = rayTicks / 4;
  // Records take groups 0, 1, 2, 3, 0 in turn, which spreads the scanning cost over four ticks.
  record->scanGroup = g_m.nextScanGroup;
  g_m.nextScanGroup = (g_m.nextScanGroup + 1) & 3;
  List_Init(&record->enemies);
  List_Init(&record->friends);
  for (DetectionSlot& s : record->slots) s = DetectionSlot{};
}

// The slot must be unused: overwriting a used one would lose its handle and break the list it is
// linked in.
void AIDetection_AllocSlot(AIDetection*, DetectionSlot* slot, QTask* task, List* list) {
  *slot = DetectionSlot{};
  slot->target = QTaskHandle_New(task);
  // This is the tick the slot was filled, whether or not the target is visible yet.
  slot->firstSeen = Tick();
  slot->used = 1;
  List_AddTail(list, &slot->node);
}

void AIDetection_FreeSlot(DetectionSlot* slot) {
  if (!slot->used) return;
  if (slot->target) QTaskHandle_Release(slot->target);
  slot->target = nullptr;
  slot->used = 0;
  List_Remove(&slot->node);
}

void AIDetection_Scan(AIDetection* record, const DetectionEye* eye, QTask* self, i32 team) {
  if (!g_m.targets || Tick() % 4 != record->scanGroup) return;
  const u32 count = g_m.targets->count;
  for (u32 i = 0; i < kDetectionTargets; ++i) {
    DetectionSlot* s = &record->slots[i];
    // A target that left the list (the last one moves into its place) no longer owns the
    // slots past the list's end.
    if (i >= count || i >= g_m.targets->count) {
      AIDetection_FreeSlot(s);
      continue;
    }
    QTask* t = g_m.targets->tasks[i];
    if (t == self) {
      AIDetection_FreeSlot(s);
      continue;
    }
    DetectionInfo info{};
    QTask_SendEvent(t, g_m.describe, &info);
    if (!info.inWorld || !(info.typeMask & record->typeMask)) {
      AIDetection_FreeSlot(s);
      continue;
    }
    const bool enemy = info.team != team;
    // Exactly one flag applies to a target. An enemy that dies therefore loses its slot at the
    // next scan unless DetectFlag_DeadEnemies is set too.
    const u32 wanted = enemy ? (info.alive ? DetectFlag_LivingEnemies : DetectFlag_DeadEnemies)
                             : (info.alive ? DetectFlag_LivingFriends : DetectFlag_DeadFriends);
    if (!(record->detectFlags & wanted)) {
      AIDetection_FreeSlot(s);
      continue;
    }
    List* list = enemy ? &record->enemies : &record->friends;
    // A slot of another task (the list has shifted) or of a target that changed sides starts over.
    if (s->used && (QTaskHandle_Get(s->target) != t || s->enemy != enemy)) AIDetection_FreeSlot(s);
    if (!s->used) {
      AIDetection_AllocSlot(record, s, t, list);
      s->enemy = enemy;
    }
    AIDetection_UpdateSlot(record, s, info.point, eye, self);
  }
}

void AIDetection_UpdateSlot(AIDetection* record, DetectionSlot* slot, const f64 point[3], const DetectionEye* eye,
                            QTask* self) {
  if (slot->coneCountdown <= 0) {
    slot->inCone = AIDetection_IsInViewCone(eye, point) ? 1 : 0;
    if (!slot->inCone) slot->visible = 0;
    // The extra 1 is used up by the decrement in this same scan. With coneTicks 8 the interval is
    // 2, so the countdown goes 3, 2, 1, 0 and the cone is tested on every third scan.
    slot->coneCountdown = record->coneInterval + 1;
  }
  // The ray countdown runs only inside the cone. A target that leaves and comes back stays not
  // visible until the rest of its countdown has passed and a new ray is cast.
  if (slot->inCone) {
    if (slot->rayCountdown <= 0) {
      slot->visible = AIDetection_IsVisible(self, eye, QTaskHandle_Get(slot->target), point) ? 1 : 0;
      slot->rayCountdown = record->rayInterval + 1;
    }
    --slot->rayCountdown;
  }
  --slot->coneCountdown;
  // Distance is refreshed on each scan, even for targets outside the cone.
  const f64 dx = point[0] - eye->position[0], dy = point[1] - eye->position[1], dz = point[2] - eye->position[2];
  slot->distance = std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool AIDetection_IsInViewCone(const DetectionEye* eye, const f64 point[3]) {
  const Vec3d d{point[0] - eye->position[0], point[1] - eye->position[1], point[2] - eye->position[2]};
  const Vec3d local = Mat3_TransposeTransformVec3d(eye->matrix, d);
  const f64 length = Vec3d_Length(local);
  // Absolute angles make the limits half-angles: with primaryGamma 0.5 a heading of -0.4 passes
  // and 0.5 fails, while a distance equal to the length limit still passes.
  const f64 vertical = std::fabs(Math_VectorPitch(local));
  const f64 horizontal = std::fabs(Math_VectorHeading(local));
  if (length <= eye->primaryLength && vertical < eye->primaryAlpha && horizontal < eye->primaryGamma) return true;
  return eye->secondaryOn && length <= eye->secondaryLength && vertical < eye->secondaryAlpha &&
         horizontal < eye->secondaryGamma;
}

bool AIDetection_IsVisible(QTask* self, const DetectionEye* eye, QTask* target, const f64 point[3]) {
  World* world = SightWorld();
  if (!world) return false;
  // The looker is passed as both observers, so its own body, eye and attachments do not stop the
  // ray.
  SightRayRecord ray{1, self, self, target};
  const Vec3d from{eye->position[0], eye->position[1], eye->position[2]};
  const Vec3d to{point[0], point[1], point[2]};
  f32 transmission = 0.0f;
  const u32 clear = DynCubeTree_LineOfSight(world, &from, &to, g_m.sightRay, &ray, -1, kTraceMaskAll, &transmission);
  // A ray that is not clear still counts as sight when enough gets through what it crossed.
  return clear || transmission >= kDetectionTransmission;
}

// Finds slots whether or not the target is visible, so callers must check that themselves. The
// pointer leads into the record, and a later scan may free or refill that slot. A null task is
// refused because it would match a slot whose handle no longer resolves.
DetectionSlot* AIDetection_FindSlot(AIDetection* record, QTask* task) {
  if (!task) return nullptr;
  for (List* list : {&record->enemies, &record->friends})
    for (ListNode* n = List_First(list); n->next; n = n->next)
      if (QTaskHandle_Get(SlotOf(n)->target) == task) return SlotOf(n);
  return nullptr;
}

void AIDetection_Free(AIDetection* record) {
  ReleaseList(&record->enemies);
  ReleaseList(&record->friends);
}
