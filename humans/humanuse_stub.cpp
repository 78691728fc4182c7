// Least body of the use protocol, standing in until the module is built: no object is offered
// and none answers an action.
#include "humans/humanuse.h"

void Human_UpdateUse(Human* h) { Human_SetUseCandidate(h, nullptr); }
i32 Human_GetUseAction(QTask*) { return UseAction_None; }
