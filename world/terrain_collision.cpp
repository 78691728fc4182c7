/*
 * Answers segment, vertical and point questions against the octree decoded by Terrain_ParseNodes.
 * A TerrainQuery is set to the root by TerrainQuery_Init, may be moved down by Terrain_Descend,
 * and is then handed to a test that walks on from that node. Octree nodes are shared, so a node's
 * place and orientation are worked out on the way down and carried in a Frame. While the modifier
 * walk is on, entering and leaving cubes of tree 4 sends events to their objects, and the modifier
 * stacks in g_stacks shape the leaves; the tests put the stack counts back when they are done.
 * These stacks and the static leaves are shared, so the walks must run one at a time.
 */
#include "world/terrain_collision.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/task.h"
#include "world/broadcast.h"
#include "world/qobj.h"
#include "world/terrain.h"

// Bilinear height at a tree-space point. The grid has 8 * 2^shift cells a side and one more
// sample, so shift 0 gives 9 x 9. Points outside take the height of the nearest edge.
f64 Terrain_SampleHeight(const TerrainHeightModifier& m, f64 x, f64 y) {
  const u32 shift = m.shift > kTerrainMaxModifierShift ? kTerrainMaxModifierShift : m.shift;
  const i32 rows = (1 << (shift + 3)) + 1;
  f64 gx = (x - m.originX) * m.scale, gy = (y - m.originY) * m.scale;
  // Written as a negated comparison so that a NaN also becomes 0 and never reaches the integer
  // cast.
  if (!(gx > 0)) gx = 0;
  if (!(gy > 0)) gy = 0;
  if (gx > rows - 1) gx = rows - 1;
  if (gy > rows - 1) gy = rows - 1;
  i32 ix = (i32)gx, iy = (i32)gy;
  // Leaves room for the sample at ix + 1. On the far edge of a 9 x 9 grid gx is 8, so ix becomes 7
  // and fx 1, which gives exactly the last sample.
  if (ix > rows - 2) ix = rows - 2;
  if (iy > rows - 2) iy = rows - 2;
  const f64 fx = gx - ix, fy = gy - iy;
  auto at = [&](i32 cx, i32 cy) { return (f64)m.grid[(size_t)cy * rows + cx]; };
  const f64 top = at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx;
  const f64 bottom = at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

namespace {

TerrainModifierStacks g_stacks;

// The row is the orientation, the column the x and y bits of the geometric octant. Each row is a
// permutation of 0 to 3, so no two octants share a stored child.
constexpr u8 kOctantMap[8][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2},
                                 {1, 0, 3, 2}, {3, 1, 2, 0}, {2, 3, 0, 1}, {0, 2, 1, 3}};
// Tree coordinates are signed around 0, and bit 30 is clear for 5 but set for -5. Flipping it
// makes a set bit mean the upper half at the root level too, as it already does at the lower
// levels.
constexpr u32 kOctantFlip = 1u << 30;
constexpr i32 kMaxLeafVertices = 256;  // triangle words index vertices by bytes

// One node as placed on a walk: its cell reaches 2^level from centre c on each axis. The cube is
// null where tree 4 is not subdivided that far, and entered is used by the segment walk alone.
struct Frame {
  u32 node;
  i32 level;
  u32 orient;
  i32 c[3];
  DynCube* cube;
  u8 entered;
};

// Counts only, without the entries. That is enough as long as a walk pushes above the saved counts
// and leaves the entries below them as they were.
struct SavedCounts {
  u32 texture, height, other[3];
};
SavedCounts SaveCounts() {
  return {g_stacks.textureCount, g_stacks.heightCount, {g_stacks.other[0], g_stacks.other[1], g_stacks.other[2]}};
}
void RestoreCounts(const SavedCounts& s) {
  g_stacks.textureCount = s.texture;
  g_stacks.heightCount = s.height;
  for (int i = 0; i < 3; ++i) g_stacks.other[i] = s.other[i];
}

// Sends an event to each object of a tree-4 cube, and does nothing while the modifier walk is off
// or where there is no cube.
void CallCube(World* world, DynCube* cube, int event) {
  if (!g_stacks.walkSwitch || !cube) return;
  DynCubeTree_BeginWalk(world, 4);
  for (DynCubeObj* o = cube->objects; o;) {
    // Read before the handler runs, so that a handler may unlink its own object.
    DynCubeObj* next = o->next;
    if (QTaskHandler h = QTask_GetHandler(o->qobj.task.type, event)) h(&o->qobj.task, &o->qobj.drawParam);
    o = next;
  }
  DynCubeTree_EndWalk(world, 4);
}

// The tree-4 cube's child holding the point (raw bits at the level, as the trees file).
DynCube* CubeChild(DynCube* cube, const i32 p[3], i32 level) {
  if (!cube || cube->halfSize <= kDynCubeMinHalfSize) return nullptr;
  u32 idx = 0;
  // Uses the raw bits, without the flip of GeometricOctant, so the two numberings differ at the
  // root level and must not be mixed.
  for (int a = 0; a < 3; ++a) idx |= (((u32)p[a] >> level) & 1u) << a;
  return (cube->childBits >> idx & 1u) ? cube->child[idx] : nullptr;
}

// Bit 0 is x, bit 1 y and bit 2 z, each set for the upper half. At level 30 the point (5, -5, 5)
// gives octant 5.
u32 GeometricOctant(const i32 p[3], i32 level) {
  u32 g = 0;
  for (int a = 0; a < 3; ++a) g |= ((((u32)p[a] ^ kOctantFlip) >> level) & 1u) << a;
  return g;
}

// Steps frame f into its child of geometric octant g; false when the child does not exist.
bool StepChild(const WorldTerrain* t, const Frame& f, u32 g, const i32 p[3], Frame* out) {
  const TerrainNode& n = t->nodes[f.node];
  // The caller thinks in space, the file in the node's own turned order; childBits, child and
  // orient are all indexed by the stored octant.
  const u32 s = Terrain_StoredOctant(f.orient, g);
  if (!(n.childBits >> s & 1u)) return false;
  // The child's half-size is also the distance of its centre from the parent's on each axis: below
  // the root at 0 the centres lie at plus or minus 2^29.
  const i32 ch = 1 << (f.level - 1);
  out->node = n.child[s];
  out->level = f.level - 1;
  out->orient = Terrain_ChildOrientation(f.orient, n.orient[s]);
  for (int a = 0; a < 3; ++a) out->c[a] = f.c[a] + ((g >> a & 1u) ? ch : -ch);
  // Without a point the cube stays null, and the caller has to choose it or do without the events.
  out->cube = p ? CubeChild(f.cube, p, f.level) : nullptr;
  out->entered = 0;
  return true;
}

Frame FrameOf(const TerrainQuery* q) {
  Frame f{};
  f.node = q->node;
  f.level = q->level;
  f.orient = q->orientation;
  for (int a = 0; a < 3; ++a) f.c[a] = q->centre[a];
  f.cube = q->cube;
  return f;
}

// Bilinear coverage from 0 to 1 of a bit mask with 8 * 2^shift cells a side. The clamps work as in
// Terrain_SampleHeight, but here the samples are the cells themselves, without an extra row.
f64 SampleMask(const TerrainTextureModifier& m, f64 x, f64 y) {
  const u32 shift = m.shift > kTerrainMaxModifierShift ? kTerrainMaxModifierShift : m.shift;
  const i32 rowBytes = 1 << shift;
  const i32 n = rowBytes * 8;
  f64 gx = (x - m.originX) * m.scale, gy = (y - m.originY) * m.scale;
  if (!(gx > 0)) gx = 0;
  if (!(gy > 0)) gy = 0;
  if (gx > n - 1) gx = n - 1;
  if (gy > n - 1) gy = n - 1;
  i32 ix = (i32)gx, iy = (i32)gy;
  if (ix > n - 2) ix = n - 2;
  if (iy > n - 2) iy = n - 2;
  const f64 fx = gx - ix, fy = gy - iy;
  // Eight cells share a byte, lowest bit first: column 10 is bit 2 of byte 1 of its row.
  auto at = [&](i32 cx, i32 cy) { return (f64)((m.mask[(size_t)cy * rowBytes + cx / 8] >> (cx & 7)) & 1); };
  const f64 top = at(ix, iy) * (1 - fx) + at(ix + 1, iy) * fx;
  const f64 bottom = at(ix, iy + 1) * (1 - fx) + at(ix + 1, iy + 1) * fx;
  return top * (1 - fy) + bottom * fy;
}

// Holds the vertices in tree space, while triangles still points into the leaf file's image, so a
// Leaf is good only while the terrain is loaded.
struct Leaf {
  i32 triangleCount;
  const u8* triangles;
  Vec3d v[kMaxLeafVertices];  // tree space
  bool mirrored;
};

u32 Rd32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }
i16 Rd16(const u8* p) { return (i16)(p[0] | p[1] << 8); }

// Builds the leaf of frame f; false when the node holds no leaf.
bool BuildLeaf(const WorldTerrain* t, const Frame& f, Leaf* leaf) {
  const u8* d = t->nodes[f.node].leaf;
  if (!d) return false;
  leaf->triangleCount = Rd16(d);
  leaf->triangles = d + 8;
  const u8* words = d + 8 + Rd16(d + 2);
  i32 count = Rd16(d + 4) + Rd16(d + 6);
  // The leaf check bounds the vertices by the file's size but not by 256. Vertices past that
  // cannot be named by a byte, so dropping them loses nothing.
  if (count > kMaxLeafVertices) count = kMaxLeafVertices;
  const f64 h = (f64)(1 << f.level);
  const u32 o = f.orient;
  leaf->mirrored = o >= 4;
  // Only the topmost height modifier counts; those below it are not added in.
  const TerrainHeightModifier* hm = g_stacks.heightCount ? &g_stacks.height[g_stacks.heightCount - 1] : nullptr;
  if (hm && !hm->grid) hm = nullptr;
  for (i32 i = 0; i < count; ++i) {
    const u32 w = Rd32(words + 4 * i);
    // Six bits for each axis with 24 as the cell's centre: 0 lies at -h, 48 at +h, and 63 at 1.625
    // h, so a vertex can lie outside its own cell.
    f64 x = ((f64)((w >> 26) & 63) - 24) * h / 24;
    f64 y = ((f64)((w >> 20) & 63) - 24) * h / 24;
    const f64 z = ((f64)((w >> 14) & 63) - 24) * h / 24;
    // The mirror comes before the quarter turns. The other order would send x and y to different
    // places for orientations 5 and 7.
    if (o >= 4) x = -x;
    f64 rx = x, ry = y;
    switch (o & 3) {
      case 1: rx = -y, ry = x; break;
      case 2: rx = -x, ry = -y; break;
      case 3: rx = y, ry = -x; break;
      default: break;
    }
    Vec3d& v = leaf->v[i];
    v.x = f.c[0] + rx;
    v.y = f.c[1] + ry;
    v.z = f.c[2] + z;
    // Sampled at the vertex's final x and y, so it has to follow the turn. A sample of 64 leaves
    // the height alone, and 65 lifts it by 256.
    if (hm) v.z += 256.0 * (Terrain_SampleHeight(*hm, v.x, v.y) - 64.0);
  }
  return true;
}

Vec3d Sub(const Vec3d& a, const Vec3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3d Cross(const Vec3d& a, const Vec3d& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f64 Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f64 Axis(const Vec3d& v, int a) { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

void Triangle(const Leaf& l, i32 i, Vec3d* a, Vec3d* b, Vec3d* c) {
  const u8* w = l.triangles + 4 * i;
  *a = l.v[w[0]];
  *b = l.v[w[1]];
  *c = l.v[w[2]];
}

// Crossing of the line s + t d with triangle (a, b, c); the plane's unit normal in *n.
bool LineHitsTriangle(const Vec3d& a, const Vec3d& b, const Vec3d& c, const Vec3d& s, const Vec3d& d, f64* t,
                      Vec3d* n, f64* wb, f64* wc) {
  // The result runs in units of d and may be negative or above 1, so callers limit the range
  // themselves. The normal follows the vertex order and ignores mirroring, and the outputs are
  // written only on a hit.
  const Vec3d e1 = Sub(b, a), e2 = Sub(c, a);
  Vec3d nn = Cross(e1, e2);
  const f64 len = std::sqrt(Dot(nn, nn));
  // Refuses triangles without area, and NaN lengths as well, before the division.
  if (!(len > 0)) return false;
  nn = {nn.x / len, nn.y / len, nn.z / len};
  const f64 den = Dot(nn, d);
  if (den == 0) return false;
  const f64 tt = Dot(nn, Sub(a, s)) / den;
  const Vec3d p = {s.x + tt * d.x, s.y + tt * d.y, s.z + tt * d.z};
  // Inside test on the plane that drops the normal's largest axis.
  const f64 ax = std::fabs(nn.x), ay = std::fabs(nn.y), az = std::fabs(nn.z);
  // Dropping the largest axis keeps the projected triangle from collapsing to a line, which would
  // make det 0.
  const int drop = ax >= ay && ax >= az ? 0 : ay >= az ? 1 : 2;
  const int u = drop == 0 ? 1 : 0, v = drop == 2 ? 1 : 2;
  const f64 p0 = Axis(p, u) - Axis(a, u), p1 = Axis(p, v) - Axis(a, v);
  const f64 b0 = Axis(e1, u), b1 = Axis(e1, v), c0 = Axis(e2, u), c1 = Axis(e2, v);
  const f64 det = b0 * c1 - b1 * c0;
  if (det == 0) return false;
  // Cramer's rule for p - a = beta * e1 + gamma * e2; beta and gamma are the weights of b and c,
  // and a has what is left of 1.
  const f64 beta = (p0 * c1 - p1 * c0) / det;
  const f64 gamma = (b0 * p1 - b1 * p0) / det;
  // The slight slack keeps a line through an edge shared by two triangles from slipping between
  // them.
  constexpr f64 kTol = 1e-5;
  if (beta < -kTol || gamma < -kTol || beta + gamma > 1 + kTol) return false;
  *t = tt;
  *n = nn;
  *wb = beta;
  *wc = gamma;
  return true;
}

Vec3d Origin(const World* w) { return {(f64)w->origin[0], (f64)w->origin[1], (f64)w->origin[2]}; }

// Integer coordinates choose cells; the crossing arithmetic uses the unrounded doubles plus the
// origin.
void ToTree(const World* w, const Vec3d& p, i32 out[3]) {
  out[0] = World_ToTreeCoord(p.x, w->origin[0]);
  out[1] = World_ToTreeCoord(p.y, w->origin[1]);
  out[2] = World_ToTreeCoord(p.z, w->origin[2]);
}

bool CellHolds(const Frame& f, i64 z) {
  const i64 h = (i64)1 << f.level;
  // The upper bound is left out, so that a z on the border of two stacked cells belongs to just
  // one of them.
  return z >= (i64)f.c[2] - h && z < (i64)f.c[2] + h;
}

}  // namespace

u32 Terrain_StoredOctant(u32 o, u32 g) { return kOctantMap[o & 7][g & 3] + (g & 4); }

u32 Terrain_ChildOrientation(u32 o, u32 t) {
  // Without a mirror the quarter turns add up: 1 and 2 give 3.
  if (o < 4) return ((o + t) & 3) + (t & 4);
  // Under a mirror a child's turn runs the other way and the mirror bits combine by exclusive or:
  // 5 with 2 gives 7, while 5 with 6 gives 3, as the two mirrors cancel.
  return ((o - t) & 3) + ((t ^ o) & 4);
}

TerrainModifierStacks* Terrain_GetModifierStacks() { return &g_stacks; }

// Empties the stacks by their counts alone; the walk switch stays as it was.
void DynCubeTree_ResetTerrainModifiers() {
  g_stacks.textureCount = 0;
  g_stacks.heightCount = 0;
  g_stacks.other[0] = g_stacks.other[1] = g_stacks.other[2] = 0;
}

void Terrain_PushTextureModifier(const TerrainTextureModifier* e) {
  // A push onto a full stack is dropped without a report.
  if (g_stacks.textureCount < kTerrainTextureStackMax) g_stacks.texture[g_stacks.textureCount++] = *e;
}
void Terrain_PushHeightModifier(const TerrainHeightModifier* e) {
  if (g_stacks.heightCount < kTerrainHeightStackMax) g_stacks.height[g_stacks.heightCount++] = *e;
}
void Terrain_PopTextureModifier() {
  if (g_stacks.textureCount) --g_stacks.textureCount;
}
void Terrain_PopHeightModifier() {
  if (g_stacks.heightCount) --g_stacks.heightCount;
}
void Terrain_SetModifierWalk(u32 on) { g_stacks.walkSwitch = on; }

// Places the query at the root: record 1, centre 0, half-size 2^30. It is filled in even when the
// result is false, which means that the world has no octree to walk.
bool TerrainQuery_Init(TerrainQuery* q, World* world) {
  std::memset(q, 0, sizeof *q);
  q->world = world;
  q->halfSize = 1u << 30;
  q->level = 30;
  q->node = 1;
  q->cube = World_GetTreeRoot(world, 4);
  return world->terrain && world->terrain->nodes;
}

// How many levels a box's two corners share, and so how far one descent can serve all points
// between them. Corners that agree down to bit 21 and differ in bit 20 give 10 before the cap at
// the leaf depth.
i32 Terrain_QueryDepth(const i32 lo[3], const i32 hi[3]) {
  u32 diff = 0;
  for (int a = 0; a < 3; ++a) diff |= ((u32)lo[a] ^ kOctantFlip) ^ ((u32)hi[a] ^ kOctantFlip);
  // Equal corners leave no differing bit to look for, and one cell holds them at any depth.
  if (!diff) return kTerrainLeafDepth;
  const i32 highest = 31 - std::countl_zero(diff);
  const i32 depth = 30 - highest;  // a node of half-size 2^L holds the points whose bits above L agree
  return depth < 0 ? 0 : depth > kTerrainLeafDepth ? kTerrainLeafDepth : depth;
}

// Moves the query toward p by up to maxLevels, stopping early at a leaf or a missing child, and
// returns the levels gone. It starts from the query's present node but empties the modifier stacks
// first, even when there is no terrain.
i32 Terrain_Descend(World* world, TerrainQuery* q, const i32 p[3], i32 maxLevels) {
  DynCubeTree_ResetTerrainModifiers();
  const WorldTerrain* t = world->terrain;
  i32 levels = 0;
  if (!t || !t->nodes) return 0;
  Frame f = FrameOf(q);
  while (levels < maxLevels && f.level > kTerrainLeafLevel) {
    Frame child;
    if (!StepChild(t, f, GeometricOctant(p, f.level), p, &child)) break;
    // The event goes to the cube being left behind for its child. The cube of the node reached
    // gets none here, because the segment and vertical walks enter their first frame themselves.
    CallCube(world, f.cube, kTerrainEventEnterRegion);
    f = child;
    ++levels;
  }
  q->node = f.node;
  q->level = f.level;
  q->halfSize = 1u << f.level;
  q->orientation = f.orient;
  for (int a = 0; a < 3; ++a) q->centre[a] = f.c[a];
  q->cube = f.cube;
  if (g_stacks.textureCount > kTerrainTextureStackUsed) g_stacks.textureCount = kTerrainTextureStackUsed;
  return levels;
}

namespace {

// Bit for bit, so that -0 and 0 or two NaNs are never taken for each other.
bool SameBits(const Vec3d& a, const Vec3d& b) {
  return std::bit_cast<u64>(a.x) == std::bit_cast<u64>(b.x) && std::bit_cast<u64>(a.y) == std::bit_cast<u64>(b.y) &&
         std::bit_cast<u64>(a.z) == std::bit_cast<u64>(b.z);
}
bool Same3(const i32 a[3], const i32 b[3]) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The memo entry's question is this one, asked from the same node of the same terrain under
// the same origin; and no modifier walk runs, so that the terrain is the octree's shape alone.
bool MemoHolds(const TraceTerrainMemoEntry& m, const TerrainQuery* q, const Vec3d& start, const Vec3d& end) {
  const World* w = q->world;
  return m.valid && !g_stacks.walkSwitch && m.world == w && m.epoch == Terrain_CollisionEpoch() &&
         m.node == q->node && m.orientation == q->orientation && m.level == q->level && Same3(m.centre, q->centre) &&
         Same3(m.origin, w->origin) && SameBits(m.start, start) && SameBits(m.end, end);
}

void MemoKeep(TraceTerrainMemoEntry* m, const TerrainQuery* q, const Vec3d& start, const Vec3d& end, bool hit,
              const TraceTerrainAnswer& answer) {
  if (g_stacks.walkSwitch) {
    // The answer depended on the modifiers in force during this walk, which the key does not
    // record, so the entry is given up.
    m->valid = 0;
    return;
  }
  m->start = start;
  m->end = end;
  m->world = q->world;
  m->epoch = Terrain_CollisionEpoch();
  m->node = q->node;
  m->orientation = q->orientation;
  m->level = q->level;
  std::memcpy(m->centre, q->centre, sizeof m->centre);
  std::memcpy(m->origin, q->world->origin, sizeof m->origin);
  m->hit = hit;
  m->answer = answer;
  m->valid = 1;
}

// The answer the memo entry holds for the question, or the walk's, which the entry then keeps.
template <typename Walk>
bool Ask(TraceTerrainMemoEntry* memo, const TerrainQuery* q, const Vec3d& start, const Vec3d& end,
         TraceTerrainAnswer* a, Walk walk) {
  // A remembered miss counts as an answer too, and returns false without a walk.
  if (memo && MemoHolds(*memo, q, start, end)) {
    *a = memo->answer;
    return memo->hit;
  }
  const bool hit = walk();
  if (memo) MemoKeep(memo, q, start, end, hit, *a);
  return hit;
}

// The fields both walks give a hit.
void PutAnswer(TraceResult* out, const TraceTerrainAnswer& a) {
  out->task = nullptr;
  out->hitPoint = a.hitPoint;
  out->modelPoint = {(f32)a.hitPoint.x, (f32)a.hitPoint.y, (f32)a.hitPoint.z};
  out->worldNormal = a.normal;
  out->modelNormal = a.normal;
  out->hit = 1;
  out->front = a.front;
  out->distance = a.distance;
}

// Depth-first walk with its own stack, nearer children first, ending at the first leaf that gives
// a hit. A hit leaves the entered cells without leave events, so the caller has to restore the
// modifier counts.
bool SegmentWalk(World* world, const WorldTerrain* t, const TerrainQuery* q, const Vec3d* start, const Vec3d* end,
                 TraceTerrainAnswer* answer) {
  const Vec3d org = Origin(world);
  const Vec3d s = {start->x + org.x, start->y + org.y, start->z + org.z};
  const Vec3d e = {end->x + org.x, end->y + org.y, end->z + org.z};
  const Vec3d d = Sub(e, s);
  i32 is[3], ie[3];
  ToTree(world, *start, is);
  ToTree(world, *end, ie);
  i64 lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = is[a] < ie[a] ? is[a] : ie[a];
    hi[a] = is[a] < ie[a] ? ie[a] : is[a];
  }
  // Visiting order: the most-moving axis varies fastest; on each axis the start's half first.
  const f64 mag[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
  int ax[3] = {0, 1, 2};
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (mag[ax[j]] > mag[ax[i]]) std::swap(ax[i], ax[j]);
  u32 order[8];
  for (u32 k = 0; k < 8; ++k) {
    u32 g = 0;
    for (int b = 0; b < 3; ++b) {
      u32 bit = k >> b & 1u;
      // Example: for d = (-10, 2, 1) the axes stay x, y, z and the order begins 1, 0, 3, 2, so the
      // upper x half, where the segment starts, comes first.
      if (Axis(d, ax[b]) < 0) bit ^= 1u;
      g |= bit << ax[b];
    }
    order[k] = g;
  }
  const int dom = ax[0];

  // An expanded node stays below its children, so each level adds at most eight frames to the
  // starting one.
  Frame stack[8 * kTerrainLeafDepth + 2];
  i32 top = 0;
  stack[top++] = FrameOf(q);
  u32 result = 0;
  while (top > 0 && !result) {
    Frame& f = stack[top - 1];
    // Coming back to an entered frame means that everything pushed above it is done, and the leave
    // event balances the enter event before the frame goes.
    if (f.entered) {
      CallCube(world, f.cube, kTerrainEventLeaveRegion);
      --top;
      continue;
    }
    f.entered = 1;
    CallCube(world, f.cube, kTerrainEventEnterRegion);
    if (f.level == kTerrainLeafLevel) {
      static Leaf leaf;  // large; the walk is single-threaded and not re-entered
      if (!BuildLeaf(t, f, &leaf)) continue;
      f64 best = 0;
      bool found = false;
      Vec3d bestN{};
      f64 bestB = 0, bestC = 0;
      i32 bestTri = -1;
      for (i32 i = 0; i < leaf.triangleCount; ++i) {
        Vec3d a, b, c, n;
        Triangle(leaf, i, &a, &b, &c);
        f64 tt, wb, wc;
        if (!LineHitsTriangle(a, b, c, s, d, &tt, &n, &wb, &wc)) continue;
        const f64 pd = Axis(s, dom) + tt * Axis(d, dom);
        const f64 s0 = Axis(s, dom), e0 = Axis(e, dom);
        // LineHitsTriangle works on the endless line, so the crossing must also lie between the
        // end points. The axis that moves most measures this with the least rounding trouble.
        if (pd < (s0 < e0 ? s0 : e0) || pd > (s0 < e0 ? e0 : s0)) continue;
        if (!found || tt < best) {
          found = true;
          best = tt;
          bestN = n;
          bestB = wb;
          bestC = wc;
          bestTri = i;
        }
      }
      if (found) {
        // Mirroring the vertices reverses their winding, and with it the computed normal.
        if (leaf.mirrored) bestN = {-bestN.x, -bestN.y, -bestN.z};
        answer->front = Dot(d, bestN) < 0;
        // Built from the caller's start rather than from s, so the origin need not be taken off
        // again.
        answer->hitPoint = {start->x + best * d.x, start->y + best * d.y, start->z + best * d.z};
        answer->normal = {(f32)bestN.x, (f32)bestN.y, (f32)bestN.z};
        answer->triangle = bestTri;
        answer->distance = best * std::sqrt(Dot(d, d));
        answer->weightSecond = (f32)bestB;
        answer->weightThird = (f32)bestC;
        result = 1;
      }
      continue;
    }
    // Push the children the segment may reach, in reverse visiting order.
    const f64 ch = (f64)(1 << (f.level - 1));
    const Frame parent = f;
    // The stack hands back the last push first, so pushing in reverse makes order[0] the next
    // frame visited.
    for (i32 k = 7; k >= 0; --k) {
      const u32 g = order[k];
      Frame child;
      if (!StepChild(t, parent, g, nullptr, &child)) continue;
      bool overlap = true;
      for (int a = 0; a < 3 && overlap; ++a) {
        // The z bounds are wider, because BuildLeaf can place vertices above or below the cell,
        // above all with a height modifier.
        const f64 m = a == 2 ? ch + kTerrainZMargin : ch;
        overlap = (f64)hi[a] >= child.c[a] - m && (f64)lo[a] <= child.c[a] + m;
      }
      if (!overlap) continue;
      bool crosses = false;
      bool moving = false;
      for (int a = 0; a < 3 && !crosses; ++a) {
        const f64 da = Axis(d, a);
        if (da == 0) continue;
        moving = true;
        // A line that passes through the box leaves it by a face on the side it moves toward, so
        // testing that one face for each moving axis is enough.
        const f64 face = child.c[a] + (da > 0 ? ch : -ch);
        const f64 tt = (face - Axis(s, a)) / da;
        crosses = true;
        for (int b = 0; b < 3 && crosses; ++b) {
          if (b == a) continue;
          const f64 m = b == 2 ? ch + kTerrainZMargin : ch;
          const f64 pb = Axis(s, b) + tt * Axis(d, b);
          crosses = pb >= child.c[b] - m && pb <= child.c[b] + m;
        }
      }
      // A segment without length has no faces to test, and the overlap alone lets the child in.
      if (moving && !crosses) continue;
      // The tree-4 cube follows the child's cell: pick it by the cell's centre.
      child.cube = CubeChild(parent.cube, child.c, parent.level);
      stack[top++] = child;
    }
  }
  return result;
}

}  // namespace

// Nothing is written to *out on a miss. The memo is optional, and a remembered answer skips the
// walk together with its events.
u32 Terrain_TestSegment(TraceResult* out, TerrainQuery* q, i32, const Vec3d* start, const Vec3d* end,
                        TraceTerrainMemoEntry* memo) {
  World* world = q->world;
  const WorldTerrain* t = world->terrain;
  if (!t || !t->nodes) return 0;
  TraceTerrainAnswer a{};
  const bool hit = Ask(memo, q, *start, *end, &a, [&] {
    const SavedCounts saved = SaveCounts();
    const bool found = SegmentWalk(world, t, q, start, end, &a);
    RestoreCounts(saved);
    return found;
  });
  if (!hit) return 0;
  PutAnswer(out, a);
  out->bone = 0;
  out->triangle = a.triangle;
  // Index 1 goes to the side that the segment met when it hit the front, and 0 to the other;
  // hitting the back swaps them.
  out->frontMaterial = World_GetMaterial(world, a.front ? 1 : 0);
  out->backMaterial = World_GetMaterial(world, a.front ? 0 : 1);
  out->weightSecond = a.weightSecond;
  out->weightThird = a.weightThird;
  return 1;
}

namespace {

// Height of the vertical through (x, y) on the triangle, when its x-y projection holds it.
bool VerticalHit(const Vec3d& a, const Vec3d& b, const Vec3d& c, f64 x, f64 y, f64* z) {
  constexpr f64 kWiden = 0.01;
  const f64 minX = std::fmin(a.x, std::fmin(b.x, c.x)) - kWiden, maxX = std::fmax(a.x, std::fmax(b.x, c.x)) + kWiden;
  const f64 minY = std::fmin(a.y, std::fmin(b.y, c.y)) - kWiden, maxY = std::fmax(a.y, std::fmax(b.y, c.y)) + kWiden;
  if (x < minX || x > maxX || y < minY || y > maxY) return false;
  const Vec3d* v[3] = {&a, &b, &c};
  f64 lo = 0, hi = 0;
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    const Vec3d& p = *v[i];
    const Vec3d& q = *v[(i + 1) % 3];
    f64 xs[2];
    int nx = 0;
    if (p.y == q.y) {
      // A level edge has no single crossing; near y both of its ends count, otherwise the other
      // two edges supply the range.
      if (std::fabs(y - p.y) > kWiden) continue;
      xs[0] = p.x, xs[1] = q.x, nx = 2;
    } else {
      const f64 ymin = std::fmin(p.y, q.y), ymax = std::fmax(p.y, q.y);
      if (y < ymin - kWiden || y > ymax + kWiden) continue;
      f64 u = (y - p.y) / (q.y - p.y);
      // With the widening y may lie just past an end of the edge, and the clamp keeps the crossing
      // on it.
      u = u < 0 ? 0 : u > 1 ? 1 : u;
      xs[0] = p.x + u * (q.x - p.x), nx = 1;
    }
    for (int k = 0; k < nx; ++k) {
      if (!any) lo = hi = xs[k], any = true;
      lo = std::fmin(lo, xs[k]);
      hi = std::fmax(hi, xs[k]);
    }
  }
  if (!any || x < lo - kWiden || x > hi + kWiden) return false;
  const Vec3d n = Cross(Sub(b, a), Sub(c, a));
  // An upright triangle has no single height at (x, y), and the division below would fail.
  if (n.z == 0) return false;
  *z = a.z - (n.x * (x - a.x) + n.y * (y - a.y)) / n.z;
  return true;
}

}  // namespace

namespace {

// Goes cell by cell up or down one column, keeping on the stack only the path to the present cell.
// The first leaf with an accepted hit ends it, with its cells still entered.
bool VerticalWalk(World* world, const WorldTerrain* t, const TerrainQuery* q, const Vec3d* start, u32 up, f64 reach,
                  TraceTerrainAnswer* answer) {
  const Vec3d org = Origin(world);
  const f64 px = start->x + org.x, py = start->y + org.y, pz = start->z + org.z;
  const f64 dir = up ? 1.0 : -1.0;
  // The search begins a margin behind the start, so a surface just behind the point can still be
  // found.
  const f64 searchZ = pz - dir * kTerrainZMargin;
  i32 p[3];
  ToTree(world, *start, p);
  Frame stack[kTerrainLeafDepth + 2];
  i32 top = 0;
  stack[top++] = FrameOf(q);
  const i64 h0 = (i64)1 << stack[0].level;
  i64 z = World_ClampTreeCoord(World_TruncCoord(start->z - dir * kTerrainZMargin, world->origin[2]));
  // Stepping back by the margin can leave the node the query stands on, so z is held inside its
  // cell.
  if (z < (i64)stack[0].c[2] - h0) z = (i64)stack[0].c[2] - h0;
  if (z > (i64)stack[0].c[2] + h0 - 1) z = (i64)stack[0].c[2] + h0 - 1;
  CallCube(world, stack[0].cube, kTerrainEventEnterRegion);
  static Leaf leaf;
  for (;;) {
    p[2] = (i32)z;
    while (stack[top - 1].level > kTerrainLeafLevel) {
      Frame child;
      // A missing child ends the descent with the parent on top; the empty child's cell is then
      // skipped as a whole.
      if (!StepChild(t, stack[top - 1], GeometricOctant(p, stack[top - 1].level), p, &child)) break;
      CallCube(world, child.cube, kTerrainEventEnterRegion);
      stack[top++] = child;
    }
    const Frame& f = stack[top - 1];
    if (f.level == kTerrainLeafLevel && BuildLeaf(t, f, &leaf)) {
      bool found = false;
      f64 best = 0;
      Vec3d bestN{};
      for (i32 i = 0; i < leaf.triangleCount; ++i) {
        Vec3d a, b, c;
        Triangle(leaf, i, &a, &b, &c);
        f64 hz;
        if (!VerticalHit(a, b, c, px, py, &hz)) continue;
        if ((hz - searchZ) * dir < 0) continue;  // behind the search start
        // Measured from the point itself and not from the start of the search, so it also limits
        // hits behind the point.
        if (std::fabs(pz - hz) > reach) continue;
        if (!found || (hz - best) * dir < 0) {
          found = true;
          best = hz;
          bestN = Cross(Sub(b, a), Sub(c, a));
        }
      }
      if (found) {
        if (leaf.mirrored) bestN = {-bestN.x, -bestN.y, -bestN.z};
        // The front is met when the normal points against the direction of travel: downward for an
        // upward search.
        answer->front = up ? bestN.z < 0 : bestN.z > 0;
        answer->hitPoint = {start->x, start->y, best - org.z};
        answer->normal = {(f32)bestN.x, (f32)bestN.y, (f32)bestN.z};
        answer->distance = std::fabs(pz - best);
        return true;
      }
    }
    // The next cell along z: past this leaf, or past the missing child the descent stopped at.
    i64 cz = f.c[2], h = (i64)1 << f.level;
    if (f.level > kTerrainLeafLevel) {
      // For a missing child the cell to skip is the child's. At level 20 with centre 0 and z in
      // the upper half, h and cz both become 2^19, so the walk goes on at 2^20 upward or at -1
      // downward.
      h >>= 1;
      cz += (GeometricOctant(p, f.level) >> 2 & 1u) ? h : -h;
    }
    const i64 next = up ? cz + h : cz - h - 1;
    // Cells that do not hold the next z are finished, so they get their leave events from the
    // innermost outward; the ones kept are not entered twice.
    while (top > 0 && !CellHolds(stack[top - 1], next)) {
      CallCube(world, stack[top - 1].cube, kTerrainEventLeaveRegion);
      --top;
    }
    if (top == 0) return false;  // the walk would climb above the descended node
    z = next;
  }
}

}  // namespace

u32 Terrain_TestVertical(TraceResult* out, TerrainQuery* q, const Vec3d* start, u32 up, f64 reach, i32,
                         u32 withMaterials, TraceTerrainMemoEntry* memo) {
  World* world = q->world;
  const WorldTerrain* t = world->terrain;
  if (!t || !t->nodes) return 0;
  // What this walk pushes is gone on return (a hit returns from inside the cells), so that
  // the next point of a batch starts from the descent's stacks.
  struct Restore {
    SavedCounts saved = SaveCounts();
    ~Restore() { RestoreCounts(saved); }
  } restore;
  // Packs direction and reach into the vector that the memo compares as the segment's end, so an
  // answer for another reach or direction never matches.
  const Vec3d question{up ? 1.0 : 0.0, reach, 0.0};
  TraceTerrainAnswer a{};
  const bool hit = Ask(memo, q, *start, question, &a, [&] { return VerticalWalk(world, t, q, start, up, reach, &a); });
  if (!hit) return 0;
  PutAnswer(out, a);
  if (withMaterials) {
    // The ground's material is asked each time: the volumes that choose it may have moved.
    const u8 m = Terrain_GroundMaterial(world, start);
    out->frontMaterial = World_GetMaterial(world, a.front ? m : 0);
    out->backMaterial = World_GetMaterial(world, a.front ? 0 : m);
  }
  return 1;
}


namespace {

// Inside-or-outside of tree-space point s against a leaf: the line through s and the centroid
// of the leaf's first triangle, its crossing nearest to s (either way along the line), and
// the side of that triangle s lies on. -1 when the line crosses no triangle.
i32 LeafSide(const Leaf& leaf, const Vec3d& s) {
  // Reads triangle 0 at once, so the leaf must have one; aiming at its centroid gives the line a
  // triangle to cross. Example: with s above a floor whose normal points up, d runs down and best
  // is positive, so the product is negative and the result is 0, outside.
  Vec3d a, b, c;
  Triangle(leaf, 0, &a, &b, &c);
  const Vec3d centroid = {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3};
  const Vec3d d = Sub(centroid, s);
  bool found = false;
  f64 best = 0;
  Vec3d bestN{};
  for (i32 i = 0; i < leaf.triangleCount; ++i) {
    Vec3d n;
    f64 tt, wb, wc;
    Triangle(leaf, i, &a, &b, &c);
    if (!LineHitsTriangle(a, b, c, s, d, &tt, &n, &wb, &wc)) continue;
    if (!found || std::fabs(tt) < std::fabs(best)) {
      found = true;
      best = tt;
      bestN = n;
    }
  }
  if (!found) return -1;
  if (leaf.mirrored) bestN = {-bestN.x, -bestN.y, -bestN.z};
  // Inside when the way from s to the crossing leaves through the front of the surface; a
  // crossing behind s (negative t) runs against d.
  return Dot(bestN, d) * best > 0 ? 1 : 0;
}

bool HasTriangles(const WorldTerrain* t, const Frame& f) {
  const u8* d = t->nodes[f.node].leaf;
  // The level is tested as well, because the parser keeps a valid leaf record on any node, inner
  // ones included.
  return f.level == kTerrainLeafLevel && d && Rd16(d) > 0;
}

// The distance on z from tree-space z to the cell of frame f (0 inside it).
i64 ZDistance(const Frame& f, i64 z) {
  const i64 h = (i64)1 << f.level, lo = (i64)f.c[2] - h, hi = (i64)f.c[2] + h;
  // For a cell from 0 to 16, z = -3 gives 3, z = 15 gives 0 and z = 16 gives 1, since the upper
  // bound is outside.
  return z < lo ? lo - z : z >= hi ? z - hi + 1 : 0;
}

// The leaf with triangles below frame f nearest along z to p within p's column: its cell's
// centre z in *bestZ when nearer than *bestDist. Children farther than the best are skipped,
// so that the search visits few nodes off the nearest path.
void NearestLeafInColumn(const WorldTerrain* t, const Frame& f, const i32 p[3], i64* bestDist, i32* bestZ) {
  if (f.level == kTerrainLeafLevel) {
    const i64 dist = ZDistance(f, p[2]);
    if (HasTriangles(t, f) && dist < *bestDist) *bestDist = dist, *bestZ = f.c[2];
    return;
  }
  // The x and y halves are fixed by p, so only the lower and the upper child can hold the column.
  const u32 column = GeometricOctant(p, f.level) & 3u;
  Frame child[2];
  bool has[2];
  for (u32 k = 0; k < 2; ++k) has[k] = StepChild(t, f, column | k << 2, nullptr, &child[k]);
  const i64 dist[2] = {has[0] ? ZDistance(child[0], p[2]) : 0, has[1] ? ZDistance(child[1], p[2]) : 0};
  const u32 first = has[1] && (!has[0] || dist[1] < dist[0]) ? 1 : 0;
  for (u32 i = 0; i < 2; ++i) {
    const u32 k = i ? 1 - first : first;
    // Compared again after the nearer child was searched, as that may have lowered the best
    // distance enough to rule this one out.
    if (has[k] && dist[k] < *bestDist) NearestLeafInColumn(t, child[k], p, bestDist, bestZ);
  }
}

// Descends from frame f along p as far as the octree goes, entering the tree-4 cubes.
Frame DescendAlong(World* world, const WorldTerrain* t, Frame f, const i32 p[3]) {
  while (f.level > kTerrainLeafLevel) {
    Frame child;
    if (!StepChild(t, f, GeometricOctant(p, f.level), p, &child)) break;
    CallCube(world, f.cube, kTerrainEventEnterRegion);
    f = child;
  }
  return f;
}

}  // namespace

// Returns world material 1 for a point inside the ground and 0 for one outside it, or where there
// is no octree or no terrain in the column.
void* Terrain_ClassifyPoint(TerrainQuery* q, const Vec3d* point, i32) {
  World* world = q->world;
  const WorldTerrain* t = world->terrain;
  if (!t || !t->nodes) return World_GetMaterial(world, 0);
  i32 p[3];
  ToTree(world, *point, p);
  struct Restore {
    SavedCounts saved = SaveCounts();
    ~Restore() { RestoreCounts(saved); }
  } restore;
  const Vec3d org = Origin(world);
  const Vec3d s = {point->x + org.x, point->y + org.y, point->z + org.z};
  static Leaf leaf;
  const Frame f = DescendAlong(world, t, FrameOf(q), p);
  if (HasTriangles(t, f) && BuildLeaf(t, f, &leaf)) return World_GetMaterial(world, LeafSide(leaf, s) == 1 ? 1 : 0);
  // The point's cell holds no terrain: under the ground (below the cells of a surface that
  // lies at a cell's floor) or in the air. The surface nearest along the point's column
  // decides, walked to from the root with the modifier stacks of that walk; the stacks the
  // caller's descent left are put back afterwards.
  TerrainQuery root;
  TerrainQuery_Init(&root, world);
  i64 bestDist = INT64_MAX;
  i32 cellZ = 0;
  NearestLeafInColumn(t, FrameOf(&root), p, &bestDist, &cellZ);
  // The distance was never lowered, so no leaf with triangles lies above or below the point.
  if (bestDist == INT64_MAX) return World_GetMaterial(world, 0);
  // A full copy is needed here: the reset lets the second descent push from the bottom and
  // overwrite entries, which restoring the counts would not bring back.
  const TerrainModifierStacks kept = g_stacks;
  DynCubeTree_ResetTerrainModifiers();
  // Same column, but at the found cell's height, so the descent ends in that leaf. The side is
  // still judged from the real point s.
  const i32 at[3] = {p[0], p[1], cellZ};
  const Frame g = DescendAlong(world, t, FrameOf(&root), at);
  const bool inside = HasTriangles(t, g) && BuildLeaf(t, g, &leaf) && LeafSide(leaf, s) == 1;
  g_stacks = kept;
  return World_GetMaterial(world, inside ? 1 : 0);
}

u8 Terrain_GroundMaterial(World* world, const Vec3d* point) {
  // With the walk off no cube events have filled the stacks, so the modifiers at the point are
  // collected by a broadcast. With it on, the entries of the walk in progress are used as they
  // stand.
  if (!g_stacks.walkSwitch) {
    DynCubeTree_ResetTerrainModifiers();
    DynCubeTree_BroadcastPointAll(world, (u8)kTerrainEventCollectModifiers, world, point, kClassFlagAll);
  }
  const Vec3d org = Origin(world);
  const f64 x = point->x + org.x, y = point->y + org.y;
  u32 index = 0;
  // Searched from the top down, so the modifier pushed last wins where several cover the point.
  for (u32 i = g_stacks.textureCount; i-- > 0;) {
    const TerrainTextureModifier& m = g_stacks.texture[i];
    // In the middle between four cells one set cell gives 0.25 and is not enough, while two give
    // 0.5 and are.
    if (m.mask && SampleMask(m, x, y) >= 0.3) {
      index = m.material;
      break;
    }
  }
  // A material number outside the table falls back to record 0, which also serves points that no
  // mask covers.
  if (index >= kTerrainMaterials) index = 0;
  return (u8)(Terrain_GetMaterials()[index].gameMaterial & 0xff);
}
