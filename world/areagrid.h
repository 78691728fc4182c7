// Area grids: an n x n bit map over the x-y extent of one cube-tree node, with a bit set wherever
// some object of the tree has collision geometry. Broadcasts test a node's grid before entering
// it. Built for tree 0 after a level loads: one 256 x 256 grid (2 m cells) per node of
// half-size 2^20.
#pragma once
#include "core/math.h"
#include "core/types.h"

struct World;
struct DynCube;

struct AreaGrid {
  AreaGrid** slot;  // its slot in the grid pool
  u32 shift;        // log2 n
  u32 n;
  u8 bits[1];  // [n * n / 8]: bit (x, y) is bit number y * n + x, row-major
};

// Parameter of AreaGridEvent_Rasterize: the receiver draws its footprint into the grid.
struct AreaGridRasterizeParam {
  AreaGrid* grid;
  i32 n;
  const Vec3d* centre;  // the node's centre, world units
  f32 halfSize;
};

constexpr u32 kAreaGridPoolSize = 1000;
constexpr u32 kAreaGridBuildSize = 256;
constexpr u32 kAreaGridNodeHalfSize = 1u << 20;

void AreaGrid_Init();
void AreaGrid_Shutdown();
int AreaGridEvent_Rasterize();

AreaGrid* AreaGrid_Create(i32 n, World* world, i32 tree, const Vec3d* centre, f32 halfSize);
void AreaGrid_Free(AreaGrid* grid);

// No range check: callers stay inside 0..n-1.
inline void AreaGrid_Set(AreaGrid* grid, i32 x, i32 y) {
  const u32 i = ((u32)y << grid->shift) + (u32)x;
  grid->bits[i >> 3] |= (u8)(1u << (i & 7));
}
inline i32 AreaGrid_Test(const AreaGrid* grid, i32 x, i32 y) {
  const u32 i = ((u32)y << grid->shift) + (u32)x;
  return (grid->bits[i >> 3] >> (i & 7)) & 1;
}
// 1 when any bit of the cell rectangle (in cells; clipped to the grid) is set.
i32 AreaGrid_TestRect(const AreaGrid* grid, f32 x, f32 y, f32 w, f32 h);
// Sets every cell the triangle's row bands touch (coordinates in cells).
void AreaGrid_FillTriangle(AreaGrid* grid, f32 x0, f32 y0, f32 x1, f32 y1, f32 x2, f32 y2);

void DynCubeTree_BuildAreaGrids(World* world, u32 skip);
void DynCubeTree_BuildAreaGridsNode(World* world, DynCube* node, const Vec3d* centre, i32 level);
