// Least body of weapon carrying, standing in until the module is built: no weapon is told.
#include "humans/humanweapon.h"

void Human_UpdateWeapon(Human*) {}
