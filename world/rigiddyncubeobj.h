// RigidDynCubeObj: a world object whose shape is one rigid model placed with a position, an
// orientation and a per-axis scale. It answers the world's segment batches, sight segments and
// area-grid footprints from the collision sets of its model's mesh.
#pragma once
#include "core/math.h"
#include "world/dyncubeobj.h"
#include "world/magicobj_record.h"

struct VirModel;
struct World;
struct Mesh;
struct MagicObjContainer;

constexpr u32 kRigidDynCubeObjClassFlag = 0x8000000;  // bit 27
constexpr i32 kRigidNoCollision = -1;

// The fields after DynCubeObj are read in this order by the model accessors and the geometry
// helpers (world, model, orientation, scale).
struct RigidDynCubeObj {
  DynCubeObj dyn;
  World* world;
  VirModel* model;  // may be null
  Mat3 orientation;
  f32 scale[3];
  i32 collisionLevel;   // detail level whose collision sets are used; kRigidNoCollision = never
  f32 colourA[3];       // the two colours a level gives its object: (1, 1, 1) and (0, 0, 0) at
  f32 colourB[3];       // creation; no operation of the world reads them
  u32 cleared[5];       // cleared at creation
  u32 category;         // tree category when the object files itself
  u32 drawWordA;        // 1; draw support
  void* lightMaps;      // one 36-byte entry per detail level, null = none
  u32 drawWordB;        // 1
  u32 drawWordC;        // 0
  MagicObjContainer* attachments;  // further parts drawn after the children, null = none
  u32 normalView;       // 1 = culled and detail level chosen normally; 0 = first-person model
};

// Parameter of RigidDynCubeObjEvent_ParentMoved.
struct RigidParentMovedParam {
  Vec3d* position;
  Mat3* orientation;
};

// A collision set of a mesh, viewed in place inside the mesh image. The array sizes were
// checked against their chunks; indices inside the arrays are checked where they are used.
struct RigidCollisionSet {
  u32 triangleCount;
  u32 vertexCount;
  u32 surfaceCount;
  u32 sphereCount;
  const u8* triangles;  // 8 bytes each: u16 vertex indices a, b, c, u16 surface
  const u8* vertices;   // 16 bytes each: f32 x, y, z, a fourth word
  const u8* surfaces;   // 12 bytes each: i16 flag at byte 2, u16 material index at byte 8
  const u8* spheres;    // 24 bytes each: f32 centre x, y, z, radius, u16 first triangle, count,
                        // first child, next sibling
};
constexpr u32 kRigidTriangleSize = 8;
constexpr u32 kRigidVertexSize = 16;
constexpr u32 kRigidSurfaceSize = 12;
constexpr u32 kRigidSphereSize = 24;
constexpr u32 kRigidCollisionHeaderSize = 32;  // per set inside CMSH

// Set 0 or 1 of a rigid or light-mapped mesh; false when the mesh is skinned, marked in MESH word
// 40, has no such set, the set has no triangles, or its arrays do not fit their chunks (then the
// object takes no part).
bool RigidCollision_GetSet(const Mesh* mesh, i32 set, RigidCollisionSet* out);
// The same for a mesh of any format (the skinned meshes' sets have the same layout, with the
// bone index in each vertex's fourth word); a mesh marked in word 40 has none.
bool Collision_GetSet(const Mesh* mesh, i32 set, RigidCollisionSet* out);

void RigidDynCubeObj_DefineType();
void RigidDynCubeObj_UndefineType();
u16 RigidDynCubeObj_GetTypeId();
void RigidDynCubeObj_SetModel(QTask* obj, VirModel* model);
void RigidDynCubeObj_InitTransform(World* world, QTask* obj, VirModel* model);
f32 RigidDynCubeObj_GetRadius(const RigidDynCubeObj* obj);
void RigidDynCubeObj_SetColours(RigidDynCubeObj* obj, const f32 colourA[3], const f32 colourB[3]);

void RigidDynCubeObj_Create(QTask* obj, void* param);
void RigidDynCubeObj_TraceBatch(QTask* obj, void* param);
void RigidDynCubeObj_HitSegment(QTask* obj, void* param);

int RigidDynCubeObjEvent_ParseDefineArgs();
int RigidDynCubeObjEvent_GetDefineArgsSize();
int RigidDynCubeObjEvent_DrawPart();
int RigidDynCubeObjEvent_CreatedFromModel();
int RigidDynCubeObjEvent_ParentMoved();

void RigidDynCubeObj_LoadDir(const char* folder);
