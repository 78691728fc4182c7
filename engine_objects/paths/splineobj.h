// Spline objects: a path laid out as an ordered list of SplineObjWaypoint children. Between each
// waypoint and the one before it the waypoint owns a SplineObjSegment that bends a model (a
// fence, a wire, a rail) along the curve between the two waypoint poses. The module places and
// orients the waypoints, keeps the segments built, and answers queries by the spline's level id:
// where a point at a distance along the path lies and how it is turned (wrapping round), where
// further points lie at straight-line distances behind or ahead of it (the wagons of a train),
// the total length, the waypoint count, the length up to a waypoint and a waypoint's position.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/rigiddyncubeobj.h"

struct SplineObjSegment;
struct World;

constexpr f32 kSplineDefaultModelLength = 141314.90625f;

struct SplineObj {
  QTask header;
  i32 segmentSetting;
  i32 subdivisions;  // 2 to 20
  f32 totalLength;
  f32 offset[3];
  f32 appliedOffset[3];
  f32 angle;
  f32 appliedAngle;
  u8 fitToModel;
  u8 collidable;
  u8 straight;
  u8 autoOrient;
  f32 colourA[3];
  f32 colourB[3];
};

struct SplineObjWaypoint {
  RigidDynCubeObj rigid;
  SplineObjSegment* segment;  // from the previous waypoint; null for the first
  Vec3d position;
  Mat3 orientation;  // x along the path
  char model[16];    // "*name": not found, not looked up again
  char secondModel[16];
  i32 subdivisions;
  World* world;
  u8 inTrees;
  u8 straight;
  u8 effectiveStraight;
  u8 segmentMode;
  u8 autoOrient;
};

void SplineObj_Init();
void SplineObj_Shutdown();
u16 SplineObj_GetTypeId();
u16 SplineObjWaypoint_GetTypeId();

// positions receives n + 1 points; orientations, when given, n + 1 (only the first when n is 0).
// chords: n straight-line distances, each from the point before (negative: behind). offset: in
// the path frame, honoured only with orientations. ok: 1 on success.
void SplineObj_Evaluate(i32 id, Mat3* orientations, Vec3d* positions, u8* ok, f32 distance, i32 n,
                        const f32* chords, const f32* offset);
f32 SplineObj_GetTotalLength(i32 id);
i32 SplineObj_GetWaypointCount(i32 id);
f32 SplineObj_GetLengthToWaypoint(i32 id, i32 i);
// False when the id names no spline or i is outside 0 to count - 1 (out is then left alone).
bool SplineObj_GetWaypointPosition(Vec3d* out, i32 id, i32 i);
