// Cut scenes: level objects that, while they run, take over the game's view and fly it along
// the EditCameras placed under them: position, angles, lens and effect values interpolated
// with a cubic Hermite curve over the cameras' start times, hand-held shake, attach and look-at
// objects, fades through letterbox bars and the screen's camera filters. Scripts start and stop
// one through "%s.isRun" and read "%s.isFinished" and "%s.nTick"; an AnimTask may drive its
// tick through the channel protocol instead (then no filters are touched). The running game
// hands the module its view, the parent of the filter tasks and the tick rate before the level
// loads.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "world/qobj.h"

constexpr f32 kCutScenePriority = 1000.0f;
constexpr u32 kCutSceneMaxCameras = 100;

enum CutSceneFilter : u32 { kCutSceneLine, kCutSceneWideScreen, kCutSceneBand, kCutSceneHandiCam, kCutSceneFilters };

struct EditCamera;

struct CutSceneCamera {
  EditCamera* camera;
  f32 start;  // seconds
};

struct CutScene {
  QTask header;
  Vec3d position;
  Mat3 orientation;
  u8 run;       // "%s.isRun"
  u8 finished;  // "%s.isFinished"
  u8 exported;
  i32 tick;     // "%s.nTick"
  f32 startTime;
  f32 timeScale;
  f32 letterbox;  // 1.0: no bars
  f32 fadeIn, fadeOut;
  LevelExpression runCondition, restartCondition, speed, startAction, stopAction;
  i32 cameraIndex;
  f32 defaultViewExtra;
  Vec3d attachedPosition;
  Mat3 attachedOrientation;
  Mat3 targetOrientation;
  QTaskHandle filters[kCutSceneFilters];
  u8 driven;
  u8 wasRunning;
  u8 warnedCameras;  // told once that cameras beyond the list's room are left out
  i32 stopFrame;     // render frame when it stopped, -1
};

// The interpolated state of one update, for tests and tools.
struct CutSceneShot {
  Vec3d position;
  Mat3 orientation;
  f32 lens, viewExtra, shake, third;
  Vec3f colour;
  f32 fade, letterbox;
  i32 camera;  // index of the current camera, -1 before the first
  f32 total;   // seconds
};

void CutScene_Init();
void CutScene_Shutdown();
u16 CutScene_GetTypeId();
void CutScene_SetView(ViewRecord* view);
void CutScene_SetFilterParent(QTask* parent);
void CutScene_SetTickRate(i32 rate);
// Collects the cameras (at most 100) into out; returns their number.
u32 CutScene_CollectCameras(CutScene* scene, CutSceneCamera* out);
// The update of the given tick without submitting or touching filters; false without cameras.
bool CutScene_Evaluate(CutScene* scene, CutSceneShot* shot);
// The cubic Hermite segment from p1 to p2 with tangents m1, m2 at s in [0, 1].
f64 CutScene_Hermite(f64 p1, f64 p2, f64 m1, f64 m2, f64 s);
// a moved by whole turns so that a - previous lies in [-pi, pi); a value that is not finite
// stays as it is.
f32 CutScene_Unwrap(f32 a, f32 previous);
