// RainDynCubeObj: a level object that makes it rain inside a rectangular area while a level
// expression holds. A block of 7 x 7 x 7 cubes travels with the camera, and one set of at most
// 20 falling drops is drawn again in every cube that is in view and not under cover, as short
// 3D streaks that fade in towards their lower end. Rain objects answer whether it rains at a
// point and where their vertical cover traces hit the ground, and report once per tick whether
// rain is active and whether it rains at the camera.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/types.h"
#include "world/dyncubeobj.h"
#include "world/trace.h"
#include "world/world.h"

constexpr i32 kRainCubesPerAxis = 7;
constexpr i32 kRainCubeCount = kRainCubesPerAxis * kRainCubesPerAxis * kRainCubesPerAxis;
constexpr i32 kRainColumns = kRainCubesPerAxis * kRainCubesPerAxis;
constexpr i32 kRainDrops = 20;
constexpr i32 kRainObjects = 8;
constexpr i32 kRainTraceBatch = 19;
constexpr f32 kRainViewAngle = 1.0995574f;  // 63 degrees
constexpr f64 kRainCoverAbove = 81920.0;    // 20 m above the top cubes
constexpr f64 kRainCoverLength = 409600.0;  // 100 m down
constexpr f32 kRainMotionLimit = 20480.0f;

struct RainCube {
  Vec3d centre;
  f32 brightness;  // 0 at the grid's placement, rising to the cell brightness
  i32 visible;
};

struct RainDrop {
  Vec3f position;  // from the centre of a cube
  Vec3f velocity;  // world units per tick
  Vec3f streak;
  f32 brightness;  // 0.7 to 1.0
};

struct RainDynCubeObj {
  DynCubeObj base;
  RainCube cells[kRainCubeCount];  // x, then y, then z innermost
  RainDrop* dropStorage;           // kRainDrops records, from the first parameter application
  RainDrop* drops[kRainDrops];     // the live drops first
  Vec3d camera;                    // at the last draw; 0 until the first after an application
  Vec3d area;
  f64 width, depth;  // metres; a negative width: no limit
  Vec3f forward;
  Vec3f motion;
  Vec3f colour;  // 0 to 127
  f32 windX, windY;
  f32 cubeSize;
  f32 streakFactor;
  f32 accumulator;
  f32 emissionFactor;
  f32 spread;
  f32 dropSpeed;
  f32 gridSize;
  f32 intensity;
  f32 cellBrightness;
  f32 fadeTime;  // seconds
  i32 dropCount;
  i32 active;  // the camera is in the area
  i32 inDrawList;
  u8 ignoreCover;
  LevelExpression condition;
  f32 fadeLevel;  // ticks
  i32 rainingAtCamera;
  TraceResult groundHits[kRainColumns];
  i32 groundHitCount;
  World* world;  // whose extra draw list 0 holds the object
};

// Handed to the state callback once per tick.
struct RainStateRecord {
  u8 active;   // the camera is in the area and the condition holds
  u8 raining;  // it rains at the camera
};
using RainStateFn = void (*)(const RainStateRecord* state);

void RainDynCubeObj_Init();
void RainDynCubeObj_Shutdown();
u16 RainDynCubeObj_GetTypeId();
void RainDynCubeObj_SetStateCallback(RainStateFn callback);
RainStateFn RainDynCubeObj_GetStateCallback();
f64 RainDynCubeObj_GetRainAt(const Vec3d* point);
// Up to kRainObjects entries: each registered object's ground hits and their count.
void RainDynCubeObj_GetGroundHits(const TraceResult** results, i32* counts, i32* number);

// Lines drawn by the "Line" primitives since the last reset (a frame draws at most 6860).
u32* RainDynCubeObj_GetLineCount();
