/*
 * Turns a square of water into triangles that are finest near the camera. WaterMesh_Build splits
 * the square into tiles once and must run before the first draw. For each draw, WaterMesh_Draw
 * places the camera, moves the waves, clears the tree and subdivides up to four tiles around the
 * camera. WaterMesh_DrawTree then orders the nodes of each depth, works out fades and shared
 * edges, and sends the triangles to the output callback. The level counters, the statistics and
 * the callback are shared by all surfaces, so draws must not overlap.
 */
#include "render/sky_water/watermesh.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/fog.h"
#include "render/lights.h"

namespace {

constexpr f64 kTwoPi = 2.0 * std::numbers::pi;
constexpr f32 kInvisibleAngle = 1.7278761f;  // 99 degrees
constexpr u32 kDetailedCells = kWaterMeshDetailedCells;

i32 g_primitive = -1;
u32 g_levelCounters[kWaterMeshLevels];
WaterMeshStats g_stats;
WaterMeshTriangleOutput g_output = nullptr;
void* g_outputUser = nullptr;

// The layout WaterMesh_Draw expects behind its record pointer. The header must stay first, since
// the same address is read as both.
struct PrimitiveWithSurface {
  PrimitiveRecord header;
  WaterMesh* surface;
};

// A vector of length zero is returned unchanged rather than divided by zero.
Vec3f Normalised(Vec3f v) {
  const f32 l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0f ? Vec3f{v.x / l, v.y / l, v.z / l} : v;
}

// No waves without a wave length: every formula below divides by it.
bool HasWaves(const WaterMesh* s) { return s->waveLength != 0.0f && std::isfinite(s->waveLength); }

// One point of a node's grid: position, normal, colour and texture coordinates.
struct GridPoint {
  Vec3d p;
  Vec3f n;
  Vec3f colour;
  f32 uv[2];
};

void Emit(const WaterMesh* s, const GridPoint& a, const GridPoint& b, const GridPoint& c, i32 texture, u32 pass) {
  // Counted before the callback is checked, so the statistics also work with no output set.
  ++g_stats.triangles;
  if (!g_output) return;
  WaterMeshTriangle t{};
  const GridPoint* v[3] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k) {
    t.position[k] = v[k]->p;
    t.colour[k] = v[k]->colour;
    t.uv[k][0] = v[k]->uv[0];
    t.uv[k][1] = v[k]->uv[1];
  }
  t.texture = texture;
  t.pass = pass;
  (void)s;
  g_output(t, g_outputUser);
}

void FlatPoint(const WaterMesh* s, GridPoint* g, f64 x, f64 y) {
  g->p = {x, y, s->waveBase};
  g->n = {0, 0, 1};
  g->colour = s->litColour;
  g->uv[0] = g->uv[1] = 0.0f;
}

void WavePoint(const WaterMesh* s, GridPoint* g, f64 x, f64 y) {
  WaterMeshVertex v;
  WaterMesh_WaveVertex(s, &v, x, y, s->waveBase);
  g->p = v.position;
  g->n = v.normal;
  g->colour = s->litColour;
  g->uv[0] = g->uv[1] = 0.0f;
}

void Finish(const WaterMesh* s, GridPoint* g) {
  WaterMesh_LightColour(s, &g->colour, g->n);
  if (s->reflection) WaterMesh_ReflectionCoords(s, g->uv, g->p, g->n);
}

// Hands the triangle (a, b, c) on, its split edge (e0, e1) cut into m pieces.
void DrawEdgeCell(const WaterMesh* s, const GridPoint* tri[3], int e0, int e1, u32 m, bool detailed, i32 texture,
                  u32 pass) {
  GridPoint points[5];
  points[0] = *tri[e0];
  points[m] = *tri[e1];
  for (u32 k = 1; k < m; ++k) {
    const f64 t = f64(k) / f64(m);
    GridPoint& g = points[k];
    const f64 x = tri[e0]->p.x + (tri[e1]->p.x - tri[e0]->p.x) * t;
    const f64 y = tri[e0]->p.y + (tri[e1]->p.y - tri[e0]->p.y) * t;
    if (detailed) {
      WavePoint(s, &g, x, y);
      Finish(s, &g);
    } else {
      g = *tri[e0];
      g.p = {x, y, s->level};
    }
  }
  // The corner numbers 0, 1 and 2 add up to 3, so edge 0 to 2 leaves corner 1. Each piece keeps
  // its corners in the places they had in the triangle, which preserves the vertex order.
  int third = 3 - e0 - e1;
  for (u32 k = 1; k <= m; ++k) {
    GridPoint a = points[k - 1], b = points[k];
    if (!detailed) {
      // The pieces keep the triangle's own colours and coordinates.
      a.colour = b.colour = tri[e0]->colour;
    }
    const GridPoint* out[3];
    out[e0] = &a;
    out[e1] = &b;
    out[third] = tri[third];
    Emit(s, *out[0], *out[1], *out[2], texture, pass);
  }
}

// The bits name the node's sides: 0x10 low x, 0x08 high x, 0x04 low y, 0x02 high y. A corner cell
// has two of them, and with n = 1 the single cell has all four. WaterMesh_EdgeFlags uses the same
// values.
u32 CellSides(u32 i, u32 j, u32 n) {
  u32 sides = 0;
  if (i == 0) sides |= 0x10;
  if (j == 0) sides |= 0x04;
  if (i == n - 1) sides |= 0x08;
  if (j == n - 1) sides |= 0x02;
  return sides;
}

// Tells which half of a node side the cell lies on, in the bits WaterMesh_EdgeFlags sets. Each bit
// serves two sides, for example 0x100 for the upper half of both low sides, so the two tables must
// change together.
u32 CellHalfBits(u32 i, u32 j, u32 n) {
  const u32 h = n / 2;
  u32 bits = 0;
  if (i == 0) bits |= j < h ? 0x20 : 0x100;
  if (j == 0) bits |= i < h ? 0x80 : 0x100;
  if (i == n - 1) bits |= j < h ? 0x40 : 0x80;
  if (j == n - 1) bits |= i < h ? 0x40 : 0x20;
  return bits;
}

void DrawNode(WaterMesh* s, WaterMeshNode* node) {
  if (!node->visible) return;
  ++g_stats.nodes;
  // Nodes deeper than the detail level get the full wave grid; the others are one flat cell of two
  // triangles. When no depth has the detail node size, the level is 0 and every node is detailed.
  const bool detailed = node->depth > s->detailLevel || s->detailLevel == 0;
  const u32 N = detailed ? kDetailedCells : 1;
  GridPoint grid[kDetailedCells + 1][kDetailedCells + 1];
  const f64 step = f64(node->size) / f64(N);
  const u32 dl = s->detailLevel;
  // levels[k] holds nodes of depth k + 1, so this is the first depth drawn with waves. Its outer
  // border touches the flat nodes.
  const WaterMeshNode(&block)[4][4] = s->levels[dl < kWaterMeshLevels ? dl : kWaterMeshLevels - 1];
  const bool pinBorder = s->levelsUsed > dl + 2;
  for (u32 i = 0; i <= N; ++i)
    for (u32 j = 0; j <= N; ++j) {
      const f64 x = node->x + f64(i) * step, y = node->y + f64(j) * step;
      if (!detailed) {
        FlatPoint(s, &grid[i][j], x, y);
        continue;
      }
      bool flat = false;
      if (pinBorder && (node->depth == dl + 1 || node->depth == dl + 2)) {
        const bool inner = node->depth == dl + 1;
        if (i == 0 && node->x == block[0][0].x) flat = true;
        // Points on the outer border are held flat so that the waves meet the flat water around
        // them. For nodes one depth deeper, only the outer half counts: with blocks at x 0, 100,
        // 200 and 300, the node at 350 reaches the border at 400 and the node at 300 does not.
        if (i == N && (inner ? node->x == block[3][0].x : node->x > block[3][0].x)) flat = true;
        if (j == 0 && node->y == block[0][0].y) flat = true;
        if (j == N && (inner ? node->y == block[0][3].y : node->y > block[0][3].y)) flat = true;
      }
      if (flat) FlatPoint(s, &grid[i][j], x, y);
      else WavePoint(s, &grid[i][j], x, y);
    }
  if (detailed) {
    const f32 f = node->fade;
    // Slides a point between its own height and the middle of two neighbours, which is where the
    // grid with half as many cells would have it. With f = 0.25, height 8 and neighbours at 2 and
    // 4, the result is 4.25. This hides the jump when a node changes depth.
    auto morph = [&](GridPoint& g, const GridPoint& a, const GridPoint& b) {
      g.p.z = f * g.p.z + (1.0f - f) * 0.5 * (a.p.z + b.p.z);
      g.n.z = f * g.n.z + (1.0f - f);
      g.n = Normalised(g.n);
    };
    // The three passes move only points with an odd index and read only points with two even ones,
    // so their order does not matter. Points on the node's border are not moved, which keeps them
    // in line with the neighbouring node.
    for (u32 i = 1; i < N; i += 2)
      for (u32 j = 2; j + 2 <= N; j += 2) morph(grid[i][j], grid[i - 1][j], grid[i + 1][j]);
    for (u32 i = 2; i + 2 <= N; i += 2)
      for (u32 j = 1; j < N; j += 2) morph(grid[i][j], grid[i][j - 1], grid[i][j + 1]);
    // Cell centres use the diagonal from low x, high y to high x, low y, the same one along which
    // the cells are cut into triangles below.
    for (u32 i = 1; i < N; i += 2)
      for (u32 j = 1; j < N; j += 2) morph(grid[i][j], grid[i - 1][j + 1], grid[i + 1][j - 1]);
    // Lighting and reflection depend on the final position and normal, so they follow the
    // morphing.
    for (u32 i = 0; i <= N; ++i)
      for (u32 j = 0; j <= N; ++j) Finish(s, &grid[i][j]);
  }
  const u32 passes = detailed && s->reflection ? 2 : 1;
  for (u32 i = 0; i < N; ++i)
    for (u32 j = 0; j < N; ++j) {
      const GridPoint* first[3] = {&grid[i][j], &grid[i + 1][j], &grid[i][j + 1]};
      const GridPoint* second[3] = {&grid[i][j + 1], &grid[i + 1][j + 1], &grid[i + 1][j]};
      const u32 sides = CellSides(i, j, N), half = CellHalfBits(i, j, N);
      // A neighbour one depth finer puts one extra point on this cell's edge, hence two pieces. If
      // that neighbour's nodes are split again there are three extra points, hence four.
      const u32 m = detailed && (node->edgeFlags & half) ? 4 : 2;
      for (u32 pass = 0; pass < passes; ++pass) {
        const i32 texture = pass == 0 ? s->texture1 : s->texture2;
        const u32 a = node->edgeFlags & sides & 0x14;
        if (a) {
          // 0x10 wins when both sides are shared.
          if (a & 0x10) DrawEdgeCell(s, first, 0, 2, m, detailed, texture, pass);
          else DrawEdgeCell(s, first, 0, 1, m, detailed, texture, pass);
        } else {
          Emit(s, *first[0], *first[1], *first[2], texture, pass);
        }
        const u32 b = node->edgeFlags & sides & 0x0A;
        if (b) {
          if (b & 0x08) DrawEdgeCell(s, second, 1, 2, m, detailed, texture, pass);
          else DrawEdgeCell(s, second, 0, 1, m, detailed, texture, pass);
        } else {
          Emit(s, *second[0], *second[1], *second[2], texture, pass);
        }
      }
    }
}

void VisibilityLeaf(WaterMesh* s, WaterMeshNode* n) {
  n->subdivided = 0;
  n->visible = WaterMesh_NodeVisible(s, n) ? 1 : 0;
}

}  // namespace

void WaterMesh_SetTriangleOutput(WaterMeshTriangleOutput output, void* user) {
  g_output = output;
  g_outputUser = user;
}

WaterMeshStats WaterMesh_GetStats() { return g_stats; }

void WaterMesh_Init() {
  g_primitive = Primitive_Register("WaterMesh");
  Primitive_SetImpl(g_primitive, WaterMesh_Draw);
}

void WaterMesh_Shutdown() {
  if (g_primitive >= 0) Primitive_Unregister(g_primitive);
  g_primitive = -1;
}

i32 WaterMesh_GetPrimitive() { return g_primitive; }

void WaterMesh_Build(WaterMesh* s) {
  // Tiles are at most 2^28 units wide unless the tile limit is reached: a side of 2^31 asks for 8
  // tiles per side, and a side of 2^28 or less gives one.
  s->tilesPerSide = s->side <= (1u << 28) ? 1 : u32(f64(s->side) * (1.0 / f64(1u << 28)));
  if (s->tilesPerSide > kWaterMeshTilesMax) s->tilesPerSide = kWaterMeshTilesMax;
  if (s->tilesPerSide == 0) s->tilesPerSide = 1;
  const u32 T = s->tilesPerSide;
  const u32 size = s->side / T;
  for (u32 a = 0; a < T; ++a)
    for (u32 b = 0; b < T; ++b) {
      WaterMeshNode& n = s->tiles[a][b];
      n = WaterMeshNode{};
      n.x = s->boxMin.x + f64(a) * f64(size);
      n.y = s->boxMin.y + f64(b) * f64(size);
      n.size = size;
    }
  s->tick = 0;
  s->detailLevel = 0;
  s->rippleMagnitude = 0.1f * s->waveLength;
  // Needs the tick and the ripple magnitude set just above.
  WaterMesh_UpdateRipples(s);
  // The direction turned by a right angle, then scaled to length 1. A zero direction gives zeros,
  // so the wave phase no longer depends on the position.
  const f64 px = s->direction[1], py = -s->direction[0];
  const f64 l = std::sqrt(px * px + py * py);
  s->perpendicular[0] = l > 0.0 ? px / l : 0.0;
  s->perpendicular[1] = l > 0.0 ? py / l : 0.0;
  s->absPerpendicular[0] = std::fabs(s->perpendicular[0]);
  s->absPerpendicular[1] = std::fabs(s->perpendicular[1]);
  s->ratio = HasWaves(s) ? s->waveHeight / s->waveLength : 0.0f;
  s->litColour = s->surfaceColour;
  for (u32 i = 0; i < Light_GetDirectionalCount(); ++i) {
    const DirectionalLight* d = Light_GetDirectional(i);
    s->litColour.x += d->colour.x;
    s->litColour.y += d->colour.y;
    s->litColour.z += d->colour.z;
  }
  s->reflection = s->switch2 = s->switch3 = 0;
}

void WaterMesh_UpdateRipples(WaterMesh* s) {
  // The second period is about 70 percent of the first, so the two offsets drift apart: a period
  // of 100 gives 70. At tick 30 the first phase is 30/100 of a turn and the second, at (30 + 189)
  // % 70 = 9, is 9/70.
  const u32 t = s->tick, P = s->period2, P2 = u32(f32(P) * 0.703f);
  const f64 r = s->rippleMagnitude;
  for (u32 a = 1; a <= 5; ++a)
    for (u32 b = 1; b <= 5; ++b) {
      const f64 k = f64(a * b);
      // A period of 0 (or one that shrinks to 0) leaves its phase still.
      const f64 p1 = P ? kTwoPi * f64(t % P) / f64(P) : 0.0;
      const f64 p2 = P2 ? kTwoPi * f64((t + 189) % P2) / f64(P2) : 0.0;
      f64* e = s->ripples[5 * (a - 1) + (b - 1)];
      e[0] = std::sin(0.5 * k + p1) * r;
      e[1] = std::sin(0.5 * k + p2) * r;
    }
}

// Gives the surface point above (x, y) and how far z lies from it: below is negative when z is
// under the surface. Without waves the point lies at the plain level, not at waveBase.
void WaterMesh_WaveVertex(const WaterMesh* s, WaterMeshVertex* out, f64 x, f64 y, f64 z) {
  *out = WaterMeshVertex{};
  out->hit = 1;
  if (!HasWaves(s)) {
    out->position = {x, y, s->level};
    out->normal = {0, 0, 1};
    out->below = z - s->level;
    return;
  }
  const f64 r = s->rippleMagnitude;
  u32 entry = 0;
  if (r != 0.0) {
    const f64 ix = std::fabs(x) / std::fabs(r), iy = std::fabs(y) / std::fabs(r);
    // Far beyond any level's reach the index is held rather than overflowing.
    const u64 cx = ix < 1e18 ? u64(ix) : 0, cy = iy < 1e18 ? u64(iy) : 0;
    // The plane is divided into cells as wide as the ripple magnitude, and each cell takes one of
    // 25 offsets, repeating every five cells. Absolute values keep the index from going negative,
    // so the pattern is mirrored about zero.
    entry = u32(5 * (cx % 5) + (cy % 5));
  }
  const f64 jx = s->ripples[entry][0], jy = s->ripples[entry][1];
  const f64 phase =
      kTwoPi * (((x + jx) * s->absPerpendicular[0] + (y + jy) * s->absPerpendicular[1]) - s->travel) / s->waveLength;
  const f64 sn = std::sin(phase);
  // The sine is shifted to 0 to 2, so with a positive wave height the surface runs from waveBase
  // up to two wave heights above it.
  const f64 height = (sn + 1.0) * s->waveHeight + s->waveBase;
  const f32 f = f32(1.0 - std::fabs(sn));
  // At crests and troughs the sine is 1 or -1, the sideways parts vanish and the normal points
  // straight up. Halfway up the slope the lean is greatest. The cosine then tells the rising side
  // from the falling one and flips the lean.
  Vec3f n{f32(s->direction[0]) * f * s->ratio, f32(s->direction[1]) * f * s->ratio, f32((std::fabs(sn) + 1.0) / 2.0)};
  if (std::cos(phase) > 0.0) {
    n.x = -n.x;
    n.y = -n.y;
  }
  out->position = {x, y, height};
  out->normal = Normalised(n);
  out->below = z - height;
}

// Gives 1 up to one node size from the centre and 0 from one and a half sizes on, by the largest
// distance along a single axis. For size 1000 and distance 1250 the result is 250 / 500 = 0.5.
f32 WaterMesh_NodeFade(const WaterMesh* s, f64 x, f64 y, u32 size) {
  f64 d = std::fabs(x - s->camera.x);
  d = std::fmax(d, std::fabs(y - s->camera.y));
  d = std::fmax(d, std::fabs(s->camera.z - s->waveBase));
  const f64 S = size;
  const f64 f = (1.5 * S - d) / (0.5 * S);
  return f32(f < 0.0 ? 0.0 : f > 1.0 ? 1.0 : f);
}

void WaterMesh_LightColour(const WaterMesh* s, Vec3f* out, const Vec3f& normal) {
  // Shrinking z to a tenth makes small slopes count for much: the normal (0.1, 0, 0.995) gives a
  // weight of about 0.71, while straight up gives 1. The direction of each light plays no part,
  // only its colour.
  const Vec3f m = Normalised(Vec3f{normal.x, normal.y, 0.1f * normal.z});
  const f32 w = m.z;
  *out = s->surfaceColour;
  if (!(w > 0.0f)) return;
  for (u32 i = 0; i < Light_GetDirectionalCount(); ++i) {
    const DirectionalLight* d = Light_GetDirectional(i);
    out->x += w * d->colour.x;
    out->y += w * d->colour.y;
    out->z += w * d->colour.z;
  }
}

void WaterMesh_PlaceCamera(WaterMesh* s, const Vec3d& camera, const Vec3f& forward) {
  s->camera = camera;
  s->forward = forward;
  // A camera below the water counts as height 0, so its depth never stops the subdivision.
  s->cameraHeight = std::fmax(camera.z - s->waveBase, 0.0);
}

// Only the centre of the node is tested, so the limit is wider than a right angle, and a node with
// the camera over or under it counts as visible whatever the view. The forward vector must have
// length 1 for the angle to be right.
bool WaterMesh_NodeVisible(const WaterMesh* s, const WaterMeshNode* node) {
  const f64 half = f64(node->size) * 0.5;
  const f64 dx = node->x + half - s->camera.x, dy = node->y + half - s->camera.y, dz = s->waveBase - s->camera.z;
  if (std::fabs(dx) < half && std::fabs(dy) < half) return true;
  const f64 l = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(l > 0.0)) return true;
  const f64 c = (dx * s->forward.x + dy * s->forward.y + dz * s->forward.z) / l;
  const f64 angle = std::acos(c < -1.0 ? -1.0 : c > 1.0 ? 1.0 : c);
  return !(angle > kInvisibleAngle);
}

void WaterMesh_Subdivide(WaterMesh* s, WaterMeshNode* node) {
  const u32 S = node->size, H = S / 2;
  if (node->depth >= 1) {
    const f64 cx = node->x + f64(H), cy = node->y + f64(H);
    const f64 dx = std::fabs(s->camera.x - cx), dy = std::fabs(s->camera.y - cy);
    // Distances too large for a 64-bit integer are replaced by its maximum and so count as far. A
    // node is split further only while the camera is within one node side of its centre on both
    // axes.
    const bool far = (dx < 4.0e18 ? i64(dx) : INT64_MAX) > i64(S) || (dy < 4.0e18 ? i64(dy) : INT64_MAX) > i64(S);
    if (far || S <= kWaterMeshSmallestNode || 1.5 * f64(S) <= s->cameraHeight) {
      VisibilityLeaf(s, node);
      return;
    }
  }
  const u32 level = node->depth;  // the children's level in the tree arrays
  if (level >= kWaterMeshLevels || H == 0) {
    VisibilityLeaf(s, node);
    return;
  }
  node->subdivided = 1;
  node->visible = 0;
  // Each depth has a grid of 4 by 4 nodes, room for the children of four split nodes. The counter
  // hands out the quarters in order of arrival, which is why WaterMesh_Draw must clear it first. A
  // fifth split would take the first quarter again.
  u32 c = g_levelCounters[level]++;
  if (c > 3) c = 0;
  const u32 bi = (c & 2) ? 2 : 0, bj = (c & 1) ? 2 : 0;
  if (node->depth + 1 > s->levelsUsed) s->levelsUsed = node->depth + 1;
  for (u32 a = 0; a < 2; ++a)
    for (u32 b = 0; b < 2; ++b) {
      WaterMeshNode& ch = s->levels[level][bi + a][bj + b];
      ch = WaterMeshNode{};
      ch.x = node->x + f64(a * H);
      ch.y = node->y + f64(b * H);
      ch.size = H;
      ch.depth = node->depth + 1;
      // The child stays valid during the recursion, since deeper nodes are written to the array of
      // the next depth.
      if (H > kWaterMeshSmallestNode) WaterMesh_Subdivide(s, &ch);
      else VisibilityLeaf(s, &ch);
    }
}

// Tells a node which of its sides border a split node of the same depth, and which halves of those
// sides border nodes split once more. The coarser node adapts its edge, so a finer node is never
// told about a coarser neighbour.
u32 WaterMesh_EdgeFlags(const WaterMesh* s, u32 L, u32 i, u32 j) {
  if (!(s->levelsUsed > L + 1) || L + 1 >= kWaterMeshLevels) return 0;
  const WaterMeshNode(&here)[4][4] = s->levels[L];
  const WaterMeshNode(&finer)[4][4] = s->levels[L + 1];
  u32 flags = 0;
  struct Side {
    bool exists;
    u32 ni, nj;
    u32 bit;
    bool byRow;  // the finer nodes are row r, column k (else column c, row k)
    u32 fixed;
    bool alongY;
    u32 even, odd;
  };
  const Side sides[4] = {
      {i > 0, i - 1, j, 0x10, true, 3, true, 0x20, 0x100},
      {j > 0, i, j - 1, 0x04, false, 3, false, 0x80, 0x100},
      {i < 3, i + 1, j, 0x08, true, 0, true, 0x40, 0x80},
      {j < 3, i, j + 1, 0x02, false, 0, false, 0x40, 0x20},
  };
  for (const Side& sd : sides) {
    if (!sd.exists) continue;
    const WaterMeshNode& nb = here[sd.ni][sd.nj];
    if (!nb.subdivided) continue;
    flags |= sd.bit;
    const f64 from = sd.alongY ? nb.y : nb.x, to = from + f64(nb.size);
    for (u32 k = 0; k < 4; ++k) {
      // Takes the row or column of the finer grid that faces this node: index 3 when the neighbour
      // lies on the low side, 0 when it lies on the high side. The range test keeps only the nodes
      // inside that neighbour, and even or odd k gives the lower or upper half.
      const WaterMeshNode& f = sd.byRow ? finer[sd.fixed][k] : finer[k][sd.fixed];
      if (!f.subdivided) continue;
      const f64 c = sd.alongY ? f.y : f.x;
      if (c >= from && c < to) flags |= (k % 2 == 0) ? sd.even : sd.odd;
    }
  }
  return flags;
}

void WaterMesh_DrawTree(WaterMesh* s) {
  const u32 T = s->tilesPerSide;
  for (u32 a = 0; a < T; ++a)
    for (u32 b = 0; b < T; ++b) {
      WaterMeshNode& n = s->tiles[a][b];
      if (n.subdivided) continue;
      n.visible = WaterMesh_NodeVisible(s, &n) ? 1 : 0;
      n.fade = WaterMesh_NodeFade(s, n.x + n.size * 0.5, n.y + n.size * 0.5, n.size);
      DrawNode(s, &n);
    }
  const u32 used = s->levelsUsed < kWaterMeshLevels ? s->levelsUsed : kWaterMeshLevels;
  s->detailLevel = 0;
  for (u32 L = 0; L < used; ++L) {
    WaterMeshNode(&g)[4][4] = s->levels[L];
    f64 minX = g[0][0].x, minY = g[0][0].y;
    for (u32 c = 1; c < 4; ++c)
      for (u32 r = 0; r < 4; ++r) {
        minX = std::fmin(minX, g[r][c].x);
        minY = std::fmin(minY, g[r][c].y);
      }
    // The quarters were filled in the order the nodes were split. When the second lies further
    // along x rather than y, it changes places with the third, so that rows follow x and columns
    // follow y as the edge tests expect.
    if (g[0][2].x > minX && g[0][2].y < minY + 2.0 * g[0][0].size)
      for (u32 r = 0; r < 2; ++r)
        for (u32 c = 0; c < 2; ++c) {
          const WaterMeshNode t = g[r][c + 2];
          g[r][c + 2] = g[r + 2][c];
          g[r + 2][c] = t;
        }
    for (u32 r = 0; r < 4; ++r)
      for (u32 c = 0; c < 4; ++c) {
        WaterMeshNode& n = g[r][c];
        n.fade = WaterMesh_NodeFade(s, n.x + n.size * 0.5, n.y + n.size * 0.5, n.size);
      }
    if (g[0][0].size == kWaterMeshDetailNodeSize) s->detailLevel = g[0][0].depth;
  }
  // Drawing waits for a second pass because a node's edge flags look at the next depth, which must
  // already be in order, and DrawNode needs the detail level.
  for (u32 L = 0; L < used; ++L)
    for (u32 r = 0; r < 4; ++r)
      for (u32 c = 0; c < 4; ++c) {
        WaterMeshNode& n = s->levels[L][r][c];
        if (n.size == 0) continue;  // a slot no subdivision filled this frame
        if (n.subdivided) {
          n.edgeFlags = 0;
          continue;
        }
        n.edgeFlags = WaterMesh_EdgeFlags(s, L, r, c);
        DrawNode(s, &n);
      }
}

void WaterMesh_ReflectionCoords(const WaterMesh* s, f32 uv[2], const Vec3d& point, const Vec3f& normal) {
  const Vec3f view = Normalised(Vec3f{f32(point.x - s->camera.x), f32(point.y - s->camera.y),
                                      f32(point.z - s->camera.z + 819200.0)});
  Mat3 mn, mv;
  Mat3_FromDirection(mn, normal);
  Mat3_FromDirection(mv, view);
  f32 a1, b1, c1, a2, b2, c2;
  Mat3_ToAngles(mn, a1, b1, c1);
  Mat3_ToAngles(mv, a2, b2, c2);
  Mat3 r;
  Mat3_FromAngles(r, a1 - a2, b1 - b2, c1 - c2);
  // The transpose applied to the normal.
  Vec3f o{r.m[0][0] * normal.x + r.m[1][0] * normal.y + r.m[2][0] * normal.z,
          r.m[0][1] * normal.x + r.m[1][1] * normal.y + r.m[2][1] * normal.z,
          r.m[0][2] * normal.x + r.m[1][2] * normal.y + r.m[2][2] * normal.z};
  o = Normalised(o);
  const f32 l = std::sqrt(o.x * o.x + o.y * o.y);
  const f32 cx = l > 0.0f ? o.x / l : 1.0f;
  // The arc cosine runs from 0 to pi, so this coordinate runs from 0 to about 255, like the other
  // one. A vector straight along z has no sideways direction and takes 0.
  uv[0] = std::fabs(std::acos(cx < -1.0f ? -1.0f : cx > 1.0f ? 1.0f : cx)) * 81.16902f;
  uv[1] = l * 255.0f;
}

u32 WaterMesh_Draw(void* record) {
  auto* p = static_cast<PrimitiveWithSurface*>(record);
  WaterMesh* s = p ? p->surface : nullptr;
  if (!s) return 0;
  std::memset(g_levelCounters, 0, sizeof g_levelCounters);
  g_stats = WaterMeshStats{};
  WaterMesh_LightColour(s, &s->litColour, Vec3f{0, 0, 1});
  const TransContext* c = TransContext_GetActive();
  // Without an active context the surface keeps the camera of its previous draw.
  if (c) {
    WaterMesh_PlaceCamera(s, Vec3d{c->position[0], c->position[1], c->position[2]},
                          Vec3f{c->rotation[6], c->rotation[7], c->rotation[8]});
  }
  // The waves move one wave length per period, so the wrap at the end of a period does not show.
  // With a period of 200, tick 250 and a wave length of 1000, travel is 50 / 200 * 1000 = 250.
  s->travel = s->period1 && HasWaves(s) ? f32(f64(s->tick % s->period1) * s->waveLength / f64(s->period1)) : 0.0f;
  WaterMesh_UpdateRipples(s);
  Fog_SnapshotLayers(&s->fogLayers, &s->fogLayerCount);
  // The camera's tile and its neighbours towards the camera are refined; the others are not.
  const u32 T = s->tilesPerSide ? s->tilesPerSide : 1;
  const f64 tile = f64(s->side) / f64(T);
  u32 ct[2];
  i32 stepDir[2];
  const f64 cam[2] = {s->camera.x, s->camera.y}, lo[2] = {s->boxMin.x, s->boxMin.y};
  for (int k = 0; k < 2; ++k) {
    const f64 f = s->side ? (cam[k] - lo[k]) / f64(s->side) * f64(T) : 0.0;
    // Below the minimum the value wraps as unsigned, and so is held to the last tile.
    u32 t = f < 0.0 || !(f < 4.0e9) ? T - 1 : u32(f);
    if (t > T - 1) t = T - 1;
    ct[k] = t;
    const f64 within = cam[k] - (lo[k] + f64(t) * tile);
    // A camera in the lower half of its tile takes the neighbour below, otherwise the one above.
    stepDir[k] = within < tile * 0.5 ? -1 : 1;
  }
  s->levelsUsed = 0;
  // The cleared size of 0 marks slots that stay empty in this draw, and DrawTree skips them.
  for (u32 L = 0; L < kWaterMeshLevels; ++L)
    for (auto& row : s->levels[L])
      for (WaterMeshNode& n : row) n = WaterMeshNode{};
  for (u32 a = 0; a < T; ++a)
    for (u32 b = 0; b < T; ++b) s->tiles[a][b].subdivided = 0;
  // Bit 0 of k steps along x and bit 1 along y: the camera's tile, its two side neighbours and the
  // diagonal one. Steps outside the square are dropped. These tiles have depth 0 and are split
  // without a distance test.
  for (u32 k = 0; k < 4; ++k) {
    const i64 a = i64(ct[0]) + ((k & 1) ? stepDir[0] : 0), b = i64(ct[1]) + ((k & 2) ? stepDir[1] : 0);
    if (a < 0 || b < 0 || a >= i64(T) || b >= i64(T)) continue;
    WaterMeshNode& n = s->tiles[a][b];
    if (n.subdivided) continue;
    WaterMesh_Subdivide(s, &n);
  }
  WaterMesh_DrawTree(s);
  return 0;
}
