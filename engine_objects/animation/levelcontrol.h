// Level control tasks: small objects a level file places to drive its logic and scenery.
// LevelTimer counts ticks while a condition holds; SmoothQTask follows a target value at
// limited rates, stepped and clamped; NoiseQTask does the same with a random offset held for a
// random number of ticks (applied while a frame grab runs); MoveRigidObj is a model that moves
// between two placements as its value runs from 0 to 1; Origo fixes the world's integer origin
// at its first level load; LevelScript steps its children one after the other.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "world/rigiddyncubeobj.h"

struct World;

struct LevelTimer {
  QTask header;
  Vec3d position;
  Mat3 orientation;
  u8 run;       // "%s.isRun"
  i32 tickCount;  // "%s.nTick"
  u8 exported;
  LevelExpression runCondition;
  LevelExpression resetCondition;
};

struct SmoothQTask {
  QTask header;
  Vec3d position;
  Mat3 orientation;
  f64 ideal;  // "%s.vIdealValue"
  f64 real;   // "%s.vRealValue"
  f64 defaultIdeal, start, rise, fall, minimum, maximum, step;
  LevelExpression idealExpression;
  u8 exported;
};

struct NoiseQTask {
  QTask header;
  Vec3d position;
  Mat3 orientation;
  f64 ideal;
  f64 value;  // "%s.vValue"
  f64 base;
  f64 offset;
  i32 countdown;
  f64 defaultIdeal, start, rise, fall, noiseMin, noiseMax;
  i32 shortestHold, longestHold;
  f64 minimum, maximum, step;
  LevelExpression idealExpression;
  u8 exported;
};

struct MoveRigidObj {
  RigidDynCubeObj rigid;
  Vec3d positions[2];
  Vec3d rememberedPositions[2];
  f32 alpha[2], beta[2], gamma[2];
  f32 rememberedAngles[3][2];  // alpha, beta, gamma of each placement
  char model[16];
  f64 value;  // "%s.vValue": 0 placement 0, 1 placement 1
  f64 lastApplied;
  u8 flag;
  LevelExpression condition;
  u8 exported;
  u8 inWorld;
};

struct Origo {
  RigidDynCubeObj rigid;
  World* originWorld;
  Vec3d position;
  i32 current[3];
  i32 initial[3];
  i32 initialised;
  u8 inWorld;
};

struct LevelScriptStepArgs {
  i32 argument;
  u8 done;
};

struct LevelScript {
  QTask header;
  i32 argument;
  // The child being stepped, held weakly: a child deleted while it is current leaves none,
  // and the next tick starts again at the first child.
  QTaskHandle currentStep;
};

void LevelTimer_Init();
void LevelTimer_Shutdown();
u16 LevelTimer_GetTypeId();
void SmoothQTask_Init();
void SmoothQTask_Shutdown();
u16 SmoothQTask_GetTypeId();
void NoiseQTask_Init();
void NoiseQTask_Shutdown();
u16 NoiseQTask_GetTypeId();
void MoveRigidObj_Init();
void MoveRigidObj_Shutdown();
u16 MoveRigidObj_GetTypeId();
void Origo_Init();
void Origo_Shutdown();
u16 Origo_GetTypeId();
void LevelScript_Init();
void LevelScript_Shutdown();
u16 LevelScript_GetTypeId();
int LevelScriptEvent_Step();

// The value brought into [0, 1] as the tick does it (below 0: by twos up, above 1: by ones
// down); a value that is not finite becomes 0.
f64 MoveRigidObj_WrapValue(f64 value);
