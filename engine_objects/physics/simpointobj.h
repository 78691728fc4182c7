// Simulated point objects: debris too plentiful for rigid bodies. A SimpointObjContainer owns
// SimpointObj tasks that share one model, lifetime and set of motion factors; each tick it
// moves them all as points under drag and gravity and turns them all by one slowly decaying
// tumbling rotation, and each object counts down its lifetime. The objects are drawn from the
// world's extra draw list 0 and are not filed in the cube trees: nothing traces against them.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "world/rigiddyncubeobj.h"

constexpr u32 kSimpointNameSize = 16;
constexpr f32 kSimpointTumbleDecay = 0.99f;

struct SimpointObjContainer {
  QTask task;
  i32 lifetime;  // ticks each new object lives
  char modelName[kSimpointNameSize];
  char secondName[kSimpointNameSize];
  f32 drag;     // velocity factor per tick
  f32 factor;   // stored
  f32 gravity;  // units per tick^2
  f32 gravityScale;
  Vec3f tumbling;  // radians per tick about x, y, z
  u8 deleteWhenEmpty;
};

struct SimpointObj {
  RigidDynCubeObj rigid;
  Vec3f velocity;  // units per tick
  i32 lifeLeft;    // ticks
};

void SimpointObj_Init();
void SimpointObj_Shutdown();
u16 SimpointObj_GetTypeId();
u16 SimpointObjContainer_GetTypeId();

QTask* SimpointObjContainer_Create(i32 lifetime, const char* modelName, const char* secondName, f32 drag, f32 factor,
                                   f32 gravity, f32 gravityScale, const Vec3f& tumbling, u8 deleteWhenEmpty);
void SimpointObjContainer_SetDeleteWhenEmpty(QTask* container, u8 flag);
void SimpointObjContainer_Run(QTask* container, void* param);
QTask* SimpointObj_Create(QTask* container, u16 type, const Vec3d& position, const Mat3& orientation,
                          const Vec3f& velocity);
void SimpointObj_OnCreate(QTask* obj, void* param);
void SimpointObj_OnDelete(QTask* obj, void* param);
void SimpointObj_Run(QTask* obj, void* param);
