// Attack squads: soldiers that fight the same enemy share one squad keyed by that enemy, with a
// small state per member (values of the combat states) and the enemy's last known point.
#pragma once
#include "core/memory.h"
#include "core/task.h"
#include "core/types.h"

struct HumanAI;
struct DetectionSlot;

constexpr u32 kAISquadCount = 8;
constexpr u32 kAISquadMembers = 32;

struct AISquad {
  ListNode node;  // in the list of squads in use
  u8 inUse;
  QTaskHandle target;
  QTask* members[kAISquadMembers];  // the members' bodies
  i32 memberStates[kAISquadMembers];  // -1: none
  f64 targetPoint[3];
  i32 memberCount;
  i32 lostMembers;
};

void AISquad_Init();
// Releases the target handle of every squad in use.
void AISquad_Shutdown();
AISquad* AISquad_Join(HumanAI* brain, QTask* target);
void AISquad_Leave(AISquad* squad, HumanAI* brain, u8 lost);
void AISquad_Free(AISquad* squad);
void AISquad_SetMemberState(AISquad* squad, HumanAI* brain, i32 state);
i32 AISquad_GetMemberState(const AISquad* squad, HumanAI* brain);
i32 AISquad_CountMembersInState(const AISquad* squad, i32 state);
u32 AISquad_GetUsedCount();

bool HumanAI_HasTarget(HumanAI* brain);
QTask* HumanAI_GetSquadTarget(HumanAI* brain);
DetectionSlot* HumanAI_GetSquadTargetSlot(HumanAI* brain);
