// EditRigidObj: the plain model a level places (a building part, a crate, a rock, a wreck).
// The level gives its position, orientation, model name and two colours; the object files
// itself in the current world's cube trees and with the room it stands in (a SectorInteriorObject),
// creates its model's parts (magic objects) and, when it hangs below a moving rigid object in
// the level tree, follows that ancestor.
#pragma once
#include "core/math.h"
#include "world/rigiddyncubeobj.h"

constexpr u32 kEditRigidObjModelNameSize = 16;

struct EditRigidObj {
  RigidDynCubeObj rigid;
  Vec3d position;     // level parameter; while attached, the world position
  Mat3 orientation;   // level parameter; while attached, the world orientation
  char model[kEditRigidObjModelNameSize];  // level parameter
  Vec3f colourA;      // level parameter, 0 to 2 per component; (1, 1, 1) by default
  Vec3f colourB;      // level parameter, 0 to 2 per component; (0, 0, 0) by default
  Vec3d localOffset;  // relative to the nearest rigid ancestor, in its frame
  Mat3 localOrientation;
  u32 inWorld;        // 1 while filed in a world's trees
};

void EditRigidObj_Init();
void EditRigidObj_Shutdown();
u16 EditRigidObj_GetTypeId();

// A new object under `parent`, set up as if a level had loaded it with these values (a model
// name longer than 15 characters keeps its first 15).
QTask* EditRigidObj_Spawn(QTask* parent, const char* model, const Vec3d& position, const Mat3& orientation,
                          const Vec3f& colourA, const Vec3f& colourB);

void EditRigidObj_GetParamDecl(QTask* obj, void* out);
// {parent position, parent orientation}: RigidParentMovedParam.
void EditRigidObj_ParentMoved(QTask* obj, void* param);
