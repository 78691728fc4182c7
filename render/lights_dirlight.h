// Dirlight: the level object of one directional light. Its DirlightKeyframe children give
// directions (two angles), two colours and a time; the light takes the keyframe values at its
// current time, interpolating between the two around it, and publishes them as a record of the
// directional-light pool.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "render/lights.h"

struct World;

struct Dirlight {
  QTask task;
  World* world;
  Vec3f direction;  // from the scene towards the light
  Vec3f colour;
  Vec3f colour2;
  DirectionalLight* light;  // the pool record, none until first computed
  u8 switch1;
  u8 switch2;
  f32 levelValue;  // stored, not read
  f32 earliest;    // keyframe time range over the children
  f32 latest;
  f32 currentTime;
  Dirlight** registrySlot;
};

struct DirlightKeyframe {
  QTask task;
  f32 angle1;
  f32 angle2;
  Vec3f direction;
  Vec3f colour;
  Vec3f colour2;
  f32 time;
  f32 keyframeTime;
};

void Dirlight_Init();
void Dirlight_Shutdown();
u16 Dirlight_GetTypeId();
u16 DirlightKeyframe_GetTypeId();
void Dirlight_UpdateAll(f32 time);
void Dirlight_Recompute(Dirlight* light);
