// Portal geometry of room meshes and its screen rectangles.
#include "world/sectors/portals.h"

#include <cmath>
#include <cstring>

#include "platform/display/transcontext.h"

namespace {

// Built byte by byte, so the chunk data may lie at any alignment and the value does not depend on
// the host's byte order.
u32 ReadU32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
f32 ReadF32(const u8* p) {
  const u32 v = ReadU32(p);
  f32 f;
  std::memcpy(&f, &v, 4);
  return f;
}

struct P3 {
  f64 x, y, z;
};
struct P2 {
  f64 x, y;
};

// Places a mesh vertex in the world and turns it into camera space. The camera position is
// subtracted in f64 before the rotation, so large world coordinates cancel without losing the
// small difference between them.
P3 CameraPoint(const TransContext& c, const Vec3d& position, const Mat3& o, const Vec3f& v) {
  const Vec3f t = Mat3_Transform(o, v);
  const f64 d[3] = {position.x + t.x - c.position[0], position.y + t.y - c.position[1], position.z + t.z - c.position[2]};
  const f32* r = c.rotation;
  return {r[0] * d[0] + r[1] * d[1] + r[2] * d[2], r[3] * d[0] + r[4] * d[1] + r[5] * d[2],
          r[6] * d[0] + r[7] * d[1] + r[8] * d[2]};
}

// Divides by z, so callers pass points at or beyond the near depth: ClipPortal gives nearer
// corners code 16 instead and cuts them off before projecting.
P2 Project(const TransContext& c, const P3& p) { return {c.xScale * p.x / p.z + c.centreX, c.yScale * p.y / p.z + c.centreY}; }

// One bit per side missed: 1 left, 2 top, 4 right, 8 bottom. A point exactly on an edge counts as
// inside. With the viewport 0, 0, 640, 480 the point (-5, 500) gives 1 | 8 = 9.
u32 OutCode(const P2& s, const f32 v[4]) {
  return (s.x < v[0] ? 1u : 0u) | (s.y < v[1] ? 2u : 0u) | (s.x > v[2] ? 4u : 0u) | (s.y > v[3] ? 8u : 0u);
}

P3 Lerp(const P3& a, const P3& b, f64 t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t}; }
P2 Lerp(const P2& a, const P2& b, f64 t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Keeps the part of a polygon on the inside of one boundary: inside(p) >= 0 there; the cut
// point lies where it is 0.
template <class Point, class Side>
u32 ClipPolygon(const Point* in, u32 n, Point* out, Side side) {
  // Walks the edges in order, the last one closing back to the first corner, so the output is
  // again a closed polygon in the same order. An empty input gives an empty output.
  u32 m = 0;
  for (u32 i = 0; i < n; ++i) {
    const Point& a = in[i];
    const Point& b = in[(i + 1) % n];
    const f64 sa = side(a), sb = side(b);
    if (sa >= 0) out[m++] = a;
    if ((sa >= 0) != (sb >= 0)) {
      // The signs differ here, so the divisor cannot be 0. With sa = 3 and sb = -1, t = 3 / 4 and
      // the cut lies three quarters of the way from a to b.
      const f64 t = sa / (sa - sb);
      out[m++] = Lerp(a, b, t);
    }
  }
  return m;
}

// Sector_ClipPortal: the part of one triangle in front of the near depth and inside the
// viewport extends the rectangle.
void ClipPortal(const TransContext& c, const P3 tri[3], const f32 viewport[4], f64 box[4]) {
  u32 codes[3];
  // A corner nearer than the near depth has no usable projection, so it gets a code of its own,
  // 16, which no viewport side uses.
  for (int i = 0; i < 3; ++i) codes[i] = tri[i].z < kSectorPortalNearZ ? 16u : OutCode(Project(c, tri[i]), viewport);
  // Drops the triangle when its corners all miss the same side: codes 1, 9 and 1 share bit 1.
  // Codes 16, 1 and 4 share nothing, so that triangle goes on to the exact clip.
  if (codes[0] & codes[1] & codes[2]) return;
  // Cutting a triangle by one plane leaves at most four corners. This has to come before the
  // projection, which needs a positive z.
  P3 front[4];
  const u32 n = ClipPolygon(tri, 3, front, [](const P3& p) { return p.z - (f64)kSectorPortalNearZ; });
  // A triangle clipped by four boundaries has at most seven corners.
  P2 a[8], b[8];
  for (u32 i = 0; i < n; ++i) a[i] = Project(c, front[i]);
  u32 m = n;
  // The four passes alternate between the two buffers, so the final polygon ends in a, where the
  // loop below reads it. If nothing is left, m is 0 and the box keeps its values.
  m = ClipPolygon(a, m, b, [&](const P2& p) { return p.x - viewport[0]; });
  m = ClipPolygon(b, m, a, [&](const P2& p) { return p.y - viewport[1]; });
  m = ClipPolygon(a, m, b, [&](const P2& p) { return viewport[2] - p.x; });
  m = ClipPolygon(b, m, a, [&](const P2& p) { return viewport[3] - p.y; });
  for (u32 i = 0; i < m; ++i) {
    box[0] = std::fmin(box[0], a[i].x);
    box[1] = std::fmin(box[1], a[i].y);
    box[2] = std::fmax(box[2], a[i].x);
    box[3] = std::fmax(box[3], a[i].y);
  }
}

}  // namespace

const char* SectorPortals_Check(const MeshPayload& port, u32 portalCount, const MeshPayload& ptfc,
                                const MeshPayload& ptvx) {
  if (!port.data) return nullptr;
  // Multiplied in 64 bits because a large count would wrap in 32: 214748365 entries of 20 bytes
  // would come out as 4.
  if ((u64)portalCount * kSectorPortalSize > port.size) return "portal count past the end of PORT";
  const u32 triangles = ptfc.size / kSectorPortalTriangleSize, vertices = ptvx.size / kSectorPortalVertexSize;
  for (u32 i = 0; i < portalCount; ++i) {
    const u8* e = port.data + (size_t)i * kSectorPortalSize;
    const SectorPortal p{ReadU32(e), ReadU32(e + 4), ReadU32(e + 8), ReadU32(e + 12), ReadU32(e + 16)};
    if (p.id >= kSectorPortalIds) return "portal id above 63";
    // The count is tested first so that the subtraction cannot go below zero, and first + count is
    // not formed before it is known to fit. With 10 vertices and a count of 4, the first may be at
    // most 6.
    if (p.vertexCount > vertices || p.firstVertex > vertices - p.vertexCount) return "portal vertices past PTVX";
    if (p.triangleCount > triangles || p.firstTriangle > triangles - p.triangleCount)
      return "portal triangles past PTFC";
    // SectorPortal_ScreenRect takes the portal's plane from its first triangle, so there must be
    // one.
    if (p.triangleCount == 0) return "portal without triangles";
    for (u32 t = p.firstTriangle; t < p.firstTriangle + p.triangleCount; ++t)
      for (u32 k = 0; k < 3; ++k) {
        const u32 v = ReadU32(ptfc.data + (size_t)t * kSectorPortalTriangleSize + 4 * k);
        if (v < p.firstVertex || v - p.firstVertex >= p.vertexCount) return "portal triangle names another portal's vertex";
      }
  }
  return nullptr;
}

bool SectorPortals_Get(const Mesh* mesh, SectorPortalSet* out) {
  if (!mesh || !mesh->links.port.data) return false;
  const u8* h = mesh->mesh + MeshHeader_PortalCount;
  // The count is a signed 16-bit value in the mesh header; a negative one gives a set with no
  // portals.
  const i16 count = (i16)(h[0] | h[1] << 8);
  *out = {mesh->links.port.data, count > 0 ? (u32)count : 0u, mesh->links.ptfc.data,
          mesh->links.ptfc.size / kSectorPortalTriangleSize, mesh->links.ptvx.data,
          mesh->links.ptvx.size / kSectorPortalVertexSize};
  return true;
}

SectorPortal SectorPortals_Read(const SectorPortalSet& set, u32 i) {
  const u8* e = set.portals + (size_t)i * kSectorPortalSize;
  return {ReadU32(e), ReadU32(e + 4), ReadU32(e + 8), ReadU32(e + 12), ReadU32(e + 16)};
}

Vec3f SectorPortals_Vertex(const SectorPortalSet& set, u32 i) {
  const u8* v = set.vertices + (size_t)i * kSectorPortalVertexSize;
  return {ReadF32(v), ReadF32(v + 4), ReadF32(v + 8)};
}

void SectorPortals_Triangle(const SectorPortalSet& set, u32 t, u32 out[3]) {
  const u8* p = set.triangles + (size_t)t * kSectorPortalTriangleSize;
  for (int k = 0; k < 3; ++k) out[k] = ReadU32(p + 4 * k);
}

bool SectorPortals_HasId(const SectorPortalSet& set, u32 id) {
  for (u32 i = 0; i < set.count; ++i)
    if (SectorPortals_Read(set, i).id == id) return true;
  return false;
}

bool SectorPortal_ScreenRect(const SectorPortalSet& set, u32 index, const Vec3d& position, const Mat3& orientation,
                             const f32 viewport[4], const f32 current[4], f32 out[4]) {
  const SectorPortal p = SectorPortals_Read(set, index);
  const TransContext& c = *TransContext_GetActive();

  // Side of the portal's plane, from its first triangle.
  u32 tri[3];
  SectorPortals_Triangle(set, p.firstTriangle, tri);
  const Vec3f a = SectorPortals_Vertex(set, tri[0]);
  Vec3f n;
  Vec3f_Cross(n, SectorPortals_Vertex(set, tri[1]) - a, SectorPortals_Vertex(set, tri[2]) - a);
  n = Mat3_Transform(orientation, n);
  Vec3f_Normalize(n);
  const Vec3f ta = Mat3_Transform(orientation, a);
  const f64 px = position.x + ta.x - c.position[0], py = position.y + ta.y - c.position[1],
            pz = position.z + ta.z - c.position[2];
  // Signed distance from the camera to the portal's plane along its unit normal; negative means
  // the camera is on the back side.
  const f64 side = n.x * px + n.y * py + n.z * pz;
  // Compares squares, so the margin is about 409.6 units: a side of -400 gives 160000 and passes,
  // -500 gives 250000 and is refused.
  if (side < 0 && side * side >= (f64)kSectorPortalDoorwaySq) return false;

  bool inFront = false;
  for (u32 v = p.firstVertex; v < p.firstVertex + p.vertexCount && !inFront; ++v)
    inFront = CameraPoint(c, position, orientation, SectorPortals_Vertex(set, v)).z >= kSectorPortalNearZ;
  if (!inFront) return false;

  // Starts inside out, so the first clipped corner sets all four sides. If no triangle leaves a
  // corner, the test against current fails and the portal is refused.
  f64 box[4] = {3.4e38, 3.4e38, -3.4e38, -3.4e38};
  for (u32 t = p.firstTriangle; t < p.firstTriangle + p.triangleCount; ++t) {
    SectorPortals_Triangle(set, t, tri);
    const P3 cam[3] = {CameraPoint(c, position, orientation, SectorPortals_Vertex(set, tri[0])),
                       CameraPoint(c, position, orientation, SectorPortals_Vertex(set, tri[1])),
                       CameraPoint(c, position, orientation, SectorPortals_Vertex(set, tri[2]))};
    ClipPortal(c, cam, viewport, box);
  }
  // The box is tested against current but not cut to it; WalkPortals does the cutting.
  if (!(box[0] < current[2] && box[1] < current[3] && box[2] >= current[0] && box[3] >= current[1])) return false;
  for (int i = 0; i < 4; ++i) out[i] = (f32)box[i];
  return true;
}
