// Least body of the status screen, standing in until the module is built: there is none.
#include "game/shell/statusscreen.h"

void StatusScreen_Init() {}
void StatusScreen_Shutdown() {}
QTask* StatusScreen_GetCurrent() { return nullptr; }
