// Least body of the animation triggers, standing in until the module is built: the events
// exist, and a folder's definitions are not read.
#include "engine_objects/animation/animtrigger.h"

#include <initializer_list>

namespace {
int g_dataSize = -1, g_parseArgs = -1, g_fire = -1;
}

void AnimTrigger_Init() {
  g_dataSize = QTaskEvent_Allocate(QTask_GetBaseType());
  g_parseArgs = QTaskEvent_Allocate(QTask_GetBaseType());
  g_fire = QTaskEvent_Allocate(QTask_GetBaseType());
}
void AnimTrigger_Shutdown() {
  for (int* e : {&g_fire, &g_parseArgs, &g_dataSize}) {
    if (*e >= 0) QTaskEvent_Free(*e);
    *e = -1;
  }
}
int AnimTriggerEvent_GetDataSize() { return g_dataSize; }
int AnimTriggerEvent_ParseArgs() { return g_parseArgs; }
int AnimTriggerEvent_Fire() { return g_fire; }
void AnimTrigger_LoadDir(const char*) {}
