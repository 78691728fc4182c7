// Least body of the eye, standing in until the module is built: no view is created, an absent
// view is unzoomed and has no recoil.
#include "humans/humanview.h"

void HumanView_Init() {}
void HumanView_Shutdown() {}
// The undefined type id is the same value that HumanWeapon_Init tests on the Human type before it
// sets handlers.
u16 HumanView_GetTypeId() { return kQTaskTypeUndefined; }
// The parent body has to accept a null eye. Human_UpdateWeapon does so by aiming from the body's
// own position and matrix.
HumanView* HumanView_New(QTask*) { return nullptr; }
void HumanView_InsertHands(HumanView*) {}
void HumanView_GetPosition(Vec3d* out, const HumanView*) { *out = Vec3d{}; }
void HumanView_GetOrientation(Mat3* out, const HumanView*) { Mat3_Identity(*out); }
// Forward is +y, the second column of the identity matrix that HumanView_GetOrientation gives, so
// the two answers agree.
void HumanView_GetForward(Vec3f* out, const HumanView*) { *out = Vec3f{0.0f, 1.0f, 0.0f}; }
void HumanView_UpdateAngles(HumanView*, QTask*) {}
void HumanView_Update(HumanView*, QTask*) {}
void HumanView_MoveHands(HumanView*) {}
void HumanView_LockLook(HumanView*) {}
void HumanView_UnlockLook(HumanView*) {}
void HumanView_ResetAngles(HumanView*) {}
void HumanView_SetMountedView(HumanView*, const Vec3d*, const Mat3*) {}
void HumanView_ClearMountedView(HumanView*) {}
void HumanView_SetLookTarget(HumanView*, const Vec3d*, u8) {}
void HumanView_Shake(HumanView*, f32, f32, i32) {}
void HumanView_Dip(HumanView*, f32) {}
void HumanView_SetHandsAngles(HumanView*, f32, f32, f32, f32) {}
void HumanView_SetHandsAnglesNow(HumanView*, f32, f32) {}
// True, since a caller that waits for the hands to settle would never get past a false.
bool HumanView_HandsAnglesSettled(const HumanView*) { return true; }
void HumanView_SetZoomed(HumanView*) {}
void HumanView_ClearZoom(HumanView*) {}
f32 HumanView_GetTanHalfWidth(const HumanView*) { return 1.0f; }
f32 HumanView_GetYawRecoil(const HumanView*) { return 0.0f; }
