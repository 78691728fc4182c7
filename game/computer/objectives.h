// Mission objectives and the log of the map computer. A DefineComputerObjective placed in a
// level holds up to six objectives, each a text resource name, a target object and two
// conditions, completed and failed, evaluated every tick while its own condition holds; the
// last definition to update is the active one. The log keeps the mission's radio and hint
// messages, at most 50, the oldest dropped first.
#pragma once
#include "core/level/levelexpr.h"
#include "core/task.h"
#include "core/types.h"

constexpr u32 kComputerObjectives = 6;
constexpr u32 kComputerLogSize = 50;

struct ComputerObjective {
  char name[32];
  i32 target;  // level id, -1 none
  LevelExpression completedCondition;
  LevelExpression failedCondition;
  i32 completed;
  i32 failed;
};

struct DefineComputerObjective {
  QTask header;
  LevelExpression condition;
  ComputerObjective objectives[kComputerObjectives];
};

void DefineComputerObjective_Init();
void DefineComputerObjective_Shutdown();
u16 DefineComputerObjective_GetTypeId();
// The slot (0 to 5) of the active definition, or none.
ComputerObjective* ComputerObjective_Get(i32 slot);
// The value of a condition as the objectives keep it: truncated toward zero, the low 8 bits as
// a signed number; what is not a finite 32-bit value counts as 0.
i32 ComputerObjective_StateOf(f64 value);

u32 ComputerLog_GetCount();
// Entry i, 0 the oldest; none past the count.
const char* ComputerLog_GetEntry(u32 i);
