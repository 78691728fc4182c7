// Least body of LevelFlow, standing in until the module is built: no level completes.
#include "game/shell/levelflow.h"

void LevelFlow_Init() {}
void LevelFlow_Shutdown() {}
u8 LevelFlow_IsComplete() { return 0; }
