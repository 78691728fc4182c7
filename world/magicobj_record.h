// The creation record of the objects made from a model's magic points (kept apart so that
// the rigid object type can name it without the magic-object module).
#pragma once
#include "core/math.h"
#include "core/task.h"

struct World;

// Creation record of every object made from a model's magic points.
struct MagicObjCreateRecord {
  const char* modelName;
  World* world;
  Vec3d position;         // world
  Vec3d localOffset;      // the magic point's position in the carrier's model space
  Mat3 orientation;       // world
  Mat3 localOrientation;  // relative to the carrier
  QTask* owner;
  void* typeData;
};
