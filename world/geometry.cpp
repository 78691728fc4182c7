/*
 * Turns direction vectors into headings, pitches and orientation matrices, and finds the ground
 * height at a point by tracing the current world. The angle and matrix functions depend on their
 * arguments alone. The probe also reads the filter event stored here, which should be set before
 * the first probe; until then 255 is passed to the trace.
 */
#include "world/geometry.h"

#include <cmath>

#include "world/trace.h"
#include "world/world.h"

namespace {
u8 g_probeFilterEvent = 255;
}

void World_SetProbeFilterEvent(u8 event) { g_probeFilterEvent = event; }
u8 World_GetProbeFilterEvent() { return g_probeFilterEvent; }

f64 Math_VectorHeading(Vec3d v) {
  v.z = 0.0;
  if (Vec3d_IsZero(v)) return 0.0;
  Vec3d_Normalize(v);
  const f64 a = Math_ACosD(v.y);
  return v.x > 0.0 ? -a : a;
}

f64 Math_VectorPitch(Vec3d v) {
  v.x = 0.0;
  if (Vec3d_IsZero(v)) return 0.0;
  Vec3d_Normalize(v);
  const f64 a = Math_ACosD(v.y);
  return v.z < 0.0 ? -a : a;
}

namespace {

Vec3f UnitOrZero(Vec3f v) {
  if (!Vec3f_IsZero(v)) Vec3f_Normalize(v);
  return v;
}

void SetColumn(Mat3* m, int c, const Vec3f& v) {
  m->m[0][c] = v.x;
  m->m[1][c] = v.y;
  m->m[2][c] = v.z;
}

}  // namespace

void Math_MatrixFromDirection(Mat3* out, const f32 dir[3]) {
  const Vec3f d{dir[0], dir[1], dir[2]};
  Vec3f side, up;
  if (std::fabs(d.z) <= 0.95f) {
    side = UnitOrZero({d.y, -d.x, 0.0f});
    Vec3f_Cross(up, side, d);
    // The cross product takes on the length of d, which need not be 1, so it is normalised again.
    up = UnitOrZero(up);
  } else {
    // Nearly vertical: the horizontal side is undefined, so build up from the y-z plane.
    up = UnitOrZero({0.0f, -d.z, d.y});
    Vec3f_Cross(side, d, up);
    side = UnitOrZero(side);
  }
  SetColumn(out, 0, side);
  SetColumn(out, 1, d);
  SetColumn(out, 2, up);
}

void World_ProbeHeight(QTask* self, Vec3d* point) {
  World* world = World_GetCurrent();
  if (!world) return;
  TraceFilterRecord filter{1, self};
  const u8 filterEvent = g_probeFilterEvent;
  // Down comes first and a hit ends the search, so a floor below wins over a nearer surface above.
  const f64 lengths[2] = {-kWorldProbeLength, kWorldProbeLength};
  for (f64 length : lengths) {
    TraceResult result{};
    DynCubeTree_TraceVertical(world, &result, point, 1, &length, filterEvent, &filter,
                              kTraceMaskAll);
    if (result.hit) {
      point->z = result.hitPoint.z;
      return;
    }
  }
}
