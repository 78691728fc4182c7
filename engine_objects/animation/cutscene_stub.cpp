// Least body of the cut scenes, standing in until the module is built: the settings are not
// kept, since no cut scene exists to read them.
#include "engine_objects/animation/cutscene.h"

void CutScene_Init() {}
void CutScene_Shutdown() {}
void CutScene_SetView(ViewRecord*) {}
void CutScene_SetFilterParent(QTask*) {}
void CutScene_SetTickRate(i32) {}
