// Least body of the RigidDynCubeObj definition scripts (LOCAL:magicobj) module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"

void RigidDynCubeObj_LoadDir(const char* folder);

// The id of the type of that name when one is defined (a test's stand-in), else
// QTASK_TYPE_UNDEFINED, so that no task is a RigidDynCubeObj.
u16 RigidDynCubeObj_GetTypeId();
