// Least body of the map computer, standing in until the module is built: no resources, no
// device, an empty log.
#include "game/computer/computer.h"

void Computer_LoadResources() {}
void Computer_FreeResources() {}
QTask* Computer_GetCurrent() { return nullptr; }
void ComputerLog_Clear() {}
