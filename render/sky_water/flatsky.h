// FlatSky: the sky of a level. It owns a sky dome, sets the display's clear colour and draws
// its FlatSkyLayer children as flat cloud planes at a fixed height above the camera, covering
// the sky part of the screen, with texture coordinates that scroll every tick and an alpha that
// fades out toward the plane's visibility distance. It draws through the world's draw list, so
// before the terrain and the objects. FlatWaterLayer shares the layer's record and handlers.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "platform/assets2d/texture.h"
#include "world/dyncubeobj.h"

struct SkyDome;
struct World;

struct FlatSky {
  DynCubeObj base;  // only its draw-list links are used
  World* world;
  f32 height;    // cloud plane above the camera, metres
  f32 distance;  // cloud visibility distance, metres
  f32 fade;      // where the fade starts: 0 at the visibility distance, 1 at the near distance
  Vec3f clearColour;
  SkyDome* dome;
  f32 bandAngle;  // degrees
  Vec3f zenith;
  Vec3f horizonB;
  Vec3f horizonA;
  Vec3f lowB;
  Vec3f lowA;
  u8 symmetric;
};

struct FlatSkyLayer {
  QTask task;
  TextureRecord texture;
  u32 textured;
  char loadedName[256];
  char fileName[256];
  f32 scale;  // texture units per world unit
  f32 uSpeed, vSpeed;
  f32 uOffset, vOffset;
  f32 alpha;
  Vec3f colour;
};

constexpr f32 kFlatSkyNearDistance = 409.6f;  // world units

// The depth F (world units) at which a plane of visibility distance far (world units) starts to
// fade, for a fade fraction 0..1.
f32 FlatSky_FadeStart(f32 far, f32 fade);
// A cloud vertex's alpha at a depth: 1 before the fade start, falling to 0 at the visibility
// distance and held to 0..0.999 beyond the start. A fade start at the distance itself (a fade of
// 0) cuts off there.
f32 FlatSky_CloudAlpha(f32 depth, f32 fadeStart, f32 far);
// Brings a scrolling offset back into 0..1; 0 and 1 themselves stay.
f32 FlatSky_WrapOffset(f32 offset);

void FlatSky_Init();
void FlatSky_Shutdown();
u16 FlatSky_GetTypeId();
u16 FlatSkyLayer_GetTypeId();

// The layer's handlers, which FlatWaterLayer uses as they are.
void FlatLayer_OnCreate(QTask* task, void* param);
void FlatLayer_OnRun(QTask* task, void* param);
void FlatLayer_OnDelete(QTask* task, void* param);
void FlatLayer_OnLevelLoaded(QTask* task, void* param);
// Defines a layer type of that name with the layer's handlers; `declarations` answers its list.
u16 FlatLayer_DefineType(const char* name, QTaskHandler declarations);
// The layer's parameter list, filled into list (room for six).
void FlatLayer_DeclareParams(struct ParamList* list);
