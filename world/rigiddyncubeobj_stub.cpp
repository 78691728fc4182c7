#include "world/rigiddyncubeobj_stub.h"

void RigidDynCubeObj_LoadDir(const char*) {}
