// HumanView: the eye of a body, a child task of every Human created with it. It holds the eye
// position and orientation from which the body looks, aims and shoots, the look offsets with
// their recoil, the field of view (zoom), shakes, dips and peeks, the mounted-gun view and the
// look target a brain sets. For the player it is also the first-person hands model ("005_01_1"),
// drawn only when the game's camera looks through this eye.
//
// World units: 4096 to the metre, z up; angles in radians; one tick 1/30 s.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "world/bones/boneblend.h"
#include "world/bones/bonedyncubeobj.h"

constexpr f32 kHumanViewTanHalfWidth = 1.0f;           // tan 45 degrees
constexpr f32 kHumanViewTanHalfHeight = 0.57735026f;   // tan 30 degrees
constexpr u32 kHumanViewHandsTriggers = 4;
constexpr f64 kHumanViewStandingEye = 2826.24;
constexpr f64 kHumanViewCrouchingEye = 1433.6;

struct HumanView {
  BoneDynCubeObj bone;  // the hands model's skeleton, animation player and matrix
  u8 handsEnabled;      // the hands model belongs in the world
  u8 handsInWorld;
  u8 handsPoseDirty;
  Vec3d eyePosition;
  Mat3 eyeOrientation;  // second column forward
  f32 pitch;            // pitchInput + pitchRecoil, within +-pi/2
  f32 pitchInput;
  f32 pitchRecoil;
  f32 yawOffset;        // against the body, within +-pi/2
  f32 yawRecoil;        // added to the body's yaw
  u8 lookLocked;
  u8 mountedView;
  Vec3d mountedPosition;
  Mat3 mountedOrientation;
  Vec3d lookTarget;     // direction in the body's frame; zero = none
  u8 lookTargetSnap;
  Vec3f peekOffset;     // sideways, forward (eye axes) and up
  f32 shakeIntensity;
  f32 shakePosition;
  f32 shakeRotation;
  f32 shakeDecay;
  f32 dipAmount;
  f32 dipPhase;
  f32 handsPitch, handsPitchTarget, handsPitchRate;
  f32 handsYaw, handsYawTarget, handsYawRate;
  f32 tanHalfWidth;
  f32 tanHalfHeight;
  i32 zoomed;
  Vec3f handsRootOffset;
  Vec3f handsRootMotion;
  BoneAnimEvent handsTriggers[kHumanViewHandsTriggers];  // id of the first: -1 none
  f32 pullBackTarget;   // 0 or negative
  f32 pullBack;
  // The level tick by which the hands' last animation played once has ended, whether or not
  // the hands advanced it; -1 while it repeats or none was played.
  i32 handsAnimationEnd;
  QTask* body;          // the parent body
};

inline HumanView* HumanView_Of(QTask* task) { return reinterpret_cast<HumanView*>(task); }
inline QTask* HumanView_Task(HumanView* v) { return &v->bone.dyn.qobj.task; }

// The type. Needs the bone object type; without it HumanView_New makes no view.
void HumanView_Init();
void HumanView_Shutdown();
u16 HumanView_GetTypeId();

// Creates the view as a child of the body; null while the module has no type.
HumanView* HumanView_New(QTask* body);
// Puts the hands model "005_01_1" in the world and starts its animation 2 (the player's body).
void HumanView_InsertHands(HumanView* view);

void HumanView_GetPosition(Vec3d* out, const HumanView* view);
void HumanView_GetOrientation(Mat3* out, const HumanView* view);
void HumanView_GetForward(Vec3f* out, const HumanView* view);

// Per-tick look and per-tick eye and hands of the body update.
void HumanView_UpdateAngles(HumanView* view, QTask* body);
void HumanView_Update(HumanView* view, QTask* body);
// Places the hands at the eye when they are in the world (after the body was moved).
void HumanView_MoveHands(HumanView* view);

void HumanView_LockLook(HumanView* view);
void HumanView_UnlockLook(HumanView* view);
void HumanView_ResetAngles(HumanView* view);
void HumanView_SetMountedView(HumanView* view, const Vec3d* position, const Mat3* orientation);
void HumanView_ClearMountedView(HumanView* view);
// direction: in the body's frame, or null for none.
void HumanView_SetLookTarget(HumanView* view, const Vec3d* direction, u8 snap);
void HumanView_Shake(HumanView* view, f32 positionAmplitude, f32 rotationAmplitude, i32 ticks);
void HumanView_Dip(HumanView* view, f32 amount);
void HumanView_SetHandsAngles(HumanView* view, f32 pitchTarget, f32 pitchRate, f32 yawTarget, f32 yawRate);
void HumanView_SetHandsAnglesNow(HumanView* view, f32 pitch, f32 yaw);
bool HumanView_HandsAnglesSettled(const HumanView* view);
void HumanView_SetZoomed(HumanView* view);
void HumanView_ClearZoom(HumanView* view);

// The tangent of the horizontal half view angle (1.0 unzoomed; 1.0 without a view) and the
// weapon kick in yaw that is added to the body's yaw (0 without a view).
f32 HumanView_GetTanHalfWidth(const HumanView* view);
f32 HumanView_GetYawRecoil(const HumanView* view);
