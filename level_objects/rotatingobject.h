// RotatingObject: a level model that spins about its three axes at set rates (a fan, a radar,
// a turbine) with a sound whose parameter follows the spin. A run expression or a bullet stops
// it: it winds down at its acceleration and stays still until the next load.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/rigiddyncubeobj.h"

struct SoundValueArray;

struct RotatingObject {
  RigidDynCubeObj rigid;
  char soundName[16];
  char modelName[16];
  f32 speed[3];         // full rates, degrees per second
  f32 acceleration[3];  // degrees per second per second
  u8 destroyable;       // a bullet hit stops it
  f32 target[3];
  f32 rate[3];          // degrees per second
  f32 angle[3];         // degrees, 0 to 360
  Mat3 baseOrientation;
  Vec3d position;
  QTaskHandle sound;
  SoundValueArray* soundParams;  // one slot: the spin ratio
  u8 stopped;
  LevelExpression run;
  u8 inWorld;
};

void RotatingObject_Init();
void RotatingObject_Shutdown();
u16 RotatingObject_GetTypeId();
// The sound's parameter: the sum of rate / speed over the axes that have a speed, 0 to 1.
f32 RotatingObject_SpinRatio(const RotatingObject* o);
