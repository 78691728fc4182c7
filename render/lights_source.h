// The light-source registry of the light maps: 100 one-pointer records. Lights enter it at
// creation and leave it at deletion.
#pragma once
#include "core/task.h"

void LightSource_Register(QTask* task);
// Removing a task that is not entered is fatal "Lightsource not found".
void LightSource_Unregister(QTask* task);
u32 LightSource_GetCount();
QTask* LightSource_Get(u32 index);  // none past the count
