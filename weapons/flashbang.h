// The flash bang: the burst of a stun grenade. No damage and no debris: every human body is told
// of the flash, the surface below gets a burn mark, and on its one tick the FlashBang task lets
// a slowly rising white smoke cloud go, bangs and raises the AI world event.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct Particle2DDynCubeObjTask;
struct TraceResult;

constexpr f32 kFlashBangBurnSize = 2048.0f;

struct FlashBang {
  QTask task;
  f64 position[3];
  Particle2DDynCubeObjTask* smoke;
};

// The record of the flash event, sent to every human.
struct FlashRecord {
  const f64* position;  // 3 doubles
  f32 radius;           // a human whose eye is nearer counts as blinded
};

// surface: the trace result of the surface below, or none.
QTask* FlashBang_Spawn(const f64 position[3], const TraceResult* surface, f32 radius);
int FlashBang_GetEventId();
u16 FlashBang_GetTypeId();

void FlashBang_Init();
void FlashBang_Shutdown();
