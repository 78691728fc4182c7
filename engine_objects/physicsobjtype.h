// Physics-object types: the definition folders read at a mission's start and freed at its end.
#pragma once
#include "core/types.h"

void PhysicsObjType_LoadDir(const char* folder);
void PhysicsObjType_UnloadAll();
