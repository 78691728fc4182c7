// Level logic objects: the task types that give a level its logic without code of its own.
//
// - ConditionalContainer switches its children into and out of the world by an expression and
//   runs an expression on each edge ("%s.isRun").
// - GuardGenerator captures its first child (a soldier and what hangs below it) when the
//   level has loaded and spawns fresh copies, up to a count, whenever the previous one is
//   dead and out of the world and its expression holds ("%s.isOn", "%s.isSpawned",
//   "%s.nSpawns").
// - SubLevel runs a further level file whose objects become its children.
// - EditVariable is a counter that expressions raise and lower each tick ("%s.nValue").
#pragma once
#include "core/level/levelexpr.h"
#include "core/task.h"
#include "core/types.h"

struct ConditionalContainerTask {
  QTask header;
  LevelExpression condition;
  LevelExpression onEnable;
  LevelExpression onDisable;
  u8 running;
  u8 exported;
  u8 childrenInWorld;
};

struct GuardTemplateNode;

struct GuardGeneratorTask {
  QTask header;
  LevelExpression condition;
  u8 on;
  u8 exported;
  u8 spawned;
  i32 spawnCount;
  i32 maxSpawns;
  GuardTemplateNode* templateRoot;  // none until the level has loaded
};

struct SubLevelTask {
  QTask header;
  char path[256];
};

struct EditVariableTask {
  QTask header;
  f64 position[3];
  LevelExpression increment;
  LevelExpression decrement;
  i32 value;
  u8 exported;
};

void ConditionalContainer_Init();
void ConditionalContainer_Shutdown();
u16 ConditionalContainer_GetTypeId();

void GuardGenerator_Init();
void GuardGenerator_Shutdown();
u16 GuardGenerator_GetTypeId();

void SubLevel_Init();
void SubLevel_Shutdown();
u16 SubLevel_GetTypeId();

void EditVariable_Init();
void EditVariable_Shutdown();
u16 EditVariable_GetTypeId();
