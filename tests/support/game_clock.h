// For tests that count their ticks in a level flow's tick count: while the object lives, the
// game's clock (which the observers and the brains count in) reads that count; the flow's other
// services stay as they were.
#pragma once
#include "game/game.h"
#include "game/shell/levelflow.h"

class LevelFlowGameClock {
 public:
  LevelFlowGameClock() : saved_(*Game_GetFlowFunctions()) {
    GameFlowFunctions f = saved_;
    f.tickCount = [] { return u32(LevelFlow_GetTickCount()); };
    Game_SetFlowFunctions(&f);
  }
  ~LevelFlowGameClock() { Game_SetFlowFunctions(&saved_); }
  LevelFlowGameClock(const LevelFlowGameClock&) = delete;
  LevelFlowGameClock& operator=(const LevelFlowGameClock&) = delete;

 private:
  GameFlowFunctions saved_;
};
