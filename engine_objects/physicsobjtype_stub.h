// Least body of the Physics-object types module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"

void PhysicsObjType_LoadDir(const char* folder);
void PhysicsObjType_UnloadAll();
