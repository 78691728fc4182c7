// The intro screen: the intro and outro movie lists.
#pragma once
#include "core/types.h"
#include "core/task.h"

void IntroScreen_Start(QTask* screen, u32 mode, u32 repeat);
