// Least body of the combat actions and of the activate, fire-at and run-panicking actions,
// standing in until they are built: the action holds still with its eye level until something
// removes it.
#include "ai/ainav.h"
#include "ai/aistates.h"

namespace {
void Hold(HumanAI* ai, AIAction*) { HumanAI_LevelEye(ai); }
void Begin(AIAction* action) { action->run = Hold; }
}  // namespace

void AICombat_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AICombat_BeginRPG(HumanAI*, AIAction* a) { Begin(a); }
void AICombat_BeginGunner(HumanAI*, AIAction* a) { Begin(a); }
void AICombat_BeginGuard(HumanAI*, AIAction* a) { Begin(a); }
void AICombat_BeginFemale(HumanAI*, AIAction* a) { Begin(a); }
void AIActivate_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIFireAtNode_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIFireAtTask_Begin(HumanAI*, AIAction* a) { Begin(a); }
void AIRunPanicking_Begin(HumanAI*, AIAction* a) { Begin(a); }
