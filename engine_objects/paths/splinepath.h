// Spline paths: timed routes that steer a level object. A SplinePathDynCubeObj holds up to 100
// SplinePathNodeQTask children, each a point with a tangent, an up axis and a speed in km/h;
// between consecutive nodes the route is a cubic Hermite curve. A SplinePathGuideQTask names a
// path and an object by level id and each tick moves the object along the curve at the speed
// interpolated between the nodes, facing along it (its y axis) with its up axis blended between
// the nodes. Nothing is drawn.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/dyncubeobj.h"

constexpr u32 kSplinePathMaxNodes = 100;
constexpr u32 kSplinePathMaxGuides = 100;
constexpr u32 kSplinePathTenths = 10;

struct SplinePathNodeQTask;

struct SplinePathDynCubeObj {
  DynCubeObj dyn;
  SplinePathNodeQTask* nodes[kSplinePathMaxNodes];
  i32 nodeCount;
  u32 reserved;
};

struct SplinePathNodeQTask {
  QTask header;
  Vec3d position;
  Mat3 orientation;
  Quat quaternion;
  Vec3d tangent;  // world units per unit of the curve parameter
  f32 speed;      // km/h, at least 0
  f32 time;       // seconds from the first node, written by the build
  f32 length;     // of the curve to the next node, world units; 0 on the last
  f32 tenthLengths[kSplinePathTenths];
  u8 autoTangent;
};

struct SplinePathGuideQTask {
  QTask header;
  i32 pathId;
  i32 objectId;
  i32 segment;
  u32 flags;  // bit 0: running
  i32 repeat;
  i32 startRunning;
  f32 t;
  f32 speedFactor;
  f32 start;  // fraction of the path's length
};
constexpr u32 kSplinePathGuideRunning = 0x1;

void SplinePathNodeQTask_Init();
void SplinePathNodeQTask_Shutdown();
void SplinePathDynCubeObj_Init();
void SplinePathDynCubeObj_Shutdown();
void SplinePathGuideQTask_Init();
void SplinePathGuideQTask_Shutdown();

u16 SplinePathNodeQTask_GetTypeId();
u16 SplinePathDynCubeObj_GetTypeId();
u16 SplinePathGuideQTask_GetTypeId();
// The events the guide sends its object: moved (parameter: three f32, the displacement) and
// attached (no parameter, when the guide's parameters are applied).
int SplinePathGuide_GetMovedEvent();
int SplinePathGuide_GetAttachedEvent();

void SplinePath_CollectNodes(SplinePathDynCubeObj* path);
void SplinePath_Build(SplinePathDynCubeObj* path);
void SplinePath_UpdateNodeFrames(SplinePathDynCubeObj* path);
void SplinePath_RemoveNode(SplinePathDynCubeObj* path, SplinePathNodeQTask* node);
void SplinePathNode_FrameFromTangent(SplinePathNodeQTask* node);

void SplinePath_HermitePoint(Vec3d* out, const SplinePathDynCubeObj* path, i32 i, f32 t);
void SplinePath_HermiteTangent(f32 out[3], const SplinePathDynCubeObj* path, i32 i, f32 t);
// The change of the curve parameter per world unit travelled near t.
f32 SplinePath_GetParamRate(const SplinePathNodeQTask* node, f32 t);
void SplinePath_Orientation(const SplinePathDynCubeObj* path, Mat3* out, i32 i, f32 t);

void SplinePathGuide_SetStart(SplinePathGuideQTask* guide);
// One tick of the guide (its tick handler).
void SplinePathGuide_Run(QTask* task, void* param);
