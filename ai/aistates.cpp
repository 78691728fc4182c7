/*
 * Implements the actions a soldier can carry out, each as a begin operation that prepares the
 * arguments and installs a run operation, plus an end operation where something has to be given
 * back. The run operation then works tick by tick and removes its action through End once it is
 * finished. Orders to the body go out through AIAction_RunChannel and its progress comes back
 * through AIAction_IsChannelPlaying, both looked up by AI type. Arguments live in the action's
 * item, and some states lay their own block over it to keep progress between ticks.
 */
#include "ai/aistates.h"

#include <cmath>
#include <initializer_list>

#include "ai/aicombat.h"
#include "ai/ainav.h"
#include "ai/humanai.h"
#include "ai/nodegrid.h"
#include "ai/patrolpath.h"
#include "core/error.h"
#include "core/level/itemslots.h"
#include "core/level/loader.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "humans/human.h"
#include "level/level.h"
#include "world/dyncubeobj.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"

namespace {

// Channel maps, by the groups of AI types that share one.
enum class Group { RPG, GunnerSniper, Female, Civilian, Other };
// Rows follow the order of Group and columns the logical channels, so the enum and the table must
// change together. AIChannel_PlayAnimation, column 3, gives 22 for AITYPE_RPG, 21 for AITYPE_VESKA
// and 23 for types in Group::Other.
constexpr i32 kChannelMaps[][kAILogicalChannels] = {
    {20, 21, -1, 22, -1, -1, 23, -1, -1, -1},  // RPG
    {20, 21, -1, 23, 24, 25, 27, 28, 29, 30},  // gunner, sniper
    {20, -1, -1, 21, 22, -1, 23, 24, -1, -1},  // Veska, Dromm
    {20, 21, 22, 23, 24, 25, 27, 28, 29, -1},  // civilian
    {20, 21, 22, 23, 24, 25, 27, 28, 29, 30},  // every other type
};

Group ChannelGroup(i32 type) {
  switch (type) {
    case AITYPE_RPG: return Group::RPG;
    case AITYPE_GUNNER:
    case AITYPE_SNIPER: return Group::GunnerSniper;
    case AITYPE_VESKA:
    case AITYPE_DROMM: return Group::Female;
    case AITYPE_CIVILIAN: return Group::Civilian;
    default: return Group::Other;
  }
}

// Decides one thing only: whether a type outside the special cases of PostureStates has a body
// state for AIChannel_UseObject.
bool IsPatrolType(i32 type) {
  switch (type) {
    case AITYPE_PATROL_UZI:
    case AITYPE_PATROL_AK:
    case AITYPE_PATROL_SPAS:
    case AITYPE_SECURITY_PATROL_UZI:
    case AITYPE_SECURITY_PATROL_SPAS:
    case AITYPE_MAFIA_PATROL_UZI:
    case AITYPE_MAFIA_PATROL_AK:
    case AITYPE_MAFIA_PATROL_SPAS:
    case AITYPE_SPETNAZ_PATROL_UZI:
    case AITYPE_SPETNAZ_PATROL_AK:
    case AITYPE_SPETNAZ_PATROL_SPAS: return true;
    default: return false;
  }
}

// Stand, kneel, lie, play an animation, man a mounted gun.
void PostureStates(i32 type, i32 out[kAIPostureChannels]) {
  // Each list must give all kAIPostureChannels values, because the caller's array is not
  // initialised and a shorter list would leave garbage at its end.
  auto set = [&](std::initializer_list<i32> v) {
    i32 i = 0;
    for (i32 x : v) out[i++] = x;
  };
  switch (type) {
    case AITYPE_RPG: set({0, 7, -1, 14, -1}); return;
    case AITYPE_GUNNER: set({0, 19, -1, 35, 36}); return;
    case AITYPE_SNIPER: set({0, 19, -1, 35, -1}); return;
    case AITYPE_VESKA:
    case AITYPE_DROMM: set({0, -1, -1, 11, -1}); return;
    case AITYPE_CIVILIAN: set({0, -1, -1, 35, -1}); return;
    // AITYPE_PATROL_AK gets 0, 19, 26, 35, 36; a type that is neither listed above nor a patrol
    // gets -1 in the last place.
    default: set({0, 19, 26, 35, IsPatrolType(type) ? 36 : -1}); return;
  }
}

i32 Now() { return i32(Game_GetTickCount()); }

template <typename T>
T* Args(AIAction* a) {
  return AIActionItem_Args<T>(a->item);
}

void End(HumanAI* ai, AIAction* a) { HumanAI_RemoveAction(ai, a); }

// A state that keeps its arguments in the item: without one (the pool was empty when it was
// pushed) the action ends at its first tick.
bool HasItem(AIAction* a) {
  // Begin operations that use arguments test this first, which is why the run operations read Args
  // without a null check.
  if (a->item) return true;
  a->run = End;
  return false;
}

// The nearest integer of seconds in ticks.
i32 Ticks(f32 seconds) { return i32(std::lround(f64(seconds) * 30.0)); }

// Answers -1 when the soldier has no graph or no node is found, so callers can store the result as
// it is.
i32 NearestNode(HumanAI* ai, const f64 point[3]) {
  GraphNodeData* node = nullptr;
  return ai->graph && AIGraph_FindNearestNode(&node, ai->graph, point) && node ? node->id : -1;
}

// ---- dead, idle

void DeadRun(HumanAI* ai, AIAction*) { HumanAI_LevelEye(ai); }
// Neither the dead nor the idle action ends itself; each stays until something else removes it.
void IdleRun(HumanAI* ai, AIAction*) { HumanAI_LevelEye(ai); }

// ---- patrol

constexpr f32 kLookTolerance = 0.05235988f;  // 3 degrees
constexpr f32 kEventLookTolerance = 0.03490659f;  // 2 degrees

// patrolDepth is a count, so the running patrol's cursor sits one below it. When a nested patrol
// ends, the outer cursor is on top again and goes on from its own command.
PatrolCursor* TopCursor(HumanAI* ai) {
  return ai->patrolDepth > 0 ? &ai->patrolCursors[ai->patrolDepth - 1] : nullptr;
}

void PatrolRun(HumanAI* ai, AIAction* a) {
  PatrolCursor* cursor = TopCursor(ai);
  if (!cursor) return End(ai, a);
  PatrolPathCommand* c = PatrolPath_GetCurrentCommand(cursor);
  // The crouch flag outlives the command that set it, and the channel is written again each tick
  // until a walk or run command clears the flag.
  if (cursor->crouch) AIAction_RunChannel(ai, AIChannel_Kneel, 1.0f);
  if (cursor->walk)
    HumanAI_SetWalking(ai);
  else
    HumanAI_SetRunning(ai);
  // With no current command the patrol stays active and keeps its posture and gait, but moves on
  // to nothing.
  if (!c) return;
  // The meaning depends on the command: an animation number, a delay in ticks or a node id.
  const i32 v = c->parameter;
  bool done = false;
  switch (PatrolPathCommand_GetCommand(c)) {
    case PATROLPATHCOMMAND_ANIMATION:
      // Here delayEnd is no time but a mark: -1 means the animation has not been requested, 0 that
      // it has. After the request the command waits for the body to be back in its kneeling or
      // standing state.
      if (cursor->delayEnd == -1) {
        cursor->delayEnd = 0;
        AIAction_RunChannel(ai, AIChannel_PlayAnimation, f32(v));
      } else {
        done = AIAction_IsChannelPlaying(ai, cursor->crouch ? AIChannel_Kneel : AIChannel_ToggleWalk);
      }
      break;
    case PATROLPATHCOMMAND_DELAY:
      // A delay of 30 begun at tick 100 stores 130 and is done at tick 131.
      if (cursor->delayEnd == -1) cursor->delayEnd = Now() + v;
      done = Now() > cursor->delayEnd;
      break;
    case PATROLPATHCOMMAND_WALKTO:
    case PATROLPATHCOMMAND_RUNTO:
      // The gait was already applied above from the old flags, so a change made here shows from
      // the next tick.
      cursor->crouch = 0;
      cursor->walk = PatrolPathCommand_GetCommand(c) == PATROLPATHCOMMAND_WALKTO ? 1 : 0;
      done = HumanAI_MoveTo(ai, v, nullptr, 1) != 0;
      break;
    case PATROLPATHCOMMAND_CROUCH:
      cursor->crouch = 1;
      done = true;
      break;
    case PATROLPATHCOMMAND_LOOKATNODE: {
      const GraphNodeData* node = ai->graph ? Graph_GetNode(&ai->graph->graph, v) : nullptr;
      // A node that cannot be found counts as done, so the patrol goes on to its next command
      // instead of waiting for an aim that cannot be taken.
      if (!node) {
        done = true;
        break;
      }
      f64 at[3];
      GraphNode_GetWorldPosition(at, node);
      done = HumanAI_AimAtLimited(ai, at, kLookTolerance, 0) != 0;
      break;
    }
    case PATROLPATHCOMMAND_QUIT: return End(ai, a);
    default: break;
  }
  if (!done) return;
  PatrolPath_NextCommand(cursor);
  // The next command relies on -1 to know it is in its first tick; a value left over would skip an
  // animation request or cut a delay short.
  cursor->delayEnd = -1;
}

// ---- fall flat, stunned, look at event: timed states (end tick -1 until their first tick)

void FallFlatRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsTime>(a);
  // Written before the time check, so the posture is held in the last tick too. Types without a
  // lie-down channel, such as AITYPE_RPG, just let the time pass.
  AIAction_RunChannel(ai, AIChannel_LieDown, 1.0f);
  // A time of 2.5 seconds is 75 ticks, counted from the first run and not from when the action was
  // pushed.
  if (args->endTick == -1) args->endTick = Now() + Ticks(args->time);
  if (Now() > args->endTick) End(ai, a);
}

void StunnedRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsTime>(a);
  if (args->endTick == -1) args->endTick = Now() + Ticks(args->time);
  if (Now() > args->endTick) return End(ai, a);
  // Requested again whenever the body is out of the animation state, so a short animation repeats
  // until the time is up.
  if (!AIAction_IsChannelPlaying(ai, AIChannel_PlayAnimation))
    AIAction_RunChannel(ai, AIChannel_PlayAnimation, f32(kAIStunnedAnimation));
}

void LookAtEventRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsLookAtEvent>(a);
  if (args->endTick == -1) args->endTick = Now() + Ticks(args->value);
  const bool aimed = HumanAI_AimAtUnlimited(ai, args->position, kEventLookTolerance, 0) != 0;
  // Both conditions must hold: a soldier who is still turning keeps the action alive past its end
  // tick, and one who aims early waits for it.
  if (aimed && Now() > args->endTick) End(ai, a);
}

// ---- moves

// The planner takes the node as its path's target itself: a target set before it would read
// as a path already planned, and the soldier would never set off.
void ToNodeRun(HumanAI* ai, AIAction* a) {
  if (HumanAI_MoveTo(ai, Args<AIActionArgsNode>(a)->nodeId, nullptr, 1)) End(ai, a);
}

void WalkToNodeRun(HumanAI* ai, AIAction* a) {
  HumanAI_SetWalking(ai);
  ToNodeRun(ai, a);
}

void RunToNodeRun(HumanAI* ai, AIAction* a) {
  HumanAI_SetRunning(ai);
  ToNodeRun(ai, a);
}

void MoveToEventRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsMoveToEvent>(a);
  if (args->byte)
    HumanAI_SetRunning(ai);
  else
    HumanAI_SetWalking(ai);
  // The node was picked once, in AIMoveToEvent_Begin, as the one nearest to the event; the exact
  // position goes along with it.
  if (HumanAI_MoveTo(ai, args->node, args->position, 1)) End(ai, a);
}

// ---- play animation, play sound

void PlayAnimationRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsAnimation>(a);
  if (AIAction_IsChannelPlaying(ai, AIChannel_PlayAnimation)) return;  // in progress
  // An animation not yet started and one already finished both read as not playing; the requested
  // flag tells them apart. Only with it set does the action reach End below.
  if (!args->requested) {
    if (!AIAction_IsChannelPlaying(ai, AIChannel_ToggleWalk)) return;  // waiting to stand
    AIAction_RunChannel(ai, AIChannel_PlayAnimation, f32(args->animation));
    args->requested = 1;
    return;
  }
  End(ai, a);
}

void PlaySoundRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsSound>(a);
  Human* body = HumanAI_GetBody(ai);
  // With the byte set the sound is created on the body's task; otherwise, or without a body, it is
  // created on the level's dynamic root and placed where the soldier is now. The action ends in
  // the same tick either way, so the sound is tried once.
  if (args->byte && body) {
    SoundSys_CreateSound(Human_Task(body), args->name);
  } else if (QTask* root = Level_GetDynamicRoot()) {
    const f64 at[3] = {ai->position.x, ai->position.y, ai->position.z};
    if (QTask* sound = SoundSys_CreateSound(root, args->name)) SoundSys_SetPosition(sound, at);
  }
  End(ai, a);
}

// ---- kick grenade, set combat

void KickGrenadeRun(HumanAI*, AIAction*) {}  // stands still until removed

// Skips handles that were not set and nulls the rest, so that running an end operation twice
// releases nothing twice.
void ReleaseHandles(std::initializer_list<QTaskHandle*> handles) {
  for (QTaskHandle* h : handles) {
    if (*h) QTaskHandle_Release(*h);
    *h = nullptr;
  }
}

void KickGrenadeEnd(HumanAI*, AIAction* a) { ReleaseHandles({&Args<AIActionArgsKickGrenade>(a)->grenade}); }

void SetCombatRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsSetCombat>(a);
  Human* body = HumanAI_GetBody(ai);
  const Vec3d at{args->position[0], args->position[1], args->position[2]};
  // The event points to a local position and to tasks resolved from the handles, so it is valid
  // only during the send. Without a body the team is -1.
  AIWorldEvent e{AIEVENT_COMBAT, body ? Human_GetTeam(body) : -1, 0, 0.0f, &at,
                 QTaskHandle_Get(args->sourceObject), QTaskHandle_Get(args->sourceHuman)};
  HumanAI_SendWorldEvent(&ai->header, &e);
  End(ai, a);
}

void SetCombatEnd(HumanAI*, AIAction* a) {
  auto* args = Args<AIActionArgsSetCombat>(a);
  ReleaseHandles({&args->sourceObject, &args->sourceHuman});
}

// ---- activate

// The activate block: the script's object id and run byte, then the nodes to walk.
struct ActivateBlock {
  i32 objectId;
  u8 run;
  i32 firstNode;   // where the object is used, -1 none
  i32 secondNode;  // where the soldier steps aside after, -1 none
};
// The pusher fills the item as AIActionArgsActivate and this state reads it as ActivateBlock. The
// shared fields must sit at the same offsets, and the added nodes must still fit in the item.
static_assert(offsetof(ActivateBlock, objectId) == offsetof(AIActionArgsActivate, objectId));
static_assert(offsetof(ActivateBlock, run) == offsetof(AIActionArgsActivate, mode));
static_assert(sizeof(ActivateBlock) <= kAIActionItemSize);

constexpr i32 kActivateSearch = 10;

bool FreeCell(HumanAI* ai, GraphNodeData* node, void*) { return AICombat_TryNode(ai, node, false, false); }

// Claimed by a soldier other than this one.
bool ClaimedByOther(QTask* task, ClaimRecord* own) {
  // A claim counts as the soldier's own only when his record names this very task; with no record,
  // any claim is someone else's.
  return Claim_IsClaimed(task) && !(own && own->task == task);
}

void ActivateRun(HumanAI* ai, AIAction* a) {
  auto* b = Args<ActivateBlock>(a);
  if (b->run)
    HumanAI_SetRunning(ai);
  else
    HumanAI_SetWalking(ai);
  // Works in two legs, each marked finished by setting its node to -1: walk to the object and use
  // it, then step aside. If AIActivate_Begin found no nodes, both are -1 and the action ends in
  // its first tick.
  if (b->firstNode != -1) {
    if (HumanAI_MoveTo(ai, b->firstNode, nullptr, 0)) {
      // The id travels as an f32, which holds whole numbers exactly up to 16777216.
      AIAction_RunChannel(ai, AIChannel_UseObject, f32(b->objectId));
      b->firstNode = -1;
    }
  } else if (b->secondNode != -1) {
    if (HumanAI_MoveTo(ai, b->secondNode, nullptr, 0)) {
      b->secondNode = -1;
      End(ai, a);
    }
  } else {
    End(ai, a);
  }
}

void ActivateEnd(HumanAI* ai, AIAction*) {
  // Goes through pointers to the brain's own fields, so they are nulled as well and a later
  // activate does not take an old record for a held claim.
  for (ClaimRecord** c : {&ai->claimedObject, &ai->claimedAlarmControl}) {
    Claim_Release(*c);
    *c = nullptr;
  }
}

// ---- fire at a node or a task

struct FireAtBlock {
  i32 id;
  i32 duration;    // ticks
  i32 burstPause;  // ticks
  u8 animatedReload;
  i32 pauseCounter;
  u8 burstPrepared;
};
static_assert(offsetof(FireAtBlock, id) == offsetof(AIActionArgsFireAt, id));
static_assert(offsetof(FireAtBlock, duration) == offsetof(AIActionArgsFireAt, ticks1));
static_assert(offsetof(FireAtBlock, burstPause) == offsetof(AIActionArgsFireAt, ticks2));
static_assert(offsetof(FireAtBlock, animatedReload) == offsetof(AIActionArgsFireAt, byte));
static_assert(sizeof(FireAtBlock) <= kAIActionItemSize);

// An index straight into the brain's frame, used without the type's channel map. It is not logical
// channel 8, which is AIChannel_Throw.
constexpr u32 kReloadChannel = 8;

// The point to fire at, false when the action has ended.
using FireAtPoint = bool (*)(HumanAI* ai, AIAction* a, f64 out[3]);

// On failure the action has already been ended, so the caller must return without touching its
// block again.
bool NodePoint(HumanAI* ai, AIAction* a, f64 out[3]) {
  const GraphNodeData* node = ai->graph ? Graph_GetNode(&ai->graph->graph, Args<FireAtBlock>(a)->id) : nullptr;
  if (!node) {
    End(ai, a);
    return false;
  }
  GraphNode_GetWorldPosition(out, node);
  return true;
}

bool TaskPoint(HumanAI* ai, AIAction* a, f64 out[3]) {
  const i32 id = Args<FireAtBlock>(a)->id;
  // Looked up by id in each tick in place of a kept pointer, so a task that has left the level
  // ends the action.
  QTask* task = Level_GetTaskByID(id);
  if (!task) {
    Sys_Warning("HumanAI - FireAtTask, task id #%d not defined", int(id));
    End(ai, a);
    return false;
  }
  // The cast to QObj below is valid only for types derived from it.
  if (!QTaskType_IsA(task->type, QObj_GetTypeId())) {
    Sys_Warning("FireAtTask target not based on qobj tasktype");
    End(ai, a);
    return false;
  }
  const Vec3d& p = reinterpret_cast<QObj*>(task)->position;
  out[0] = p.x;
  out[1] = p.y;
  out[2] = p.z;
  return true;
}

void FireAt(HumanAI* ai, AIAction* a, FireAtPoint point) {
  auto* b = Args<FireAtBlock>(a);
  Human* body = HumanAI_GetBody(ai);
  QTask* weapon = body ? ItemSlot_Get(&body->items, 0) : nullptr;
  // The old value is tested, so a duration of 2 passes with 2, 1 and 0 and ends the action on the
  // fourth run. Ticks spent reloading or pausing count as well.
  if (b->duration-- < 0 || !weapon) return End(ai, a);
  if (AICombat_GetClipAmmo(ai) == 0) {
    // The animated reload asks for its channel in each tick until the clip has rounds again, and
    // nothing is fired meanwhile. The other kind fills the clip at once and goes on in the same
    // tick with a new burst.
    if (b->animatedReload) {
      ai->channels[kReloadChannel] = 1.0f;
      return;
    }
    ItemSlot_Reload(weapon, 1);
    b->burstPrepared = 0;
  }
  // The point goes straight into the combat data, and a false answer means the action is gone.
  if (!point(ai, a, ai->combat.targetEyePoint)) return;
  if (!b->burstPrepared) {
    AICombat_PrepareBurst(ai, false);
    b->burstPrepared = 1;
  }
  // The counter is at -1 when no pause runs. A burstPause of 2 holds fire while it reads 2, 1 and
  // 0, three ticks, and the shot follows in the fourth.
  if (b->pauseCounter >= 0) {
    --b->pauseCounter;
    return;
  }
  // True closes the burst: the next one has to be prepared again and the pause starts. Until then
  // the weapon is fired anew each tick.
  if (AICombat_FireWeapon(ai, AIChannel_ToggleWalk)) {
    b->burstPrepared = 0;
    b->pauseCounter = b->burstPause;
  }
}

void FireAtNodeRun(HumanAI* ai, AIAction* a) { FireAt(ai, a, NodePoint); }
void FireAtTaskRun(HumanAI* ai, AIAction* a) { FireAt(ai, a, TaskPoint); }

// ---- run panicking

struct PanicBlock {
  f64 radius;  // metres
  f64 position[3];
  i32 targetNode;
};
static_assert(offsetof(PanicBlock, radius) == offsetof(AIActionArgsRunPanicking, value));
static_assert(offsetof(PanicBlock, position) == offsetof(AIActionArgsRunPanicking, position));
static_assert(sizeof(PanicBlock) <= kAIActionItemSize);

constexpr i32 kPanicSearch = 10;

bool FarFreeCell(HumanAI* ai, GraphNodeData* node, void* data) {
  const auto* b = static_cast<const PanicBlock*>(data);
  f64 p[3];
  GraphNode_GetWorldPosition(p, node);
  const f64 d = std::hypot(p[0] - b->position[0], p[1] - b->position[1], p[2] - b->position[2]);
  // Positions have 4096 units to the metre, so a radius of 5 asks for more than 20480. The
  // distance is tested first, and AICombat_TryNode is asked only about nodes outside the circle.
  return d > b->radius * 4096.0 && AICombat_TryNode(ai, node, false, false);
}

void RunPanickingRun(HumanAI* ai, AIAction* a) {
  auto* b = Args<PanicBlock>(a);
  // AIRunPanicking_Begin leaves -1 when there is no reason or no place to run.
  if (b->targetNode == -1) return End(ai, a);
  AIAction_RunChannel(ai, AIChannel_PanicRun, 1.0f);
  const f64 at[3] = {ai->reservedPosition.x, ai->reservedPosition.y, ai->reservedPosition.z};
  if (HumanAI_MoveTo(ai, b->targetNode, at, 0)) {
    // On arrival the reservation is dropped together with the action.
    ai->combat.reservedNode = -1;
    End(ai, a);
  }
}

}  // namespace

i32 AIAction_GetFrameChannel(i32 aiType, i32 logical) {
  // The table is indexed directly below, so a channel out of range must be caught here.
  if (logical < 0 || logical >= kAILogicalChannels) return -1;
  return kChannelMaps[i32(ChannelGroup(aiType))][logical];
}

i32 AIAction_GetPostureState(i32 aiType, i32 logical) {
  if (logical < 0 || logical >= kAIPostureChannels) return -1;
  i32 states[kAIPostureChannels];
  PostureStates(aiType, states);
  return states[logical];
}

void AIAction_RunChannel(HumanAI* ai, i32 logical, f32 value) {
  const i32 channel = AIAction_GetFrameChannel(ai->aiType, logical);
  if (channel >= 0 && channel < i32(kInputFrameChannels)) ai->channels[channel] = value;
}

bool AIAction_IsChannelPlaying(HumanAI* ai, i32 logical) {
  const i32 state = AIAction_GetPostureState(ai->aiType, logical);
  Human* body = HumanAI_GetBody(ai);
  // False also when the type has no such posture or the brain has no body.
  return state >= 0 && body && Human_GetState(body) == state;
}

void AICombat_SetState(HumanAI* ai, AIAction* action, AIActionOp entry, AIActionStep step) {
  // Stored before the entry runs, so an entry that sets a step of its own has the last word.
  action->stateWord = step;
  if (entry) entry(ai, action);
}

void HumanAI_DecrementPatrolDepth(HumanAI* ai, AIAction*) {
  if (ai->patrolDepth > 0) --ai->patrolDepth;
}

void AIDead_Begin(HumanAI*, AIAction* a) { a->run = DeadRun; }
void AIIdle_Begin(HumanAI*, AIAction* a) { a->run = IdleRun; }

void AIPatrol_Begin(HumanAI* ai, AIAction* a) {
  if (!HasItem(a)) return;
  a->run = PatrolRun;
  HumanAI_SetWalking(ai);
  // The cursors are the brain's: a patrol nested deeper than they reach ends at once.
  if (ai->patrolDepth >= i32(kHumanAIPatrolCursors)) {
    Sys_Warning("HumanAI #%d: patrols nested deeper than %u", int(Level_GetIDOfTask(&ai->header)),
                kHumanAIPatrolCursors);
    a->run = End;
    return;
  }
  // Set only after the depth check: a patrol refused above has not raised the depth, so its end
  // must not lower it.
  a->end = HumanAI_DecrementPatrolDepth;
  const auto* args = Args<AIActionArgsPatrol>(a);
  // The first patrol takes cursor 0 and makes the depth 1, which TopCursor maps back to cursor 0.
  PatrolCursor* cursor = &ai->patrolCursors[ai->patrolDepth++];
  PatrolPath_StartCursor(cursor, args->pathId, args->startIndex);
  cursor->delayEnd = -1;
}

void AIFallFlat_Begin(HumanAI*, AIAction* a) {
  if (!HasItem(a)) return;
  Args<AIActionArgsTime>(a)->endTick = -1;
  a->run = FallFlatRun;
}

void AIStunned_Begin(HumanAI*, AIAction* a) {
  if (!HasItem(a)) return;
  Args<AIActionArgsTime>(a)->endTick = -1;
  a->run = StunnedRun;
}

void AILookAtEvent_Begin(HumanAI*, AIAction* a) {
  if (!HasItem(a)) return;
  Args<AIActionArgsLookAtEvent>(a)->endTick = -1;
  a->run = LookAtEventRun;
}

void AIWalkToNode_Begin(HumanAI*, AIAction* a) {
  if (HasItem(a)) a->run = WalkToNodeRun;
}
void AIRunToNode_Begin(HumanAI*, AIAction* a) {
  if (HasItem(a)) a->run = RunToNodeRun;
}

void AIMoveToEvent_Begin(HumanAI* ai, AIAction* a) {
  if (!HasItem(a)) return;
  auto* args = Args<AIActionArgsMoveToEvent>(a);
  args->node = NearestNode(ai, args->position);
  a->run = MoveToEventRun;
}

void AIPlayAnimation_Begin(HumanAI*, AIAction* a) {
  if (!HasItem(a)) return;
  Args<AIActionArgsAnimation>(a)->requested = 0;
  a->run = PlayAnimationRun;
}

void AIPlaySound_Begin(HumanAI*, AIAction* a) {
  if (HasItem(a)) a->run = PlaySoundRun;
}

void AIKickGrenade_Begin(HumanAI* ai, AIAction* a) {
  if (!HasItem(a)) return;
  auto* args = Args<AIActionArgsKickGrenade>(a);
  args->node = NearestNode(ai, args->position);
  args->flag = 0;
  a->run = KickGrenadeRun;
  a->end = KickGrenadeEnd;
}

void AISetCombat_Begin(HumanAI*, AIAction* a) {
  if (!HasItem(a)) return;
  a->run = SetCombatRun;
  a->end = SetCombatEnd;
}

void AIActivate_Begin(HumanAI* ai, AIAction* a) {
  if (!HasItem(a)) return;
  // Run and end operations are in place before the checks below, so an activation given up at one
  // of them still ends cleanly at its first tick.
  a->run = ActivateRun;
  a->end = ActivateEnd;
  auto* b = Args<ActivateBlock>(a);
  b->firstNode = b->secondNode = -1;
  // An alarm trigger id of -1 means none, and the test keeps an object id of -1 from matching it.
  // For the alarm trigger, its control must exist and be free as well.
  const bool alarm = ai->alarmTriggerId != -1 && b->objectId == ai->alarmTriggerId;
  QTask* control = alarm ? Level_GetTaskByID(ai->alarmControlId) : nullptr;
  if (alarm && !control) {
    Sys_Warning("Level QTask ID #%d not defined (AI Activate)", int(ai->alarmControlId));
    return;
  }
  QTask* object = Level_GetTaskByID(b->objectId);
  if (!object) {
    Sys_Warning("Level QTask ID #%d not defined (AI Activate)", int(b->objectId));
    return;
  }
  // Both claims are checked before either is set, so the soldier does not take the object while
  // another holds its control. His own claims from an earlier activate do not stop him.
  if (ClaimedByOther(object, ai->claimedObject)) return;
  if (control && ClaimedByOther(control, ai->claimedAlarmControl)) return;
  // The position is read only after the type check.
  if (!ai->graph || !QTaskType_IsA(object->type, RigidDynCubeObj_GetTypeId())) return;
  const Vec3d& p = *DynCubeObj_GetPosition(object);
  const f64 at[3] = {p.x, p.y, p.z};
  GraphNodeData* start = nullptr;
  if (!AIGraph_FindNearestNode(&start, ai->graph, at) || !start) return;
  GraphNodeData* found = nullptr;
  if (AIAction_SearchNodes(ai, start, kActivateSearch, FreeCell, nullptr, &found)) {
    b->firstNode = start->id;
    // The object is used from the node nearest to it. When the search settles on that same node
    // there is nowhere to step aside to, and the action ends after the use.
    if (found != start) b->secondNode = found->id;
  }
  // The claims are the brain's: a second activate hands back what the first one held.
  ActivateEnd(ai, a);
  ai->claimedObject = Claim_Set(object, true);
  if (control) ai->claimedAlarmControl = Claim_Set(control, true);
}

void AIFireAtNode_Begin(HumanAI*, AIAction* a) {
  if (!HasItem(a)) return;
  Args<FireAtBlock>(a)->burstPrepared = 0;
  // With -1 the first burst is fired without a pause before it.
  Args<FireAtBlock>(a)->pauseCounter = -1;
  a->run = FireAtNodeRun;
}

void AIFireAtTask_Begin(HumanAI*, AIAction* a) {
  if (!HasItem(a)) return;
  Args<FireAtBlock>(a)->burstPrepared = 0;
  Args<FireAtBlock>(a)->pauseCounter = -1;
  a->run = FireAtTaskRun;
}

void AIRunPanicking_Begin(HumanAI* ai, AIAction* a) {
  if (!HasItem(a)) return;
  a->run = RunPanickingRun;
  auto* b = Args<PanicBlock>(a);
  // Each early return below leaves this -1, which ends the action at its first tick.
  b->targetNode = -1;
  const f64 d = std::hypot(ai->position.x - b->position[0], ai->position.y - b->position[1],
                           ai->position.z - b->position[2]);
  // A soldier already outside the circle does not run: with a radius of 5, a distance of 24000 is
  // beyond 20480.
  if (!ai->graph || d > b->radius * 4096.0) return;
  if (ai->graph->graph.nodeCount >= kAICombatMaxNodes) {
    Sys_Warning("RunPanicking stack not large enough");
    return;
  }
  GraphNodeData* start = nullptr;
  // The search starts from the node nearest the centre of the danger, not from the soldier, and
  // works through FarFreeCell until a node outside the radius is accepted.
  if (!AIGraph_FindNearestNode(&start, ai->graph, b->position) || !start) return;
  GraphNodeData* found = nullptr;
  if (AIAction_SearchNodes(ai, start, kPanicSearch, FarFreeCell, b, &found)) b->targetNode = found->id;
}
