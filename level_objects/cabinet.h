// Cabinet: furniture the player searches. Its model names one or more Drawer parts, which slide
// out and back while the search runs; it publishes whether it is in use and whether it has been
// searched.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/magicobj.h"
#include "world/sectors/sector.h"

constexpr f32 kDrawerOut = 1843.2f;        // 0.45 m
constexpr f32 kDrawerOpenStep = 153.6f;    // units a tick
constexpr f32 kDrawerCloseStep = 102.4f;

struct Cabinet {
  SectorInteriorObject object;  // its attachments hold the model's parts, the drawers among them
  Vec3d position;
  f32 heading;  // radians about the vertical axis
  char modelName[16];
  u8 opening, closing, snapShut;  // the drawers' motion request
  u8 isInUse;                     // used within the last three ticks
  u8 isLastInUse;
  i32 inUseTick;  // the level's tick count at the last use start
  u8 isSearched;
  u8 exported;
  f32 searchTime;  // seconds
  u8 drawersMoving;
  u8 inWorld;
};

// A model part of a cabinet that slides along its own Y axis.
struct Drawer {
  MagicObj magic;  // its owner is the cabinet
  Vec3d restPosition;
  f32 offset[3];  // only [1], the slide: 0 to kDrawerOut
};

void Cabinet_Init();
void Cabinet_Shutdown();
u16 Cabinet_GetTypeId();
u16 Drawer_GetTypeId();

// The object's current orientation and its use point (position + attach point 0 turned by the
// orientation); for any rigid object, doors too.
void Cabinet_GetUseTransform(QTask* object, Mat3* orientation, Vec3d* usePoint);
f32 Cabinet_GetSearchTime(QTask* cabinet);
void Cabinet_SetSearched(QTask* cabinet);
// Puts every drawer back in at the next cabinet tick.
void Cabinet_CloseDrawer(QTask* cabinet);
