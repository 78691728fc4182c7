// RadarDish: a dish that a model defines as one of its parts. It spins about the vertical axis
// at the speed its definition gives, with a motor sound whose parameter follows the speed; a
// bullet makes it run down to a stop at its acceleration.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/magicobj.h"

struct SoundValueArray;

// The part definition's own arguments: sound name, speed (degrees a second), acceleration.
struct RadarDishDefine {
  char soundName[32];
  f32 speed;
  f32 acceleration;
};

struct RadarDish {
  MagicObj part;
  const RadarDishDefine* define;
  f32 targetSpeed;   // degrees per second
  f32 currentSpeed;
  f32 angle;         // degrees, 0 to 360
  Mat3 baseOrientation;
  QTaskHandle sound;
  SoundValueArray* soundParams;  // one slot: speed / define speed
};

void RadarDish_Init();
void RadarDish_Shutdown();
u16 RadarDish_GetTypeId();
// Reads the definition's arguments (from the script call's argument `args->next` on).
void RadarDish_ReadDefineArgs(QTask* task, void* param);
