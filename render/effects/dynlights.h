// Small world objects of the renderer that level files place and other modules drive.
//
// Point and spot lights add a dynamic light to the frame while the world walk is inside them
// (the object renderers snapshot the active lights); each holds one of ten handles of its kind,
// and a light created when its kind's handles are all taken adds no light. The lens flare takes
// its direction and colour from a directional light; it and the sky task sit on the world's
// extra draw list 0 and draw nothing. The sky and shadow tasks only hold their parameters.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "world/dyncubeobj.h"

struct World;

constexpr u32 kDynLightHandles = 10;  // per kind
constexpr u32 kLensflareTextures = 10;

struct DynLight {
  DynCubeObj base;  // the position is the light's position
  Vec3f colour;
  f32 radius;  // world units
  DynLight** handle;  // its record of the kind's handle pool; none when the pool was full
};

struct PointlightDynCubeObj {
  DynLight light;
};

// The cone, handed on as one block to the frame's spot-light list.
struct SpotlightCone {
  Vec3f direction;
  f32 angle;  // full cone angle, radians
};

struct SpotlightDynCubeObj {
  DynLight light;
  SpotlightCone cone;
};

void PointlightDynCubeObj_Init();
void PointlightDynCubeObj_Shutdown();
u16 Pointlight_GetTypeId();
u16 Spotlight_GetTypeId();
// Handles in use, point or spot.
u32 DynLight_GetHandleCount(u16 type);

// Stores the radius and moves the light in the world's tree to the position.
void DynLight_Update(World* world, DynLight* light, const Vec3d* position, f32 radius);
// Takes the light out of the tree, gives back its handle and deletes it.
void DynLight_Remove(World* world, DynLight* light);

// Lens flares and their items. The flare's first part is a DynCubeObj only to carry the links of
// the world's draw list; the type derives from QTask.
struct Lensflare {
  DynCubeObj link;
  World* world;
  Vec3f direction;
  Vec3f colour;
  i32 dirlightId;  // LevelQTaskID of its Dirlight, -1: the parent
  u32 words[4];
};

struct LensflareItem {
  QTask task;
  World* world;
  f32 size;
  f32 position;  // along the flare axis
  Vec3f colour;
  const void* texture;
  i32 textureNumber;  // 0 to 9
};

void Lensflare_Init();
void Lensflare_Shutdown();
u16 Lensflare_GetTypeId();
u16 LensflareItem_GetTypeId();

struct SkyTask {
  DynCubeObj link;  // as the lens flare's
  World* world;
  f32 value;
  f32 angle;
};

struct ShadowTask {
  QTask task;
  Vec3f direction;
  f32 value;
};

void SkyTask_Init();
void SkyTask_Shutdown();
u16 SkyTask_GetTypeId();
void ShadowTask_Init();
void ShadowTask_Shutdown();
u16 ShadowTask_GetTypeId();
