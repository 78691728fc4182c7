/*
 * Defines WeaponConfig_Load as a call that does nothing with its arguments.
 */
#include "game/weaponconfig_stub.h"

void WeaponConfig_Load(QTask*, const char*) {}
