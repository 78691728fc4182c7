// Least body of the sound channels (the game's current tick), standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"

void Sound_SetCurrentTick(i32 tick);
