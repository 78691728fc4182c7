// Least body of the map computer, standing in until the module is built: no resources (no
// fonts), no device, a log that keeps nothing.
#include "game/computer/computer.h"

void Computer_LoadResources() {}
void Computer_FreeResources() {}
QTask* Computer_GetCurrent() { return nullptr; }
void ComputerLog_Clear() {}
ComputerResources* Computer_GetResources() {
  static ComputerResources none{};
  return &none;
}
void ComputerLog_AddText(const char*) {}
