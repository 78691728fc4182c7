// The sky dome: a coloured hemisphere around the camera. Its vertex colours blend from a zenith
// pair through a horizon pair to a low pair as the elevation falls; within each pair the first
// colour lies at azimuth 180 degrees and the second at 0, and the dome turns with the first
// directional light. One dome at a time is current (the one the restore callback refills).
#pragma once
#include "core/math.h"
#include "core/types.h"

constexpr u32 kSkyDomeRings = 15;       // above the horizon, 84 degrees down to 0
constexpr u32 kSkyDomeRingVertices = 20;
constexpr u32 kSkyDomeVertices = 1 + (kSkyDomeRings + 1) * kSkyDomeRingVertices;  // apex, rings, skirt
constexpr u32 kSkyDomeIndices = 1860;   // 620 triangles
constexpr f32 kSkyDomeRadius = 327680000.0f;  // world units, inside the far clipping distance

struct SkyDomeVertex {
  f32 x, y, z;
  u32 colour;  // 0x00RRGGBB
};
static_assert(sizeof(SkyDomeVertex) == 16);

// What the device draws: the indexed triangles written out, three vertices each.
struct SkyDomeTriangleVertex {
  f32 x, y, z;
  u32 diffuse;  // 0xAARRGGBB
  f32 u, v;
};
static_assert(sizeof(SkyDomeTriangleVertex) == 24);

struct SkyDome {
  Vec3f colours[6];  // zenith pair, horizon pair, low pair
  f32 horizonAngle;  // radians
  f32 world[16];     // the last draw's world matrix, row-major
  SkyDomeVertex vertices[kSkyDomeVertices];
  u16 indices[kSkyDomeIndices];
  SkyDomeTriangleVertex triangles[kSkyDomeIndices];  // refilled with the vertices
};

SkyDome* SkyDome_Create();
void SkyDome_Destroy(SkyDome* dome);
SkyDome* SkyDome_GetCurrent();
void SkyDome_SetColors(SkyDome* dome, const f32* zenith, const f32* horizonA, const f32* horizonB,
                       const f32* lowA, const f32* lowB);
// Takes effect at the next fill.
void SkyDome_SetHorizonAngle(SkyDome* dome, f32 radians);
void SkyDome_Fill(SkyDome* dome);
void SkyDome_Draw(SkyDome* dome);
// Blends a to b and c to d by s, then the first result to the second by t; packed 0x00RRGGBB.
u32 SkyDome_BlendColor(const Vec3f& a, const Vec3f& b, const Vec3f& c, const Vec3f& d, f32 s, f32 t);

void SkyDome_AddRestoreCallback();
void SkyDome_OnRestore();
void Sky_LoadModel();
