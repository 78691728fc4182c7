// Least body of the world's segment and vertical traces, standing in until the trace module is
// built: the records and the vertical trace that the geometry utilities call. The trace here
// finds nothing.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "world/world.h"

// One per segment, caller-owned.
struct TraceResult {
  QTask* task;         // 0 for the terrain and for no hit
  Vec3d hitPoint;      // world units; the segment's end before the trace
  Vec3f modelPoint;    // in the hit object's model space
  Vec3f modelNormal;   // not normalised
  Vec3f worldNormal;   // objects: not normalised; terrain: unit
  i32 bone;            // skinned objects only
  i32 triangle;        // index in the object's collision set
  void* frontMaterial;  // a game material when the front face was hit
  void* backMaterial;
  u32 nearTie;
  u32 hit;  // 0 = nothing hit
  f64 distance;
  f32 weightThird;   // barycentric weight of the triangle's third vertex
  f32 weightSecond;  // and of its second
};

// The filter parameter of the trace-exclude filter and of the game's trace filters: a filter
// handler writes its answer (0 = leave this object out) into the first byte.
struct TraceFilterRecord {
  u8 answer;
  QTask* exclude;
};

constexpr u8 kTraceNoFilter = 255;
constexpr u32 kTraceMaskAll = 0xffffffffu;

// Segment i runs from starts[i] along z by lengths[i] (positive = up); at most 22 points.
void DynCubeTree_TraceVertical(World* world, TraceResult* results, const Vec3d* starts, i32 count,
                               const f64* lengths, u8 filterEvent, void* filterParam, u32 mask);
