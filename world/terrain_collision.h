// Terrain collision: the three questions the traces ask of the terrain's collision octree
// (first hit along a segment, first hit along a vertical line with the ground material under
// it, whether a point lies inside), and the modifier stacks through which the volumes of tree
// 4 (height maps, texture modifiers) deform the terrain and choose its material while a walk
// runs.
//
// Octants: each integer coordinate is XORed with 2^30, so that at every level a set bit
// means the upper half. The root (record 1) has centre 0 and half-size 2^30; a child's
// centre is its parent's plus or minus the child's half-size. A node's stored children are
// seen through its orientation o (0-7): mirrored on x when o >= 4, then rotated by
// (o AND 3) x 90 degrees counter-clockwise about z. Leaves sit at depth 16 (half-size 16384).
//
// Positions given to these functions are world units; the walks work in tree space (world
// position plus the world's integer origin), and the modifier entries' origins are in tree
// space too.
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "world/dyncubetree.h"
#include "world/trace.h"
#include "world/world.h"

constexpr i32 kTerrainLeafDepth = 16;
constexpr i32 kTerrainLeafLevel = 30 - kTerrainLeafDepth;  // log2 of a leaf's half-size
constexpr i32 kTerrainZMargin = 16385;  // how far leaf geometry may reach out of its cell on z
constexpr int kTerrainEventCollectModifiers = 13;  // QTaskEvent_CollectTerrainModifier
constexpr int kTerrainEventEnterRegion = 15;       // QTaskEvent_EnterRegion
constexpr int kTerrainEventLeaveRegion = 16;       // QTaskEvent_LeaveRegion
constexpr u32 kTerrainTextureStackUsed = 6;  // what a descent leaves of the texture stack
constexpr u32 kTerrainTextureStackMax = 20;
constexpr u32 kTerrainHeightStackMax = 24;
constexpr u32 kTerrainMaxModifierShift = 12;

// A height grid: rows of 2^(shift+3) + 1 signed samples; 64 leaves the terrain unchanged.
struct TerrainHeightModifier {
  u32 shift;
  f32 scale;  // grid cells per unit
  f64 originX;
  f64 originY;
  const i8* grid;
};

// A one-bit mask: 2^(shift+3) rows of 2^shift bytes, bit (x AND 7) of byte x / 8 for column x.
struct TerrainTextureModifier {
  u8 material;  // terrain material index
  u32 shift;
  f32 scale;
  f64 originX;
  f64 originY;
  const u8* mask;
};

// The grid's sample at (x, y) in tree space, bilinear between the four around it; a point past
// the grid reads its border.
f64 Terrain_SampleHeight(const TerrainHeightModifier& m, f64 x, f64 y);

struct TerrainModifierStacks {
  TerrainTextureModifier texture[kTerrainTextureStackMax];
  u32 textureCount;
  TerrainHeightModifier height[kTerrainHeightStackMax];
  u32 heightCount;
  u32 other[3];     // counters of the render walk's stacks of the same family
  u32 walkSwitch;   // set by height-map volumes: the walks send enter and leave events
};

TerrainModifierStacks* Terrain_GetModifierStacks();
void DynCubeTree_ResetTerrainModifiers();
// Pushes beyond a stack's capacity are dropped (the deepest entries win nothing anyway:
// queries read the top).
void Terrain_PushTextureModifier(const TerrainTextureModifier* entry);
void Terrain_PushHeightModifier(const TerrainHeightModifier* entry);
void Terrain_PopTextureModifier();
void Terrain_PopHeightModifier();
void Terrain_SetModifierWalk(u32 on);

// One record per walk.
struct TerrainQuery {
  u32 halfSize;
  i32 level;  // log2 of the half-size
  u32 orientation;
  i32 centre[3];
  u32 node;
  World* world;
  DynCube* cube;  // the tree-4 cube whose cell is the node's (null below the tree's nodes)
};

// The root; false when the world has no collision octree.
bool TerrainQuery_Init(TerrainQuery* query, World* world);
// Depth of the smallest node holding the integer box [lo, hi] (at most 16).
i32 Terrain_QueryDepth(const i32 lo[3], const i32 hi[3]);
// Resets the modifier stacks and descends from the query's node along the tree-space point,
// at most maxLevels levels; returns the levels descended.
i32 Terrain_Descend(World* world, TerrainQuery* query, const i32 point[3], i32 maxLevels);
// First hit along start-end below the query's node; 1 on a hit. With a memo entry the answer
// it holds for the same question is taken instead of walking, and a walk's answer is kept in it.
u32 Terrain_TestSegment(TraceResult* out, TerrainQuery* query, i32 levels, const Vec3d* start, const Vec3d* end,
                        TraceTerrainMemoEntry* memo = nullptr);
// First hit along the vertical through start, up or down, at most reach from start.
u32 Terrain_TestVertical(TraceResult* out, TerrainQuery* query, const Vec3d* start, u32 up, f64 reach,
                         i32 levels, u32 withMaterials, TraceTerrainMemoEntry* memo = nullptr);
// World material 1 when the point lies inside the terrain, world material 0 otherwise.
void* Terrain_ClassifyPoint(TerrainQuery* query, const Vec3d* point, i32 levels);
// The game-material index of the terrain material at the point.
u8 Terrain_GroundMaterial(World* world, const Vec3d* point);

// Stored child index of geometric octant g under orientation o, and a child's orientation.
u32 Terrain_StoredOctant(u32 o, u32 g);
u32 Terrain_ChildOrientation(u32 o, u32 t);
