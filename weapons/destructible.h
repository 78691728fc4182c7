// ExplodeObject: a level object that blows up when enough damage from bullets or blasts has
// piled up (after a fuse for blasts), or as soon as its trigger expression is true. It then
// shows its wrecked model, makes an explosion of its own numbers and publishes
// "%s.isExploded". Radios, generators, terminals, timed-action objects, sirens and placed
// mines derive from it and call its handlers from theirs.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/sectors/sector.h"

struct ParamList;
struct VirModel;

constexpr u32 kExplodeObjectParams = 13;
constexpr i32 kExplodeObjectNoFuse = -1;
constexpr f32 kExplodeObjectBurnSize = 6144.0f;
constexpr f32 kExplodeObjectAIRange = 102400.0f;
constexpr char kExplodeObjectDebrisModel[] = "1009_01_1";

struct ExplodeObject {
  SectorInteriorObject object;
  Vec3d position;
  Mat3 orientation;
  Vec3d localOffset;      // in the frame of the nearest rigid ancestor
  Mat3 localOrientation;  // in that frame
  char model[16];
  char explodedModel[16];  // empty keeps the model
  u8 isExploded;
  u8 isExported;
  LevelExpression trigger;
  u8 triggerValue;
  f32 damageTaken;
  f32 damageLimit;  // health, copied at level load
  f32 health;
  i32 fuseTicks;    // kExplodeObjectNoFuse while no fuse runs
  f32 blastRadius;  // metres
  f32 blastFalloff; // metres
  f32 blastDamage;
  f32 blastDamageParam;
  f32 fuseTime;     // seconds
  i32 fragments;
  i32 fireballs;
  char sound[16];
  u8 inWorld;
  VirModel* wreck;  // the exploded model found at load, or none
};

u16 ExplodeObject_GetTypeId();
ParamList* ExplodeObject_GetParamList();
void ExplodeObject_SetExplosion(QTask* object, f32 health, f32 blastRadius, f32 blastFalloff, f32 damage,
                                f32 fuseTime, i32 fragments, i32 fireballs, const char* sound);

// The handlers, for derived types.
void ExplodeObject_Create(QTask* object, void* param);
void ExplodeObject_Run(QTask* object, void* param);
void ExplodeObject_Delete(QTask* object, void* param);
void ExplodeObject_Load(QTask* object, void* param);
void ExplodeObject_BulletHit(QTask* object, void* hitRecord);
void ExplodeObject_Explosion(QTask* object, void* blastRecord);
void ExplodeObject_ParentMoved(QTask* object, void* param);
void ExplodeObject_ExportVars(QTask* object, void* param);
void ExplodeObject_UnexportVars(QTask* object, void* param);
void ExplodeObject_WorldInsert(QTask* object, void* param);
void ExplodeObject_WorldRemove(QTask* object, void* param);

void ExplodeObject_Init();
void ExplodeObject_Shutdown();
