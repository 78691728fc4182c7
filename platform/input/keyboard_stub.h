// Least body of the Keyboard and mouse devices module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"

bool Keyboard_IsPresent();
bool Mouse_IsPresent();
