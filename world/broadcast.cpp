// Box, segment-batch and point broadcasts over one dynamic cube tree.
#include "world/broadcast.h"

#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/error.h"
#include "world/areagrid.h"

namespace {

// The sign of each octant on each axis (its bits: x, y, z; set = upper half).
constexpr i32 kOctantSigns[8][3] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                    {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};

constexpr u8 kLowX = 0x55, kHighX = 0xaa, kLowY = 0x33, kHighY = 0xcc, kLowZ = 0x0f, kHighZ = 0xf0;

// Child bits at the root are stored by sign bit: octant i lies at geometric octant 7 - i.
constexpr u8 Mirror(u8 m) {
  u8 r = 0;
  for (int i = 0; i < 8; ++i)
    if (m & (1u << i)) r |= (u8)(1u << (7 - i));
  return r;
}

struct Segments {
  i32 count = 0;
  const Vec3d* starts = nullptr;
  f64 d[kDynCubeMaxSegments][3];
  f64 invLenSq[kDynCubeMaxSegments];  // 0 for a zero-length segment: the test becomes a point's
  f64 min[kDynCubeMaxSegments][3];
  f64 max[kDynCubeMaxSegments][3];
};

struct Region {
  i32 lo[3], hi[3];    // integer box, inclusive
  f32 fmin[3], fmax[3];  // world box for the objects' sphere boxes
  f64 wmin[3], wmax[3];  // world box for the area grids
  const i32* origin;
  u16 fast;
  const Segments* segs;  // null for a box
};

struct Frame {
  DynCube* node;
  u8 remaining;
  u8 fully;
  i32 level;
  i32 c[3];
};

struct WalkGuard {
  World* world;
  i32 tree;
  WalkGuard(World* w, i32 t) : world(w), tree(t) { DynCubeTree_BeginWalk(w, t); }
  ~WalkGuard() { DynCubeTree_EndWalk(world, tree); }
};

u16 FastMaskOf(int event) {
  const int slot = QTaskEvent_GetFastSlot(event);
  return slot == 0xFF ? 0xffff : (u16)(1u << slot);
}

void CheckTree(i32 tree) {
  if (tree < 0 || tree >= kWorldTrees) Sys_Fatal("Invalid dyncubetree");
}

// Common entry: false when the tree cannot answer the event at all.
// Most broadcasts end here (an empty tree, or none of its objects answers the event): this part
// stays small and inline, the walks out of line.
inline bool Enter(World* world, u8 event, i32 tree) {
  CheckTree(tree);
  if (event >= kWorldEvents) return false;
  if (world->countStamp[tree] != QTask_HandlerGeneration) DynCubeTree_RefreshCounts(world, tree);
  if (world->counts[tree][event] == 0) return false;
  if (!world->startValid[tree]) DynCubeTree_UpdateStartNode(world, tree);
  return true;
}

// Children of a node whose half-space the box reaches. A region ending exactly at the centre
// still reaches the upper child, whose cell starts there.
u8 CullMask(const i32 c[3], const Region& r, bool root) {
  u8 m = 0xff;
  if (c[0] > r.hi[0]) m &= kLowX;
  if (c[0] <= r.lo[0]) m &= kHighX;
  if (c[1] > r.hi[1]) m &= kLowY;
  if (c[1] <= r.lo[1]) m &= kHighY;
  if (c[2] > r.hi[2]) m &= kLowZ;
  if (c[2] <= r.lo[2]) m &= kHighZ;
  return root ? Mirror(m) : m;
}

bool CellInside(const i32 c[3], i64 h, const Region& r) {
  for (int a = 0; a < 3; ++a)
    if ((i64)c[a] - h < r.lo[a] || (i64)c[a] + h - 1 > r.hi[a]) return false;
  return true;
}

// False when the node's grid shows nothing under the region's x-y rectangle.
bool GridMayHold(const AreaGrid* grid, const f64 centre[2], f64 h, const Region& r) {
  const f64 scale = grid->n * 0.5 / h;
  const f64 ox = centre[0] - h, oy = centre[1] - h;
  const f64 w = r.wmax[0] - r.wmin[0], hgt = r.wmax[1] - r.wmin[1];
  const f32 x = (f32)((r.wmin[0] - ox) * scale), y = (f32)((r.wmin[1] - oy) * scale);
  if (w <= 4.0 && hgt <= 4.0) {
    // A small region: the cell under its min corner, or all its cells when it straddles a
    // cell border (the corner's cell alone could miss a footprint just across it).
    if (!(x >= 0.0f && y >= 0.0f && x < (f32)grid->n && y < (f32)grid->n)) return true;
    const i32 cx = (i32)x, cy = (i32)y;
    const f32 x1 = (f32)((r.wmax[0] - ox) * scale), y1 = (f32)((r.wmax[1] - oy) * scale);
    if ((i32)x1 == cx && (i32)y1 == cy) return AreaGrid_Test(grid, cx, cy) != 0;
  }
  return AreaGrid_TestRect(grid, x, y, (f32)(w * scale), (f32)(hgt * scale)) != 0;
}

bool SegmentsNear(const Segments& s, const f64 c[3], f64 h) {
  const f64 R = h * 1.7320508;
  for (i32 i = 0; i < s.count; ++i) {
    const f64 v[3] = {c[0] - s.starts[i].x, c[1] - s.starts[i].y, c[2] - s.starts[i].z};
    const f64 vd = v[0] * s.d[i][0] + v[1] * s.d[i][1] + v[2] * s.d[i][2];
    const f64 dist2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] - vd * vd * s.invLenSq[i];
    if (dist2 > R * R) continue;
    bool overlap = true;
    for (int a = 0; a < 3 && overlap; ++a) overlap = c[a] - R <= s.max[i][a] && c[a] + R >= s.min[i][a];
    if (overlap) return true;
  }
  return false;
}

// The sphere-box test of four objects at once, bit k for o[k]: the same single-precision
// comparisons as one object's (position converted, radius taken away and added, each side
// compared), an object a lane.
struct SphereBoxTest {
#if defined(__SSE2__)
  __m128 min[3], max[3];
  explicit SphereBoxTest(const Region& r) {
    for (int a = 0; a < 3; ++a) {
      min[a] = _mm_set1_ps(r.fmin[a]);
      max[a] = _mm_set1_ps(r.fmax[a]);
    }
  }
  u32 operator()(const DynCubeObj* const o[4]) const {
    auto xy = [](const DynCubeObj* q) { return _mm_cvtpd_ps(_mm_loadu_pd(&q->qobj.position.x)); };
    auto z2 = [](const DynCubeObj* p, const DynCubeObj* q) {
      return _mm_cvtpd_ps(_mm_loadh_pd(_mm_load_sd(&p->qobj.position.z), &q->qobj.position.z));
    };
    auto r2 = [](const DynCubeObj* p, const DynCubeObj* q) {
      return _mm_unpacklo_ps(_mm_load_ss(&p->qobj.radius), _mm_load_ss(&q->qobj.radius));
    };
    const __m128 a = _mm_movelh_ps(xy(o[0]), xy(o[1])), b = _mm_movelh_ps(xy(o[2]), xy(o[3]));
    const __m128 x = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), y = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 z = _mm_movelh_ps(z2(o[0], o[1]), z2(o[2], o[3]));
    const __m128 rad = _mm_movelh_ps(r2(o[0], o[1]), r2(o[2], o[3]));
    __m128 in = _mm_and_ps(_mm_cmple_ps(_mm_sub_ps(x, rad), max[0]), _mm_cmple_ps(min[0], _mm_add_ps(x, rad)));
    in = _mm_and_ps(in, _mm_cmple_ps(_mm_sub_ps(y, rad), max[1]));
    in = _mm_and_ps(in, _mm_cmple_ps(min[1], _mm_add_ps(y, rad)));
    in = _mm_and_ps(in, _mm_cmple_ps(_mm_sub_ps(z, rad), max[2]));
    in = _mm_and_ps(in, _mm_cmple_ps(min[2], _mm_add_ps(z, rad)));
    return (u32)_mm_movemask_ps(in);
  }
#else
  const Region& r;
  explicit SphereBoxTest(const Region& region) : r(region) {}
  u32 operator()(const DynCubeObj* const o[4]) const {
    u32 bits = 0;
    for (int k = 0; k < 4; ++k) {
      const f32 rad = o[k]->qobj.radius;
      const f32 p[3] = {(f32)o[k]->qobj.position.x, (f32)o[k]->qobj.position.y, (f32)o[k]->qobj.position.z};
      if (p[0] - rad <= r.fmax[0] && p[0] + rad >= r.fmin[0] && p[1] - rad <= r.fmax[1] &&
          p[1] + rad >= r.fmin[1] && p[2] - rad <= r.fmax[2] && p[2] + rad >= r.fmin[2])
        bits |= 1u << k;
    }
    return bits;
  }
#endif
};

// The objects of one node, most recently filed first: its slots from the top, four at a time.
// The sphere boxes are tested first and the rare objects inside then by handler and class. After
// a call the walk goes on below the called object's index, taken anew, so that a handler
// unfiling the object it was given (which builds with assertions refuse) leaves the rest of the
// node to the walk, as the list's saved link did.
[[gnu::always_inline]] inline void CallObjects(DynCube* node, u8 event, void* param, u32 classMask,
                                              const SphereBoxTest& test, bool fully) {
  // Handler and class test by type, kept while the objects share it; a call may change handlers.
  u32 lastType = ~0u;
  QTaskHandler h = nullptr;
  for (u32 i = node->slotCount; i > 0;) {
    DynCubeObj* const* top = node->slots + i;
    const u32 n = i < 4 ? i : 4;
    u32 bits = (1u << n) - 1;
    if (!fully) {
      // Past the last object the lanes repeat the first one; their bits are dropped.
      const DynCubeObj* o[4] = {top[-1], top[-(i32)(n > 1 ? 2 : 1)], top[-(i32)(n > 2 ? 3 : 1)],
                                top[-(i32)(n > 3 ? 4 : 1)]};
      bits &= test(o);
    }
    u32 called = 0;
    for (; bits; bits &= bits - 1) {
      const u32 k = (u32)std::countr_zero(bits);
      DynCubeObj* o = top[-1 - (i32)k];
      const u16 type = o->qobj.task.type;
      if (type != lastType) {
        lastType = type;
        h = QTask_GetHandler(type, event);
        if (h && !(g_QTaskTypes[type].classFlags & classMask)) h = nullptr;
      }
      if (!h) continue;
      h(&o->qobj.task, param);
      lastType = ~0u;
      called = k + 1;
      break;
    }
    if (!called) {
      i -= n;
      continue;
    }
    i -= called;
    if (i > node->slotCount) i = node->slotCount;
  }
}

// The depth-first walk of box and segment broadcasts. A child is entered when the region
// reaches its half of the parent's cell, its own and subtree masks share a bit with the event's
// fast mask and, below a parent that is not wholly inside the region, its area grid shows
// something under the region and (for segments) a segment passes near its cell.
template <bool kSegments>
void Walk(World* world, u8 event, void* param, u32 classMask, i32 tree, const Region& r) {
  const i32 level0 = world->startLevel[tree];
  const i32* c0 = world->startIntCentre[tree];
  const i64 h0 = (i64)1 << level0;
  for (int a = 0; a < 3; ++a)
    if (r.hi[a] < c0[a] - h0 || r.lo[a] > c0[a] + h0 - 1) return;  // outside the start node's cell

  WalkGuard guard(world, tree);
  const SphereBoxTest test(r);
  Frame stack[32];
  int top = 0;
  Frame& f0 = stack[0];
  f0.node = world->startNode[tree];
  f0.level = level0;
  for (int a = 0; a < 3; ++a) f0.c[a] = c0[a];
  f0.fully = !kSegments && CellInside(f0.c, h0, r);
  f0.remaining = f0.fully ? f0.node->childBits : f0.node->childBits & CullMask(f0.c, r, level0 == 30);
  while (top >= 0) {
    Frame& f = stack[top];
    if (!f.remaining) {
      if (f.node->ownMask & r.fast) CallObjects(f.node, event, param, classMask, test, f.fully);
      --top;
      continue;
    }
    const u32 i = (u32)std::countr_zero((u32)f.remaining);
    f.remaining &= (u8)(f.remaining - 1);
    DynCube* g = f.node->child[i];
    if (!((g->ownMask | g->subtreeMask) & r.fast)) continue;
    const bool root = f.level == 30;
    const i32 level = f.level - 1;
    const i32 h = 1 << level;
    i32 c[3];
    const i32* sign = kOctantSigns[root ? 7 - i : i];
    for (int a = 0; a < 3; ++a) c[a] = f.c[a] + sign[a] * h;
    if (!f.fully && (g->grid || kSegments)) {
      f64 gc[3];
      for (int a = 0; a < 3; ++a) gc[a] = (f64)c[a] - r.origin[a];
      if (g->grid && !GridMayHold(g->grid, gc, h, r)) continue;
      if (kSegments && !SegmentsNear(*r.segs, gc, h)) continue;
    }
    Frame& n = stack[++top];
    n.node = g;
    n.level = level;
    for (int a = 0; a < 3; ++a) n.c[a] = c[a];
    n.fully = f.fully || (!kSegments && CellInside(c, h, r));
    n.remaining = n.fully ? g->childBits : g->childBits & CullMask(c, r, false);
  }
}

void SetWorldBox(Region& r, const World* world, const f64 mn[3], const f64 mx[3]) {
  for (int a = 0; a < 3; ++a) {
    r.lo[a] = World_ToTreeCoord(mn[a], world->origin[a]);
    r.hi[a] = World_ToTreeCoord(mx[a], world->origin[a]);
    r.fmin[a] = (f32)mn[a];
    r.fmax[a] = (f32)mx[a];
    r.wmin[a] = mn[a];
    r.wmax[a] = mx[a];
  }
  r.origin = world->origin;
}

// The walks, out of line behind the small entries below.
[[gnu::noinline]] void BoxBroadcast(World* world, u8 event, void* param, const Vec3d* min, const Vec3d* max,
                                    u32 classMask, i32 tree) {
  Region r;
  const f64 mn[3] = {min->x, min->y, min->z}, mx[3] = {max->x, max->y, max->z};
  SetWorldBox(r, world, mn, mx);
  r.fast = FastMaskOf(event);
  r.segs = nullptr;
  Walk<false>(world, event, param, classMask, tree, r);
}

[[gnu::noinline]] void SegmentBroadcast(World* world, u8 event, void* param, const Vec3d* starts,
                                        const Vec3d* ends, i32 count, u32 classMask, i32 tree) {
  Segments s;
  s.count = count;
  s.starts = starts;
  f64 mn[3], mx[3];
  for (i32 i = 0; i < count; ++i) {
    const f64 a[3] = {starts[i].x, starts[i].y, starts[i].z};
    const f64 b[3] = {ends[i].x, ends[i].y, ends[i].z};
    f64 len2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      s.d[i][k] = b[k] - a[k];
      len2 += s.d[i][k] * s.d[i][k];
      s.min[i][k] = a[k] < b[k] ? a[k] : b[k];
      s.max[i][k] = a[k] < b[k] ? b[k] : a[k];
      if (i == 0 || s.min[i][k] < mn[k]) mn[k] = s.min[i][k];
      if (i == 0 || s.max[i][k] > mx[k]) mx[k] = s.max[i][k];
    }
    s.invLenSq[i] = len2 > 0.0 ? 1.0 / len2 : 0.0;
  }
  Region r;
  SetWorldBox(r, world, mn, mx);
  r.fast = FastMaskOf(event);
  r.segs = &s;
  Walk<true>(world, event, param, classMask, tree, r);
}

[[gnu::noinline]] void PointBroadcast(World* world, u8 event, void* param, const Vec3d* point, u32 classMask,
                                      i32 tree) {
  const f64 pw[3] = {point->x, point->y, point->z};
  i32 p[3];
  for (int a = 0; a < 3; ++a) p[a] = World_ToTreeCoord(pw[a], world->origin[a]);
  i32 level = world->startLevel[tree];
  i32 c[3];
  for (int a = 0; a < 3; ++a) c[a] = world->startIntCentre[tree][a];
  for (int a = 0; a < 3; ++a) {
    const i64 h = (i64)1 << level;
    if (p[a] < c[a] - h || p[a] > c[a] + h - 1) return;  // outside the start node's cell
  }
  const u16 fast = FastMaskOf(event);
  Region r;
  SetWorldBox(r, world, pw, pw);
  WalkGuard guard(world, tree);
  const SphereBoxTest test(r);
  for (DynCube* node = world->startNode[tree]; node;) {
    if (const AreaGrid* grid = node->grid) {
      const f64 h = (f64)((i64)1 << level);
      const f64 scale = grid->n * 0.5 / h;
      const f64 x = (pw[0] - ((f64)c[0] - world->origin[0] - h)) * scale;
      const f64 y = (pw[1] - ((f64)c[1] - world->origin[1] - h)) * scale;
      if (x >= 0.0 && y >= 0.0 && x < grid->n && y < grid->n && !AreaGrid_Test(grid, (i32)x, (i32)y)) return;
    }
    if (node->ownMask & fast) CallObjects(node, event, param, classMask, test, false);
    if (level <= 0) break;
    const u32 s = 1u << level;
    const u32 oct = ((u32)p[0] & s ? 1u : 0u) | ((u32)p[1] & s ? 2u : 0u) | ((u32)p[2] & s ? 4u : 0u);
    DynCube* child = node->child[oct];
    if (!child || !((child->ownMask | child->subtreeMask) & fast)) break;
    const i32* sign = kOctantSigns[level == 30 ? 7 - oct : oct];
    --level;
    for (int a = 0; a < 3; ++a) c[a] += sign[a] * (1 << level);
    node = child;
  }
}

}  // namespace

void DynCubeTree_BroadcastBox(World* world, u8 event, void* param, const Vec3d* min, const Vec3d* max,
                              u32 classMask, i32 tree) {
  if (Enter(world, event, tree)) BoxBroadcast(world, event, param, min, max, classMask, tree);
}

void DynCubeTree_BroadcastSegment(World* world, u8 event, void* param, const Vec3d* starts, const Vec3d* ends,
                                  i32 count, u32 classMask, i32 tree) {
  if (count > kDynCubeMaxSegments)
    Sys_Fatal("DynCubeTree_BroadcastSegment: %d segments in one batch (at most %d)", count, kDynCubeMaxSegments);
  if (count <= 0) return;
  if (Enter(world, event, tree)) SegmentBroadcast(world, event, param, starts, ends, count, classMask, tree);
}

void DynCubeTree_BroadcastPoint(World* world, u8 event, void* param, const Vec3d* point, u32 classMask, i32 tree) {
  if (Enter(world, event, tree)) PointBroadcast(world, event, param, point, classMask, tree);
}

void DynCubeTree_BroadcastPointAll(World* world, u8 event, void* param, const Vec3d* point, u32 classMask) {
  for (i32 t = 0; t < kWorldTrees; ++t) DynCubeTree_BroadcastPoint(world, event, param, point, classMask, t);
}
