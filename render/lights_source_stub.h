// Least body of the light-map module's light-source registry (100 one-pointer records, created by
// LightmapInfo_Init), until that module exists. Lights enter it at creation and leave it at deletion.
#pragma once
#include "core/task.h"

void LightSource_Register(QTask* task);
// Removing a task that is not entered is fatal "Lightsource not found".
void LightSource_Unregister(QTask* task);
u32 LightSource_GetCount();
