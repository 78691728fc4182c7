// Least body of weapon carrying, standing in until the module is built: no weapon is told and
// no event is allocated.
#include "humans/humanweapon.h"

void HumanWeapon_SetWorldEventRaise(HumanWorldEventRaise) {}
void HumanWeapon_Init() {}
void HumanWeapon_Shutdown() {}
int HumanEvent_Trigger() { return 255; }
int HumanEvent_Reload() { return 255; }
int HumanEvent_NearMiss() { return 255; }
int HumanEvent_Punched() { return 255; }
int GunEvent_GetHeldWeapon() { return 255; }
int GunEvent_IsFirstPersonView() { return 255; }
int GunEvent_GetHandPose() { return 255; }
int GunEvent_GetSecondAttachPose() { return 255; }
int GunEvent_GetThirdAttachPose() { return 255; }
void Human_UpdateWeapon(Human*) {}
f32 Human_GrenadeThrowSpeed(i32) { return 0.0f; }
void Human_GetHeldWeapon(QTask*, void*) {}
void Human_GetHandPose(QTask*, void*) {}
void Human_GetSecondAttachPose(QTask*, void*) {}
void Human_GetThirdAttachPose(QTask*, void*) {}
void Human_IsFirstPersonView(QTask*, void*) {}
void Human_OnNearMiss(QTask*, void*) {}
