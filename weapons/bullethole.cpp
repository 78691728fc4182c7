/*
 * Puts square bullet marks on rigid objects and spline segments. A request goes to the handler of
 * the hit task's type, which adds a decal to the holder task attached to that object and creates
 * the holder on the first hit. A holder stores its decals in model space in a fixed ring and turns
 * them into triangles only when a draw finds them changed. A table shared by the file finds the
 * holder of an object and, when full, gives up the one used longest ago, so holders must enter and
 * leave it together with their creation and deletion.
 */
#include "weapons/bullethole.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "level/level.h"
#include "render/objectdraw.h"
#include "weapons/explosion.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/spline/splineobjsegment.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

constexpr f32 kDuplicateSpan = 1.5f;
// A cosine: normals up to about 26 degrees apart count as facing the same way.
constexpr f32 kDuplicateFacing = 0.9f;
constexpr u32 kBulletHoleTag = 2;
// The polygons point at this array instead of holding a colour of their own, so it has to outlive
// them.
f32 g_white[3] = {1.0f, 1.0f, 1.0f};

u16 g_type = kQTaskTypeUndefined;
int g_event = -1;
// The first g_holderCount entries are in use without gaps, and each holder's poolSlot is its own
// index here.
BulletHole* g_holders[kBulletHoleHolders] = {};
u32 g_holderCount = 0;

BulletHole* Holder(QTask* t) { return QTask_As<BulletHole>(t); }

Vec3f Unit(Vec3f v) {
  // A zero vector has no direction and is returned as it is.
  if (!Vec3f_IsZero(v)) Vec3f_Normalize(v);
  return v;
}

// The level's clock stands in for the program's: only the order of uses matters.
u32 Now() { return u32(Level_GetElapsedMs()); }

void RemoveFromTable(BulletHole* h) {
  const i32 slot = h->poolSlot;
  // Passes over a holder that never entered the table, and one deleted after BulletHole_Shutdown
  // has emptied it.
  if (slot < 0 || u32(slot) >= g_holderCount || g_holders[slot] != h) return;
  // The last entry fills the gap: with three holders, removing slot 0 moves the one in slot 2
  // there. The removed holder's slot is cleared last, because when it is itself the last entry the
  // line after this one writes to it.
  g_holders[slot] = g_holders[--g_holderCount];
  g_holders[slot]->poolSlot = slot;
  g_holders[g_holderCount] = nullptr;
  h->poolSlot = -1;
}

void BulletHole_Create(QTask* task, void*) {
  BulletHole* h = Holder(task);
  std::memset(reinterpret_cast<u8*>(h) + sizeof(QTask), 0, sizeof(BulletHole) - sizeof(QTask));
  // Zero would be a valid slot, so a holder outside the table is marked with -1.
  h->poolSlot = -1;
}

void BulletHole_Delete(QTask* task, void*) {
  RemoveFromTable(Holder(task));
  // The polygon list is a child and goes with the holder.
  Holder(task)->polyList = nullptr;
}

// The decals lie in the old model's coordinates and would not fit a new one, so the whole holder
// goes.
void BulletHole_OnModelReplaced(QTask* task, void*) { QTask_Delete(task); }

void BulletHole_BoundingSphere(QTask* task, void* sphere) {
  QTask* owner = Holder(task)->owner;
  if (owner) QTask_Call(owner, QObjEvent_GetBoundingSphere(), sphere);
}

void Rebuild(BulletHole* h) {
  i32 n = 0;
  // The limit leaves room for the two triangles that each drawn decal needs.
  for (i32 i = 0; i < h->count && n < kBulletHolePolygons - 1; ++i) {
    BulletHoleDecal& d = h->decals[i];
    if (d.state == kBulletHoleRejected) continue;
    static constexpr i32 kCorners[2][3] = {{0, 1, 2}, {1, 3, 2}};
    static constexpr f32 kUV[2][3][2] = {{{0, 0}, {0, 1}, {1, 0}}, {{0, 1}, {1, 1}, {1, 0}}};
    for (int t = 0; t < 2; ++t) {
      PolyListPolygon& p = h->polygons[n++];
      for (int v = 0; v < 3; ++v) {
        // The vertices are pointers into the holder's own decals, so these must stay where they
        // are for as long as the polygon list is drawn.
        p.vertices[v] = &d.corners[kCorners[t][v]].x;
        p.colours[v] = g_white;
        p.uv[v][0] = kUV[t][v][0];
        p.uv[v][1] = kUV[t][v][1];
        p.alpha[v] = 1.0f;
      }
      p.creator[0] = d.normal.x;
      p.creator[1] = d.normal.y;
      p.creator[2] = d.normal.z;
      p.texture = d.texture;
      p.word = 0;
    }
  }
  if (h->polyList) h->polyList->count = n;
  h->dirty = 0;
}

void BulletHole_Draw(QTask* task, void* param) {
  BulletHole* h = Holder(task);
  // Must come before the draw, since new decals reach the polygon list only through this step. A
  // missing pose leaves the list where it was last placed.
  if (h->dirty) Rebuild(h);
  if (!h->polyList) return;
  const RigidParentMovedParam* pose = static_cast<const RigidParentMovedParam*>(param);
  if (pose && pose->position) PolyListDynCubeObj_SetPosition(h->polyList, pose->position);
  if (pose && pose->orientation) h->polyList->orientation = *pose->orientation;
  QTask_Call(&h->polyList->dyn.qobj.task, QTaskEvent_Draw, nullptr);
}

// 1 when a drawn decal of the holder lies within 1.5 of its half sizes of the point and faces
// the same way: compared from the slot written last backwards.
bool IsDuplicate(const BulletHole* h, const Vec3f& point, const Vec3f& normal) {
  auto same = [&](i32 i) {
    const BulletHoleDecal& d = h->decals[i];
    // A rejected decal is invisible, so it does not keep a new one away.
    if (d.state == kBulletHoleRejected) return false;
    const Vec3f off{d.hitPoint.x - point.x, d.hitPoint.y - point.y, d.hitPoint.z - point.z};
    return Vec3f_Length(off) < d.halfSize * kDuplicateSpan && Vec3f_Dot(normal, Unit(d.normal)) > kDuplicateFacing;
  };
  // Goes from the newest to the oldest even after the ring has wrapped: with five decals and the
  // last written in slot 2, the order is 2, 1, 0, 4, 3.
  for (i32 i = h->lastIndex; i >= 0; --i)
    if (same(i)) return true;
  for (i32 i = h->count - 1; i > h->lastIndex; --i)
    if (same(i)) return true;
  return false;
}

void Fill(BulletHole* h, i32 slot, const BulletHoleRequest* r, World* world, const Vec3d& position,
          const Mat3& orientation) {
  const TraceResult* t = r->trace;
  BulletHoleDecal& d = h->decals[slot];
  // The slot may be a reused one, so a rejection left from its earlier decal has to be cleared.
  d.state = 0;
  d.texture = r->texture;
  d.halfSize = r->halfSize;
  d.hitPoint = t->modelPoint;
  d.normal = Unit(t->modelNormal);
  Vec3f b, c;
  Explosion_NormalFrame(d.normal, b, c);
  const f32 s = r->halfSize;
  static constexpr f32 kSigns[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  for (int k = 0; k < 4; ++k) {
    const f32 u = kSigns[k][0] * s, v = kSigns[k][1] * s;
    // The corners are raised a little along the normal so that the square does not lie in the same
    // plane as the surface.
    d.corners[k] = {d.hitPoint.x + u * b.x + v * c.x + kBulletHoleLift * d.normal.x,
                    d.hitPoint.y + u * b.y + v * c.y + kBulletHoleLift * d.normal.y,
                    d.hitPoint.z + u * b.z + v * c.z + kBulletHoleLift * d.normal.z};
  }
  h->dirty = 1;
  // A decal hanging over an edge of its surface is not drawn.
  if (!world) return;
  const Vec3f m = Unit(t->worldNormal);
  for (int k = 0; k < 4; ++k) {
    const Vec3d off = Mat3_TransformVec3d(orientation, Vec3d_FromVec3f(d.corners[k]));
    const Vec3d from{position.x + off.x, position.y + off.y, position.z + off.z};
    const Vec3d to{from.x - m.x * kBulletHoleOverhangDepth, from.y - m.y * kBulletHoleOverhangDepth,
                   from.z - m.z * kBulletHoleOverhangDepth};
    // Looks from each raised corner back into the surface. A clear line means there is nothing
    // beneath that corner, and one such corner rejects the decal. It keeps its slot, and the test
    // is not repeated later.
    if (DynCubeTree_LineOfSight(world, &from, &to, -1, nullptr, -1, kTraceMaskAll, nullptr)) {
      d.state = kBulletHoleRejected;
      return;
    }
  }
}

BulletHole* NewHolder(QTask* object, World* world, const Vec3d& position, const Mat3& orientation) {
  if (g_holderCount >= u32(kBulletHoleHolders)) {
    // The least recently used holder gives way; on equal times the later entry.
    u32 oldest = 0;
    for (u32 i = 1; i < g_holderCount; ++i)
      if (g_holders[i]->lastUse <= g_holders[oldest]->lastUse) oldest = i;
    // The delete handler takes the holder out of the table, which frees the place that the new one
    // is appended to below.
    QTask_Delete(&g_holders[oldest]->task);
  }
  BulletHole* h = Holder(QTask_New(object, g_type, nullptr));
  h->poolSlot = i32(g_holderCount);
  g_holders[g_holderCount++] = h;
  h->owner = object;
  h->polyList = PolyListDynCubeObj_Create(world, &h->task, &position, &orientation, h->polygons, 0, 0, 0, 0, 0, 0);
  PolyListDynCubeObj_SetTag(h->polyList, kBulletHoleTag);
  return h;
}

void AddDecal(QTask* object, const BulletHoleRequest* r, World* world, const Vec3d& position, const Mat3& orientation) {
  if (!r || !r->trace) return;
  BulletHole* h = BulletHole_FindHolder(object);
  i32 slot = 0;
  if (h) {
    // A duplicate returns before lastUse is set, so repeated hits on the same spot do not keep a
    // holder from being replaced.
    if (IsDuplicate(h, r->trace->modelPoint, Unit(r->trace->modelNormal))) return;
    if (h->count < kBulletHoleDecals) {
      slot = h->count++;
    } else {
      // Once the slots are full, the oldest decal is overwritten: slot 0 first, then slot 1, and
      // back to 0 after the last.
      slot = h->ringNext;
      h->ringNext = (slot + 1) % kBulletHoleDecals;
    }
    h->lastIndex = slot;
  } else {
    h = NewHolder(object, world, position, orientation);
    h->count = 1;
    h->lastIndex = 0;
    h->ringNext = 0;
  }
  Fill(h, slot, r, world, position, orientation);
  h->lastUse = Now();
}

}  // namespace

int BulletHole_GetEventId() { return g_event; }
u16 BulletHole_GetTypeId() { return g_type; }

BulletHole* BulletHole_FindHolder(const QTask* object) {
  for (u32 i = 0; i < g_holderCount; ++i)
    if (g_holders[i]->owner == object) return g_holders[i];
  return nullptr;
}

u32 BulletHole_GetHolderCount() { return g_holderCount; }

u8 BulletHole_Request(const TraceResult* trace, TextureRecord* texture, f32 halfSize) {
  if (!trace || !trace->task || g_event < 0) return 0;
  QTaskHandler h = QTask_GetHandler(trace->task->type, g_event);
  if (!h) return 0;
  BulletHoleRequest request{trace, 0, texture, halfSize};
  h(trace->task, &request);
  // Tells that the object's type has a handler for the request; the decal may still have been
  // dropped as a duplicate or rejected.
  return 1;
}

void BulletHole_OnRigidObject(QTask* object, void* request) {
  const RigidDynCubeObj* o = QTask_As<RigidDynCubeObj>(object);
  AddDecal(object, static_cast<const BulletHoleRequest*>(request), o->world, o->dyn.qobj.position, o->orientation);
}

void BulletHole_OnSplineSegment(QTask* segment, void* request) {
  Mat3 identity;
  Mat3_Identity(identity);
  World* world = World_GetCurrent();
  // A segment is placed by its position alone, so the identity takes the place of an orientation.
  AddDecal(segment, static_cast<const BulletHoleRequest*>(request), world, DynCubeObj_Of(segment)->qobj.position,
           identity);
}

void BulletHole_Init() {
  g_event = QTaskEvent_Allocate(QTask_GetBaseType());
  g_type = QTaskType_Define("BulletHole", sizeof(BulletHole), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, BulletHole_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, BulletHole_Delete);
  QTaskType_SetHandler(g_type, RigidDynCubeObjEvent_DrawPart(), BulletHole_Draw);
  if (ObjectDrawEvent_ModelReplaced() >= 0)
    QTaskType_SetHandler(g_type, ObjectDrawEvent_ModelReplaced(), BulletHole_OnModelReplaced);
  QTaskType_SetHandler(g_type, QObjEvent_GetBoundingSphere(), BulletHole_BoundingSphere);
  // The rigid object type must be defined before this runs, while spline segments are optional.
  QTaskType_SetHandler(RigidDynCubeObj_GetTypeId(), g_event, BulletHole_OnRigidObject);
  if (SplineObjSegment_GetTypeId() != kQTaskTypeUndefined)
    QTaskType_SetHandler(SplineObjSegment_GetTypeId(), g_event, BulletHole_OnSplineSegment);
}

void BulletHole_Shutdown() {
  // The holders are not deleted here. Emptying the table first means that their later deletion
  // finds nothing to remove from it.
  g_holderCount = 0;
  std::memset(g_holders, 0, sizeof g_holders);
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  if (g_event >= 0) QTaskEvent_Free(g_event);
  g_event = -1;
}
