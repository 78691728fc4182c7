// The menu manager: loads a menu file onto a screen.
#pragma once
#include "core/types.h"
#include "core/task.h"

void MenuManager_Load(QTask* screen, const char* path, u32 setDisplayMode, u32 flag2, u32 flag3);
