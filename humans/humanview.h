// HumanView: the eye of a body, a child task of every Human created with it. It holds the eye
// position and orientation, the look offsets with their recoil, the field of view and the
// player's first-person hands.
#pragma once
#include "core/math.h"
#include "core/task.h"

struct HumanView;

// Creates the view as a child of the body; null while the module has no type.
HumanView* HumanView_New(QTask* body);
// Per-tick look and per-tick eye and hands of the body update.
void HumanView_UpdateAngles(HumanView* view, QTask* body);
void HumanView_Update(HumanView* view, QTask* body);
// Places the hands at the eye when they are in the world (after the body was moved).
void HumanView_MoveHands(HumanView* view);
// The tangent of the horizontal half view angle (1.0 unzoomed; 1.0 without a view) and the
// weapon kick in yaw that is added to the body's yaw (0 without a view).
f32 HumanView_GetTanHalfWidth(const HumanView* view);
f32 HumanView_GetYawRecoil(const HumanView* view);
