// The wave surface of a Water volume: a travelling sine wave along the preset's direction,
// jittered by a small animated ripple table, lit by the directional lights and the surface
// colour, refined as a quadtree of patches around the camera (at most 4 x 4 nodes on each of 20
// levels, all inside the record) with geomorphing between levels and crack fixing at patch edges.
//
// The primitive "WaterMesh" draws a surface: its record's fourth word is the surface. The
// triangles go to the triangle output that a drawing module installs; without one they are
// dropped. A surface whose wave length or periods are 0 has no waves: it lies flat at its level.
#pragma once
#include "core/math.h"
#include "core/types.h"

struct Hazinglayers;

constexpr u32 kWaterMeshTilesMax = 8;
constexpr u32 kWaterMeshLevels = 20;
constexpr u32 kWaterMeshRipples = 25;
constexpr u32 kWaterMeshDetailedCells = 6;
constexpr u32 kWaterMeshSmallestNode = 131072;  // 32 m: never subdivided below the tiles
constexpr u32 kWaterMeshDetailNodeSize = 8388608;  // 2048 m

struct WaterMeshNode {
  f64 x, y;  // lower-left corner
  f32 fade;
  u32 edgeFlags;
  u32 depth;
  u32 size;
  u32 visible;
  u32 subdivided;
};

struct WaterMesh {
  WaterMesh* neighbours[4];
  WaterMeshNode tiles[kWaterMeshTilesMax][kWaterMeshTilesMax];
  WaterMeshNode levels[kWaterMeshLevels][4][4];
  Vec3d boxMin, boxMax;
  Vec3d camera;
  f64 direction[2];
  f64 perpendicular[2];
  f64 absPerpendicular[2];
  f64 ripples[kWaterMeshRipples][2];
  Vec3f forward;
  Vec3f surfaceColour, waterColour, litColour;
  f64 cameraHeight;
  f32 waveHeight, waveLength, rippleMagnitude, travel, level, waveBase, ratio;
  u32 side;
  i32 texture1, texture2;
  u32 tick, period1, period2;
  u32 tilesPerSide, detailLevel, levelsUsed;
  u32 reflection, switch2, switch3;
  Hazinglayers* const* fogLayers;
  u32 fogLayerCount;
};

// A wave vertex, laid out like the head of a trace result: position, normal, the two water
// material words, the hit flag and z minus the height.
struct WaterMeshVertex {
  Vec3d position;
  Vec3f normal;
  void* material[2];
  u32 hit;
  f64 below;
};

// One triangle handed on by the drawing: positions, colours and texture coordinates of its
// three corners, its texture (the surface's first or second) and its pass.
struct WaterMeshTriangle {
  Vec3d position[3];
  Vec3f colour[3];
  f32 uv[3][2];
  i32 texture;
  u32 pass;
};
using WaterMeshTriangleOutput = void (*)(const WaterMeshTriangle& triangle, void* user);
void WaterMesh_SetTriangleOutput(WaterMeshTriangleOutput output, void* user);

// The draw statistics of the last draw: nodes drawn and triangles handed on.
struct WaterMeshStats {
  u32 nodes;
  u32 triangles;
};
WaterMeshStats WaterMesh_GetStats();

void WaterMesh_Init();
void WaterMesh_Shutdown();
i32 WaterMesh_GetPrimitive();

void WaterMesh_Build(WaterMesh* s);
u32 WaterMesh_Draw(void* record);
// The parts of the draw, each on the surface's current camera and tree.
void WaterMesh_UpdateRipples(WaterMesh* s);
void WaterMesh_WaveVertex(const WaterMesh* s, WaterMeshVertex* out, f64 x, f64 y, f64 z);
f32 WaterMesh_NodeFade(const WaterMesh* s, f64 x, f64 y, u32 size);
void WaterMesh_LightColour(const WaterMesh* s, Vec3f* out, const Vec3f& normal);
void WaterMesh_PlaceCamera(WaterMesh* s, const Vec3d& camera, const Vec3f& forward);
void WaterMesh_Subdivide(WaterMesh* s, WaterMeshNode* node);
bool WaterMesh_NodeVisible(const WaterMesh* s, const WaterMeshNode* node);
u32 WaterMesh_EdgeFlags(const WaterMesh* s, u32 level, u32 i, u32 j);
void WaterMesh_DrawTree(WaterMesh* s);
void WaterMesh_ReflectionCoords(const WaterMesh* s, f32 uv[2], const Vec3d& point, const Vec3f& normal);
