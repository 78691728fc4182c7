// Least body of the attack squads, standing in until the module is built: nobody joins one.
#include "ai/aisquad.h"

void AISquad_Init() {}
void AISquad_Shutdown() {}
AISquad* AISquad_Join(HumanAI*, QTask*) { return nullptr; }
void AISquad_Leave(AISquad*, HumanAI*, u8) {}
void AISquad_Free(AISquad*) {}
void AISquad_SetMemberState(AISquad*, HumanAI*, i32) {}
i32 AISquad_GetMemberState(const AISquad*, HumanAI*) { return -1; }
i32 AISquad_CountMembersInState(const AISquad*, i32) { return 0; }
u32 AISquad_GetUsedCount() { return 0; }
bool HumanAI_HasTarget(HumanAI*) { return false; }
QTask* HumanAI_GetSquadTarget(HumanAI*) { return nullptr; }
DetectionSlot* HumanAI_GetSquadTargetSlot(HumanAI*) { return nullptr; }
