// Least body of the soldier bodies, standing in until they are built: no soldier type exists
// and no body carries damage values.
#include "ai/humansoldier.h"

u16 HumanSoldier_GetTypeId() { return kQTaskTypeUndefined; }
bool HumanSoldier_IsSoldier(QTask*) { return false; }
f32* Human_GetDamageLimit(QTask*) { return nullptr; }
f32* HumanSoldier_GetHitCryThreshold(QTask*) { return nullptr; }
i32 HumanSoldier_GetWalkMode(QTask*) { return -1; }
