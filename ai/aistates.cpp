#include "ai/aistates.h"

#include <cmath>
#include <initializer_list>

#include "ai/ainav.h"
#include "ai/humanai.h"
#include "ai/patrolpath.h"
#include "core/error.h"
#include "core/level/loader.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "engine_objects/sound/soundsys.h"
#include "game/shell/levelflow.h"
#include "humans/human.h"
#include "level/level.h"

namespace {

// Channel maps, by the groups of AI types that share one.
enum class Group { RPG, GunnerSniper, Female, Civilian, Other };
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
    default: set({0, 19, 26, 35, IsPatrolType(type) ? 36 : -1}); return;
  }
}

i32 Now() { return LevelFlow_GetTickCount(); }

template <typename T>
T* Args(AIAction* a) {
  return AIActionItem_Args<T>(a->item);
}

void End(HumanAI* ai, AIAction* a) { HumanAI_RemoveAction(ai, a); }

// A state that keeps its arguments in the item: without one (the pool was empty when it was
// pushed) the action ends at its first tick.
bool HasItem(AIAction* a) {
  if (a->item) return true;
  a->run = End;
  return false;
}

// The nearest integer of seconds in ticks.
i32 Ticks(f32 seconds) { return i32(std::lround(f64(seconds) * 30.0)); }

i32 NearestNode(HumanAI* ai, const f64 point[3]) {
  GraphNodeData* node = nullptr;
  return ai->graph && AIGraph_FindNearestNode(&node, ai->graph, point) && node ? node->id : -1;
}

// ---- dead, idle

void DeadRun(HumanAI* ai, AIAction*) { HumanAI_LevelEye(ai); }
void IdleRun(HumanAI* ai, AIAction*) { HumanAI_LevelEye(ai); }

// ---- patrol

constexpr f32 kLookTolerance = 0.05235988f;  // 3 degrees
constexpr f32 kEventLookTolerance = 0.03490659f;  // 2 degrees

PatrolCursor* TopCursor(HumanAI* ai) {
  return ai->patrolDepth > 0 ? &ai->patrolCursors[ai->patrolDepth - 1] : nullptr;
}

void PatrolRun(HumanAI* ai, AIAction* a) {
  PatrolCursor* cursor = TopCursor(ai);
  if (!cursor) return End(ai, a);
  PatrolPathCommand* c = PatrolPath_GetCurrentCommand(cursor);
  if (cursor->crouch) AIAction_RunChannel(ai, AIChannel_Kneel, 1.0f);
  if (cursor->walk)
    HumanAI_SetWalking(ai);
  else
    HumanAI_SetRunning(ai);
  if (!c) return;
  const i32 v = c->parameter;
  bool done = false;
  switch (PatrolPathCommand_GetCommand(c)) {
    case PATROLPATHCOMMAND_ANIMATION:
      if (cursor->delayEnd == -1) {
        cursor->delayEnd = 0;
        AIAction_RunChannel(ai, AIChannel_PlayAnimation, f32(v));
      } else {
        done = AIAction_IsChannelPlaying(ai, cursor->crouch ? AIChannel_Kneel : AIChannel_ToggleWalk);
      }
      break;
    case PATROLPATHCOMMAND_DELAY:
      if (cursor->delayEnd == -1) cursor->delayEnd = Now() + v;
      done = Now() > cursor->delayEnd;
      break;
    case PATROLPATHCOMMAND_WALKTO:
    case PATROLPATHCOMMAND_RUNTO:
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
  cursor->delayEnd = -1;
}

// ---- fall flat, stunned, look at event: timed states (end tick -1 until their first tick)

void FallFlatRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsTime>(a);
  AIAction_RunChannel(ai, AIChannel_LieDown, 1.0f);
  if (args->endTick == -1) args->endTick = Now() + Ticks(args->time);
  if (Now() > args->endTick) End(ai, a);
}

void StunnedRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsTime>(a);
  if (args->endTick == -1) args->endTick = Now() + Ticks(args->time);
  if (Now() > args->endTick) return End(ai, a);
  if (!AIAction_IsChannelPlaying(ai, AIChannel_PlayAnimation))
    AIAction_RunChannel(ai, AIChannel_PlayAnimation, f32(kAIStunnedAnimation));
}

void LookAtEventRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsLookAtEvent>(a);
  if (args->endTick == -1) args->endTick = Now() + Ticks(args->value);
  const bool aimed = HumanAI_AimAtUnlimited(ai, args->position, kEventLookTolerance, 0) != 0;
  if (aimed && Now() > args->endTick) End(ai, a);
}

// ---- moves

void WalkToNodeRun(HumanAI* ai, AIAction* a) {
  HumanAI_SetWalking(ai);
  ai->pathTargetNode = Args<AIActionArgsNode>(a)->nodeId;
  if (HumanAI_MoveTo(ai, ai->pathTargetNode, nullptr, 1)) End(ai, a);
}

void RunToNodeRun(HumanAI* ai, AIAction* a) {
  HumanAI_SetRunning(ai);
  ai->pathTargetNode = Args<AIActionArgsNode>(a)->nodeId;
  if (HumanAI_MoveTo(ai, ai->pathTargetNode, nullptr, 1)) End(ai, a);
}

void MoveToEventRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsMoveToEvent>(a);
  if (args->byte)
    HumanAI_SetRunning(ai);
  else
    HumanAI_SetWalking(ai);
  if (HumanAI_MoveTo(ai, args->node, args->position, 1)) End(ai, a);
}

// ---- play animation, play sound

void PlayAnimationRun(HumanAI* ai, AIAction* a) {
  auto* args = Args<AIActionArgsAnimation>(a);
  if (AIAction_IsChannelPlaying(ai, AIChannel_PlayAnimation)) return;  // in progress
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
  AIWorldEvent e{AIEVENT_COMBAT, body ? Human_GetTeam(body) : -1, 0, 0.0f, &at,
                 QTaskHandle_Get(args->sourceObject), QTaskHandle_Get(args->sourceHuman)};
  HumanAI_SendWorldEvent(&ai->header, &e);
  End(ai, a);
}

void SetCombatEnd(HumanAI*, AIAction* a) {
  auto* args = Args<AIActionArgsSetCombat>(a);
  ReleaseHandles({&args->sourceObject, &args->sourceHuman});
}

}  // namespace

i32 AIAction_GetFrameChannel(i32 aiType, i32 logical) {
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
  return state >= 0 && body && Human_GetState(body) == state;
}

void AICombat_SetState(HumanAI* ai, AIAction* action, AIActionOp entry, AIActionStep step) {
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
  a->end = HumanAI_DecrementPatrolDepth;
  const auto* args = Args<AIActionArgsPatrol>(a);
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
