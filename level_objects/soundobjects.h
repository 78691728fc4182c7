// The ambience of a mission: ConditionalSound plays a sound while a level expression holds;
// AmbientArea plays sounds from a list at the listener while the listener is inside a box,
// fading in and out; EnvironmentSound plays the rain bed at the listener while rain falls
// there and lets rain drops sound on the materials they hit.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "engine_objects/sound/soundsys.h"

struct ViewRecord;

constexpr u32 kAmbientAreaNames = 8;
constexpr u32 kAmbientAreaNameSize = 32;
constexpr f64 kAmbientAreaFadeStep = 0.05;
constexpr f32 kEnvironmentRainStep = 0.02f;
constexpr f32 kEnvironmentHitGain = 0.12f;

struct ConditionalSound {
  QTask task;
  LevelExpression condition;
  char soundName[32];
  Vec3d position;
  u8 useEmitter;
  u8 playOnce;
  u8 nonPositional;
  u8 isRun, isLastRun, isPlaying;  // "%s.isRun", "%s.isLastRun", "%s.isPlaying"
  i32 playTick;                    // "%s.nPlayTick", always -1
  SoundEmitter emitter;
  QTaskHandle sound;
  u8 hasPlayed;
  u8 exported;
};

struct AmbientArea {
  QTask task;
  Vec3d centre;
  Mat3 orientation;
  f64 halfSize[3];  // metres
  f64 minDelay;     // seconds
  f64 randomDelay;  // seconds
  char soundList[256];
  f64 fade;  // 0 to 1
  i32 delayTicks;
  char names[kAmbientAreaNames][kAmbientAreaNameSize];
  i32 nameCount;
  QTaskHandle sound;
};

constexpr u32 kEnvironmentSurfaceSounds = 8;
struct EnvironmentSurfaceSound {
  char name[32];  // the hit material's rain sound
  QTaskHandle sound;
  f32 volume;
};

struct EnvironmentSound {
  QTask task;
  u8 echoDebug;
  u8 ambientRain;
  u8 unused[2];
  char rainSound[16];
  f32 rainLevel;  // 0 to 1
  QTaskHandle rain;
  f32 echo[8];  // four bands each side
  EnvironmentSurfaceSound surfaces[kEnvironmentSurfaceSounds];
};

void ConditionalSound_Init();
void ConditionalSound_Shutdown();
u16 ConditionalSound_GetTypeId();

void AmbientArea_Init();
void AmbientArea_Shutdown();
u16 AmbientArea_GetTypeId();
QTask* AmbientArea_New(QTask* parent);
// Fills the four fields; the list is split at the next load.
void AmbientArea_Set(AmbientArea* area, const Vec3d& centre, const Mat3& orientation, const f64 halfSize[3],
                     const char* soundList);
// Splits the list at blanks, ";" and "," into at most 8 names of at most 31 characters.
i32 AmbientArea_SplitList(const char* list, char names[kAmbientAreaNames][kAmbientAreaNameSize]);
bool AmbientArea_Contains(const AmbientArea* area, const Vec3d& point);

void EnvironmentSound_Init();
void EnvironmentSound_Shutdown();
u16 EnvironmentSound_GetTypeId();
void EnvironmentSound_SetView(const ViewRecord* view);
// The echo band of a wall at that distance: up to 1 m, 2 m, 3 to 4 m, beyond (whole metres).
i32 EnvironmentSound_EchoBand(f64 metres);
