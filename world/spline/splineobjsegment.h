// SplineObjSegment: one piece of a spline object, a model laid along a cubic curve between two
// end points with their own frames. The model's x axis follows the curve through n sub-segments
// and its y and z offsets the curve's local frames; a straight segment instead stretches the
// model along the line between the end points. The segment answers segment traces against its
// bent collision mesh and rasterises its footprint into area grids; the renderer draws it.
#pragma once
#include "core/math.h"
#include "world/rigiddyncubeobj.h"

constexpr u32 kSplineObjSegmentClassFlag = 0x10000000;  // bit 28
constexpr i32 kSplineMaxSubSegments = 19;
// Room of the shared array of bent collision vertices; a larger set takes no part.
constexpr u32 kSplineMaxBentVertices = 65536;

// A copy of a collision set's sphere tree with the centres bent and the radii refitted (the
// 24-byte node records of the mesh, held beside it).
struct SplineObjSegmentTree {
  u8* nodes;  // null: no copy
  u32 count;
};

struct SplineObjSegment {
  RigidDynCubeObj rigid;
  World* world;
  f32 radius;   // for filing and the quick reject of traces
  f32 length;   // the sum of the chord lengths
  f32 extentStart, extentEnd;  // the model's extent along x
  Vec3f points[kSplineMaxSubSegments + 2];  // P_0 to P_n, relative to the segment's position
  Mat3 frames[kSplineMaxSubSegments + 1];   // R_0 to R_n
  Mat3 inverse;  // of the orientation (straight segments)
  f32 chords[kSplineMaxSubSegments + 2];    // L_1 to L_n, then 0 (L_0 unused)
  i32 n;         // sub-segments, 1 to 19 (1 when straight)
  SplineObjSegmentTree trees[2];
  VirModel* treeModel;  // the model the copies were made for
  u8 straight;
  u8 reversed;
};

void SplineObjSegment_DefineType();
void SplineObjSegment_UndefineType();
u16 SplineObjSegment_GetTypeId();

// The segment under `parent`, filed in the world and built. `ignored` is not used.
SplineObjSegment* SplineObjSegment_Create(QTask* parent, World* world, const Vec3d& p0, const Vec3d& p1,
                                          const Mat3& frame0, const Mat3& frame1, u8 straight, u8 reversed, i32 n,
                                          i32 ignored, const char* modelName);
// (Re)computes the geometry; n outside 1 to 19 is held inside.
void SplineObj_Build(SplineObjSegment* seg, const Vec3d& p0, const Vec3d& p1, const Mat3& frame0, const Mat3& frame1,
                     u8 straight, u8 reversed, i32 n, i32 ignored, const char* modelName);

// Where model x falls along the curve: sub-segment k (0 to n - 1) and the fraction f (0 to 1).
void SplineObjSegment_Locate(const SplineObjSegment* seg, f32 x, i32* k, f32* f);
// A model point bent onto the segment (relative to its position); normals turn with R_k.
Vec3f SplineObjSegment_BendPoint(const SplineObjSegment* seg, const Vec3f& p);
Vec3f SplineObjSegment_BendNormal(const SplineObjSegment* seg, f32 x, const Vec3f& normal);

// The bent collision vertices of set i (0 or 1) of the level's mesh in a shared array, rewritten
// by the next call; null when the level, set or mesh gives none or the set exceeds the array.
const Vec3f* SplineObjSegment_TransformVertices(const SplineObjSegment* seg, i32 level, i32 set, u32* count);
void SplineObjSegment_InvalidateVertexCache(const SplineObjSegment* seg);
void SplineObjSegment_ResetVertexCache();

void SplineObjSegment_BendNodes(SplineObjSegment* seg, SplineObjSegmentTree* tree);
void SplineObjSegment_RefitNode(SplineObjSegmentTree* tree, const RigidCollisionSet& set, const Vec3f* bent);

void SplineObjSegment_TraceBatch(QTask* task, void* param);

inline SplineObjSegment* SplineObjSegment_Of(QTask* task) { return reinterpret_cast<SplineObjSegment*>(task); }
