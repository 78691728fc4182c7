// Segment traces, vertical traces, point queries and line of sight over the world's trees 0,
// 1, 4 and 5 and the terrain. Objects answer through their handlers of fixed events 8 to 12
// and write into the caller's records; the terrain answers through the terrain collision.
//
// Mask of every trace: bits 0-30 a class mask, bit 31 adds the terrain.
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
  u32 hit;    // 0 = nothing hit
  u32 front;  // 1 when the hit face was a front face (the materials cannot tell: either may be none)
  f64 distance;
  f32 weightThird;   // barycentric weight of the triangle's third vertex
  f32 weightSecond;  // and of its second
};

// The terrain's answer to one segment or vertical, materials aside.
struct TraceTerrainAnswer {
  Vec3d hitPoint;  // world units
  Vec3f normal;    // unit
  f64 distance;
  i32 triangle;  // segments only, as the weights
  f32 weightSecond;
  f32 weightThird;
  u8 front;
};

// One terrain answer a caller keeps for the next time it asks the same (world/terrain_collision.cpp
// writes and reads it): the question, the node its walk started at, the terrain and origin it
// was asked under, and the answer.
struct TraceTerrainMemoEntry {
  Vec3d start;
  Vec3d end;  // a vertical keeps its direction (1 up, 0 down) and reach in x and y
  const World* world;
  u32 epoch;  // Terrain_CollisionEpoch
  u32 node;
  u32 orientation;
  i32 level;
  i32 centre[3];
  i32 origin[3];
  u8 valid;
  u8 hit;
  TraceTerrainAnswer answer;
};

// What the terrain answered a caller's traces of up to 22 points, by their place in the call: a
// body at rest asks the same every tick. An answer is taken again only for the same question
// from the same start node of the same terrain under the same origin, and only while no
// modifier walk deforms the terrain; objects, the volumes that take terrain away and the
// ground's material are asked anew every time.
constexpr i32 kTraceMemoEntries = 22;
struct TraceTerrainMemo {
  TraceTerrainMemoEntry segments[kTraceMemoEntries];
  TraceTerrainMemoEntry verticals[kTraceMemoEntries];
};

// The filter parameter of the trace-exclude filter and of the game's trace filters: a filter
// handler writes its answer (0 = leave this object out) into the first byte.
struct TraceFilterRecord {
  u8 answer;
  QTask* exclude;
};

constexpr u8 kTraceNoFilter = 255;
constexpr u32 kTraceMaskAll = 0xffffffffu;
constexpr u32 kTraceMaskTerrain = 0x80000000u;
constexpr u32 kTraceQueryTag = 0x41424344u;  // "DCBA" in memory order
constexpr i32 kTraceMaxSegments = 128;
constexpr i32 kTraceMaxVertical = 22;
constexpr i32 kTraceMaxPoints = 128;
constexpr f64 kTraceBoxMarginXY = 2.0;
constexpr f64 kTraceBoxMarginZ = 16387.0;

// Parameter of events 9 and 10.
struct TraceQuery {
  const Vec3d* starts;
  const Vec3d* ends;
  i32 count;
  u8 filterEvent;  // kTraceNoFilter = none
  void* filterParam;
  i32 collisionSet;
  u32 includeFlagged;  // always 0
  u32 tag;             // kTraceQueryTag
  TraceResult* results;
  Vec3d boxMax;
  Vec3d boxMin;
};

// Parameter of event 8.
struct SightQuery {
  const Vec3d* from;
  const Vec3d* to;
  i32 filterEvent;  // -1 or kTraceNoFilter = none
  void* filterParam;
  World* world;
  u8 blocked;
  f32 visibility;
};

// Parameter of event 11.
struct PointQuery {
  const Vec3d* points;
  i32 count;
  void** materials;  // may be null
  u8 terrain[kTraceMaxPoints];  // 1 = the terrain counts at this point
  u8 filterEvent;
  void* filterParam;
};

void DynCubeTree_TraceSegments(World* world, TraceResult* results, const Vec3d* starts, const Vec3d* ends, i32 count,
                               u8 filterEvent, void* filterParam, u32 mask);
// The same traces with the caller's memory of the terrain's answers (null: none).
void DynCubeTree_TraceSegmentsMemo(World* world, TraceResult* results, const Vec3d* starts, const Vec3d* ends,
                                   i32 count, u8 filterEvent, void* filterParam, u32 mask, TraceTerrainMemo* memo);
void DynCubeTree_TraceSegmentsMesh(World* world, TraceResult* results, const Vec3d* starts, const Vec3d* ends,
                                   i32 count, u8 filterEvent, void* filterParam, u32 mask, i32 collisionSet);
// Segment i runs from starts[i] along z by lengths[i] (positive = up).
void DynCubeTree_TraceVertical(World* world, TraceResult* results, const Vec3d* starts, i32 count,
                               const f64* lengths, u8 filterEvent, void* filterParam, u32 mask);
void DynCubeTree_TraceVerticalMaterial(World* world, TraceResult* results, const Vec3d* starts, i32 count,
                                       const f64* lengths, u8 filterEvent, void* filterParam, u32 mask);
void DynCubeTree_TraceVerticalMaterialMemo(World* world, TraceResult* results, const Vec3d* starts, i32 count,
                                           const f64* lengths, u8 filterEvent, void* filterParam, u32 mask,
                                           TraceTerrainMemo* memo);
void DynCubeTree_TraceVerticalMesh(World* world, TraceResult* results, const Vec3d* starts, i32 count,
                                   const f64* lengths, u8 filterEvent, void* filterParam, u32 mask,
                                   i32 collisionSet);
void DynCubeTree_QueryPoints(World* world, void** out, const Vec3d* points, i32 count, u8 filterEvent,
                             void* filterParam, u32 mask);
// 1 when nothing was hit; the product of the see-through factors crossed in *visibility. Any
// allocated event filters (-1 or kTraceNoFilter: none).
u32 DynCubeTree_LineOfSight(World* world, const Vec3d* from, const Vec3d* to, i32 filterEvent, void* filterParam,
                            i32 classMask, u32 treeMask, f32* visibility);
