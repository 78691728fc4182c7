// LevelFlow: the level object that decides a mission's completion and failure and owns the
// in-game menu. Its creation starts the level in the running game, its deletion ends it.
#pragma once
#include "core/types.h"

void LevelFlow_Init();
void LevelFlow_Shutdown();
// The current LevelFlow's complete flag; 0 when there is none.
u8 LevelFlow_IsComplete();
