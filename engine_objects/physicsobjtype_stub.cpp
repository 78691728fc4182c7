#include "engine_objects/physicsobjtype_stub.h"

void PhysicsObjType_LoadDir(const char*) {}
void PhysicsObjType_UnloadAll() {}
