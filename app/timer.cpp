#include "app/timer.h"

#include "platform/host/system.h"

namespace {
u32 g_origin = 0;
}

void Timer_Reset() { g_origin = HostSys_GetTickCount(); }

// Unsigned subtraction: correct across the tick count's wrap.
u32 Timer_GetElapsed() { return HostSys_GetTickCount() - g_origin; }
