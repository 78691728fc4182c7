// Object light maps as the model renderer reads them. The light-map code owns and fills them;
// a light-mapped object's RigidDynCubeObj::lightMaps points at the first of its list entries,
// one per detail level of its model, each naming that level's light map, whose parts are
// indexed by a mesh part's light-map slot.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "platform/assets2d/texture.h"

struct ObjectLightmapPart {
  TextureRecord texture;  // uScale and vScale map the mesh's light-map coordinates onto it
  const u32* texels;
  i16 width, height;
};

struct LightmapTexelMap;

struct ObjectLightmap {
  const void* image;  // the stored map, or the computed block
  u32 partCount;
  ObjectLightmapPart* parts;
  u32 imageSize;
  u32 loaded;                   // 1: image is a loaded resource, used in place
  u32 texelIds;                 // texels with an id, and of them the flagged ones
  u32 flagged;
  LightmapTexelMap** texelMaps;  // computed maps: one per part; null for a loaded one
};

struct LightmapPartListEntry {
  ObjectLightmap* map;  // null: no light map for this level
  const void* instance;
  QTask* object;
  Mat3* orientation;
  Vec3d* position;
  u32 ownerWord;
  u32 level;
  u32 levelCount;
  u32 downloaded;
};

// The owner's list of its light-mapped parts, built and freed by the owner: one entry per
// detail level of its model, in order, from entries[0].
struct LightmapPartList {
  u32 count;
  const void* model;  // the owner's model the list was built for
  f32 radius;
  Vec3f centre;  // in the owner's model space
  LightmapPartListEntry* entries;
};
