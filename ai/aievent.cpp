/*
 * Carries world events from a sender to the soldiers' brains and turns them into actions through
 * the mission script. HumanAI_OnWorldEvent filters an event and copies it into the brain's queue
 * for its type, using an entry from that brain's own pool. HumanAI_ProcessEvents later walks the
 * types in rank order, dispatches until one of them yields an action, and empties the listed
 * queues. A dispatch runs the script inside a context on a small global stack, where script
 * functions find the brain, the current event and the list for new actions. HumanAI_InitEvents has
 * to run before a brain receives anything.
 */
#include "ai/aievent.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "ai/humanai.h"
#include "core/error.h"
#include "core/script/scriptfile.h"
#include "core/tasklist.h"
#include "humans/human.h"

namespace {

constexpr int kNoEvent = -1;
constexpr u32 kContextDepth = 4;

struct EventModule {
  int worldEvent = kNoEvent;
  int nearestTeammate = kNoEvent;
  // Nested dispatches (a script whose call leads to another brain's dispatch) each get their
  // own context; a pending list cannot be copied, its header points into itself.
  AIDispatchContext contexts[kContextDepth];
  u32 depth = 0;
  // Outside a dispatch: the brain a level load made current (no queue, no pending list).
  AIDispatchContext idle{};
};
EventModule g_ev;

// The id is allocated on the first call and kept in the slot, so later calls return the same one
// until HumanAIEvent_Shutdown resets the slot.
int Allocated(int* slot) {
  if (*slot == kNoEvent) *slot = QTaskEvent_Allocate(QTask_GetBaseType());
  return *slot;
}

// The handles are nulled after release because the entry goes back to the pool and must not give
// them up twice.
void ReleaseEntry(AIEventEntry* e) {
  if (e->sourceObject) QTaskHandle_Release(e->sourceObject);
  if (e->sourceHuman) QTaskHandle_Release(e->sourceHuman);
  e->sourceObject = nullptr;
  e->sourceHuman = nullptr;
}

// Frees every entry of a queue; the number freed.
i32 FlushQueue(HumanAI* ai, List* queue) {
  i32 n = 0;
  while (ListNode* node = List_RemHead(queue)) {
    AIEventEntry* e = reinterpret_cast<AIEventEntry*>(node);
    ReleaseEntry(e);
    // One link serves both lists, so an entry may stand in the pool or in a queue but not in both;
    // it has already left the queue here.
    List_AddTail(&ai->freeEvents, &e->link);
    --ai->queuedEventCount;
    ++n;
  }
  return n;
}

bool IsHuman(QTask* task) { return task && QTaskType_IsA(task->type, Human_GetTypeId()); }

// The tests of the filter flags in their order, each only while the event is still accepted.
bool PassesFilter(HumanAI* ai, Human* body, const AIWorldEvent* ev) {
  const u32 f = ev->flags;
  // Without flags there are no conditions, so even an event with no position and no source is
  // accepted.
  if (!f) return true;
  // A missing position fails this test instead of skipping it. The limit itself passes: with a
  // range of 4096, a distance of 4096 is accepted and 4097 is not.
  if ((f & AIEventFilter_InRange) &&
      !(ev->position && Vec3d_Distance(*ev->position, ai->position) <= f64(ev->range)))
    return false;
  if ((f & AIEventFilter_InView) && !(ev->position && HumanAI_IsInViewCone(ai, *ev->position, ai->alarmMode)))
    return false;
  if ((f & AIEventFilter_FromHuman) && !IsHuman(ev->sourceHuman)) return false;
  // Flags 0x8 and 0x10 come with 0x4; without it a source that is no Human fails them.
  if ((f & AIEventFilter_SourceAlive) && !(IsHuman(ev->sourceHuman) && !Human_IsDead(Human_Of(ev->sourceHuman))))
    return false;
  if ((f & AIEventFilter_SourceDead) && !(IsHuman(ev->sourceHuman) && Human_IsDead(Human_Of(ev->sourceHuman))))
    return false;
  // Both team tests read the parameter, so a sender that sets either flag must put a team there.
  // Setting both flags rejects every event.
  if ((f & AIEventFilter_SameTeam) && ev->parameter != Human_GetTeam(body)) return false;
  if ((f & AIEventFilter_OtherTeam) && ev->parameter == Human_GetTeam(body)) return false;
  return true;
}

}  // namespace

// The innermost dispatch sits at depth - 1. Its storage is reused by the next dispatch at that
// depth, so the pointer must not be kept beyond the script run.
AIDispatchContext* HumanAI_GetDispatchContext() {
  return g_ev.depth ? &g_ev.contexts[g_ev.depth - 1] : &g_ev.idle;
}

AIEventEntry* HumanAI_GetCurrentEvent() {
  const AIDispatchContext* c = HumanAI_GetDispatchContext();
  if (!c->queue || List_IsEmpty(c->queue)) return nullptr;
  return reinterpret_cast<AIEventEntry*>(List_First(c->queue));
}

void HumanAI_SetCurrentBrain(HumanAI* ai) { g_ev.idle.brain = ai; }

// Only the idle context is cleared; a dispatch in progress still points to its brain, which
// therefore has to outlive its own script run.
void HumanAI_ForgetBrain(HumanAI* ai) {
  if (g_ev.idle.brain == ai) g_ev.idle.brain = nullptr;
}

int HumanAI_GetWorldEventId() { return Allocated(&g_ev.worldEvent); }
int HumanAIEvent_NearestTeammate() { return Allocated(&g_ev.nearestTeammate); }

void HumanAIEvent_Shutdown() {
  for (int* slot : {&g_ev.worldEvent, &g_ev.nearestTeammate}) {
    if (*slot != kNoEvent) QTaskEvent_Free(*slot);
    *slot = kNoEvent;
  }
  g_ev.idle = AIDispatchContext{};
  g_ev.depth = 0;
}

void HumanAI_BroadcastWorldEvent(const AIWorldEvent* event) {
  QTaskList* all = Human_GetAll();
  if (!all || !event) return;
  const int id = HumanAI_GetWorldEventId();
  // A receiver only queues; the list does not change during the walk.
  for (u32 i = 0; i < all->count; ++i) QTask_Call(all->tasks[i], id, const_cast<AIWorldEvent*>(event));
}

void HumanAI_RaiseWorldEvent(i32 type, i32 parameter, u32 flags, f32 range, const Vec3d* position,
                             QTask* sourceObject, QTask* sourceHuman) {
  const AIWorldEvent e{u32(type), parameter, flags, range, position, sourceObject, sourceHuman};
  HumanAI_BroadcastWorldEvent(&e);
}

void HumanAI_SendWorldEvent(QTask* task, const AIWorldEvent* event) {
  if (task && event) QTask_Call(task, HumanAI_GetWorldEventId(), const_cast<AIWorldEvent*>(event));
}

// With no position or sources, the range, view and source-human flags can never pass, and the team
// flags compare against team 0.
void HumanAI_SendSimpleEvent(QTask* task, u32 type, u32 flags) {
  AIWorldEvent e{type, 0, flags, 0.0f, nullptr, nullptr, nullptr};
  HumanAI_SendWorldEvent(task, &e);
}

void HumanAI_ForwardWorldEvent(QTask* body, void* param) {
  const AIWorldEvent* ev = static_cast<const AIWorldEvent*>(param);
  // Both sources must be the body for the event to stop here. If only one is, the children still
  // get it, but the brain's own handler rejects it.
  if (ev->sourceObject == body && ev->sourceHuman == body) return;
  QTask_SendEventToChildren(body, HumanAI_GetWorldEventId(), param);
}

// The point is brought into the eye's frame and tested against two cones. The alarm state changes
// only the lengths, not the angles.
bool HumanAI_IsInViewCone(const HumanAI* ai, const Vec3d& point, bool alarm) {
  const f64 d[3] = {point.x - ai->eyePosition.x, point.y - ai->eyePosition.y, point.z - ai->eyePosition.z};
  const auto& m = ai->eyeOrientation.m;
  f64 e[3];
  // Multiplying by the columns applies the transposed matrix, which takes a world vector into the
  // eye's axes; e[1] is then the distance ahead.
  for (int c = 0; c < 3; ++c) e[c] = d[0] * m[0][c] + d[1] * m[1][c] + d[2] * m[2][c];
  if (e[1] < 0.0) return false;
  const f64 length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
  const f64 vertical = std::fabs(std::atan2(e[2], e[1]));
  // The angles are half-angles measured from straight ahead. A point 1000 ahead and 1000 to the
  // side gives about 0.785, so the cone's horizontal limit must be greater than that.
  const f64 horizontal = std::fabs(std::atan2(-e[0], e[1]));
  const f64 primary = alarm ? ai->alarmViewLength : ai->viewLength;
  const f64 secondary = alarm ? ai->secondaryAlarmViewLength : ai->secondaryViewLength;
  if (length <= primary && vertical < ai->viewAlpha && horizontal < ai->viewGamma) return true;
  return length <= secondary && vertical < ai->secondaryViewAlpha && horizontal < ai->secondaryViewGamma;
}

void HumanAI_InitEvents(HumanAI* ai) {
  List_Init(&ai->freeEvents);
  for (List& q : ai->eventQueues) List_Init(&q);
  for (AIEventEntry& e : ai->eventRecords) {
    // Zeroing drops any handles without releasing them, so a brain with queued events needs
    // HumanAI_FlushAllEvents before it is initialised again.
    std::memset(&e, 0, sizeof e);
    List_AddTail(&ai->freeEvents, &e.link);
  }
  for (u32 i = 0; i < kAIEventTypes; ++i) {
    ai->priorityList[i] = -1;
    ai->flushedCounts[i] = 0;
    ai->listed[i] = 0;
  }
  ai->priorityCount = 0;
  ai->queuedEventCount = 0;
}

void HumanAI_OnWorldEvent(QTask* brain, void* param) {
  HumanAI* ai = HumanAI_Of(brain);
  const AIWorldEvent* ev = static_cast<const AIWorldEvent*>(param);
  Human* body = HumanAI_GetBody(ai);
  // The range check has to come before the type is used as an index into listed and eventQueues.
  if (!ev || ev->type >= kAIEventTypes) return;
  if (ai->deadHandled || !body || !Human_IsInWorld(body) || !ai->missionScript) return;
  if (ev->sourceHuman == Human_Task(body) || ev->sourceObject == Human_Task(body)) return;
  // Until the brain has started it takes only CREATE; afterwards it takes only types that
  // HumanAI_SetEventPriority has listed.
  if (!ai->started ? ev->type != AIEVENT_CREATE : !ai->listed[ev->type]) return;
  if (!PassesFilter(ai, body, ev)) return;
  ListNode* node = List_RemHead(&ai->freeEvents);
  if (!node) return;  // a full pool drops the event
  AIEventEntry* e = reinterpret_cast<AIEventEntry*>(node);
  e->type = ev->type;
  e->parameter = ev->parameter;
  if (ev->position) e->position = *ev->position;
  // The copy waits until the next event pass, so it holds handles instead of the sender's
  // pointers, which are only good for the call.
  e->sourceHuman = ev->sourceHuman ? QTaskHandle_New(ev->sourceHuman) : nullptr;
  e->sourceObject = ev->sourceObject ? QTaskHandle_New(ev->sourceObject) : nullptr;
  ++ai->queuedEventCount;
  List_AddTail(&ai->eventQueues[ev->type], &e->link);
}

void HumanAI_ProcessEvents(HumanAI* ai) {
  if (!ai->missionScript) return;
  const AIAction* top = HumanAI_GetTopAction(ai);
  // Rank 0 is the most urgent. With a rank 3 action on top, only ranks 0 to 2 are dispatched, and
  // an equal rank does not interrupt. With no action the limit is 24, above every rank.
  const i32 limit = top ? top->rank : i32(kAIEventTypes);
  bool pushed = false;
  for (i32 i = 0; i < ai->priorityCount; ++i) {
    const i32 t = ai->priorityList[i];
    List* queue = &ai->eventQueues[t];
    // A script run that pushes nothing leaves pushed false, so the next rank still gets its turn.
    if (i < limit && !List_IsEmpty(queue) && !pushed) pushed = HumanAI_DispatchEvent(ai, u32(t), i, queue);
    // Flushing comes after the dispatch because the script reads the current event from the queue.
    // The count includes entries that were discarded without a script run.
    ai->flushedCounts[t] = FlushQueue(ai, queue);
  }
}

bool HumanAI_DispatchEvent(HumanAI* ai, u32, i32 rank, List* queue) {
  if (g_ev.depth == kContextDepth) Sys_Fatal("HumanAI: event dispatch nested deeper than %u", kContextDepth);
  AIDispatchContext* c = &g_ev.contexts[g_ev.depth++];
  c->brain = ai;
  c->queue = queue;
  c->rank = rank;
  // The context slot is reused, so the list is made empty again before the script can push to it.
  List_Init(&c->pending);
  struct Leave {  // also when a fatal error leaves the script run
    ~Leave() { --g_ev.depth; }
  } leave;
  if (ai->missionScript) Script_Run(ai->missionScript);
  // The context stays current while the actions start, since it is left only when the function
  // returns.
  const u32 count = List_Count(&c->pending);
  if (count > 1) {
    HumanAI_StartActions(ai, &c->pending);
  } else if (count == 1) {
    AIAction* a = reinterpret_cast<AIAction*>(List_RemHead(&c->pending));
    HumanAI_StartAction(ai, a);
  }
  return count > 0;
}

bool HumanAI_DispatchSimple(HumanAI* ai, u32 type, i32 rank) {
  AIEventEntry temporary{};
  temporary.type = type;
  List* queue = &ai->eventQueues[type];
  List_AddTail(queue, &temporary.link);
  struct Take {  // the entry lives on this frame: out of the queue however the call ends
    AIEventEntry* e;
    ~Take() { List_Remove(&e->link); }
  } take{&temporary};
  return HumanAI_DispatchEvent(ai, type, rank, queue);
}

// Unlike the event pass, this also reaches the queues of unlisted types, and it leaves
// flushedCounts as they were.
void HumanAI_FlushAllEvents(HumanAI* ai) {
  for (List& q : ai->eventQueues) FlushQueue(ai, &q);
  ai->queuedEventCount = 0;
}

i32 HumanAI_GetEventRank(const HumanAI* ai, u32 type) {
  if (type >= kAIEventTypes || !ai->listed[type]) return -1;
  for (i32 i = 0; i < ai->priorityCount; ++i)
    if (ai->priorityList[i] == i32(type)) return i;
  return -1;
}

// Rank follows the order of the calls: the first type listed gets 0, the second 1. A type is
// listed once at most, so the list cannot outgrow its 24 places.
void HumanAI_SetEventPriority(HumanAI* ai, u32 type) {
  if (type >= kAIEventTypes || ai->listed[type]) return;
  ai->listed[type] = 1;
  ai->priorityList[ai->priorityCount++] = i32(type);
}
