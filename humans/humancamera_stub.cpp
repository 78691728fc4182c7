// Least body of the human camera, standing in until the module is built: no list is kept.
#include "humans/humancamera.h"

void HumanCamera_AddHuman(QTask*) {}
void HumanCamera_RemoveHuman(QTask*) {}
