// Least body of the Weapon configuration module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"
#include "core/task.h"

void WeaponConfig_Load(QTask* parent, const char* path);
