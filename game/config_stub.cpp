/*
 * Configuration calls that do nothing and report no key bindings.
 */
#include "game/config_stub.h"

void Config_Load(const char*) {}
void Config_Save(const char*) {}
u32 Config_GetBindingCount() { return 0; }
InputBinding* Config_GetBindings() { return nullptr; }
