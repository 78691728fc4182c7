// What every fuzz target shares: a fatal error (the input refused) unwinds as Refused to a
// catch around the target's call instead of ending the process, and messages go nowhere.
#pragma once
#include "core/error.h"

struct Refused {};

inline void Fuzz_Quiet(const char*) {}
[[noreturn]] inline void Fuzz_Throw() { throw Refused{}; }

inline void Fuzz_InstallHooks() {
  Sys_SetFatalHook(Fuzz_Quiet);
  Sys_SetWarningHook(Fuzz_Quiet);
  Sys_SetMessageHook(Fuzz_Quiet);
  Sys_SetExitHook(Fuzz_Throw);
}
