// LevelFlow: the level object that decides a mission's completion and failure. Its creation
// starts the level in the running game, its deletion ends it; its tick evaluates the level's
// completion and failure expressions, counts the level's ticks and publishes the number keys
// 0 to 9 to level expressions ("Key1.isPressed", 128 while held).
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"

struct LevelFlowTask {
  QTask header;
  f64 position[3];
  Mat3 orientation;
  u8 complete;
  u8 failed;
  i32 difficulty;
  i32 tickCount;
  f32 startHour;
  u8 timeLimitShown;
  f32 timeLimit;  // seconds
  u8 exported;
  LevelExpression completion;
  LevelExpression failure;
  // The in-game menu manager, when one was loaded: a weak handle, since the menu can be
  // deleted elsewhere (with the game screen, or by a script) before the level ends.
  QTaskHandle menu;
};

void LevelFlow_Init();
void LevelFlow_Shutdown();
u16 LevelFlow_GetTypeId();
// The LevelFlow created last, or null.
LevelFlowTask* LevelFlow_GetCurrent();
// The current LevelFlow's flags; 0 when there is none.
u8 LevelFlow_IsComplete();
u8 LevelFlow_IsFailed();
// Ticks run in the current level; 0 when there is none.
i32 LevelFlow_GetTickCount();
// Hours: the start hour and the ticks run so far at 30 ticks per second.
f32 LevelFlow_GetTimeOfDay();
// Ticks left of the time limit, never below 0.
i32 LevelFlow_GetTimeLeft();
u8 LevelFlow_IsTimeLimitShown();
// The current LevelFlow's in-game menu manager while it lives; null otherwise.
QTask* LevelFlow_GetMenu();
