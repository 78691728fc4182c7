// Least body of the MenuManager module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"
#include "core/task.h"

void MenuManager_Load(QTask* screen, const char* path, u32 setDisplayMode, u32 flag2, u32 flag3);
