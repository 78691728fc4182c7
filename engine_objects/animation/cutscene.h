// Cut scenes: level objects that, while they run, take over the game's view and fly it along
// the cameras placed under them. The running game hands the module its view, the parent of
// the camera filters and the tick rate before the level loads.
#pragma once
#include "core/task.h"
#include "world/qobj.h"

void CutScene_Init();
void CutScene_Shutdown();
void CutScene_SetView(ViewRecord* view);
void CutScene_SetFilterParent(QTask* parent);
void CutScene_SetTickRate(i32 rate);
