// The map computer: the hand-held device with the map, the objectives and the log. A mission
// loads its resources (fonts, sprites, pictures) and frees them at its end.
#pragma once
#include "core/task.h"

void Computer_LoadResources();
void Computer_FreeResources();
// The open map computer, or none.
QTask* Computer_GetCurrent();
// The log becomes empty.
void ComputerLog_Clear();
