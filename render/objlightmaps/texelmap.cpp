/*
 * Works out, for one light-map part of a mesh, which model point each texel stands for and how
 * much model surface it covers. Lightmap_BuildTexelMap cuts the texel's square to the triangles
 * mapped onto it, adds up the pieces scaled to model area, and interpolates a position at the
 * texel's centre or, failing that, at the nearest piece corner. Covered texels take running ids
 * from the caller's counters, so the order of calls decides the numbering. Separately,
 * LightmapHemicube_Create prepares item and depth buffers with a form factor per cell, and
 * file-wide variables keep the largest factors of the cube made last.
 */
#include "render/objlightmaps/texelmap.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/memory.h"
#include "world/models/mesh.h"

namespace {

// Two starting triangles can at most double at each of three edges: 2, 4, 8, 16. The pieces array
// of Lightmap_ClipSquare has the same size.
constexpr u32 kMaxPieces = 16;

f32 ReadF32(const u8* p) {
  f32 f;
  std::memcpy(&f, p, 4);
  return f;
}
u16 ReadU16(const u8* p) { return u16(p[0] | p[1] << 8); }

struct Corner {
  LightmapUV uv;
  Vec3f p;
};

Corner VertexAt(const Mesh* mesh, u32 index) {
  const u8* v = mesh->render.vertices + size_t(index) * kMeshLightMappedVertexSize;
  return {{ReadF32(v + 32), ReadF32(v + 36)}, {ReadF32(v), ReadF32(v + 4), ReadF32(v + 8)}};
}

// Whether point q is outside the directed edge e0 -> e1 (on the line counts as outside); an
// edge of no length puts everything outside.
bool Outside(LightmapUV e0, LightmapUV e1, LightmapUV q) {
  const f32 dx = e1.u - e0.u, dy = e1.v - e0.v;
  if (dx == 0.0f && dy == 0.0f) return true;
  // Dividing by the larger of the two differences avoids a zero or tiny divisor. The inner side is
  // that of a triangle whose signed area is positive: for (0,0) to (1,0) it is v > 0. Callers swap
  // the ends of an edge for the other winding.
  if (std::fabs(dy) <= std::fabs(dx)) {
    const f32 lineV = e0.v + dy * (q.u - e0.u) / dx;
    return dx > 0.0f ? q.v <= lineV : q.v >= lineV;
  }
  const f32 lineU = e0.u + dx * (q.v - e0.v) / dy;
  return dy > 0.0f ? q.u >= lineU : q.u <= lineU;
}

f32 Dist(LightmapUV a, LightmapUV b) { return std::sqrt((a.u - b.u) * (a.u - b.u) + (a.v - b.v) * (a.v - b.v)); }

f32 HeronUV(LightmapUV a, LightmapUV b, LightmapUV c) {
  const f32 x[3] = {a.u, a.v, 0}, y[3] = {b.u, b.v, 0}, z[3] = {c.u, c.v, 0};
  return Lightmap_HeronArea(x, y, z);
}

}  // namespace

// Heron's formula on the three side lengths, used for both light-map and model triangles. Sides 3,
// 4 and 5 give s = 6 and a product of 36, so the area is 6.
f32 Lightmap_HeronArea(const f32 a[3], const f32 b[3], const f32 c[3]) {
  auto len = [](const f32* p, const f32* q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
  };
  const f32 x = len(a, b), y = len(b, c), z = len(c, a), s = (x + y + z) * 0.5f;
  const f32 prod = s * (s - x) * (s - y) * (s - z);
  // Rounding can push the product of a sliver slightly below zero, which would make the root NaN.
  return prod > 0.0f ? std::sqrt(prod) : 0.0f;
}

// Solves a + t (b - a) on the line through e0 and e1, with t not limited to the segment. From
// (0,0) to (1,0) against the line u = 0.25, t is 0.25. Parallel lines, and an a that equals an end
// of the edge, return a unchanged.
LightmapUV Lightmap_IntersectLines(LightmapUV a, LightmapUV b, LightmapUV e0, LightmapUV e1) {
  if ((a.u == e0.u && a.v == e0.v) || (a.u == e1.u && a.v == e1.v)) return a;
  const f32 rx = b.u - a.u, ry = b.v - a.v, sx = e1.u - e0.u, sy = e1.v - e0.v;
  const f32 d = rx * sy - ry * sx;
  if (d == 0.0f) return a;
  const f32 t = ((e0.u - a.u) * sy - (e0.v - a.v) * sx) / d;
  return {a.u + t * rx, a.v + t * ry};
}

// Cuts the square, held as two triangles, by each triangle edge in turn and returns the number of
// pieces left in the caller's array. An edge of no length removes everything, so the result is
// then 0.
u32 Lightmap_ClipSquare(const LightmapUV tri[3], bool clockwise, f32 uL, f32 vT, f32 uR, f32 vB,
                        LightmapUV pieces[16][3]) {
  u32 n = 2;
  pieces[0][0] = {uL, vT};
  pieces[0][1] = {uR, vT};
  pieces[0][2] = {uL, vB};
  pieces[1][0] = {uR, vT};
  pieces[1][1] = {uR, vB};
  pieces[1][2] = {uL, vB};
  for (u32 e = 0; e < 3 && n > 0; ++e) {
    LightmapUV e0 = tri[e], e1 = tri[(e + 1) % 3];
    if (clockwise) std::swap(e0, e1);
    const u32 count = n;
    u32 kept = 0;
    // Results are gathered apart from the input because one piece can become two, and writing in
    // place would overwrite pieces not yet read.
    LightmapUV next[kMaxPieces][3];
    u32 added = 0;
    LightmapUV extra[kMaxPieces][3];
    for (u32 k = 0; k < count; ++k) {
      LightmapUV* p = pieces[k];
      bool out[3];
      u32 outside = 0;
      for (int c = 0; c < 3; ++c) outside += (out[c] = Outside(e0, e1, p[c])) ? 1 : 0;
      if (e0.u == e1.u && e0.v == e1.v) outside = 3;
      if (outside == 3) continue;
      if (outside == 0) {
        std::memcpy(next[kept++], p, sizeof next[0]);
        continue;
      }
      if (outside == 2) {
        const int in = !out[0] ? 0 : !out[1] ? 1 : 2;
        LightmapUV q[3] = {p[0], p[1], p[2]};
        // Both outer corners slide along their sides towards the inner one until they meet the
        // edge. A corner already on the line counts as outside but stays where it is.
        for (int c = 0; c < 3; ++c)
          if (c != in) q[c] = Lightmap_IntersectLines(p[c], p[in], e0, e1);
        std::memcpy(next[kept++], q, sizeof q);
        continue;
      }
      // One corner outside: the quadrilateral that remains becomes two triangles.
      const int o = out[0] ? 0 : out[1] ? 1 : 2;
      // Taking the corners in cyclic order from the outer one keeps the piece's winding. The
      // remaining outline is i1, i2, p2, p1, split along i1 to p2.
      const LightmapUV i1 = p[(o + 1) % 3], i2 = p[(o + 2) % 3];
      const LightmapUV p1 = Lightmap_IntersectLines(p[o], i1, e0, e1), p2 = Lightmap_IntersectLines(p[o], i2, e0, e1);
      next[kept][0] = i1;
      next[kept][1] = i2;
      next[kept][2] = p2;
      ++kept;
      if (kept + added < kMaxPieces) {
        extra[added][0] = i1;
        extra[added][1] = p2;
        extra[added][2] = p1;
        ++added;
      }
    }
    n = 0;
    for (u32 k = 0; k < kept && n < kMaxPieces; ++k) std::memcpy(pieces[n++], next[k], sizeof next[0]);
    for (u32 k = 0; k < added && n < kMaxPieces; ++k) std::memcpy(pieces[n++], extra[k], sizeof extra[0]);
  }
  return n;
}

// Every texel is tested against every triangle of the part, so the cost grows with their product.
// The counters and both totals are added to, not reset, which lets a caller run them across
// several parts.
LightmapTexelMap* Lightmap_BuildTexelMap(const Mesh* mesh, u32 part, u32 w, u32 h, bool lod0, LightmapCounters* c,
                                         u32* mapIds, u32* mapFlagged) {
  const size_t n = size_t(w) * h;
  // The 16 spare bytes cover the rounding in take. With nine texels each byte array advances 12
  // bytes instead of 9, six bytes more in all.
  const size_t size = sizeof(LightmapTexelMap) + n * (4 * sizeof(Vec3f) + sizeof(f32) + 2 + sizeof(i32)) + 16;
  auto* m = static_cast<LightmapTexelMap*>(Mem_Alloc(size, 8));
  // Zeroing gives gathered and unshot their starting value and leaves texels without a triangle
  // with a zero normal and position.
  std::memset(m, 0, size);
  u8* at = reinterpret_cast<u8*>(m + 1);
  auto take = [&](size_t bytes) {
    u8* p = at;
    at += (bytes + 3) & ~size_t(3);
    return p;
  };
  m->normals = reinterpret_cast<Vec3f*>(take(n * sizeof(Vec3f)));
  m->positions = reinterpret_cast<Vec3f*>(take(n * sizeof(Vec3f)));
  m->gathered = reinterpret_cast<Vec3f*>(take(n * sizeof(Vec3f)));
  m->unshot = reinterpret_cast<Vec3f*>(take(n * sizeof(Vec3f)));
  m->area = reinterpret_cast<f32*>(take(n * sizeof(f32)));
  m->ids = reinterpret_cast<i32*>(take(n * sizeof(i32)));
  m->surfaceFlag = take(n);
  m->surfaceByte = take(n);
  // Ids are handed out in row order, so this map's ids run from firstId through firstId +
  // texelCount - 1.
  m->firstId = i32(c->nextId);
  m->texelCount = 0;
  const MeshRenderData& rd = mesh->render;
  LightmapUV pieces[kMaxPieces][3];
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) {
      const size_t t = size_t(y) * w + x;
      // Texel 3 of a row of 8 spans u from 0.375 to 0.5, with its centre at 0.4375.
      const f32 uL = f32(x) / f32(w), uR = f32(x + 1) / f32(w), vT = f32(y) / f32(h), vB = f32(y + 1) / f32(h);
      const LightmapUV centre{(uL + uR) * 0.5f, (vT + vB) * 0.5f};
      f32 area = 0.0f, nearest = FLT_MAX;
      const MeshRenderPart* containing = nullptr;
      Corner cTri[3]{};
      const MeshRenderPart* nearestPart = nullptr;
      Corner nTri[3]{};
      LightmapUV nearestPoint{};
      bool containingClockwise = false, nearestClockwise = false;
      for (u32 b = 0; b < rd.partCount; ++b) {
        const MeshRenderPart& batch = rd.parts[b];
        if (batch.lightMapSlot != part) continue;
        for (u32 i = 0; i + 2 < batch.indexCount; i += 3) {
          const u32 ia = batch.firstVertex + ReadU16(batch.indices + 2 * i);
          const u32 ib = batch.firstVertex + ReadU16(batch.indices + 2 * i + 2);
          const u32 ic = batch.firstVertex + ReadU16(batch.indices + 2 * i + 4);
          if (ia == ib || ib == ic || ia == ic) continue;
          const Corner tri[3] = {VertexAt(mesh, ia), VertexAt(mesh, ib), VertexAt(mesh, ic)};
          // A cheap rejection: the triangle is dropped only when all its corners lie beyond the
          // same side of the square. One that passes may still be clipped to nothing.
          bool uHi = false, uLo = false, vHi = false, vLo = false;
          for (const Corner& k : tri) {
            uHi |= k.uv.u >= uL;
            uLo |= k.uv.u <= uR;
            vHi |= k.uv.v >= vT;
            vLo |= k.uv.v <= vB;
          }
          if (!(uHi && uLo && vHi && vLo)) continue;
          const LightmapUV A = tri[0].uv, B = tri[1].uv, C = tri[2].uv;
          const f32 s = (B.u - A.u) * (C.v - A.v) - (C.u - A.u) * (B.v - A.v);
          const bool clockwise = s <= 0.0f;
          const f32 lmArea = HeronUV(A, B, C);
          const f32 pa[3] = {tri[0].p.x, tri[0].p.y, tri[0].p.z}, pb[3] = {tri[1].p.x, tri[1].p.y, tri[1].p.z},
                    pc[3] = {tri[2].p.x, tri[2].p.y, tri[2].p.z};
          const f32 modelArea = Lightmap_HeronArea(pa, pb, pc);
          const LightmapUV uvs[3] = {A, B, C};
          const u32 count = Lightmap_ClipSquare(uvs, clockwise, uL, vT, uR, vB, pieces);
          // The first triangle that holds the centre wins. A centre exactly on a shared edge is
          // inside neither neighbour and falls back to the nearest piece corner.
          if (!containing) {
            bool inside = true;
            for (u32 e = 0; e < 3 && inside; ++e) {
              LightmapUV e0 = uvs[e], e1 = uvs[(e + 1) % 3];
              if (clockwise) std::swap(e0, e1);
              inside = !Outside(e0, e1, centre);
            }
            if (inside) {
              containing = &batch;
              std::memcpy(cTri, tri, sizeof cTri);
              containingClockwise = clockwise;
            }
          }
          f32 sum = 0.0f;
          for (u32 k = 0; k < count; ++k) sum += HeronUV(pieces[k][0], pieces[k][1], pieces[k][2]);
          if (!(sum > 0.0f)) continue;
          // Scales the covered light-map area to model units. A piece of 0.01 from a triangle of
          // light-map area 0.5 and model area 8 adds 0.16. A triangle with no light-map area would
          // divide by zero.
          if (lmArea != 0.0f) area += sum * modelArea / lmArea;
          for (u32 k = 0; k < count; ++k)
            for (const LightmapUV& q : pieces[k]) {
              const f32 d = Dist(q, centre);
              if (d < nearest) {
                nearest = d;
                nearestPoint = q;
                nearestPart = &batch;
                std::memcpy(nTri, tri, sizeof nTri);
                nearestClockwise = clockwise;
              }
            }
        }
      }
      LightmapUV sample = centre;
      const MeshRenderPart* from = containing;
      const Corner* tri = cTri;
      bool clockwise = containingClockwise;
      // With the centre uncovered, the closest piece corner is sampled instead, so the position
      // still lies on the surface of a triangle that reaches into this texel.
      if (!from && nearestPart) {
        sample = nearestPoint;
        from = nearestPart;
        tri = nTri;
        clockwise = nearestClockwise;
      }
      m->area[t] = area;
      if (area <= 0.0f) {
        // Uncovered texels need an explicit -1, as the zero left by the clearing would read as an
        // id.
        m->ids[t] = -1;
      } else {
        m->ids[t] = i32(c->nextId++);
        ++*mapIds;
        ++m->texelCount;
        const u8 flag = from ? from->header[30] : 0;
        m->surfaceFlag[t] = flag;
        m->surfaceByte[t] = from ? from->header[16] : 0;
        // The flag is stored at any level, but the two flagged totals grow only when lod0 is set.
        if (flag && lod0) {
          ++c->flagged;
          ++*mapFlagged;
        }
      }
      // The test is on the triangle, not on the area, so a texel without an id can still receive a
      // normal and a position.
      if (!from) continue;
      const Vec3f ab{tri[1].p.x - tri[0].p.x, tri[1].p.y - tri[0].p.y, tri[1].p.z - tri[0].p.z};
      const Vec3f ac{tri[2].p.x - tri[0].p.x, tri[2].p.y - tri[0].p.y, tri[2].p.z - tri[0].p.z};
      // The outward normal (C - A) x (B - A): the meshes wind their faces clockwise seen from
      // outside, as the renderer draws them.
      Vec3f nrm;
      Vec3f_Cross(nrm, ac, ab);
      const f32 l = std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z);
      // A triangle without model area keeps the zero vector rather than dividing by zero.
      if (l > 0.0f) nrm = {nrm.x / l, nrm.y / l, nrm.z / l};
      m->normals[t] = nrm;
      // c - A = s (B - A) + t (C - A) in light-map space.
      const f32 bx = tri[1].uv.u - tri[0].uv.u, by = tri[1].uv.v - tri[0].uv.v;
      const f32 cx = tri[2].uv.u - tri[0].uv.u, cy = tri[2].uv.v - tri[0].uv.v;
      const f32 px = sample.u - tri[0].uv.u, py = sample.v - tri[0].uv.v;
      const f32 det = bx * cy - by * cx;
      (void)clockwise;
      f32 sb = 0.0f, sc = 0.0f;
      // Cramer's rule. With A, B, C at (0,0), (1,0), (0,1) and a sample at (0.25, 0.5), sb is 0.25
      // and sc is 0.5. A zero determinant leaves both at 0, which places the texel at corner A.
      if (det != 0.0f) {
        sb = (px * cy - py * cx) / det;
        sc = (bx * py - by * px) / det;
      }
      m->positions[t] = {tri[0].p.x + sb * ab.x + sc * ac.x, tri[0].p.y + sb * ab.y + sc * ac.y,
                         tri[0].p.z + sb * ab.z + sc * ac.z};
    }
  return m;
}

// The arrays share the map's block, so this one call releases them too and pointers taken from the
// map die with it.
void Lightmap_FreeTexelMap(LightmapTexelMap* map) { Mem_Free(map); }

namespace {
f32 g_maxTop = 0.0f, g_maxSide = 0.0f;
}

LightmapHemicube* LightmapHemicube_Create(u32 n) {
  if (n < 2) n = 2;
  const u32 half = n / 2;
  const size_t top = size_t(n) * n, side = size_t(half) * n;
  // One block: the record, then the buffers and factors, every array a word per cell.
  const size_t words = 2 * top + 8 * side + top + side;
  auto* c = static_cast<LightmapHemicube*>(Mem_Alloc(sizeof(LightmapHemicube) + words * 4, 8));
  std::memset(c, 0, sizeof(LightmapHemicube) + words * 4);
  auto* w = reinterpret_cast<u32*>(c + 1);
  c->n = n;
  c->half = half;
  c->topItems = w;
  w += top;
  c->topDepth = reinterpret_cast<f32*>(w);
  w += top;
  for (int k = 0; k < 4; ++k) {
    c->sideItems[k] = w;
    w += side;
    c->sideDepth[k] = reinterpret_cast<f32*>(w);
    w += side;
  }
  c->topFactors = reinterpret_cast<f32*>(w);
  w += top;
  c->sideFactors = reinterpret_cast<f32*>(w);
  const f64 r = f64(n) / 2.0, cell = (2.0 / n) * (2.0 / n), pi = 3.14159265358979323846;
  g_maxTop = g_maxSide = 0.0f;
  for (u32 i = 0; i < n; ++i)
    for (u32 j = 0; j < n; ++j) {
      // Cell centres lie on a plane at distance 1, spanning -1 to 1. For n = 2 each top cell has d
      // = 1.5 and a factor of 1 / (2.25 pi), about 0.141. Finer grids bring the sum over top and
      // sides closer to 1.
      const f64 x = (f64(i) - r + 0.5) / r, y = (f64(j) - r + 0.5) / r, d = x * x + y * y + 1.0;
      const f32 f = f32(cell / (pi * d * d));
      c->topFactors[size_t(i) * n + j] = f;
      if (f > g_maxTop) g_maxTop = f;
    }
  for (u32 i = 0; i < half; ++i)
    for (u32 j = 0; j < n; ++j) {
      // Here z is the height above the base, so row 0 borders the top: n = 4 gives 0.75, then
      // 0.25. The four sides are symmetric and share this one table.
      const f64 z = std::fabs((f64(i) - r + 0.5) / r), y = (f64(j) - r + 0.5) / r, d = z * z + y * y + 1.0;
      const f32 f = f32(cell * z / (pi * d * d));
      c->sideFactors[size_t(i) * n + j] = f;
      if (f > g_maxSide) g_maxSide = f;
    }
  return c;
}

void LightmapHemicube_Free(LightmapHemicube* cube) { Mem_Free(cube); }
// Both maxima are zero until a cube is created, are replaced by each later creation, and remain
// after the cube is freed.
f32 LightmapHemicube_MaxTopFactor() { return g_maxTop; }
f32 LightmapHemicube_MaxSideFactor() { return g_maxSide; }
