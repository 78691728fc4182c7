// Least body of the physics-object types, standing in until the module is built: nothing is
// read, so nothing is freed.
#include "engine_objects/physicsobjtype.h"

void PhysicsObjType_LoadDir(const char*) {}
void PhysicsObjType_UnloadAll() {}
