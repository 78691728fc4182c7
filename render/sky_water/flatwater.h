// FlatWater: an endless flat water surface at a fixed height, a sea or lake seen to the horizon.
// It installs the world's water level record, from which the render walk learns the water
// height, and draws through the world's draw list the part of the screen that shows the water
// plane: one textured, scrolling layer per FlatWaterLayer child (the layer record and handlers
// of render/sky_water/flatsky.h), then a fog overlay in its fog colour that thickens with
// distance. The plane is a screen-space polygon whose points are projected back onto the plane
// for texture coordinates and depth, so its cost does not depend on its size.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "world/dyncubeobj.h"

struct World;
struct TransContext;

constexpr f32 kFlatWaterNearHeight = 409.6f;  // within 0.1 m of the plane nothing is drawn
constexpr u32 kFlatWaterLines = 10;
constexpr u32 kFlatWaterMaxPoints = 64;
constexpr u32 kFlatWaterLayerStripFlags = 0x51420000u;
constexpr u32 kFlatWaterFogStripFlags = 0x51400000u;

struct FlatWater {
  DynCubeObj base;  // only its draw-list links are used
  World* world;
  f64 height;       // world z
  f32 distance;     // of the horizon line, metres
  f32 fraction;     // stored, not read
  Vec3f fogColour;
};

// The record the world points at while a FlatWater exists.
struct WaterLevelRecord {
  f64 height;
};

struct FlatWaterPoint {
  f32 x, y;
  u32 flag;  // 1 for points of the horizon line
};

struct FlatWaterPolygon {
  u32 count;
  FlatWaterPoint points[kFlatWaterMaxPoints];
};

// The screen polygon of the water plane h (plane height minus camera z) below or above the
// camera, its horizon line W world units away, in the viewport's bounds (left, top, right,
// bottom), ordered into a zig-zag strip. False when nothing is drawn: the camera lies within
// kFlatWaterNearHeight of the plane or the horizon lies behind it.
bool FlatWater_BuildPolygon(const TransContext* c, const f32 bounds[4], f32 h, f32 W, FlatWaterPolygon* out);
// The fog overlay's alpha at a depth for a terrain fog density.
f32 FlatWater_FogAlpha(f32 depth, f32 density);
// The texture coordinates' camera part: frac((camera + 2^30) x scale).
f32 FlatWater_WrappedCamera(f64 camera, f32 scale);

void FlatWater_Init();
void FlatWater_Shutdown();
u16 FlatWater_GetTypeId();
u16 FlatWaterLayer_GetTypeId();
WaterLevelRecord* FlatWater_GetLevelRecord();
