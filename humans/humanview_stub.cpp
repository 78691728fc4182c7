// Least body of the eye, standing in until the module is built: no view is created, an absent
// view is unzoomed and has no recoil.
#include "humans/humanview.h"

HumanView* HumanView_New(QTask*) { return nullptr; }
void HumanView_UpdateAngles(HumanView*, QTask*) {}
void HumanView_Update(HumanView*, QTask*) {}
void HumanView_MoveHands(HumanView*) {}
f32 HumanView_GetTanHalfWidth(const HumanView*) { return 1.0f; }
f32 HumanView_GetYawRecoil(const HumanView*) { return 0.0f; }
