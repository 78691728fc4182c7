// MineField: level logic without a place in the world. While its trigger holds it sets off an
// explosion at another level object (by default dropped onto the surface below it), then waits
// its repeat delay before it tests the trigger again. A negative delay spends it for good.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"

struct MineField {
  QTask task;
  Vec3d position;  // where it sits in the level; the explosion does not use it
  LevelExpression trigger;
  f32 innerRadius;    // metres
  f32 falloffRange;   // metres
  f32 damage;
  f32 pulseInterval;  // seconds
  i32 fragmentCount;
  i32 fireballCount;
  char soundName[16];
  i32 target;       // LevelQTaskID of the object the explosion happens at
  f32 repeatDelay;  // seconds
  u8 toGround;
  i32 cooldown;  // ticks until the trigger is tested again; -1: spent
};

void MineField_Init();
void MineField_Shutdown();
u16 MineField_GetTypeId();
