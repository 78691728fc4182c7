// Security cameras. An SCamera watches a sector of a level: its lens (SCameraLens, the camera's
// child) sweeps from side to side, looks for enemies of the guards' team and for dead guards,
// turns to follow what it found, beeps while it makes sure and then raises "%s.isDetection".
// Switched off by its expression the lens droops; shot or blown up it is wrecked for good. The
// camera is itself a detectable target (team 1). SCameraLensViewCone is the model part of a
// lens's visible view cone, which no trace meets.
#pragma once
#include "ai/aidetection.h"
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/tasklist.h"
#include "core/types.h"
#include "world/sectors/sector.h"

constexpr i32 kSCameraTeam = 1;
constexpr u32 kSCameraLenses = 64;
constexpr i32 kSCameraEnemyTicks = 90;     // an enemy must stay in view this long
constexpr i32 kSCameraLostTargetTicks = 60;
constexpr f32 kSCameraTiltStep = 0.043633234f;  // 2.5 degrees a tick
constexpr f32 kSCameraDroop = -1.3089969f;      // -75 degrees
constexpr f32 kSCameraTurnStep = 0.01308997f;   // 0.75 degrees a tick towards a target
constexpr f32 kSCameraDeadZone = 0.08726647f;   // 5 degrees: a target this close ahead is followed no further
constexpr f32 kSCameraDamageLimit = 0.5f;
constexpr i32 kSCameraMarkerFrames = 4;  // the marker's frames while its sprite is not loaded
// The map computer's camera markers: the off sprite, and the on sprite whose frames animate.
constexpr const char* kSCameraMarkerOff = "COMPUTER:h_scamera1.spr";
constexpr const char* kSCameraMarkerOn = "COMPUTER:h_scamera2.spr";
constexpr u32 kSCameraFanRays = 12;  // the map's view fan: 11 triangles between them

enum SCameraDetectionKind : i32 { SCameraDetection_Enemy = 0, SCameraDetection_DeadFriend = 1 };

struct SCamera {
  SectorInteriorObject object;
  Vec3d position;
  f32 heading;  // radians
  char mountModel[16];
  f32 tilt;       // radians, the lens's pitch while on
  f32 panOffset;  // radians, added to the heading for the lens
  char lensModel[16];
  char wreckedLensModel[16];
  i16 leftLimit;   // degrees
  i16 rightLimit;  // degrees
  i16 sweepSpeed;  // degrees a second
  f32 sweepPause;  // seconds at each end
  i16 verticalViewAngle;    // degrees
  i16 horizontalViewAngle;  // degrees
  f32 viewLength;           // metres
  QTask* lens;
  i32 detectionKind;
  u8 isOn;
  u8 isDetection;
  u8 isLastDetection;
  i32 nDetectionTime;
  u8 isExploded;
  u8 exported;
  LevelExpression onExpression;
  u8 inWorld;
};

struct SCameraLens {
  SectorInteriorObject object;
  f32 tilt, pan;  // radians; the pan relative to heading + pan offset
  f32 sweepTarget;
  i32 sweepPauseLeft;
  i32 sweepDirection;  // 0 not started, 1 towards the right limit, -1 towards the left
  f32 damageTaken, damageLimit;
  DetectionEye eye;
  AIDetection detection;
  QTaskHandle currentTarget;
  i32 lostTargetWait;
  QTaskHandle moveSound;
  QTaskHandle detectionBeep;
  QTaskHandle shortBeep;
  u8 destroyPending;
  SCamera* camera;
  i32 blinkCountdown;
  u32 blinkBit;
  i32 markerCountdown, markerFrame;
  u8 inWorld;
};

void SCamera_Init();
void SCamera_Shutdown();
u16 SCamera_GetTypeId();
u16 SCameraLens_GetTypeId();
u16 SCameraLensViewCone_GetTypeId();
QTaskList* SCamera_GetLensList();
// The ends of the map's view fan: level rays from the lens's eye spread over its horizontal
// view angle (from heading + half the angle, in steps of angle / 12), each as long as the view
// length, ended at the first hit that does not let sight through.
void SCameraFan_Ends(SCameraLens* lens, Vec3d (&ends)[kSCameraFanRays]);
