// Least body of the Weapon definitions module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"

void WeaponType_OpenAll();
