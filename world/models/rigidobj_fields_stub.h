// Least body of the RigidDynCubeObj record, standing in until that module exists: the
// fields the model accessors read, at the front of the record after its DynCubeObj. The real
// module's record replaces this header.
#pragma once
#include "core/math.h"
#include "world/dyncubeobj.h"

struct VirModel;
struct World;

struct RigidDynCubeObj {
  DynCubeObj dyn;
  World* world;
  VirModel* model;
  Mat3 orientation;
  f32 scale[3];
};
