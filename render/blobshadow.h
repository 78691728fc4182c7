// Shadow: a textured square laid on the ground under a moving body, darkening it with a soft
// blob whose strength falls with the body's height. The square is a two-triangle polygon list
// that the shadow owns and draws itself whenever its parent draws its parts.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "render/effects/polylist.h"

struct TextureRecord;
struct World;

constexpr f32 kShadowLift = 10.0f;  // world units above the ground plane

struct Shadow {
  QTask task;
  World* world;
  const Vec3d* position;
  const u32* visibleA;
  const u32* visibleB;
  const f32* height;           // above the ground
  const Vec3f* groundDirection;  // the ground normal
  f32 maximumHeight;
  f32 halfSize;
  f32 corners[4][3];  // offsets from the position
  TextureRecord* texture;
  PolyListDynCubeObj* polyList;
  PolyListPolygon polygons[2];
  f32 colour[3];
};

void Shadow_DefineType();
void Shadow_UndefineType();
u16 Shadow_GetTypeId();
Shadow* Shadow_Create(QTask* parent, const Vec3d* position, const u32* visibleA, const u32* visibleB,
                      const f32* height, const Vec3f* groundDirection, f32 maximumHeight, f32 halfSize,
                      TextureRecord* texture);
// RigidDynCubeObjEvent_DrawPart.
void Shadow_OnDrawPart(QTask* shadow, void* param);
// Strength 0.3 to 1 of a body at that height (0.8 on the ground).
f32 Shadow_Strength(f32 height, f32 maximumHeight);
