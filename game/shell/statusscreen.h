// The status screen: the heads-up display drawn over the game's view, with the list of
// status messages.
#pragma once
#include "core/task.h"

void StatusScreen_Init();
void StatusScreen_Shutdown();
// The status screen created last, or none.
QTask* StatusScreen_GetCurrent();
