// The render walk: once per rendered frame World_Draw walks trees 0, 1, 2, 4 and 5 of the
// dynamic cube trees and the terrain's octree in lock step from the camera, culls cubes against
// the view and by distance, chooses the terrain's detail cube by cube (keeping each visible
// terrain cube's render data from one frame to the next in a hash keyed by its centre), tells
// volumes when the walk enters and leaves their cubes, and collects the objects to draw in the
// visible list. It then estimates the near plane from what is visible, finds the sector the
// camera is in and draws: terrain, the visible objects (inside and outside of the camera's
// building) and the world's draw lists.
//
// Cubes are walked by geometric octant (bit 0 x, 1 y, 2 z; set = the positive half): a tree's
// root keeps its children mirrored (index 7 - g), below it index g; the terrain maps g through
// the node's orientation.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"

struct World;

constexpr u32 kQCubeVisibleMax = 2000;
constexpr u32 kQCubeTerrainRecords = 4096;
constexpr u32 kQCubeHashSlots = 2048;
constexpr u32 kQCubeCallbacks = 10;
constexpr i32 kQCubeDefaultViewRange = 115;
constexpr i32 kQCubeMinViewRange = 70;
constexpr u32 kQCubeFrameFree = 0xFFFFFFFF;
constexpr u32 kQCubeDrawFlags = 9;

// Fixed events of the walk (17 and 18, the fog layers' push and pop, are in render/fog.h).
enum : int {
  QTaskEvent_EnterRegion = 15,  // parameter: the volume's draw parameter
  QTaskEvent_LeaveRegion = 16,
};

struct VisibleEntry {
  u8 event;  // QTaskEvent_Draw or QTaskEvent_DrawEnd
  QTask* task;
};

// Parameter of QCubeEvent_NearestDepth: a visible object lowers `nearest` (camera depth, world
// units) to its own nearest visible depth.
struct QCubeNearestDepth {
  u32 words[2];
  f32 nearest;
};

// Parameter of QCubeEvent_FindSector, answered by the buildings at a point.
struct QCubeFindSector {
  const Vec3d* point;
  u32 raise;
  QTask* room;      // out
  QTask* building;  // out
  Vec3d reference;  // out: the building's bounds centre
  f32 radius;       // out
};

// Where the camera is, for the building code: set by the walk, the exterior view by the
// building's draw.
struct QCubeSectorState {
  QTask* room;
  QTask* building;
  Vec3d reference;
  f32 radius;
  u32 inSector;
  u32 outdoorVisible;
  f32 exterior[4];    // left, top, right, bottom of the outside seen from inside
  u16 buildingType;   // entries of this type belong to the outside (kQTaskTypeUndefined: none)
  u32 buildingDrawn;  // the camera's building has drawn itself this frame
};

enum : u32 { CubeFrameKind_Pool0 = 0, CubeFrameKind_Pool1 = 1, CubeFrameKind_Pool2 = 2, CubeFrameKind_None = 3 };
struct CubeFrameData {
  i32 centre[3];
  i32 distance;
  u32 stamp;  // the 16-bit frame number, or kQCubeFrameFree
  u32 kind;   // which pool holds the data; CubeFrameKind_None: no data yet
  void* data;
};

// A terrain cube new in this frame, for the terrain mesh.
struct TerrainCubeRecord {
  f64 centre[3];  // tree coordinates (the origin included)
  i32 depth;      // 1: a child of the root; leaves are 16
  i32 orientation;
  const u8* leaf;
  u32 modifiers;   // current height map (index + 1, 0: none) << 16 | active light map (0xffff: none)
  u32 textureKey;  // the four most recent texture modifiers, index + 1 each, the latest lowest
  CubeFrameData* frameData;  // null when the hash was full (the cube is not cached)
};

using QCubeCallback = void (*)(const VisibleEntry* list, u32 count);

void QCube_Init();
void QCube_Shutdown();
int QCubeEvent_FindSector();
int QCubeEvent_NearestDepth();

// flags[0]: draw the main draw list; flags[1 + i]: draw extra list i. full = 0 draws only the
// selected draw lists.
void World_Draw(World* world, const u8 flags[kQCubeDrawFlags], u32 full);
void QCube_BeginFrame(World* world);
void QCube_Traverse(World* world);
void QCube_EstimateNearZ(World* world, const u8 flags[kQCubeDrawFlags]);
void QCube_DrawVisible(World* world);

// The base view range (115; the performance settings choose 96, 129 or 163) and the frame's.
void QCube_SetViewRange(i32 range);
i32 QCube_GetViewRange();
i32 QCube_GetFrameViewRange();

// At most ten; fatal "No more QCube callbacks available." / "Callback not found".
void QCube_AddCallback(QCubeCallback callback);
void QCube_RemoveCallback(QCubeCallback callback);

// The per-cube data pools, from terrain load to world destruction.
void QCube_InitPools();
void QCube_FreePools();
void QCube_FlushFrameData();
// The terrain mesh's allocation for a cube of its record; null when that pool is empty.
void* QCube_AllocCubeData(CubeFrameData* entry, u32 kind);
// Free records of a pool (0 for a pool without records, or before the pools exist).
u32 QCube_GetPoolFreeCount(u32 kind);

// Set by a volume's enter handler: the terrain of the cube being entered is left out.
void QCube_DiscardTerrain();

// The frame's outputs.
const VisibleEntry* QCube_GetVisible(u32* count);
const TerrainCubeRecord* QCube_GetTerrainRecords(u32* count);
u32 QCube_GetTerrainCubeCount();  // new cubes, counted past the 4096 records
CubeFrameData* const* QCube_GetKeptFrameData(u32* count);
const CubeFrameData* QCube_GetFrameDataTable();  // kQCubeHashSlots slots
u16 QCube_GetFrameNumber();
void QCube_SetFrameNumber(u16 frame);  // tests: stamps compare modulo 2^16
QCubeSectorState* QCube_GetSectorState();
// Slot of a cube centre in the frame-data hash.
u32 QCube_HashSlot(i32 x, i32 y, i32 z);
