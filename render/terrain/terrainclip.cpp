/*
 * Cuts terrain triangles down to the visible area and appends the rest as vertex-buffer vertices
 * and fan indices. A vertex arrives in one of two forms, told apart by the near bit of its
 * outcode; ClipPolygon turns both into corners, cuts at the near plane in camera space, then at
 * the four screen edges. Both 1/z and the attributes times 1/z are linear on screen, so edge cuts
 * interpolate them directly and the output divides by 1/z at the end. Vertices and clipper must
 * use the same frame, because outcodes and screen positions depend on it.
 */
#include "render/terrain/terrainclip.h"

#include <cmath>

#include "platform/display/d3d.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"

namespace {

constexpr int kAttributes = 6;  // red, green, blue, u, v, fog

// A polygon corner: the screen form (1/z and attributes times 1/z) and, before the near plane
// is handled, the camera form (position and plain attributes).
struct Corner {
  f32 sx, sy, iz;
  f32 pre[kAttributes];
  f32 cam[3];
  f32 raw[kAttributes];
  u32 outcode;
};

void Attributes(const TerrainClipVertex& v, f32 out[kAttributes]) {
  out[0] = v.red, out[1] = v.green, out[2] = v.blue, out[3] = v.u, out[4] = v.v, out[5] = v.fog;
}

// Screen form of a point in front of the near plane from its camera form.
void Project(const TerrainClipFrame& f, Corner* c) {
  c->iz = 1.0f / c->cam[2];
  c->sx = f.centreX + f.scaleX * c->cam[0] * c->iz;
  c->sy = f.centreY + f.scaleY * c->cam[1] * c->iz;
  for (int k = 0; k < kAttributes; ++k) c->pre[k] = c->raw[k] * c->iz;
  c->outcode = TerrainClip_Outcode(f, c->sx, c->sy);
}

// A corner in front gets both forms, because ClipNear interpolates camera positions and plain
// attributes; the camera form comes from undoing the projection. With centreX 320, scaleX 400 and
// iz 0.001, sx 720 gives x = 400 / 0.4 = 1000.
Corner FromVertex(const TerrainClipFrame& f, const TerrainClipVertex& v) {
  Corner c{};
  c.outcode = v.outcode;
  if (v.outcode & kTerrainOutNear) {
    for (int a = 0; a < 3; ++a) c.cam[a] = v.camera[a];
    Attributes(v, c.raw);
    return c;
  }
  c.sx = v.s.x, c.sy = v.s.y, c.iz = v.s.z;
  Attributes(v, c.pre);
  const f32 z = 1.0f / c.iz;
  c.cam[0] = (c.sx - f.centreX) / (f.scaleX * c.iz);
  c.cam[1] = (c.sy - f.centreY) / (f.scaleY * c.iz);
  c.cam[2] = z;
  for (int k = 0; k < kAttributes; ++k) c.raw[k] = c.pre[k] * z;
  return c;
}

// Walks the edges in order, keeping corners in front and adding one where an edge crosses. One
// corner behind turns a triangle into four corners, two behind leave three.
u32 ClipNear(const TerrainClipFrame& f, const Corner* in, u32 n, Corner* out) {
  u32 m = 0;
  for (u32 i = 0; i < n; ++i) {
    const Corner& a = in[i];
    const Corner& b = in[(i + 1) % n];
    const bool aIn = !(a.outcode & kTerrainOutNear), bIn = !(b.outcode & kTerrainOutNear);
    if (aIn) out[m++] = a;
    if (aIn == bIn) continue;
    const f32 t = (f.nearDistance - a.cam[2]) / (b.cam[2] - a.cam[2]);
    Corner c{};
    for (int k = 0; k < 3; ++k) c.cam[k] = a.cam[k] + (b.cam[k] - a.cam[k]) * t;
    // Set exactly, so rounding cannot leave the corner off the plane when Project divides by its
    // depth.
    c.cam[2] = f.nearDistance;
    for (int k = 0; k < kAttributes; ++k) c.raw[k] = a.raw[k] + (b.raw[k] - a.raw[k]) * t;
    Project(f, &c);
    out[m++] = c;
  }
  return m;
}

// Signed distance inside the plane of `bit` (>= 0 inside).
f32 Inside(const TerrainClipFrame& f, const Corner& c, u32 bit) {
  switch (bit) {
    case kTerrainOutLeft: return c.sx - f.minX;
    case kTerrainOutTop: return c.sy - f.minY;
    case kTerrainOutRight: return f.maxX - c.sx;
    default: return f.maxY - c.sy;
  }
}

// `keep` holds only the edges still to be cut. A convex polygon gains at most one corner per
// plane, so three corners and five planes stay within kTerrainClipMaxVertices.
u32 ClipEdge(const TerrainClipFrame& f, const Corner* in, u32 n, Corner* out, u32 bit, u32 keep) {
  u32 m = 0;
  for (u32 i = 0; i < n; ++i) {
    const Corner& a = in[i];
    const Corner& b = in[(i + 1) % n];
    const bool aIn = !(a.outcode & bit), bIn = !(b.outcode & bit);
    if (aIn) {
      out[m] = a;
      out[m++].outcode &= keep;
    }
    if (aIn == bIn) continue;
    const f32 da = Inside(f, a, bit), db = Inside(f, b, bit);
    // One end is on or inside the edge and the other strictly outside, so the divisor is not 0: da
    // 30 and db -10 give t = 0.75.
    const f32 t = da / (da - db);
    Corner c{};
    c.sx = a.sx + (b.sx - a.sx) * t;
    c.sy = a.sy + (b.sy - a.sy) * t;
    // Snapping to the edge removes the rounding of the interpolation, which could put the corner
    // just outside the rectangle.
    if (bit == kTerrainOutLeft) c.sx = f.minX;
    if (bit == kTerrainOutRight) c.sx = f.maxX;
    if (bit == kTerrainOutTop) c.sy = f.minY;
    if (bit == kTerrainOutBottom) c.sy = f.maxY;
    c.iz = a.iz + (b.iz - a.iz) * t;
    for (int k = 0; k < kAttributes; ++k) c.pre[k] = a.pre[k] + (b.pre[k] - a.pre[k]) * t;
    c.outcode = TerrainClip_Outcode(f, c.sx, c.sy) & keep;
    out[m++] = c;
  }
  return m;
}

// The clipped polygon of the triangle in screen form; 0 when nothing stays.
u32 ClipPolygon(const TerrainClipFrame& f, const TerrainClipVertex& a, const TerrainClipVertex& b,
                const TerrainClipVertex& c, Corner* out) {
  if (a.outcode & b.outcode & c.outcode) return 0;
  Corner work[2][kTerrainClipMaxVertices];
  work[0][0] = FromVertex(f, a);
  work[0][1] = FromVertex(f, b);
  work[0][2] = FromVertex(f, c);
  u32 n = 3, cur = 0;
  // The near cut has to come first: a corner behind the plane has no screen position or edge bits,
  // and the cut replaces it with corners that do.
  if ((a.outcode | b.outcode | c.outcode) & kTerrainOutNear) {
    n = ClipNear(f, work[0], n, work[1]);
    cur = 1;
  }
  constexpr u32 kPlanes[] = {kTerrainOutLeft, kTerrainOutTop, kTerrainOutRight, kTerrainOutBottom};
  u32 keep = kTerrainOutLeft | kTerrainOutTop | kTerrainOutRight | kTerrainOutBottom;
  for (u32 bit : kPlanes) {
    if (n < 3) return 0;
    // Recomputed for each edge, since a cut can leave a remainder that lies wholly beyond a later
    // edge.
    u32 all = ~0u, any = 0;
    for (u32 i = 0; i < n; ++i) {
      all &= work[cur][i].outcode;
      any |= work[cur][i].outcode;
    }
    if (all & keep) return 0;
    keep &= ~bit;
    if (!(any & bit)) continue;
    n = ClipEdge(f, work[cur], n, work[cur ^ 1], bit, keep);
    cur ^= 1;
  }
  if (n < 3) return 0;
  for (u32 i = 0; i < n; ++i) out[i] = work[cur][i];
  return n;
}

// The negated test sends NaN to 0 as well, and the upper bound keeps the conversion in range;
// fractions are cut off, so 254.9 gives 254.
u32 Byte(f32 v) { return !(v > 0) ? 0 : v >= 255.0f ? 255 : u32(v); }

}  // namespace

void TerrainClip_DepthMapping(f32 n, f32 f, f32 zMin, f32 zMax, f32* a, f32* b) {
  // Solves a / z + b for z in world units: depth n * kTerrainDeviceFactor maps to zMin and f *
  // kTerrainDeviceFactor to zMax. n and f must differ and f must not be 0.
  const f32 k = 1.0f / (1.0f - n / f);
  *a = -(zMax - zMin) * kTerrainDeviceFactor * n * k;
  *b = (zMax - zMin) * k + zMin;
}

void TerrainClip_FrameFromContext(const TransContext* c, const Viewport* v, TerrainClipFrame* out) {
  out->centreX = v->clip.x + v->clip.width / 2;
  out->centreY = v->clip.y + v->clip.height / 2;
  out->scaleX = c->xScale;
  out->scaleY = c->yScale;
  out->minX = v->bounds[0], out->minY = v->bounds[1];
  out->maxX = v->bounds[2], out->maxY = v->bounds[3];
  const D3DDriverState* s = D3D_GetState();
  out->nearDistance = s->nearPlane > 0 ? s->nearPlane : kTerrainNearDistance;
  const D3DDepthLayer& l = s->worldLayer;
  // The test keeps equal or zero planes out of the division in TerrainClip_DepthMapping.
  if (l.farPlane > l.nearPlane && l.nearPlane > 0) TerrainClip_DepthMapping(l.nearPlane, l.farPlane, l.minZ, l.maxZ, &out->depthA, &out->depthB);
  else TerrainClip_DepthMapping(0.4096f, 409600.0f, 0.06f, 1.0f, &out->depthA, &out->depthB);
}

u32 TerrainClip_Outcode(const TerrainClipFrame& f, f32 x, f32 y) {
  u32 o = 0;
  if (x < f.minX) o |= kTerrainOutLeft;
  if (y < f.minY) o |= kTerrainOutTop;
  if (x > f.maxX) o |= kTerrainOutRight;
  if (y > f.maxY) o |= kTerrainOutBottom;
  return o;
}

void TerrainClip_ToCamera(const TransContext* c, f32 x, f32 y, f32 z, f32 out[3]) {
  const f64 d[3] = {f64(x) - c->position[0], f64(y) - c->position[1], f64(z) - c->position[2]};
  for (int r = 0; r < 3; ++r)
    out[r] = f32(c->rotation[r * 3] * d[0] + c->rotation[r * 3 + 1] * d[1] + c->rotation[r * 3 + 2] * d[2]);
}

f64 TerrainClip_ViewDepth(const TransContext* c, const f64 p[3]) {
  return c->rotation[6] * (p[0] - c->position[0]) + c->rotation[7] * (p[1] - c->position[1]) +
         c->rotation[8] * (p[2] - c->position[2]);
}

TerrainClipVertex TerrainClip_MakeVertex(const TerrainClipFrame& f, const f32 camera[3], const f32 colour[3], f32 u,
                                         f32 v, f32 fog) {
  TerrainClipVertex o{};
  for (int a = 0; a < 3; ++a) o.camera[a] = camera[a];
  // Behind the plane the screen fields stay zero and no edge bit is set, as dividing by a zero or
  // negative depth would give a meaningless position.
  if (camera[2] < f.nearDistance) {
    o.outcode = kTerrainOutNear;
    o.red = colour[0], o.green = colour[1], o.blue = colour[2], o.u = u, o.v = v, o.fog = fog;
    return o;
  }
  const f32 iz = 1.0f / camera[2];
  o.s.x = f.centreX + f.scaleX * camera[0] * iz;
  o.s.y = f.centreY + f.scaleY * camera[1] * iz;
  o.s.z = iz;
  o.outcode = TerrainClip_Outcode(f, o.s.x, o.s.y);
  o.red = colour[0] * iz, o.green = colour[1] * iz, o.blue = colour[2] * iz;
  o.u = u * iz, o.v = v * iz, o.fog = fog * iz;
  return o;
}

// Appends all of the clipped triangle or none of it: both capacities are checked before the first
// write, so a failed call leaves the two counts as they were. A return of 0 means clipped away or
// dropped; `dropped` may be null.
u32 TerrainMesh_ClipTriangle(const TerrainClipFrame& f, const TerrainClipVertex& a, const TerrainClipVertex& b,
                             const TerrainClipVertex& c, const TerrainClipOutput& out) {
  Corner poly[kTerrainClipMaxVertices];
  const u32 n = ClipPolygon(f, a, b, c, poly);
  if (n == 0) return 0;
  if (*out.blockCount + n > out.blockCapacity || *out.triangleCount + (n - 2) > out.triangleCapacity) {
    if (out.dropped) ++*out.dropped;
    return 0;
  }
  const u32 first = *out.blockCount;
  for (u32 i = 0; i < n; ++i) {
    const Corner& p = poly[i];
    const f32 z = 1.0f / p.iz;
    TerrainScreenVertex& v = out.block[first + i];
    v.x = p.sx;
    v.y = p.sy;
    v.rhw = kTerrainDeviceFactor / z;
    v.z = f.depthA / z + f.depthB;
    v.diffuse = Byte(z * p.pre[0]) << 16 | Byte(z * p.pre[1]) << 8 | Byte(z * p.pre[2]);
    v.specular = Byte(z * p.pre[5]) << 24;
    v.u = z * p.pre[3];
    v.v = z * p.pre[4];
  }
  *out.blockCount = first + n;
  // A fan over the convex polygon.
  for (u32 i = 1; i + 1 < n; ++i) {
    // With base 100, first 10 and five corners the fan is 110 111 112, 110 112 113, 110 113 114.
    // Indices are 16 bits wide, so base plus slot has to stay below 65536.
    u16* t = out.indices + 3 * size_t(*out.triangleCount);
    t[0] = u16(out.base + first);
    t[1] = u16(out.base + first + i);
    t[2] = u16(out.base + first + i + 1);
    ++*out.triangleCount;
  }
  return n - 2;
}

// The caller must start *estimate at a large depth, as it is only lowered; a triangle clipped away
// leaves it alone. Attributes stay zero because just the depth is wanted.
void TerrainClip_TriangleNearZ(const TerrainClipFrame& f, const QCubeTriangleVertex* a, const QCubeTriangleVertex* b,
                               const QCubeTriangleVertex* c, f32* estimate) {
  TerrainClipVertex v[3]{};
  const QCubeTriangleVertex* in[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) v[i].camera[k] = in[i]->camera[k];
    v[i].s.x = in[i]->screen[0];
    v[i].s.y = in[i]->screen[1];
    v[i].s.z = in[i]->screen[2];
    v[i].outcode = in[i]->outcode;
  }
  Corner poly[kTerrainClipMaxVertices];
  const u32 n = ClipPolygon(f, v[0], v[1], v[2], poly);
  for (u32 i = 0; i < n; ++i) {
    const f32 z = 1.0f / poly[i].iz;
    if (z < *estimate) *estimate = z;
  }
}
