// World objects for see-through drawing.
//
// Sprite3D: a sprite frame drawn as a camera-facing quad at the object's position, on the view
// layer its depth gives (eight layers per doubling of the depth), so that farther sprites are
// drawn first.
//
// TransparencyList: a per-view collector of transparent triangles. Its draw queues a start
// primitive into the view's last layer and the list primitive into layer 0; between the two,
// drawing code running in the layers appends batches of triangles with a sort key, and the list
// primitive draws them largest key first. A batch or entry that does not fit is dropped.
#pragma once
#include "core/task.h"
#include "core/types.h"
#include "world/dyncubeobj.h"

struct Sprite;
struct World;

constexpr u32 kSprite3DPoolCount = 100;

struct Sprite3D {
  DynCubeObj base;  // the position is the sprite's
  f32 halfWidth, halfHeight;  // world units
  u32 reserved[2];
  u32 frame;
  const Sprite* sprite;  // none: nothing is drawn
  u32 drawFlags;
};

void Sprite3D_Init();
void Sprite3D_Shutdown();
u16 Sprite3D_GetTypeId();
// The layer of a depth above 0: (bits of the depth - bits of 1.0) >> 20 above 1.0, else 0, held
// to the last layer.
u32 Sprite3D_LayerOfDepth(f32 depth, u32 layerCount);

constexpr u32 kTransparencyListBytes = 128 * 1024;
constexpr u32 kTransparencyListEntries = 1024;

enum class TransparencyVertexFormat : u32 {
  Lit = 1,     // D3DLitVertex: world position, colour, texture pair
  Screen = 2,  // D3DScreenVertex: transformed position, colour, texture pair
};

struct TransparencyBatch {
  u32 word;
  u32 triangleCount;
  u32 words[4];
  u32 stride;  // bytes per vertex
  TransparencyVertexFormat format;
  // then the vertices, three per triangle
};

struct TransparencyEntry {
  f32 key;
  TransparencyBatch* batch;
};

struct TransparencyList {
  DynCubeObj base;
  World* world;
  i32 entryCount;
  i32 bytesUsed;
  u8* data;                    // kTransparencyListBytes
  TransparencyEntry* entries;  // kTransparencyListEntries
};

void TransparencyList_Init();
void TransparencyList_Shutdown();
u16 TransparencyList_GetTypeId();
i32 TransparencyList_GetPrimitive();
i32 TransparencyList_GetStartPrimitive();
// The list that batches go to now, or none.
TransparencyList* TransparencyList_GetOpen();
// Appends a batch of triangles (3 x count vertices of the stride) with its key to the open list;
// false when no list is open or the batch or its entry does not fit.
bool TransparencyList_Add(f32 key, TransparencyVertexFormat format, u32 stride, u32 triangleCount,
                          const void* vertices);
