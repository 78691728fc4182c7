// HumanCamera: the game's camera that follows a human body: through its eye in first person,
// from behind and around it in the special actions and at death, at the sight of a mounted gun,
// or in a chase view while the body's third-person toggle is on. Each tick it asks the followed
// body for its mode and eye (HumanCameraEvent_GetMode) and submits the view.
//
// The module also keeps the list of the humans a camera may follow: every Human enters it at
// creation and leaves it at deletion.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "world/qobj.h"

constexpr u32 kHumanCameraListCapacity = 128;

enum : i32 {
  HumanCameraMode_FirstPerson = 1,
  HumanCameraMode_Chase = 2,
  HumanCameraMode_Orbit = 3,
  HumanCameraMode_Mounted = 4,
  HumanCameraMode_Death = 5,
};

// The record of HumanCameraEvent_GetMode, written by the followed body.
struct CameraModeAnswer {
  Vec3d eyePosition;
  Mat3 eyeOrientation;
  f32 tanHalfWidth;
  Mat3 bodyOrientation;
  f32 tanHalfHeight;
  i32 mode;
};

struct HumanCamera {
  QTask task;
  Vec3d position;
  Mat3 orientation;  // renderer convention: the eye matrix turned by -pi/2 about x
  f32 lens;          // tangent of the horizontal half view angle
  ViewRecord* viewRecord;
  QTaskHandle target;  // a handle of the camera list
  CameraModeAnswer answer;
  i32 previousMode;
  Vec3d smoothedEye;
  f32 orbitPitch;  // within +-75 degrees
  f32 orbitYaw;
  f32 distance;
  f32 targetDistance;
  u32 firstTick;  // bit 0: the first tick of the death view is to come
  f32 tanHalfHeight;  // the vertical lens published with the view
};

inline HumanCamera* HumanCamera_Of(QTask* task) { return reinterpret_cast<HumanCamera*>(task); }

// The type, the mode event and an empty list. The shutdown ends the program with "HumanCamera
// humanlist not empty" while a human is listed.
void HumanCamera_Init();
void HumanCamera_Shutdown();
u16 HumanCamera_GetTypeId();
int HumanCameraEvent_GetMode();

// Creates the camera under parent, submitting to view; null while the module has no type.
QTask* HumanCamera_Spawn(QTask* parent, ViewRecord* view);
// Fatal "ERROR IN HUMANCAMERA HUMANLIST" for a human that is not listed; a task that is no
// human is not followed.
void HumanCamera_SetTarget(QTask* camera, QTask* human);
QTask* HumanCamera_GetTarget(QTask* camera);
// The mode of the camera's last tick (0 before its first).
i32 HumanCamera_GetMode(QTask* camera);
// Whether the running game's camera follows the body in first person (the body's and the eye's
// draw and the heads-up display ask it).
bool HumanCamera_FollowsInFirstPerson(QTask* body);
bool HumanCamera_IsCamera(QTask* task);
// The body's last living attacker that the first tick of the death view looks at, handed in by
// the player's module (none: the death view starts as an orbit).
using HumanCameraAttackerQuery = QTask* (*)(QTask* body);
void HumanCamera_SetAttackerQuery(HumanCameraAttackerQuery query);

void HumanCamera_AddHuman(QTask* human);
void HumanCamera_RemoveHuman(QTask* human);

// The body's answer to HumanCameraEvent_GetMode (a handler of Human): the eye, the mount while
// the eye has a mounted view (mode 4), else the body's cameraMode; a press of channel 19 flips
// the third-person toggle, which answers mode 2.
void HumanCamera_AnswerMode(QTask* body, void* answer);
