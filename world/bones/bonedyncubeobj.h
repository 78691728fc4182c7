// BoneDynCubeObj: the world object with a skeleton (the bodies, the first-person view, animated
// model parts). It carries a model whose level-0 collision sets are skinned by the current pose
// to answer line-of-sight tests and segment batches. SimBoneDynCubeObj is a bare derived type;
// BoneMagicObj is a magic-object part that plays one repeating animation and rides on its
// parent.
#pragma once
#include "core/math.h"
#include "world/bones/boneobj.h"
#include "world/dyncubeobj.h"
#include "world/models/mesh.h"

struct VirModel;
struct World;

// Room for the skinned collision vertices of one set; the mesh loader refuses a bone mesh with
// a larger set.
constexpr u32 kBoneCollisionMaxVertices = kMeshBoneCollisionMaxVertices;

struct BoneDynCubeObj {
  DynCubeObj dyn;
  BoneObj bones;
  VirModel* model;  // may be null
  Mat3 orientation;
  f32 radius;       // the model's radius
  f32 scale[3];     // 1.0 each; the largest times the radius culls the view sphere
  f32 factor;       // 1.0
  u32 words[6];     // 0
  u32 wordOne;      // 1
  u32 wordZero;     // 0
  u32 normalView;   // 1 = ordinary object; 0 = first-person model
};

// Definition data of a BoneMagicObj type (the two extra DefineMagicObj arguments).
struct BoneMagicObjDef {
  u32 hierarchyType;
  u32 anim;
};
static_assert(sizeof(BoneMagicObjDef) == 8);

struct BoneMagicObj {
  BoneDynCubeObj bone;
  Vec3d localOffset;
  Mat3 localOrientation;
  QTask* owner;
  const BoneMagicObjDef* def;
  f32 rootMotion[3];  // accumulated, added to the position
};

// The type with its bounds, set-transform, world-insert and the two queries. The renderer's
// bone start-up step defines it and adds the draw and nearest-depth handlers.
void BoneDynCubeObj_DefineType();
void BoneDynCubeObj_UndefineType();
u16 BoneDynCubeObj_GetTypeId();
// The module's further event (its handler is set; nothing sends it).
int BoneDynCubeObjEvent_Spare();

void BoneDynCubeObj_Init(World* world, BoneDynCubeObj* obj, i16 hierarchyType, VirModel* model);
void BoneDynCubeObj_DestroyBones(BoneDynCubeObj* obj);
// Fatal "VirModel is null" for a null model.
void BoneDynCubeObj_SetModel(BoneDynCubeObj* obj, VirModel* model);

void BoneDynCubeObj_TraceBatch(QTask* task, void* param);
void BoneDynCubeObj_HitSegment(QTask* task, void* param);

void SimBoneDynCubeObj_Init();
void SimBoneDynCubeObj_Shutdown();
u16 SimBoneDynCubeObj_GetTypeId();

void BoneMagicObj_Init();
void BoneMagicObj_Shutdown();
u16 BoneMagicObj_GetTypeId();

inline BoneDynCubeObj* BoneDynCubeObj_Of(QTask* task) { return reinterpret_cast<BoneDynCubeObj*>(task); }
