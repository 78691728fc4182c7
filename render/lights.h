// Light lists. Directional lights (the sun and its like) live in a pool of three records for as
// long as their light objects; the model renderer hands every record in use to the device in the
// pool's order of use. Point and spot lights are collected per frame: a light object adds its light
// when the world walk reaches it and removes it after its subtree, so the active set follows the
// walk; drawing code snapshots the active set into its draw records.
#pragma once
#include "core/math.h"
#include "core/types.h"

struct DirectionalLight {
  Vec3f direction;  // from the scene towards the light; the device lights negate it
  Vec3f colour;
  Vec3f vector;     // supplied by the light object, read by other drawing code
  u8 flags[2];
  u8 spare[2];
};
static_assert(sizeof(DirectionalLight) == 40);

struct PointLight {
  Vec3d position;
  Vec3f colour;
  f32 range;
};
static_assert(sizeof(PointLight) == 40);

struct SpotLight {
  Vec3d position;
  Vec3f colour;
  f32 range;
  Vec3f direction;
  f32 coneCos;  // cosine of half the cone angle
};
static_assert(sizeof(SpotLight) == 56);

constexpr u32 kLightDirectionalCount = 3;
constexpr u32 kLightPointsPerFrame = 10;
constexpr u32 kLightSpotsPerFrame = 10;
constexpr u32 kLightActiveMax = 23;
constexpr u32 kLightSnapshotPool = 2300;
constexpr u32 kLightIdPoint = 0x10000;
constexpr u32 kLightIdSpot = 0x20000;

void Light_InitDirectionalPool();
void Light_FreeDirectionalPool();
DirectionalLight* Light_AddDirectional(const Vec3f* direction, const Vec3f* colour, const Vec3f* vector,
                                       u8 flag0, u8 flag1);
void Light_RemoveDirectional(DirectionalLight* light);
// The records in use, in order of use.
u32 Light_GetDirectionalCount();
DirectionalLight* Light_GetDirectional(u32 index);

void Light_ResetFrame();
void Light_AddPoint(const Vec3d* position, const Vec3f* colour, f32 range);
void Light_AddSpot(const Vec3d* position, const Vec3f* colour, f32 range, const Vec3f* direction, f32 coneAngle);
void Light_Remove();
// A copy of the active ids, valid until the next Light_ResetFrame.
const u32* Light_SnapshotLights(u32* count);

// Readers of the frame's records by id (kind in the high half, index in the low half).
const PointLight* Light_GetPoint(u32 index);
const SpotLight* Light_GetSpot(u32 index);
u32 Light_GetActiveCount();
u32 Light_GetAddCounter();
