// The terrain's screen vertices and its clipper: triangles cut against the near plane in camera
// space and against the viewport's clip rectangle in screen space, with colour, texture
// coordinates and fog interpolated perspective-correctly (carried multiplied by 1/z).
#pragma once
#include "core/types.h"

struct TransContext;
struct Viewport;

// The vertex buffer's format: pre-transformed position, diffuse colour, the fog factor in the
// specular alpha (255: no fog), one texture pair.
struct TerrainScreenVertex {
  f32 x, y, z, rhw;
  u32 diffuse, specular;
  f32 u, v;
};
static_assert(sizeof(TerrainScreenVertex) == 32);

enum : u32 {
  kTerrainOutLeft = 1,
  kTerrainOutTop = 2,
  kTerrainOutRight = 4,
  kTerrainOutBottom = 8,
  kTerrainOutNear = 0x10,
};

constexpr f32 kTerrainNearDistance = 409.6f;  // the near plane before the frame's estimate
constexpr f32 kTerrainDeviceFactor = 1000.0f;  // device units back to world units
constexpr u32 kTerrainClipMaxVertices = 8;     // a triangle cut by five planes
constexpr u32 kTerrainClipMaxTriangles = kTerrainClipMaxVertices - 2;

// The frame's projection, clip rectangle and depth mapping.
struct TerrainClipFrame {
  f32 centreX, centreY, scaleX, scaleY;
  f32 minX, minY, maxX, maxY;
  f32 nearDistance;  // world units
  f32 depthA, depthB;  // depth-buffer z = depthA / z + depthB
};

// A vertex in the clipper. In front of the near plane `s` holds the screen position with 1/z in
// its z field, and the attributes are multiplied by 1/z; behind it `camera` is the position
// and the attributes are the vertex's own.
struct TerrainClipVertex {
  TerrainScreenVertex s;
  u32 outcode;
  f32 camera[3];
  f32 red, green, blue, u, v, fog;
};

// Where clipped triangles go: vertices appended to a block of the vertex buffer, indices
// (block slot + base) to a chunk. Nothing is written past either capacity: a triangle that
// does not fit is dropped and counted.
struct TerrainClipOutput {
  TerrainScreenVertex* block;
  u32* blockCount;
  u32 blockCapacity;
  u16* indices;
  u32* triangleCount;
  u32 triangleCapacity;
  u32 base;
  u32* dropped;
};

// Depth mapping of the device's near and far distances (device units) onto zmin..zmax.
void TerrainClip_DepthMapping(f32 nearDevice, f32 farDevice, f32 zMin, f32 zMax, f32* a, f32* b);
// The frame of the active context and viewport with the Direct3D driver's depth range.
void TerrainClip_FrameFromContext(const TransContext* context, const Viewport* viewport, TerrainClipFrame* out);
u32 TerrainClip_Outcode(const TerrainClipFrame& frame, f32 x, f32 y);
void TerrainClip_ToCamera(const TransContext* context, f32 x, f32 y, f32 z, f32 out[3]);
// Depth of a world point along the camera's view axis.
f64 TerrainClip_ViewDepth(const TransContext* context, const f64 point[3]);

// A vertex in front of the near plane (camera z >= near) or behind it, from its camera position
// and attributes (colour bytes 0-255, u, v, fog 0-255).
TerrainClipVertex TerrainClip_MakeVertex(const TerrainClipFrame& frame, const f32 camera[3], const f32 colour[3],
                                         f32 u, f32 v, f32 fog);

// Clips the triangle and appends what remains; returns the triangles appended.
u32 TerrainMesh_ClipTriangle(const TerrainClipFrame& frame, const TerrainClipVertex& a, const TerrainClipVertex& b,
                             const TerrainClipVertex& c, const TerrainClipOutput& out);

// The near-depth test of one triangle: {camera x, y, z, screen x, y, 1/z, outcode} per vertex;
// lowers *estimate to the smallest camera depth of what stays after clipping.
struct QCubeTriangleVertex {
  f32 camera[3];
  f32 screen[3];
  u32 outcode;
};
void TerrainClip_TriangleNearZ(const TerrainClipFrame& frame, const QCubeTriangleVertex* a, const QCubeTriangleVertex* b,
                               const QCubeTriangleVertex* c, f32* estimate);

// The terrain's near-depth estimate over the frame's render list for a camera and its frame:
// level-16 patches near enough to matter, their triangles as stored (no morph).
void TerrainMesh_EstimateNearZFor(const TransContext* context, const TerrainClipFrame& frame, f32* nearest);
