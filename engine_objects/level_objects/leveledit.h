// Level-edit objects: placed by a level to shape the world as it loads rather than to act in
// play. EditorMagicObj shows its model turned about its local z axis by whole angle steps;
// EditHazinglayer is a height-bounded fog layer over one aligned cube of the world grid;
// CubeModifier marks an aligned cube; DiscardTerrainArea splits its cube into octants at load
// and turns every largest sub-cube whose ground is covered into a DiscardTerrain, which keeps the
// terrain of its cube out of the drawn frame and out of point material queries.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/magicobj.h"
#include "world/rigiddyncubeobj.h"

struct World;

// The aligned cube of a grid level around a point: the level's edge E = 2 x (2^30 >> (L mod 32)),
// the corner the point's cell starts at (after adding the origin offset) and its centre.
struct AlignedCube {
  Vec3d min, max, centre;
  i64 edge;
};
AlignedCube AlignedCube_Of(const Vec3d& position, i32 level, const i32 origin[3]);
// Half the edge of a level: the radius its objects report.
f32 AlignedCube_HalfEdge(i32 level);

struct EditorMagicData {
  f32 step;  // radians
  i32 minimum;
  i32 maximum;
};

// The turn about the local z axis its magic type gives: minimum steps, none when the limits are equal.
f32 EditorMagicObj_TurnAngle(const EditorMagicData* data);

struct EditorMagicObj {
  MagicObj magic;
  EditorMagicData* data;  // of its magic type, owned by the type table
};

struct EditHazinglayer {
  QTask header;
  QTask* fogLayer;
  Vec3d position;
  Vec3d cubeMin, cubeMax;
  i32 level;
  f32 density;
  f64 bottom, top;  // relative to the position's z
};

struct CubeModifier {
  QTask header;
  World* world;
  Vec3d position;
  Vec3d cubeMin, cubeMax;
  i32 level;
  char text[256];
};

struct DiscardTerrainArea {
  QTask header;
  Vec3d position;
  Vec3d cubeMin, cubeMax;
  i32 level;
  i32 finestLevel;
  u8 rebuild;
};

struct DiscardTerrain {
  RigidDynCubeObj rigid;
  Vec3d position;
  Vec3d cubeMin, cubeMax, centre;
  i32 level;
};

void EditorMagicObj_Init();
void EditorMagicObj_Shutdown();
void EditHazinglayer_Init();
void EditHazinglayer_Shutdown();
void CubeModifier_Init();
void CubeModifier_Shutdown();
void DiscardTerrainArea_Init();
void DiscardTerrainArea_Shutdown();
void DiscardTerrain_Init();
void DiscardTerrain_Shutdown();

u16 EditorMagicObj_GetTypeId();
u16 EditHazinglayer_GetTypeId();
u16 CubeModifier_GetTypeId();
u16 DiscardTerrainArea_GetTypeId();
u16 DiscardTerrain_GetTypeId();

DiscardTerrain* DiscardTerrain_Spawn(DiscardTerrainArea* area, const Vec3d& centre, i32 level);
// 1: every metre column of the cube meets covered ground within the cube; 2: mixed.
i32 DiscardTerrainArea_TestCube(DiscardTerrainArea* area, i64 edge, const Vec3d& centre);
