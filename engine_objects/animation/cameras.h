// Cameras of the engine. Every camera shows its view by submitting it to a view record with a
// priority; in one render frame the highest wins (cut scenes 1000, the player's camera 300,
// FreeCamera 100).
//
// EditCamera: a level object that marks one shot of a cut scene (placement, lens, duration,
// attach and look-at objects, filter, shake); the cut scene reads it. CamTask: the empty base
// type of the channel-driven cameras. AnimCam: a camera driven through the channel protocol,
// placed relative to level objects by its mode. FreeCamera: a camera that submits a fixed view
// while it is active. Cameras that a level places show their view in the default view, which
// the running game sets to its own.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "engine_objects/animation/animtask.h"
#include "world/qobj.h"

constexpr f32 kFreeCameraPriority = 100.0f;
constexpr f32 kAnimCamPriority = 0.0f;
constexpr u32 kAnimCamObjectIds = 10;
constexpr u32 kAnimCamChannels = 22;
// The bytes of an AnimCam's mode state in a save: 42 little-endian words (below).
constexpr u32 kAnimCamStateSize = 168;
constexpr u32 kEditCameraFilterNameSize = 32;

struct FreeCamera {
  QTask header;
  Mat3 orientation;  // the view's: its columns are right, down the screen and forward
  Vec3d position;
  f32 lens;          // 1.0: 90 degrees across
  u8 active;
  ViewRecord* view;
};

struct EditCamera {
  QTask header;
  Vec3d position;
  f32 duration;  // seconds
  f32 alpha, beta, gamma;
  Vec3d referencePosition;  // the attach object's placement when the level was loaded
  Mat3 referenceOrientation;
  f32 lens;        // 0.001 .. 3.0 after the level is loaded
  i32 attachId;    // level id of the object the camera moves with, or -1
  i32 targetId;    // level id of the object it looks at, or -1
  u8 move;         // 1: the cut scene moves on smoothly; 0: this shot holds and cuts
  u8 keepAttached;
  u8 keepLooking;
  f32 viewExtra;   // negative: the cut scene's default
  char filterName[kEditCameraFilterNameSize];
  i32 filterType;  // the constant's value, taken when the level is loaded
  f32 thirdValue;  // 0 .. 1
  Vec3f colour;
  f32 shake;       // 0 .. 1
};

enum class AnimCamMode : u8 { Flyby, Circle, Aim, Relative, None };

struct AnimCam {
  QTask header;
  ViewRecord* view;
  Mat3 orientation;
  Vec3d position;
  f32 lens;
  u8 running;
  i32 objectIds[kAnimCamObjectIds];  // level parameters, -1 by default
  AnimCamMode mode;
  i32 objectA, objectB;              // channels 1 and 2
  Vec3d heldA, heldB;
  u8 holdingA, holdingB;
  Vec3d displacement;                // from object A
  Vec3d displacementChange;          // added at every update
  f32 values[9];                     // channels 9 to 17, stored and cleared, read by no mode
  u8 locks[3];                       // channels 18 to 20
  u8 enabled;
  i32 matrixMode;                    // channel 21
  const char* modeName;
};

// The mode state as a save holds it, word by word: mode (or 0xFF for the default before a mode
// is chosen), A, B, the held points A and B (f64 each), the held flags, enabled and running (a
// byte each), the displacement and its change (f64), channel values 9 to 17 (f32), the three
// locks (a byte each), the matrix mode, and three words 0.
void AnimCam_SaveState(QTask* camera, void* args);
void AnimCam_LoadState(QTask* camera, void* args);
// Fills the channel array (the argument is a pointer to it) with the camera's current values,
// after the debug keys have had their say: Ctrl with a digit takes that object id as A, Alt
// with a digit as B (1 to 9 and 0 for the ten ids), Ctrl with A, B or G toggles a lock; and
// prints the camera's state to the debug text.
void AnimCam_SampleChannels(QTask* camera, void* values);

// The view cameras show their view in unless they are given another; null: none.
void Cameras_SetDefaultView(ViewRecord* view);
ViewRecord* Cameras_GetDefaultView();

void FreeCamera_Init();
void FreeCamera_Shutdown();
u16 FreeCamera_GetTypeId();
void FreeCamera_GetParamDecl(QTask* camera, void* out);

void CamTask_Init();
void CamTask_Shutdown();
u16 CamTask_GetTypeId();

// Also declare and free FreeCamera's level parameters (placement, lens, whether it starts
// active): FreeCamera is defined before the level loader's parameter types exist.
void AnimCam_Init();
void AnimCam_Shutdown();
u16 AnimCam_GetTypeId();
const AnimChannelInfo* AnimCam_GetChannelInfo(i32 index);  // null past the last channel
// The apply-channels handler: stores every channel not -999.0 (channel 0 selects the mode);
// tick 0 then resets the camera, a later tick updates it, a live frame (-1) only stores.
void AnimCam_ApplyChannels(QTask* camera, void* record);

void EditCamera_Init();
void EditCamera_Shutdown();
u16 EditCamera_GetTypeId();
void EditCamera_GetParamDecl(QTask* camera, void* out);
// The orientation that looks from position at the target (its columns: right, down the
// screen, forward, with the right axis horizontal); left as it was when the target does not
// exist or does not answer the bounds query.
void EditCamera_LookAt(const Vec3d* position, Mat3* orientation, i32 targetId);
// Moves position and orientation with the attach object so that they keep their placement
// relative to it as it was at the reference; nothing when the object does not exist or does
// not answer the bounds query.
void EditCamera_Attach(Vec3d* position, Mat3* orientation, const Vec3d* referencePosition,
                       const Mat3* referenceOrientation, i32 attachId);
