// Small geometric operations that the game's objects share: the heading and pitch of a
// direction, an orientation whose forward axis points along a direction, the floor probe, and
// the positions of a model's points on an object.
//
// World axes: x and y horizontal, z up; an object's forward axis is its y axis, so heading 0
// is +y, +pi/2 is -x, -pi/2 is +x and pi is -y.
#pragma once
#include "core/math.h"
#include "core/task.h"

// Heading of v in the horizontal plane, in radians (z ignored); 0.0 for a vertical or zero v.
f64 Math_VectorHeading(Vec3d v);
// Pitch of v in the y-z plane, in radians (x ignored): the angle from +y, negative below the
// horizontal; 0.0 when y and z are both 0.
f64 Math_VectorPitch(Vec3d v);
// An orientation whose second column (the forward axis) is dir itself, unnormalised, with a
// horizontal first column unless dir is nearly vertical (|dir.z| > 0.95). The counter is left
// as it is.
void Math_MatrixFromDirection(Mat3* out, const f32 dir[3]);

// Finds the ground (or an object) below the point within 400 m, else above it within 400 m,
// through every tree and the terrain, leaving `self` out through the running game's collision
// trace filter; on a hit point.z becomes the hit's z, otherwise the point is unchanged. Without
// a running world nothing changes.
void World_ProbeHeight(QTask* self, Vec3d* point);
constexpr f64 kWorldProbeLength = 1638400.0;  // 400 m in world units
// The trace filter event of the probe: the running game's collision filter, which the game
// hands over when it allocates it; 255 (none) until then, and again after 255 is set.
void World_SetProbeFilterEvent(u8 event);
u8 World_GetProbeFilterEvent();

// Point `index` of a RigidDynCubeObj's model, scaled by the object's scale and rotated by its
// orientation: an offset from the object's position. 0 for any other object, a model without
// that point, or a negative index.
void Object_GetAttachPointOffset(Vec3d* out, QTask* object, i32 index);
// The same point scaled but not rotated.
void Object_GetAttachPoint(f32 out[3], QTask* object, i32 index);
// 0 for every object: skeletons and named models give no point positions through it.
void Object_GetModelAttachPoint(Vec3d* out, QTask* object, i32 index, const char* modelName);
