/*
 * Intersects a segment with one triangle, ranks crossings by distance and facing, and decides
 * whether an object or surface counts for a query. Nothing is stored here: the best crossing so
 * far, the filter record and the running visibility belong to the caller and carry over between
 * calls.
 */
#include "world/collision.h"

#include <cmath>

#include "core/task.h"
#include "world/trace.h"
#include "world/world.h"

namespace {
CollisionVec Sub(CollisionVec a, CollisionVec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
f64 Dot(CollisionVec a, CollisionVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CollisionVec Cross(CollisionVec a, CollisionVec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
}  // namespace

bool Collision_CrossTriangle(CollisionVec a, CollisionVec b, CollisionVec c, CollisionVec start, CollisionVec d,
                             CollisionCrossing* out) {
  const CollisionVec ab = Sub(b, a), ac = Sub(c, a);
  const CollisionVec n = Cross(ab, ac);
  const f64 nd = Dot(n, d);
  if (nd == 0.0) return false;
  const f64 t = Dot(Sub(a, start), n) / nd;
  // Written as a negated range test so that a NaN is rejected too.
  if (!(t >= 0.0 && t <= 1.0)) return false;
  const CollisionVec p{start.x + t * d.x, start.y + t * d.y, start.z + t * d.z};
  const CollisionVec ap = Sub(p, a);
  const f64 ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  f64 u0, u1, v0, v1, p0, p1;
  if (ax >= ay && ax >= az) {
    u0 = ab.y, u1 = ab.z, v0 = ac.y, v1 = ac.z, p0 = ap.y, p1 = ap.z;
  } else if (ay >= az) {
    u0 = ab.x, u1 = ab.z, v0 = ac.x, v1 = ac.z, p0 = ap.x, p1 = ap.z;
  } else {
    u0 = ab.x, u1 = ab.y, v0 = ac.x, v1 = ac.y, p0 = ap.x, p1 = ap.y;
  }
  // Up to sign this is the normal's dropped component, its largest, so the divisions below stay
  // well conditioned.
  const f64 det = u0 * v1 - u1 * v0;
  if (det == 0.0) return false;
  const f64 w2 = (p0 * v1 - p1 * v0) / det;
  const f64 w3 = (u0 * p1 - u1 * p0) / det;
  if (w2 < 0.0 || w3 < 0.0 || w2 + w3 > 1.0) return false;
  *out = {t, n, nd < 0.0, w2, w3};
  return true;
}

bool Collision_Wins(bool have, f64 best, bool bestFront, f64 t, bool front, bool* nearTie) {
  if (!have || best > t + kCollisionTieMargin) {
    *nearTie = false;
    return true;
  }
  // Nearer, but within the margin: a back face cannot displace a front one. With a front best at
  // 5.0, a back crossing at 4.95 loses.
  if (best > t) {
    *nearTie = true;
    return front || !bestFront;
  }
  // Equal or slightly farther: only a front face replaces a back one, so among equals of the same
  // facing the first stays.
  if (best > t - kCollisionTieMargin) {
    *nearTie = true;
    return front && !bestFront;
  }
  return false;
}

bool Collision_PassesFilter(QTask* task, int event, void* param) {
  if (event == kTraceNoFilter || event < 0) return true;
  QTaskHandler h = QTask_GetHandler(task->type, event);
  if (!h) return true;
  h(task, param);
  // If the handler leaves the byte alone, its previous value decides.
  return *static_cast<u8*>(param) != 0;
}

bool Collision_SightCrossing(SightQuery* q, const World* world, u16 material, bool front) {
  q->blocked = 1;
  if (material == 0xffff) {
    q->visibility = 0.0f;
    return true;
  }
  if (!front) return false;
  const void* m = world ? World_GetMaterial(world, material) : nullptr;
  // A null world or material counts as opaque.
  const f32 factor = m ? *static_cast<const f32*>(m) : 0.0f;
  q->visibility *= factor;
  if (factor != 0.0f) return false;
  q->visibility = 0.0f;
  return true;
}
