// Least body of the IntroScreen (intro and outro movie lists) module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"
#include "core/task.h"

void IntroScreen_Start(QTask* screen, u32 mode, u32 repeat);
