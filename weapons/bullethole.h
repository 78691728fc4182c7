// Bullet holes, blood splashes and blast burns: square textured decals laid onto the surface of
// the object hit. The sender gives the object hit the bullet-hole event with a
// BulletHoleRequest; rigid model objects and spline segments answer it. The decals of one
// object belong to one BulletHole task, a child of the object, which draws them as one polygon
// list whenever the object is drawn. Storage is fixed: 200 decals a holder, 100 holders, the
// least recently used holder giving way.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "render/effects/polylist.h"

struct TraceResult;
struct TextureRecord;

constexpr i32 kBulletHoleDecals = 200;
constexpr i32 kBulletHolePolygons = 500;
constexpr i32 kBulletHoleHolders = 100;
constexpr f32 kBulletHoleLift = 12.288f;         // 3 mm off the surface
constexpr f32 kBulletHoleOverhangDepth = 24.576f;
constexpr i32 kBulletHoleRejected = -1;

// The record of the bullet-hole event.
struct BulletHoleRequest {
  const TraceResult* trace;  // the object hit, its local hit point and normal, its world normal
  i32 unused;                // 0
  TextureRecord* texture;
  f32 halfSize;              // half the side of the square, world units
};

// In the owner's local frame (identity frame for spline segments).
struct BulletHoleDecal {
  Vec3f normal;
  Vec3f hitPoint;
  Vec3f corners[4];
  i32 state;  // 0 drawn, kBulletHoleRejected not drawn and not compared
  TextureRecord* texture;
  f32 halfSize;
};

struct BulletHole {
  QTask task;
  BulletHoleDecal decals[kBulletHoleDecals];
  i32 lastIndex;  // slot written last
  i32 ringNext;   // slot the next decal overwrites once all are used
  i32 count;      // slots in use
  PolyListPolygon polygons[kBulletHolePolygons];
  PolyListDynCubeObj* polyList;
  QTask* owner;
  i32 poolSlot;  // entry in the holder table
  u8 dirty;      // polygons must be rebuilt before the next draw
  u32 lastUse;   // milliseconds of the last decal added
};

int BulletHole_GetEventId();
u16 BulletHole_GetTypeId();
// The handlers of the event on rigid model objects and on spline segments.
void BulletHole_OnRigidObject(QTask* object, void* request);
void BulletHole_OnSplineSegment(QTask* segment, void* request);
// Asks the object of the trace result for a decal, when there is one and its type takes decals;
// 1 when the request was sent.
u8 BulletHole_Request(const TraceResult* trace, TextureRecord* texture, f32 halfSize);
// The holder of the object's decals, or none.
BulletHole* BulletHole_FindHolder(const QTask* object);
u32 BulletHole_GetHolderCount();

void BulletHole_Init();
void BulletHole_Shutdown();
