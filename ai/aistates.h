// The action states: the begin operations that the AIAction_ functions push. Each begin sets
// the action's run operation (and its end operation where the state holds something) at once.
// A state acts only through the brain's channel frame, by logical channels that the AI type's
// channel map turns into the body's frame channels, and learns what the body does only from its
// state number. The frame is cleared every tick, so a posture is held by writing its channel in
// every tick in which it shall hold.
#pragma once
#include "ai/aiaction.h"

// Logical channels.
enum : i32 {
  AIChannel_ToggleWalk = 0,
  AIChannel_Kneel = 1,
  AIChannel_LieDown = 2,
  AIChannel_PlayAnimation = 3,
  AIChannel_UseObject = 4,
  AIChannel_PanicRun = 5,
  AIChannel_Aim = 6,
  AIChannel_ChangeWeapon = 7,
  AIChannel_Throw = 8,
  AIChannel_CloseCombat = 9,
};
constexpr i32 kAILogicalChannels = 10;
constexpr i32 kAIPostureChannels = 5;  // logical channels 0 to 4 have a body state
constexpr i32 kAIStunnedAnimation = 38;

// The frame channel of a logical channel for an AI type, -1 when its body has none.
i32 AIAction_GetFrameChannel(i32 aiType, i32 logical);
// The body state in which a posture channel (0 to 4) counts as playing, -1 never.
i32 AIAction_GetPostureState(i32 aiType, i32 logical);
// Stores the value in the brain's frame channel of the logical channel; ignored when the AI
// type's body has no such channel.
void AIAction_RunChannel(HumanAI* ai, i32 logical, f32 value);
// Whether the body's current state is the posture's state for the AI type.
bool AIAction_IsChannelPlaying(HumanAI* ai, i32 logical);
// Switches the action: state word = the sub-step (which runs in place of the state's decision
// until it answers true); an entry given is called at once.
void AICombat_SetState(HumanAI* ai, AIAction* action, AIActionOp entry, AIActionStep step);
// The patrol action's end: one patrol level less.
void HumanAI_DecrementPatrolDepth(HumanAI* ai, AIAction* action);

void AIPatrol_Begin(HumanAI* ai, AIAction* action);
void AICombat_Begin(HumanAI* ai, AIAction* action);  // the standard (patrol types') combat
void AICombat_BeginRPG(HumanAI* ai, AIAction* action);
void AICombat_BeginGunner(HumanAI* ai, AIAction* action);
void AICombat_BeginGuard(HumanAI* ai, AIAction* action);
void AICombat_BeginFemale(HumanAI* ai, AIAction* action);
void AIDead_Begin(HumanAI* ai, AIAction* action);
void AIIdle_Begin(HumanAI* ai, AIAction* action);
void AIFallFlat_Begin(HumanAI* ai, AIAction* action);
void AIActivate_Begin(HumanAI* ai, AIAction* action);
void AIWalkToNode_Begin(HumanAI* ai, AIAction* action);
void AIRunToNode_Begin(HumanAI* ai, AIAction* action);
void AIFireAtNode_Begin(HumanAI* ai, AIAction* action);
void AIFireAtTask_Begin(HumanAI* ai, AIAction* action);
void AIPlayAnimation_Begin(HumanAI* ai, AIAction* action);
void AIPlaySound_Begin(HumanAI* ai, AIAction* action);
void AIMoveToEvent_Begin(HumanAI* ai, AIAction* action);
void AILookAtEvent_Begin(HumanAI* ai, AIAction* action);
void AIStunned_Begin(HumanAI* ai, AIAction* action);
void AIKickGrenade_Begin(HumanAI* ai, AIAction* action);
void AIRunPanicking_Begin(HumanAI* ai, AIAction* action);
void AISetCombat_Begin(HumanAI* ai, AIAction* action);
