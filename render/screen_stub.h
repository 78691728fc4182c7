// Least body of the Screen module, standing in until the module is built: the Screen task
// type with its per-frame draw event, whose handler only passes the draw event on to the
// screen's children (no display, no presenting).
#pragma once
#include "core/task.h"

void Screen_Init();
void Screen_Shutdown();
// Creates the Screen task as the last child of the parent.
QTask* Screen_Create(QTask* parent);
// The draw event's number (allocated by Screen_Init); handlers take the task alone.
int Screen_GetDrawEvent();
u16 Screen_GetTypeId();
