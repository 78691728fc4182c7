// The renderer's side of the rigid object types: RigidModelRender_InitD3D defines
// RigidDynCubeObj and installs its draw, nearest-depth and bounding-sphere handlers;
// MagicObjRender_Init defines MagicObj and installs its part draw. (The world layer defines the
// types; the handlers that draw live here.)
//
// Nearest depth: before a frame is drawn every visible object lowers the walk's estimate of the
// nearest camera depth at which it has visible geometry, from its actual triangles clipped to
// the view, so that a large object whose sphere comes close does not pull the near plane in
// unless its surface does.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct RigidDynCubeObj;

void RigidModelRender_InitD3D();
void RigidModelRender_ShutdownD3D();
void MagicObjRender_Init();
void MagicObjRender_Shutdown();

// The draw handler (event 4): draws the model through "DrawRigidMesh" with the frame's lights
// and fog layers, then sends RigidDynCubeObjEvent_DrawPart with the object's pose to each
// child and to each child of its attachment container.
void RigidDynCubeObj_Draw(QTask* object, void* param);
// MagicObj's RigidDynCubeObjEvent_DrawPart: the part draws itself as a rigid object.
void MagicObj_DrawPart(QTask* object, void* param);
// QObjBoundingSphere*: the level-0 sphere, rotated and placed, not scaled.
void RigidDynCubeObj_GetBoundingSphere(QTask* object, void* sphere);
// QCubeNearestDepth*.
void RigidDynCubeObj_NearestDepth(QTask* object, void* param);

// A vertex of the nearest-depth clipper: camera space, screen position, 1 / z and outcode
// (1 left of the clip rectangle, 2 above, 4 right, 8 below; 0x10 nearer than the near plane,
// then the side bits are 0).
struct MeshRenderData;

struct NearDepthVertex {
  f32 x, y, z;
  f32 sx, sy;
  f32 rz;
  u32 code;
};
// Camera space to a clipper vertex through the active TransContext and viewport.
NearDepthVertex NearDepth_MakeVertex(f32 x, f32 y, f32 z, f32 nearPlane);
// Clips the triangle to the near plane and the clip rectangle and lowers *nearest to the least
// depth of what remains.
void Triangle_ClipNearestDepth(const NearDepthVertex& a, const NearDepthVertex& b, const NearDepthVertex& c,
                               f32* nearest, f32 nearPlane);
// The nearest visible depth of a mesh's triangles, each vertex taken into camera space by
// toCamera (vertex index, camera position out, user): vertices inside the view lower *nearest
// at once, triangles that straddle a clip boundary are clipped.
using NearDepthToCamera = void (*)(u32 vertex, f32 camera[3], const void* user);
void NearDepth_OfMesh(const MeshRenderData& rd, f32* nearest, NearDepthToCamera toCamera, const void* user);
// A spline segment's answer: its level-0 rigid mesh bent along the spline as it is drawn.
void SplineObjSegment_NearestDepth(QTask* segment, void* param);
