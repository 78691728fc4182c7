// Fog layers: horizontal slabs of haze between two heights. A layer is a Hazinglayers task filed
// as an axis box in tree 4 of the cube trees; while the world is drawn the layers that apply to
// the part being drawn stand on a small stack, and drawing code snapshots the stack and asks how
// much fog lies between the camera and a point.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "world/dyncubeobj.h"

struct World;

// Fixed events of the render walk, sent to a layer when the walk enters and leaves its region.
enum : int {
  QTaskEvent_PushLayer = 17,
  QTaskEvent_PopLayer = 18,
};

struct Hazinglayers {
  DynCubeObj filing;  // the QObj part and the filing fields, written when the box is filed
  World* world;
  f32 density;  // fog per world unit of path inside the layer
  f64 bottom;
  f64 top;
  Vec3f colour;  // kept for the creator; the fog amount does not use it
  u32 pushed;    // 1 while on the stack through the region events
};

constexpr u32 kFogStackMax = 10;
constexpr u32 kFogSnapshotPool = 10000;
constexpr u32 kFogTreeCategory = 4;

void Hazinglayers_DefineType();
void Hazinglayers_Shutdown();
u16 Hazinglayers_GetTypeId();

QTask* Hazinglayers_Create(const Vec3d* min, const Vec3d* max, const f32* colour, f32 density, f64 bottom, f64 top);
void Hazinglayers_Update(QTask* layer, const Vec3d* min, const Vec3d* max, const f32* colour, f32 density,
                         f64 bottom, f64 top);
void Hazinglayers_Delete(QTask* layer);

void Fog_ResetFrame();
// A copy of the active stack, bottom to top, valid until the next Fog_ResetFrame.
void Fog_SnapshotLayers(Hazinglayers* const** list, u32* count);
void Fog_AccumulateSegment(Vec3f* colour, f32* amount, const Vec3d* from, const Vec3d* to,
                           Hazinglayers* const* layers, u32 count);
// The fog value of a point as the terrain uses it, 0 to 1. A null list snapshots the stack.
void Fog_ForPoint(f32* amount, const Vec3d* point, f32 v, f32 g, Hazinglayers* const* layers, u32 count);
u32 Fog_GetActiveCount();

// For x above 1.0: (bits(x) - bits(1.0)) >> 20, growing by 8 per doubling; else 0.
u32 Math_FloatLogIndex(f32 x);
