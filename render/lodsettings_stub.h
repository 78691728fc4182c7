// Least body of the Model level-of-detail settings module, standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"

u16 ModelLODSettingsContainer_GetTypeId();
