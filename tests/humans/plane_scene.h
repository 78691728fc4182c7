// A scene of planes that stands in for the world's traces: each segment hits the nearest plane
// it crosses. A plane may carry a surface material (the first word of a game material, which a
// see-through surface has positive).
#pragma once
#include <vector>

#include "core/math.h"
#include "world/trace.h"

// A plane through a point with a unit normal, hit from either side between two heights.
struct Plane {
  Vec3d point;
  Vec3d normal;
  f64 zMin = -1e12, zMax = 1e12;
  const f32* material = nullptr;
};
inline std::vector<Plane> g_scene;

inline TraceResult Nearest(const Vec3d& s, const Vec3d& e) {
  TraceResult best{};
  best.hitPoint = e;
  const Vec3d d = e - s;
  const f64 len = Vec3d_Length(d);
  for (const Plane& p : g_scene) {
    const f64 dn = Vec3d_Dot(d, p.normal);
    if (dn == 0.0) continue;
    const f64 t = Vec3d_Dot(p.point - s, p.normal) / dn;
    if (t < 0.0 || t > 1.0) continue;
    const Vec3d hit = s + d * t;
    if (hit.z < p.zMin || hit.z > p.zMax) continue;
    if (best.hit && t * len >= best.distance) continue;
    best.hit = 1;
    best.front = dn < 0.0;
    best.hitPoint = hit;
    best.worldNormal = Vec3f_FromVec3d(p.normal);
    best.distance = t * len;
    best.frontMaterial = best.backMaterial = const_cast<f32*>(p.material);
  }
  return best;
}
inline void SceneSegments(World*, TraceResult* r, const Vec3d* s, const Vec3d* e, i32 n, u8, void*) {
  for (i32 i = 0; i < n; ++i) r[i] = Nearest(s[i], e[i]);
}
inline void SceneVertical(World*, TraceResult* r, const Vec3d* s, i32 n, const f64* len, u8, void*) {
  for (i32 i = 0; i < n; ++i) r[i] = Nearest(s[i], {s[i].x, s[i].y, s[i].z + len[i]});
}
