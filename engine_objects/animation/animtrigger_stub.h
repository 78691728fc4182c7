// Least body of the animation-trigger events, standing in until the animation-trigger module
// is built: the three type-level events with their argument records, allocated by
// AnimTrigger_Init and freed by AnimTrigger_Shutdown.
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
