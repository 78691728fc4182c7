// Least body of the options module (config.qsc, player profiles, key bindings), standing in until the module is built:
// the calls the program's entry and flow make, doing as little as lets the program run.
#pragma once
#include "core/types.h"
#include "platform/input/inputport.h"

void Config_Load(const char* path);
void Config_Save(const char* path);
u32 Config_GetBindingCount();
InputBinding* Config_GetBindings();
