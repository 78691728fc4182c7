// Least body of the Animation triggers module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"

void AnimTrigger_LoadDir(const char* folder);
