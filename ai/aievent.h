// AI world events: what soldiers learn of the world (a gunshot, a grenade landing, an enemy in
// view). A sender builds an AIWorldEvent and broadcasts it to every human (each body passes it
// on to its children, the brain among them) or sends it to one task. A brain queues a copy
// when the event's filter flags pass; once per tick its event pass hands at most one queued
// type to its mission script and discards every queued event.
#pragma once
#include "core/math.h"
#include "core/memory.h"
#include "core/task.h"
#include "core/types.h"

struct HumanAI;

enum : u32 {
  AIEVENT_CREATE = 0,
  AIEVENT_DELETE = 1,
  AIEVENT_DEAD = 2,
  AIEVENT_ANIMATION = 3,
  AIEVENT_IDLE = 4,
  AIEVENT_ALERT = 5,
  AIEVENT_ALERT_RESPONSE = 6,
  AIEVENT_COMBAT = 7,
  AIEVENT_ALARMON = 8,
  AIEVENT_ALARMOFF = 9,
  AIEVENT_WALK = 10,
  AIEVENT_GROUNDIMPACT = 11,
  AIEVENT_DOOR = 12,
  AIEVENT_FENCE = 13,
  AIEVENT_LADDER = 14,
  AIEVENT_TAKINGDAMAGE = 15,
  AIEVENT_GUNSHOT = 16,
  AIEVENT_GRENADETHROWN = 17,
  AIEVENT_GRENADELAND = 18,
  AIEVENT_FLASHBANG = 19,
  AIEVENT_GUNSHOTMISS = 20,
  AIEVENT_EXPLOSION = 21,
  AIEVENT_ENEMYDETECTION = 22,
  AIEVENT_FRIENDLYDETECTION = 23,
};
constexpr u32 kAIEventTypes = 24;
constexpr u32 kAIEventEntries = 32;

// The customary gunshot ranges (30 m, 1 m silenced), also script constants.
constexpr i32 HUMANAI_DETECTIONEVENT_GUNSHOT_RANGE = 122880;
constexpr i32 HUMANAI_DETECTIONEVENT_GUNSHOT_SILENCED_RANGE = 4096;

// Filter flags: the receiver queues the event only when every test whose flag is set passes.
enum : u32 {
  AIEventFilter_InView = 0x1,       // the position lies in a view cone
  AIEventFilter_InRange = 0x2,      // the position lies within the range
  AIEventFilter_FromHuman = 0x4,    // the source human is set and is a Human
  AIEventFilter_SourceAlive = 0x8,  // with 0x4
  AIEventFilter_SourceDead = 0x10,  // with 0x4
  AIEventFilter_SameTeam = 0x20,    // the parameter equals the receiver's team
  AIEventFilter_OtherTeam = 0x40,   // the parameter differs from the receiver's team
};

// Built by the sender; valid for the duration of the call.
struct AIWorldEvent {
  u32 type;
  i32 parameter;  // usually the sender's team
  u32 flags;
  f32 range;  // world units, for AIEventFilter_InRange
  const Vec3d* position;  // or null
  QTask* sourceObject;    // or null
  QTask* sourceHuman;     // or null
};

// A queued copy. Position is copied when the event has one, otherwise left as it was.
struct AIEventEntry {
  ListNode link;
  u32 type;
  i32 parameter;
  Vec3d position;
  QTaskHandle sourceObject;
  QTaskHandle sourceHuman;
};

// The dispatch context: valid while a brain's script runs (and during a brain's level load,
// which sets the current brain only).
struct AIDispatchContext {
  HumanAI* brain;
  List* queue;  // the queue of the type being dispatched; its first entry is the current event
  i32 rank;
  List pending;  // actions pushed by the script run
};
AIDispatchContext* HumanAI_GetDispatchContext();
// The current event (the first entry of the current queue), or null.
AIEventEntry* HumanAI_GetCurrentEvent();
// The brain that script functions act on outside a dispatch (set at its level load); a brain
// that goes is forgotten.
void HumanAI_SetCurrentBrain(HumanAI* ai);
void HumanAI_ForgetBrain(HumanAI* ai);

// Task events, allocated on first use and freed at shutdown (HumanAIEvent_Shutdown).
int HumanAI_GetWorldEventId();
int HumanAIEvent_NearestTeammate();
void HumanAIEvent_Shutdown();

// Sends the event to every human in the list of all humans, in list order.
void HumanAI_BroadcastWorldEvent(const AIWorldEvent* event);
// The same, from its fields: the form in which the bodies' footsteps and landings raise their
// noise (handed to the humans' modules at start-up).
void HumanAI_RaiseWorldEvent(i32 type, i32 parameter, u32 flags, f32 range, const Vec3d* position,
                             QTask* sourceObject, QTask* sourceHuman);
// Calls the task's handler of the world event; a task without one ignores it.
void HumanAI_SendWorldEvent(QTask* task, const AIWorldEvent* event);
// {type, flags, no parameter, no range, no position, no sources}.
void HumanAI_SendSimpleEvent(QTask* task, u32 type, u32 flags);
// The body's answer: passes the event to each child unless the body is both its source
// object and its source human.
void HumanAI_ForwardWorldEvent(QTask* body, void* event);

// The brain's handler: filter and queue.
void HumanAI_OnWorldEvent(QTask* brain, void* event);
bool HumanAI_IsInViewCone(const HumanAI* ai, const Vec3d& point, bool alarm);

// Queues: initialised empty with all entries free, no ranks.
void HumanAI_InitEvents(HumanAI* ai);
void HumanAI_ProcessEvents(HumanAI* ai);
// Runs the mission script with the context set and starts what it pushed; true when it
// pushed at least one action.
bool HumanAI_DispatchEvent(HumanAI* ai, u32 type, i32 rank, List* queue);
// CREATE and DEAD: a temporary entry of the type stands in the queue for the call.
bool HumanAI_DispatchSimple(HumanAI* ai, u32 type, i32 rank);
void HumanAI_FlushAllEvents(HumanAI* ai);
// The rank of a type, -1 when it has none.
i32 HumanAI_GetEventRank(const HumanAI* ai, u32 type);
// Lists the type at the next rank unless it has one.
void HumanAI_SetEventPriority(HumanAI* ai, u32 type);
