// Water: a level object for a body of water with a flat level. It covers a square area of the
// world aligned to a power-of-two grid. While the world walk draws the objects inside it (between
// its draw and draw-end events) or handles the objects inside its region (between region enter
// and leave), the world's current water level is this water's level. Vertical traces and point
// queries that reach its area report the water surface with the water material. It carries the
// wave surface of its area (render/sky_water/watermesh.h), prepared when the level is loaded.
//
// At most kWaterMax waters live at once and kWaterScopeMax scopes are open at once; beyond
// either the program ends with a fatal error naming the list.
#pragma once
#include "core/types.h"
#include "render/sky_water/watermesh.h"
#include "world/rigiddyncubeobj.h"

struct World;

constexpr u32 kWaterMax = 64;
constexpr u32 kWaterScopeMax = 63;
constexpr u32 kWaterPresets = 64;
constexpr u32 kWaterClassFlag = 0x40000000;
constexpr i32 kWaterMinLevelStep = 4096;
constexpr i32 kWaterMaterialSlot = 4;  // "water" in material.qsc
constexpr f32 kWaterPlaceholderScale = 0.00011625745f;  // the placeholder model spans about 8602 units

struct Water {
  RigidDynCubeObj rigid;
  World* world;
  WaterMesh surface;
  Vec3d position;  // ObjectPos parameter
  Vec3d boxMin, boxMax;
  f32 levelOffset;  // a fraction of half the area's side
  f32 level;
  i32 waterId;
  i32 sizeExponent;  // half side = 2^30 >> this
  i32 preset;
  i32 texture1, texture2;
  i32 levelStep;
  i32 neighbourIds[4];
};

struct WaterPreset {
  i32 number;  // -1: empty
  f64 direction[2];
  f32 waveHeight;
  f32 waveLength;
  u32 period1, period2;
};

void Water_Init();
void Water_Shutdown();
u16 Water_GetTypeId();

// The water colour, from the global light's sky colour.
void Water_SetFogColor(const f32 colour[3]);
void Water_GetFogColor(f32 colour[3]);
// The world's two water material words, which traces and point queries report for water. The
// first water made in a world sets both to the world's material kWaterMaterialSlot.
void Water_SetMaterial(World* world, void* front, void* back);
// The surface of the last listed water with that id, or none.
WaterMesh* Water_FindSurface(i32 waterId);
// The preset table (kWaterPresets records, all empty unless a caller fills them).
WaterPreset* Water_GetPresets();

// Live waters and open scopes.
u32 Water_GetCount();
Water* Water_Get(u32 index);
u32 Water_GetScopeDepth();

// The handlers, reachable for the walk and the tests.
void Water_OnLevelLoaded(QTask* task, void* param);
void Water_OpenScope(Water* w);
void Water_CloseScope(Water* w);
