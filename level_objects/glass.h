// Glass: a pane of a model (a part its magic-object definitions make) that breaks under enough
// bullet damage, any blast damage or the touch of a physics object; it then removes itself and
// hands its mesh to a GlassShatter, which cuts the pane's triangles into at most 1000 shards,
// finer near the impact, throws them away from it, spins and drops them, and fades them out
// over one second, drawn as one polygon list.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "render/effects/polylist.h"
#include "world/magicobj.h"

struct TraceResult;
struct VirModel;

constexpr i32 kGlassMaxShards = 1000;
constexpr i32 kGlassShatterLife = 30;  // ticks
constexpr i32 kGlassSpins = 30;
constexpr f32 kGlassShotSpeed = 10.0f;        // units a tick
constexpr f32 kGlassBlastSpeed = 409.6f;
constexpr f32 kGlassContactSpeed = 204.8f;
constexpr f32 kGlassGravity = 44.600887f;     // units a tick, each tick
constexpr f32 kGlassFineEdge = 409.6f;        // 0.1 m at the impact
constexpr f32 kGlassEdgeGrowth = 4505.6f;     // up to 1.2 m
constexpr f32 kGlassSizeDistance = 5120.0f;   // 1.25 m from the impact

struct Glass {
  MagicObj magic;  // owner: the object whose model defined the pane
  Vec3d localPosition;
  Mat3 localOrientation;
  f32 damage;
  f32 threshold;  // in [0.75, 1.5)
  u8 broken;
};

// Coordinates in the pane's own frame.
struct GlassShard {
  f32 baseColour[3];
  f32 colour[3];
  f32 centre[3];
  f32 a[3], b[3], c[3];
  i32 spin;  // 0 to kGlassSpins - 1
  f32 velocity[3];
  f32 spare;
  i32 active;
};

struct GlassShatter {
  QTask task;
  VirModel* model;
  Vec3d position;
  Mat3 orientation;
  i32 shardCount;
  i32 life;
  GlassShard shards[kGlassMaxShards];
  // One per shard; its alpha is the fade and its creator words the shard's normal.
  PolyListPolygon polygons[kGlassMaxShards];
  QTaskHandle polygonObject;
};

void Glass_Init();
void Glass_Shutdown();
void GlassShatter_Init();
void GlassShatter_Shutdown();
u16 Glass_GetTypeId();
u16 GlassShatter_GetTypeId();

// Both answer the shatter made, or none when the model has no triangles.
GlassShatter* GlassShatter_ShatterAtPoint(VirModel* model, Vec3f direction, const Vec3d* position,
                                          const Mat3* orientation, const TraceResult* hit);
GlassShatter* GlassShatter_ShatterByBlast(VirModel* model, const Mat3* orientation, const Vec3d* position,
                                          const Vec3d* origin, f32 speed);
// The spin of index k a tick (the identity for 0).
const Mat3& GlassShatter_GetSpin(i32 k);
