// Least body of the map computer, standing in until the module is built: no resources (no
// fonts), no device. The log is game/computer/objectives.cpp.
#include "game/computer/computer.h"

void Computer_LoadResources() {}
void Computer_FreeResources() {}
QTask* Computer_GetCurrent() { return nullptr; }
ComputerResources* Computer_GetResources() {
  static ComputerResources none{};
  return &none;
}
