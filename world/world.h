// World: everything positioned in space for a running mission: six dynamic cube trees (loose
// octrees over signed 32-bit integer space, world/dyncubetree.h), the draw lists of objects that
// are drawn without being filed, the integer origin that maps world positions onto the trees'
// grid, the 32 material slots and the terrain data of the terrain module.
//
// Integer form of a world coordinate: truncated toward zero, plus the origin on that axis,
// clamped into [-2^30, 2^30 - 1]. Clamping keeps a far-off position in the border cell on its
// own side instead of wrapping into another octant; the object tests compare real positions.
#pragma once
#include "core/math.h"
#include "core/memory.h"
#include "core/types.h"

struct DynCube;
struct DynCubeObj;
struct WorldTerrain;  // owned by the terrain module

constexpr int kWorldTrees = 6;
constexpr int kWorldDrawLists = 8;
constexpr int kWorldMaterials = 32;
constexpr int kWorldEvents = 254;
constexpr i32 kWorldCoordMin = -(1 << 30);
constexpr i32 kWorldCoordMax = (1 << 30) - 1;
constexpr u32 kDynCubeRootHalfSize = 1u << 30;
constexpr u32 kDynCubeMinHalfSize = 8192;

// Arrays of 4 << c object pointers by size class c, carved from blocks of the world's own and
// kept on a free list per class (world/dyncubetree.cpp).
constexpr int kDynCubeSlotClasses = 28;
struct DynCubeSlotStore {
  void* freeLists[kDynCubeSlotClasses];
  void* blocks;  // chained through their first word
  u8* cursor;    // the unused part of the newest block
  u8* end;
  size_t blockBytes;
};

struct World {
  void* terrainResources[3];  // the terrain files' resources; [2] (the terrain) null without one
  DynCube* roots[kWorldTrees];
  // Start-node cache of each tree: the first node below the chain of single-child levels.
  DynCube* startNode[kWorldTrees];
  Vec3d startCentre[kWorldTrees];  // world units
  i32 startLevel[kWorldTrees];     // log2 of the start node's half-size; 30 for the root
  u32 startValid[kWorldTrees];
  u32 countStamp[kWorldTrees];  // QTask_HandlerGeneration when the counts were last right
  // counts[t][e]: objects filed in tree t whose type has a handler (own or inherited) for e.
  // 32-bit so that a crowded tree can never wrap to 0 and be skipped.
  u32 counts[kWorldTrees][kWorldEvents];
  RecordPool nodePool;
  DynCubeObj* drawList;                   // the main draw list (list -1)
  DynCubeObj* drawLists[kWorldDrawLists];  // lists 0 to 7
  void* materials[kWorldMaterials];
  WorldTerrain* terrain;  // terrain and light-map data of the terrain module, null when none
  f64* waterLevel;        // the current water level, kept by the water volumes; null when none
  void* waterMaterial[2];  // what traces and point queries report for water: front and back
  i32 origin[3];          // added to truncated positions
  // Implementation state: the integer centres of the start nodes, and the number of walks
  // running over each tree (filing into a tree that is being walked is a programming error).
  i32 startIntCentre[kWorldTrees][3];
  u32 walkDepth[kWorldTrees];
  DynCubeSlotStore slotStore;
  World* nextLive;  // the live worlds, so that a node can name its world
};

World* World_Create(u32 nodeCapacity);
void World_Destroy(World* world);

// The world that engine object types use when they are created; the game sets it after
// World_Create and clears it before World_Destroy.
void World_SetCurrent(World* world);
World* World_GetCurrent();

// Sets the integer origin. Objects already filed are filed again under the new origin, so that
// their cells match what queries compute.
void World_SetOrigin(World* world, i32 x, i32 y, i32 z);

void World_AddToDrawList(World* world, DynCubeObj* obj, i32 list);
void World_RemoveFromDrawList(World* world, DynCubeObj* obj, i32 list);
DynCubeObj* World_GetDrawList(World* world, i32 list);

void World_SetMaterial(World* world, i32 index, void* material);
void* World_GetMaterial(const World* world, i32 index);  // null outside 0..31

DynCube* World_GetTreeRoot(World* world, i32 tree);

// The terrain module's part of creating and destroying a world (clearing its modifier counters,
// freeing the terrain, light maps and the render walk's pools). Until it installs them nothing runs.
using WorldHook = void (*)(World* world);
void World_SetTerrainHooks(WorldHook onCreate, WorldHook onDestroy);

// Integer form of one coordinate before the clamp (see above).
inline i64 World_TruncCoord(f64 v, i32 origin) {
  // The conversion of an out-of-range double is undefined: limit it first. NaN goes low.
  if (!(v > -4.0e9)) v = -4.0e9;
  if (v > 4.0e9) v = 4.0e9;
  return (i64)v + origin;
}
inline i32 World_ClampTreeCoord(i64 i) {
  return (i32)(i < kWorldCoordMin ? kWorldCoordMin : i > kWorldCoordMax ? kWorldCoordMax : i);
}
inline i32 World_ToTreeCoord(f64 v, i32 origin) { return World_ClampTreeCoord(World_TruncCoord(v, origin)); }
