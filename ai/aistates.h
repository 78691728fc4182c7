// The action states: the begin operations that the AIAction_ functions push. Each begin sets
// the action's run operation (and its end operation where the state holds something) at once.
#pragma once
#include "ai/aiaction.h"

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
