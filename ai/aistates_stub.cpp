// Least body of the action states, standing in until they are built: every action holds still
// with its eye level until something removes it; the actions that hold a weak handle release it
// when they go.
#include "ai/aistates.h"

#include "ai/ainav.h"
#include "core/task.h"

#include <initializer_list>

namespace {
void Hold(HumanAI* ai, AIAction*) { HumanAI_LevelEye(ai); }
void Begin(AIAction* action) { action->run = Hold; }

void ReleaseKick(HumanAI*, AIAction* action) {
  auto* a = AIActionItem_Args<AIActionArgsKickGrenade>(action->item);
  if (a->grenade) QTaskHandle_Release(a->grenade);
  a->grenade = nullptr;
}
void ReleaseSetCombat(HumanAI*, AIAction* action) {
  auto* a = AIActionItem_Args<AIActionArgsSetCombat>(action->item);
  for (QTaskHandle* h : {&a->sourceObject, &a->sourceHuman}) {
    if (*h) QTaskHandle_Release(*h);
    *h = nullptr;
  }
}
}  // namespace

void AIPatrol_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AICombat_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AICombat_BeginRPG(HumanAI*, AIAction* a) { Begin(a); }
void AICombat_BeginGunner(HumanAI*, AIAction* a) { Begin(a); }
void AICombat_BeginGuard(HumanAI*, AIAction* a) { Begin(a); }
void AICombat_BeginFemale(HumanAI*, AIAction* a) { Begin(a); }
void AIDead_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIIdle_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIFallFlat_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIActivate_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIWalkToNode_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIRunToNode_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIFireAtNode_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIFireAtTask_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIPlayAnimation_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIPlaySound_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIMoveToEvent_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AILookAtEvent_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIStunned_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIKickGrenade_Begin(HumanAI*, AIAction* a) {
  Begin(a);
  a->end = ReleaseKick;
}
void AIRunPanicking_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AISetCombat_Begin(HumanAI*, AIAction* a) {
  Begin(a);
  a->end = ReleaseSetCombat;
}
