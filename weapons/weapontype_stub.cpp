#include "weapons/weapontype_stub.h"

void WeaponType_OpenAll() {}
