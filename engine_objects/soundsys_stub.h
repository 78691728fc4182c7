// Least body of the sound system (controller task, mute, tick rate), standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"
#include "core/task.h"

void SoundSys_SetMuted(u32 muted);
void SoundSys_SetTickRate(u32 ticksPerSecond);
QTask* SoundSys_CreateController(QTask* parent);
