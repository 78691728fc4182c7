// Animated objects. AnimRigidDynCubeObj: a rigid world object whose placement an AnimTask drives
// through the channel protocol (position, velocity and acceleration in world and object axes,
// turn rates and their change, an optional parent); it integrates them each tick and writes
// the integrated state back into the sender's value array. AnimScaleTask: an AnimTask that
// plays its keys faster than one key tick per game tick. FlashTask: a dynamic light animated
// through a list of keyframes.
#pragma once
#include "engine_objects/animation/animtask.h"
#include "world/rigiddyncubeobj.h"

struct World;
struct DynLight;

constexpr u32 kAnimRigidChannels = 22;
constexpr i32 kAnimRigidStateSize = 64;

struct AnimRigidDynCubeObj {
  RigidDynCubeObj rigid;
  Vec3d startPosition;  // the placement tick 0 restores: the object's placement as created
  Mat3 startOrientation;
  Mat3 localOrientation;  // used with a parent
  f32 radius;             // set at tick 0
  // Level parameters (the placement and model a level file gives).
  Vec3d position;
  Mat3 orientation;
  char model[16];
  u8 inWorld;
};

struct AnimScaleTask {
  AnimTask anim;
  f32 timeScale;    // 1.0
  f32 accumulator;  // 0
};

struct FlashKeyframe {
  f32 a, b, c;  // the light's colour
  i32 ticks;    // to the next keyframe; -1 on the last: the flash repeats
  f32 d;        // the light's radius
};

// What FlashTask_Create needs; the keyframes are copied.
struct FlashTaskParam {
  DynLight* light;
  World* world;
  Vec3d position;
  const FlashKeyframe* keyframes;
  u32 count;
  QTask* deleteAtEnd;  // null: the flash task itself
};

struct FlashTask {
  QTask header;
  DynLight* light;
  World* world;
  Vec3d position;
  FlashKeyframe* keyframes;
  u32 count;
  u32 index;
  i32 tick;
  u8 holding;
  f32 current[4];
  f32 delta[4];
  QTask* deleteAtEnd;
};

void AnimRigidDynCubeObj_Init();
void AnimRigidDynCubeObj_Shutdown();
u16 AnimRigidDynCubeObj_GetTypeId();
const AnimChannelInfo* AnimRigidDynCubeObj_GetChannelInfo(i32 index);  // null past the last

void AnimScaleTask_Init();
void AnimScaleTask_Shutdown();
u16 AnimScaleTask_GetTypeId();

void FlashTask_Init();
void FlashTask_Shutdown();
u16 FlashTask_GetTypeId();
// A keyframe list that is empty, or in which a keyframe before the last lasts 0 ticks, is
// refused with a warning: null.
FlashTask* FlashTask_Create(QTask* parent, const FlashTaskParam* param);
