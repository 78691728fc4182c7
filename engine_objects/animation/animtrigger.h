// Animation triggers: the three type-level events with their argument records, allocated by
// AnimTrigger_Init and freed by AnimTrigger_Shutdown, and the trigger definitions of a folder.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct ScriptArgs;

struct AnimTriggerParseArgs {
  void* data;
  const ScriptArgs* args;
  i32 index;
};
struct AnimTriggerFireArgs {
  QTask* object;
  void* data;
  f64* position;
};

void AnimTrigger_Init();
void AnimTrigger_Shutdown();
int AnimTriggerEvent_GetDataSize();
int AnimTriggerEvent_ParseArgs();
int AnimTriggerEvent_Fire();
// Runs the trigger definition scripts of a folder.
void AnimTrigger_LoadDir(const char* folder);
