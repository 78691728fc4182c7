// The millisecond timer of the game clock: elapsed time since the last reset, from the
// platform's tick count, wrapping like it.
#pragma once
#include "core/types.h"

void Timer_Reset();
u32 Timer_GetElapsed();
