// Smoke: a particle emitter placed by a level (smoke, steam, sparks, blood mist). Its rate in
// particles per second is published as "%s.vGenerateFactor", so that scripts can change it,
// or follows a level expression.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"

struct Particle2DDynCubeObjTask;

constexpr u32 kSmokeSprites = 4;
constexpr f32 kSmokeSpeedScale = 136.0f;     // metres per second to world units per tick
constexpr f32 kSmokeViewDistance = 409600.0f;  // 100 m
constexpr f64 kSmokeMaxRate = 150.0;          // particles per second

struct Smoke {
  QTask task;
  Vec3d origin;
  f32 tilt;      // radians, 0 to pi
  f32 heading;   // radians, -pi to pi
  i32 maxParticles;  // 1 to 255
  f32 sourceRadius;  // metres, 0 to 5
  f32 coneAngle;     // radians
  f32 minSpeed, maxSpeed;  // metres per second, 0 to 14.6484375
  Vec3f colour;
  f32 fadeTime, lifeTime;  // seconds, 0 to 4
  i32 blendMode;    // 0 to 2
  i32 spriteChoice; // 0 to 3
  f32 particleSize; // metres, 0 to 5
  f32 rise;         // -150 to 150
  f32 spinMin, spinMax;  // radians per second
  f32 speedFactor;  // 0.01 to 1
  f64 generateFactor;  // particles per second, 0 to 150; "%s.vGenerateFactor"
  LevelExpression generateExpression;
  u8 followParent;

  Vec3d position;  // origin after load, moved with the parent
  Vec3d previous;
  Vec3f axis;      // emission axis
  QTaskHandle particles;
  f32 accumulator;
  f32 appliedSpeedFactor;  // NaN before the first load
  u8 moved;
  Vec3d parentOffset;  // from the nearest rigid ancestor, in its frame
  u8 exported;
};

void Smoke_Init();
void Smoke_Shutdown();
u16 Smoke_GetTypeId();
Particle2DDynCubeObjTask* Smoke_GetParticles(Smoke* smoke);
// The drawing flags of a blend mode (0 to 2).
u32 Smoke_BlendFlags(i32 mode);
// The emission axis: the third column of the rotation about Z by heading, then about the
// turned X by tilt.
Vec3f Smoke_Axis(f32 tilt, f32 heading);
