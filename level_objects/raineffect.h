// RainEffect: the level object that owns the renderer's rain (rain or snow around the camera)
// and switches its drops with a level expression.
#pragma once
#include "core/level/levelexpr.h"
#include "core/task.h"
#include "core/types.h"

struct Rain;

struct RainEffect {
  QTask task;
  u8 isRain;           // 1 rain, 0 snow
  f32 nearDistance;    // metres, 5 to 150
  f32 farDistance;     // metres, 5 to 150
  LevelExpression isActive;
  f32 alpha;           // 0 to 1
  QTaskHandle rain;    // the rain object; the world may delete it first
  f32 appliedAlpha;    // the alpha last applied; NaN before the first load
};

void RainEffect_Init();
void RainEffect_Shutdown();
u16 RainEffect_GetTypeId();
// The rain object, or null.
Rain* RainEffect_GetRain(RainEffect* effect);
