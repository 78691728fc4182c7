// PolyListDynCubeObj: a world object that owns only a pose and a pointer to its creator's array
// of textured, coloured triangles, drawn blended in depth order (blob shadows, bullet holes and
// trails, glass shards). The creator fills and changes the triangles and the count at will.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/dyncubeobj.h"

struct TextureRecord;
struct World;

constexpr u32 kPolyListAdditive = 0x08;
constexpr u32 kPolyListDarkening = 0x10;

// One triangle, filled and owned by the creator.
struct PolyListPolygon {
  f32* vertices[3];  // corners in the object's frame, world units
  f32* colours[3];   // red, green, blue 0 to 1; may be shared
  f32 uv[3][2];
  f32 alpha[3];
  f32 creator[3];    // for the creator's own use
  TextureRecord* texture;  // null: untextured
  u32 word;
};

struct PolyListDynCubeObj {
  DynCubeObj dyn;
  World* world;
  PolyListPolygon* polygons;
  Mat3 orientation;
  u32 tag;
  i32 count;
  u32 flags;
  u32 lit;
  u32 inDrawList;
  u32 words[2];
  QTaskHandle parent;
};

void PolyListDynCubeObj_Init();
void PolyListDynCubeObj_Shutdown();
u16 PolyListDynCubeObj_GetTypeId();
PolyListDynCubeObj* PolyListDynCubeObj_Create(World* world, QTask* parent, const Vec3d* position,
                                              const Mat3* orientation, PolyListPolygon* polygons, i32 count,
                                              u32 flags, u32 addToDrawList, u32 lit, u32 wordA, u32 wordB);
void PolyListDynCubeObj_SetPosition(PolyListDynCubeObj* object, const Vec3d* position);
void PolyListDynCubeObj_SetTag(PolyListDynCubeObj* object, u32 tag);
