// The dynamic cube trees: six loose octrees per world over signed 32-bit integer space. An
// object is stored at the smallest node whose cell contains its integer bounding box, never
// below half-size 8192. Nodes carry fast-event masks of their objects and subtrees, and each
// tree counts per event how many filed objects handle it, so that queries skip subtrees and
// whole trees.
//
// Cells: the root has half-size 2^30 and centre 0 (the world position -origin). Below a node of
// half-size s a point lies in the child whose octant is formed from bit s of its integer
// coordinates (bit 0 of the octant from x, 1 from y, 2 from z; set = upper half). At the root
// a set bit 30 means a negative coordinate, so the root's geometric octant is 7 - i.
#pragma once
#include "world/dyncubeobj.h"
#include "world/world.h"

struct AreaGrid;

// Fixed events of the trees; their parameter records are the traces'.
enum : int {
  QTaskEvent_HitSegment = 8,
  QTaskEvent_TraceBatch = 9,
  QTaskEvent_TraceVerticalBatch = 10,
  QTaskEvent_PointQuery = 11,
  QTaskEvent_TraceExclude = 12,
  QTaskEvent_CollectTerrainModifier = 13,
};

// Tree categories given to Insert.
enum : u32 {
  kDynCubeCategoryFixed = 1,    // tree 0
  kDynCubeCategoryObject = 2,   // tree 1, 2 or 3 by the events the type handles
  kDynCubeCategoryVolume = 4,   // tree 4
  kDynCubeCategorySector = 8,   // tree 5
};

// In memory the fields a walk reads of every node come first, so that with the pool's records
// on cache-line boundaries one line holds them and the first children.
struct DynCube {
  u16 ownMask;      // 0x8000 | the fast masks of the node's objects
  u16 subtreeMask;  // 0x8000 | own and subtree masks of the children
  u8 childBits;
  u8 octant;  // index of this node in its parent
  u8 tree;
  u32 slotCount;
  u32 halfSize;  // a power of two, 8192 to 2^30
  // The node's objects again, oldest first (the list read backwards), so that a walk reads them
  // from one array instead of chasing the list's links; null while the node never held one.
  DynCubeObj** slots;
  AreaGrid* grid;
  DynCube* child[8];
  DynCube* parent;
  DynCubeObj* objects;  // most recently filed first
  u32 slotCapacity;     // 4 << c for a size class c of the world's slot store
};
static_assert(sizeof(DynCube) + 4 <= 128, "a node and the pool's back word fill two cache lines");

// Parameter of DynCubeTreeEvent_WorldInsert: a filed type inserts itself with the category
// (unless skip is set) and forwards the same record to its children.
struct DynCubeTreeInsertParam {
  u32 skip;
  World* world;
  u32 category;
};
// Parameter of DynCubeTreeEvent_WorldRemove.
struct DynCubeTreeRemoveParam {
  World* world;
};

void DynCubeTree_Insert(World* world, DynCubeObj* obj, const Vec3d* position, f32 radius, u32 category);
void DynCubeTree_InsertBox(World* world, DynCubeObj* obj, const Vec3d* position, const Vec3d* min,
                           const Vec3d* max, u32 category);
void DynCubeTree_Move(World* world, DynCubeObj* obj, const Vec3d* position, f32 radius);
void DynCubeTree_MoveBox(World* world, DynCubeObj* obj, const Vec3d* position, const Vec3d* min,
                         const Vec3d* max);
void DynCubeTree_Remove(World* world, DynCubeObj* obj);

u32 DynCubeTree_CubeSize(i32 x0, i32 y0, i32 z0, i32 x1, i32 y1, i32 z1);
i32 DynCubeTree_Category(u32 category, u16 type);
u32 DynCubeTree_TreeMask(i32 tree);

// Refresh the caches a walk reads: the start node, and the per-event counts and fast masks
// after handlers changed.
void DynCubeTree_UpdateStartNode(World* world, i32 tree);
void DynCubeTree_RefreshCounts(World* world, i32 tree);

// Marks a walk over a tree; filing, moving or removing objects of that tree meanwhile is a
// fatal error in builds with assertions. Every module that walks a tree brackets the walk.
void DynCubeTree_BeginWalk(World* world, i32 tree);
void DynCubeTree_EndWalk(World* world, i32 tree);

// The world's store of the nodes' object arrays: made with the world, sized for its node pool,
// and freed with it.
void DynCubeTree_CreateSlotStore(World* world, u32 nodeCapacity);
void DynCubeTree_DestroySlotStore(World* world);

// Releases a node that has neither children nor objects (its area grid too); not the root.
void DynCube_Release(World* world, DynCube* node);

// The world whose trees hold the node (null when none of the live worlds does).
World* DynCube_FindWorld(const DynCube* node);

void DynCubeTree_InitEvents();
void DynCubeTree_ShutdownEvents();
int DynCubeTreeEvent_WorldInsert();
int DynCubeTreeEvent_WorldRemove();
void DynCubeObj_OnWorldRemove(QTask* task, void* param);

// Sign (+1 / -1) of octant i of a node on each axis, the root's mirroring applied.
inline i32 DynCube_OctantSign(u32 octant, int axis, bool root) {
  u32 g = root ? (7u - octant) : octant;
  return (g >> axis) & 1u ? 1 : -1;
}
