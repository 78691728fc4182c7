#include "world/rigiddyncubeobj_stub.h"

// Least body of the magic-object configuration loader (LOCAL:magicobj), standing in until the
// magic-object module exists: nothing is loaded.
void RigidDynCubeObj_LoadDir(const char*) {}
