// Loose, falling and self-destroying things of a level. GenericPhysicsObj is a free body that
// falls, tumbles, comes to rest and is pushed by bullets and blasts; GenericPhysicsMagicObj is
// the same body as a part of a model. SimpointObjGenerator emits a piece of point-simulated
// debris every few seconds. ExplodeMagicObj is a model part that adds up the damage it takes
// and, at its threshold, turns into its destroyed model and explodes.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "engine_objects/physics/physicsobj.h"
#include "world/magicobj_record.h"
#include "world/rigiddyncubeobj.h"

struct GenericPhysicsObj {
  PhysicsObj physics;  // startPosition, secondOrientation (start orientation), vector (start
                       // velocity), modelName, collide and upright are its parameters
};

struct SimpointObjGenerator {
  RigidDynCubeObj rigid;  // position and orientation: the emission point and turn
  i32 countdown;          // ticks until the next emission
  char model[16];
  char debrisModel[16];
  char secondName[16];
  i32 lifetime;  // seconds each emitted object lives
  i32 interval;  // seconds between emissions
  f32 velocityFactor;
  f32 secondFactor;
  f32 timeFactor;
  QTaskHandle container;  // under the level's dynamic root; outlives the generator
  Vec3f velocity;    // metres per tick
  Vec3f tumbling;
};

struct ExplodeMagicObjDefine {
  char destroyedModel[16];
  f32 threshold;
  f32 innerRadius;   // metres
  f32 falloffRange;  // metres
  f32 damage;
  f32 spareReal;
  i32 fragmentCount;
  i32 fireballCount;
  char soundName[16];
};

struct ExplodeMagicObj {
  RigidDynCubeObj rigid;
  Vec3d localOffset;
  Mat3 localOrientation;
  QTask* owner;
  const ExplodeMagicObjDefine* define;
  f32 damage;  // accumulated
  f32 threshold;
  f32 blastDamage;
  u8 exploded;
};

void GenericPhysicsObj_Init();
void GenericPhysicsObj_Shutdown();
u16 GenericPhysicsObj_GetTypeId();
// A body under the parent at the pose, with the model and velocity, loaded at once.
QTask* GenericPhysicsObj_Spawn(QTask* parent, const Vec3d* position, const Mat3* orientation, const char* model,
                               const Vec3f* velocity);

void GenericPhysicsMagicObj_Init();
void GenericPhysicsMagicObj_Shutdown();
u16 GenericPhysicsMagicObj_GetTypeId();

void SimpointObjGenerator_Init();
void SimpointObjGenerator_Shutdown();
u16 SimpointObjGenerator_GetTypeId();

void ExplodeMagicObj_Init();
void ExplodeMagicObj_Shutdown();
u16 ExplodeMagicObj_GetTypeId();
