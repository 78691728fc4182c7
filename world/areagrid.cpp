// Area grids: the grid pool, rasterising footprints, and building the grids of tree 0.
#include "world/areagrid.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "world/broadcast.h"
#include "world/dyncubetree.h"
#include "world/world.h"

namespace {

// Each pool element is one AreaGrid pointer, not a grid; the grids themselves come from Mem_Alloc.
// The pool thus limits how many grids exist at once.
RecordPool g_pool;
bool g_poolLive = false;
// 255 marks the event as not allocated, which AreaGrid_Shutdown tests before it frees it.
int g_rasterizeEvent = 255;
bool g_building = false;

// Truncation toward zero of a cell coordinate, limited so that the conversion is defined.
i32 TruncCell(f32 v) {
  // The negated test also catches NaN, which fails every comparison and would make the cast
  // undefined.
  if (!(v > -1.0e9f)) return -1000000000;
  if (v > 1.0e9f) return 1000000000;
  return (i32)v;
}

// Both ends are inclusive: 2.3 to 4.0 sets columns 2, 3 and 4. Only the columns are clipped here,
// so the row must already lie in 0..n-1.
void SetSpan(AreaGrid* grid, i32 row, f32 minX, f32 maxX) {
  const i32 n = (i32)grid->n;
  i32 x0 = std::max(TruncCell(minX), 0);
  i32 x1 = std::min(TruncCell(maxX), n - 1);
  for (i32 x = x0; x <= x1; ++x) AreaGrid_Set(grid, x, row);
}

// Clears the flag on every way out of the build, so that a nested call is turned away but a later
// one is not.
struct BuildGuard {
  BuildGuard() { g_building = true; }
  ~BuildGuard() { g_building = false; }
};

}  // namespace

void AreaGrid_Init() {
  g_rasterizeEvent = QTaskEvent_Allocate(DynCubeObj_GetTypeId());
  Pool_Create(&g_pool, sizeof(AreaGrid*), kAreaGridPoolSize, alignof(AreaGrid*));
  g_poolLive = true;
}

// A grid freed after this still gives back its memory, but AreaGrid_Free then leaves the destroyed
// pool alone.
void AreaGrid_Shutdown() {
  if (g_rasterizeEvent != 255) QTaskEvent_Free(g_rasterizeEvent);
  g_rasterizeEvent = 255;
  if (g_poolLive) Pool_Destroy(&g_pool);
  g_poolLive = false;
}

int AreaGridEvent_Rasterize() { return g_rasterizeEvent; }

AreaGrid* AreaGrid_Create(i32 n, World* world, i32 tree, const Vec3d* centre, f32 halfSize) {
  // A power of two is required because the bit index is made by shifting y by log2 n; with n at
  // least 8 every row fills whole bytes.
  if (n < 8 || n > 4096 || !std::has_single_bit((u32)n)) Sys_Fatal("AreaGrid_Create: invalid grid size %d", n);
  auto** slot = static_cast<AreaGrid**>(g_poolLive ? Pool_Alloc(&g_pool) : nullptr);
  if (!slot) Sys_Fatal("AreaGrid_Create: the pool of %u area grids is full", kAreaGridPoolSize);
  const size_t bytes = (size_t)n * (size_t)n / 8;
  // The declared one-byte array is extended by the allocation: n = 256 needs 8192 bytes from the
  // offset of bits.
  auto* grid = static_cast<AreaGrid*>(Mem_Alloc(offsetof(AreaGrid, bits) + bytes, alignof(AreaGrid)));
  grid->slot = slot;
  grid->shift = (u32)std::countr_zero((u32)n);
  grid->n = (u32)n;
  std::memset(grid->bits, 0, bytes);
  *slot = grid;

  AreaGridRasterizeParam param{grid, n, centre, halfSize};
  const f64 h = halfSize;
  // The box is limited in x and y only; z spans -2^30 to 2^30 because the grid ignores height.
  const Vec3d min{centre->x - h, centre->y - h, -1073741824.0};
  const Vec3d max{centre->x + h, centre->y + h, 1073741824.0};
  DynCubeTree_BroadcastBox(world, (u8)g_rasterizeEvent, &param, &min, &max, kClassFlagAll, tree);
  return grid;
}

void AreaGrid_Free(AreaGrid* grid) {
  if (!grid) return;
  if (g_poolLive && grid->slot) Pool_Free(&g_pool, grid->slot);
  Mem_Free(grid);
}

i32 AreaGrid_TestRect(const AreaGrid* grid, f32 x, f32 y, f32 w, f32 h) {
  const i32 n = (i32)grid->n;
  i32 x0 = TruncCell(x), y0 = TruncCell(y);
  if (x0 >= n || y0 >= n) return 0;
  // The last cell counts too: x = 3.5 and w = 2 give cells 3 to 5, so the width is 3.
  i64 width = (i64)TruncCell(x + w) - x0 + 1;
  i64 height = (i64)TruncCell(y + h) - y0 + 1;
  if (x0 < 0) {
    // Cuts off the part left of the grid: x0 = -2 with width 4 becomes x0 = 0 with width 2.
    width += x0;
    x0 = 0;
  }
  if (y0 < 0) {
    height += y0;
    y0 = 0;
  }
  if (width <= 0 || height <= 0) return 0;
  const i32 x1 = (i32)std::min<i64>(x0 + width, n);
  const i32 y1 = (i32)std::min<i64>(y0 + height, n);
  for (i32 row = y0; row < y1; ++row)
    for (i32 col = x0; col < x1; ++col)
      if (AreaGrid_Test(grid, col, row)) return 1;
  return 0;
}

// For each row, gathers the x values where the triangle's edges meet the row's two border lines,
// adds the corners inside the row, and fills from the least to the greatest. With corners (0,0),
// (4,0), (0,4), row 1 meets the slanted edge at x = 3 and x = 2 and the left edge at 0, so cells 0
// to 3 are set.
void AreaGrid_FillTriangle(AreaGrid* grid, f32 x0, f32 y0, f32 x1, f32 y1, f32 x2, f32 y2) {
  const f32 vx[3] = {x0, x1, x2};
  const f32 vy[3] = {y0, y1, y2};
  const i32 n = (i32)grid->n;
  const i32 rowFirst = std::max(TruncCell(std::min({y0, y1, y2})), 0);
  const i32 rowLast = std::min(TruncCell(std::max({y0, y1, y2})), n - 1);
  for (i32 r = rowFirst; r <= rowLast; ++r) {
    const f32 band[2] = {(f32)r, (f32)r + 1.0f};
    f32 minX = 0.0f, maxX = 0.0f;
    bool any = false;
    auto take = [&](f32 x) {
      if (!any || x < minX) minX = x;
      if (!any || x > maxX) maxX = x;
      any = true;
    };
    for (int e = 0; e < 3; ++e) {
      const int a = e, b = (e + 1) % 3;
      const f32 lo = std::min(vy[a], vy[b]), hi = std::max(vy[a], vy[b]);
      for (f32 yy : band) {
        if (yy < lo || yy > hi) continue;
        // A level edge on the border line contributes both ends; the formula below would divide by
        // zero.
        if (vy[a] == vy[b]) {
          take(vx[a]);
          take(vx[b]);
        } else {
          take(vx[a] + (yy - vy[a]) * (vx[b] - vx[a]) / (vy[b] - vy[a]));
        }
      }
    }
    // Catches corners between the border lines, without which a triangle lying wholly inside one
    // row would set nothing.
    for (int v = 0; v < 3; ++v)
      if (vy[v] >= band[0] && vy[v] <= band[1]) take(vx[v]);
    if (any) SetSpan(grid, r, minX, maxX);
  }
}

// Visits the children first, then renews this node's own grid. The level must match the node's
// depth, since a child's centre lies 2^(level-1) from its parent's on each axis, scaled by the
// octant sign.
void DynCubeTree_BuildAreaGridsNode(World* world, DynCube* node, const Vec3d* centre, i32 level) {
  const bool root = node->parent == nullptr;
  for (u32 bits = node->childBits; bits; bits &= bits - 1) {
    const u32 oct = (u32)std::countr_zero(bits);
    const f64 h = (f64)(1u << (level - 1));
    const Vec3d c{centre->x + DynCube_OctantSign(oct, 0, root) * h, centre->y + DynCube_OctantSign(oct, 1, root) * h,
                  centre->z + DynCube_OctantSign(oct, 2, root) * h};
    DynCubeTree_BuildAreaGridsNode(world, node->child[oct], &c, level - 1);
  }
  // The old grid goes first, so a rebuild returns its pool slot before it asks for another.
  if (node->grid) {
    AreaGrid_Free(node->grid);
    node->grid = nullptr;
  }
  if (node->halfSize == kAreaGridNodeHalfSize)
    node->grid = AreaGrid_Create((i32)kAreaGridBuildSize, world, 0, centre, (f32)kAreaGridNodeHalfSize);
}

// The walk starts at the root of tree 0 with level 30, so the first children are offset by 2^29. A
// nonzero skip does nothing.
void DynCubeTree_BuildAreaGrids(World* world, u32 skip) {
  if (skip || g_building) return;
  BuildGuard guard;
  const Vec3d centre{-(f64)world->origin[0], -(f64)world->origin[1], -(f64)world->origin[2]};
  DynCubeTree_BuildAreaGridsNode(world, world->roots[0], &centre, 30);
}
