/*
 * Walks the object trees and the terrain octree together through the camera's view once per full
 * frame, then draws what the walk collected. World_Draw sets the order: QCube_BeginFrame clears
 * the lists and runs QCube_Traverse, after which the near-plane estimate, the sector search, the
 * terrain renderer and QCube_DrawVisible use the results. Terrain data outlives a frame through a
 * hash of cubes stamped with the frame number, and a cube that a walk does not meet gives its data
 * back. QCube_Init must come before a walk because it allocates the visible list; QCube_InitPools
 * makes the cube data pools separately.
 */
#include "render/qcube.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/fog.h"
#include "render/lights.h"
#include "render/terrain/lightmaps.h"
#include "render/terrain/texmodifiers.h"
#include "render/terrainmesh.h"
#include "world/broadcast.h"
#include "world/dyncubetree.h"
#include "world/terrain.h"
#include "world/terrain_collision.h"
#include "world/world.h"

namespace {

// Indices into World::roots. Frame::cubes follows this order, so slot 3 of a frame holds a cube of
// tree 4; tree 3 is not walked.
constexpr int kWalkTrees[] = {0, 1, 2, 4, 5};
constexpr int kWalkTreeCount = 5;
// Draw, draw end, enter and leave: the fast slots 0, 1, 7 and 8.
constexpr u16 kRegionEventMask = 0x183;
constexpr int kStackSize = 256;
constexpr f64 kRootHalf = 1073741824.0;  // 2^30
// Block counts and byte sizes by frame-data kind. A kind with count 0 gets no pool, and
// QCube_AllocCubeData answers null for it.
constexpr u32 kPoolCounts[3] = {700, 50, 0};
constexpr u32 kPoolSizes[3] = {1600, 3200, 8000};

// One cell of the walk, shared by the object trees and the terrain. A tree with nothing to visit
// here has a null cube, and the cell exists as long as a tree or the terrain still needs it.
struct Frame {
  i64 centre[3];  // tree coordinates
  f64 cam[3];     // the centre in camera space
  i32 depth;      // 0: the root
  DynCube* cubes[kWalkTreeCount];
  u32 node;  // terrain node, 0: none
  u32 orient;
  // 0 while the cell waits on the stack, 1 once it was entered and its children were pushed.
  // Seeing the frame on top again with 1 means its subtree is finished.
  u8 entered;
};

struct QCubeState {
  VisibleEntry* visible = nullptr;
  u32 visibleCount = 0;
  u32 recordCount = 0, terrainCubes = 0;
  u32 keptCount = 0;
  i32 baseRange = kQCubeDefaultViewRange, frameRange = kQCubeDefaultViewRange;
  QCubeCallback callbacks[kQCubeCallbacks] = {};  // most recently added first
  u32 callbackCount = 0;
  u16 frame = 0;
  int findSector = 255, nearestDepth = 255;
  bool eventsDefined = false;
  u32 discard = 0;
  QCubeSectorState sector{};
  bool poolsMade = false;
  // The walk's camera.
  f64 camTree[3] = {};
  // The camera in whole tree units, so that the distance to a cube can be taken with integer
  // subtraction and shifts.
  i64 camInt[3] = {};
  // Offsets from the root's centre to its eight child directions, rotated into camera space at
  // root size. Scaling by 2^-depth gives the offset at a deeper level without another matrix
  // product.
  f64 corner[8][3] = {};
  // The lens values are the slopes of the view's side planes. The slacks are the root's
  // bounding-sphere radius divided by the cosine of the plane angle, which widens the planes
  // enough to test a cube by its centre alone.
  f64 lensA = 1, lensB = 1, slackA = 0, slackB = 0;
  f64 floor = 0;
  i32 origin[3] = {};
};
QCubeState g_q;
TerrainCubeRecord g_records[kQCubeTerrainRecords];
CubeFrameData g_hash[kQCubeHashSlots];
CubeFrameData* g_kept[kQCubeHashSlots];
RecordPool g_pools[3];
Frame g_stack[kStackSize];

// Drops data pointers without freeing them, so the entries must hold no pool memory when this
// runs; QCube_InitPools frees the old pools first for that reason.
void ClearHash() {
  for (CubeFrameData& e : g_hash) e = CubeFrameData{{0, 0, 0}, 0, kQCubeFrameFree, CubeFrameKind_None, nullptr};
}

// Pool memory is handed back only while the pools exist. Freeing the slot also opens it to the
// next LookUp that probes it.
void ReleaseEntry(CubeFrameData& e) {
  if (e.data) {
    if (e.kind > CubeFrameKind_None) Sys_Fatal("Illegal alloc info");
    if (e.kind < CubeFrameKind_None && g_q.poolsMade) Pool_Free(&g_pools[e.kind], e.data);
  }
  e.data = nullptr;
  e.kind = CubeFrameKind_None;
  e.stamp = kQCubeFrameFree;
}

// Returns to the outdoor state, in which nothing is hidden. The building type is a setting rather
// than frame state, so it is carried over.
void ResetSector() {
  const u16 buildingType = g_q.sector.buildingType;
  g_q.sector = QCubeSectorState{};
  g_q.sector.buildingType = buildingType;
  g_q.sector.outdoorVisible = 1;
}

void Append(u8 event, QTask* task) {
  if (g_q.visibleCount >= kQCubeVisibleMax)
    Sys_Fatal("QCube: the visible list is full (%u entries)", kQCubeVisibleMax);
  g_q.visible[g_q.visibleCount++] = {event, task};
}

// Enter (leave): the region event to every object of the cell's tree cubes that handles it,
// and the draw (draw-end) entry of each object that handles that and is not suppressed.
void VisitCell(Frame& f, bool enter) {
  // Region events go out even for objects whose drawing is suppressed. Since leaving happens after
  // the whole subtree, an object's draw and draw-end entries enclose those of the cells below it.
  const int regionEvent = enter ? QTaskEvent_EnterRegion : QTaskEvent_LeaveRegion;
  const int drawEvent = enter ? QTaskEvent_Draw : QTaskEvent_DrawEnd;
  if (enter) g_q.discard = 0;
  for (DynCube* cube : f.cubes) {
    if (!cube) continue;
    for (DynCubeObj* o = cube->objects; o;) {
      // Read before the handler runs, so the walk can go on even if the handler takes the object
      // off this list.
      DynCubeObj* next = o->next;
      QTask* task = &o->qobj.task;
      if (QTaskHandler h = QTask_GetHandler(task->type, regionEvent)) h(task, &o->qobj.drawParam);
      // Tested after the region handler, so a handler that changes drawSuppress decides about this
      // very entry.
      if (o->drawSuppress == 0 && QTask_GetHandler(task->type, drawEvent)) Append(u8(drawEvent), task);
      o = next;
    }
  }
  // An enter handler called QCube_DiscardTerrain: without a node, PushChildren neither records nor
  // descends into terrain below this cell, while the object trees go on.
  if (enter && g_q.discard) f.node = 0;
}

// The cube's entry in the frame-data hash: kept from the previous frame, or new. Returns the
// entry (null when the hash has no room: the cube is not cached) and whether it is new.
CubeFrameData* LookUp(const i32 c[3], i32 distance, bool* isNew) {
  // The cast makes the frame counter's wrap harmless: in frame 0 the previous frame is 65535.
  const u32 frame = g_q.frame, previous = u16(g_q.frame - 1);
  u32 h = QCube_HashSlot(c[0], c[1], c[2]);
  for (u32 probe = 0; probe < kQCubeHashSlots; ++probe, h = (h + 1) & (kQCubeHashSlots - 1)) {
    CubeFrameData& e = g_hash[h];
    // Linear probing ends at the first free slot, which is claimed for the cube at once, so a
    // later cube of this walk probes past it.
    if (e.stamp == kQCubeFrameFree) {
      if (e.data) Sys_Fatal("Should't have allocate hash data! ERROR!");
      e.centre[0] = c[0];
      e.centre[1] = c[1];
      e.centre[2] = c[2];
      e.distance = distance;
      e.kind = CubeFrameKind_None;
      e.stamp = frame;
      *isNew = true;
      return &e;
    }
    // Entries already stamped with this frame are passed over too, so an entry joins the kept list
    // at most once per frame and g_kept cannot overflow.
    if (e.stamp != previous || e.centre[0] != c[0] || e.centre[1] != c[1] || e.centre[2] != c[2]) continue;
    e.stamp = frame;
    // A cube whose data was never built (the records ran out) is handed over again as new.
    if (e.kind == CubeFrameKind_None) {
      *isNew = true;
      return &e;
    }
    if (!e.data) Sys_Fatal("Should have allocated data for cube existing previous frame");
    g_kept[g_q.keptCount++] = &e;
    *isNew = false;
    return &e;
  }
  *isNew = true;
  return nullptr;
}

// Ends the terrain descent at a cube that is drawn as a whole. A cube kept from the previous frame
// makes no record, since its data is already built; new ones are recorded for building.
void TerrainStops(const TerrainNode& child, const i64 centre[3], i32 depth, u32 orient, i32 distance) {
  const i32 c[3] = {i32(centre[0]), i32(centre[1]), i32(centre[2])};
  bool isNew = false;
  CubeFrameData* e = LookUp(c, distance, &isNew);
  if (!isNew) return;
  // When the records are full the hash entry stays without data, so LookUp reports the cube as new
  // again next frame. The cube is still counted below.
  if (g_q.recordCount < kQCubeTerrainRecords) {
    TerrainCubeRecord& r = g_records[g_q.recordCount++];
    r.centre[0] = f64(c[0]);
    r.centre[1] = f64(c[1]);
    r.centre[2] = f64(c[2]);
    r.depth = depth;
    r.orientation = i32(orient);
    r.leaf = child.leaf;
    // The boxes the walk is inside have pushed themselves on the stacks by now.
    r.modifiers = (HeightMap_GetCurrent() & 0xff) << 16 | (TerrainLightMap_GetActiveTop() & 0xffff);
    r.textureKey = TextureModifier_GetKey();
    r.frameData = e;
  }
  ++g_q.terrainCubes;
}

int g_top = 0;

// The stack holds the entered frames of the path and at most eight pending children per level.
void Push(const Frame& f) {
  if (g_top >= kStackSize) Sys_Fatal("QCube: walk stack overflow");
  g_stack[g_top++] = f;
}

// Tests the eight octants of a cell and pushes those that are in view and still have objects or
// terrain to visit. Bits 0, 1 and 2 of g choose the high half along x, y and z.
void PushChildren(World* w, const Frame& f) {
  const WorldTerrain* t = w->terrain;
  const i32 childDepth = f.depth + 1;
  const f64 scale = std::ldexp(1.0, -childDepth);
  // Both the child's half size and its centre's offset from the parent's centre. The root's half
  // is 2^30, so its children get 2^29.
  const i64 ch = i64(1) << (29 - f.depth);
  const f64 sA = g_q.slackA * scale, sB = g_q.slackB * scale;
  for (u32 g = 0; g < 8; ++g) {
    Frame c{};
    for (int a = 0; a < 3; ++a) {
      c.centre[a] = f.centre[a] + ((g >> a & 1u) ? ch : -ch);
      c.cam[a] = f.cam[a] + g_q.corner[g][a] * scale;
    }
    const f64 x = c.cam[0], y = c.cam[1], z = c.cam[2];
    // Sphere test in camera space against the near distance of 64 and the four side planes. The
    // slack keeps a cube whose centre lies outside but whose sphere reaches in; the negated
    // comparisons also reject NaN.
    if (!(z > 64.0 - sB) || !(std::fabs(x) < z * g_q.lensA + sA) || !(std::fabs(y) < z * g_q.lensB + sB)) continue;
    // Compares the cube's top, taken back to world coordinates, with the floor: a cube wholly
    // under the water level is skipped, with its objects.
    if (f64(c.centre[2] - g_q.origin[2] + ch) < g_q.floor) continue;
    i64 far = 0;
    for (int a = 0; a < 3; ++a) {
      const i64 d = g_q.camInt[a] - c.centre[a];
      far = std::max(far, d < 0 ? -d : d);
    }
    // Distance from the camera to the cube's near face along the farthest axis, in 1/64 of the
    // child's edge, so one limit works at every depth. At parent depth 9, ch is 2^20; with far at
    // 3 * 2^20, m is 2^21 >> 15 = 64, one edge away. It is negative with the camera inside.
    const i64 m = (far - ch) >> (24 - f.depth);
    c.depth = childDepth;

    bool trees = false;
    // A narrow lens magnifies, so objects are followed farther: up to m 9599 at lens 1 and up to
    // 19199 at 0.5.
    if (f64(m) * g_q.lensA < 9600.0) {
      // At the root the object trees number their children in the opposite order to the walk, so
      // octant 0 is child 7; below it the numbers agree.
      const u32 index = f.depth == 0 ? 7 - g : g;
      for (int i = 0; i < kWalkTreeCount; ++i) {
        DynCube* cube = f.cubes[i];
        if (!cube || !(cube->childBits >> index & 1u)) continue;
        DynCube* child = cube->child[index];
        // The masks tell whether the child or anything under it handles draw, draw end, enter or
        // leave; without such a handler the subtree is skipped.
        if (child && ((child->ownMask | child->subtreeMask) & kRegionEventMask)) {
          c.cubes[i] = child;
          trees = true;
        }
      }
    }

    bool terrain = false;
    if (f.node && t && t->nodes) {
      const TerrainNode& n = t->nodes[f.node];
      // Terrain nodes can be stored turned, so the walk's octant must be mapped to the stored one
      // before the child arrays are read, and the turn is combined with the child's own for the
      // next level.
      const u32 s = Terrain_StoredOctant(f.orient, g);
      const u32 childNode = n.child[s];
      if ((n.childBits >> s & 1u) && childNode > 0 && childNode < t->nodeCount) {
        const u32 orient = Terrain_ChildOrientation(f.orient, n.orient[s]);
        // Far enough away, or at the last level allowed, the cube is taken whole; otherwise the
        // walk goes finer. Cubes at depth 6 or less that stop here are left out of the terrain.
        if (m >= g_q.frameRange || childDepth > kTerrainLeafDepth - 1) {
          if (childDepth > 6) TerrainStops(t->nodes[childNode], c.centre, childDepth, orient, i32(m));
        } else {
          c.node = childNode;
          c.orient = orient;
          terrain = true;
        }
      }
    }
    if (trees || terrain) Push(c);
  }
}

}  // namespace

// Must run before QCube_InitPools, because resetting g_q also clears the note that pools exist.
// The two query events get their numbers here, so callers must fetch them afterwards.
void QCube_Init() {
  g_q = QCubeState{};
  g_q.visible = static_cast<VisibleEntry*>(Mem_Alloc(sizeof(VisibleEntry) * kQCubeVisibleMax, alignof(VisibleEntry)));
  const u16 owner = QTask_GetBaseType();
  QTaskEvent_Define(owner, QTaskEvent_EnterRegion);
  QTaskEvent_Define(owner, QTaskEvent_LeaveRegion);
  QTaskEvent_Define(owner, QTaskEvent_PushLayer);
  QTaskEvent_Define(owner, QTaskEvent_PopLayer);
  QTaskEvent_SetFastSlot(QTaskEvent_EnterRegion, 7);
  QTaskEvent_SetFastSlot(QTaskEvent_LeaveRegion, 8);
  g_q.findSector = QTaskEvent_Allocate(owner);
  g_q.nearestDepth = QTaskEvent_Allocate(owner);
  g_q.eventsDefined = true;
  g_q.sector.buildingType = kQTaskTypeUndefined;
  ResetSector();
  ClearHash();
}

// The pools go first and g_q is reset last, since the steps between need its flags, event numbers
// and list pointer. A second call finds them cleared and does nothing.
void QCube_Shutdown() {
  QCube_FreePools();
  if (g_q.eventsDefined) {
    QTaskEvent_ClearFastSlot(QTaskEvent_EnterRegion);
    QTaskEvent_ClearFastSlot(QTaskEvent_LeaveRegion);
    for (int e : {int(QTaskEvent_EnterRegion), int(QTaskEvent_LeaveRegion), int(QTaskEvent_PushLayer), int(QTaskEvent_PopLayer),
                  g_q.findSector, g_q.nearestDepth})
      QTaskEvent_Free(e);
  }
  if (g_q.visible) Mem_Free(g_q.visible);
  g_q = QCubeState{};
}

int QCubeEvent_FindSector() { return g_q.findSector; }
int QCubeEvent_NearestDepth() { return g_q.nearestDepth; }

// Folds the centre's coordinates into 11 bits, then masks them to the table size, which must be a
// power of two. For x = 0x4000 and y = z = 0: a is 0x4000, b is 0x800, and (0x40 ^ 0x4000) >> 6
// gives 0x101 before the mask.
u32 QCube_HashSlot(i32 x, i32 y, i32 z) {
  const i32 a = ((z >> 2) & 0x1ffc000) ^ (x & 0x1ffc000);
  const i32 b = (a >> 3) ^ (y & 0x3ff800);
  const i32 h = ((b >> 5) ^ ((x ^ y ^ z) & 0x1ffc0)) >> 6;
  return u32(h) & (kQCubeHashSlots - 1);
}

void QCube_SetViewRange(i32 range) { g_q.baseRange = range; }
i32 QCube_GetViewRange() { return g_q.baseRange; }
i32 QCube_GetFrameViewRange() { return g_q.frameRange; }

void QCube_AddCallback(QCubeCallback callback) {
  if (g_q.callbackCount >= kQCubeCallbacks) Sys_Fatal("No more QCube callbacks available.");
  std::memmove(&g_q.callbacks[1], &g_q.callbacks[0], sizeof(QCubeCallback) * g_q.callbackCount);
  g_q.callbacks[0] = callback;
  ++g_q.callbackCount;
}

// Removes the most recent registration if the callback was added more than once, and closes the
// gap so that the rest keep their order. An unknown callback is fatal.
void QCube_RemoveCallback(QCubeCallback callback) {
  for (u32 i = 0; i < g_q.callbackCount; ++i)
    if (g_q.callbacks[i] == callback) {
      std::memmove(&g_q.callbacks[i], &g_q.callbacks[i + 1], sizeof(QCubeCallback) * (g_q.callbackCount - i - 1));
      g_q.callbacks[--g_q.callbackCount] = nullptr;
      return;
    }
  Sys_Fatal("Callback not found");
}

void QCube_InitPools() {
  QCube_FreePools();
  ClearHash();
  for (int k = 0; k < 3; ++k)
    if (kPoolCounts[k]) Pool_Create(&g_pools[k], kPoolSizes[k], kPoolCounts[k], 32);
  g_q.poolsMade = true;
}

void QCube_FreePools() {
  if (!g_q.poolsMade) return;
  // The flush has to come before the pools are destroyed and while poolsMade is still set, or
  // ReleaseEntry would not hand the blocks back.
  QCube_FlushFrameData();
  for (int k = 0; k < 3; ++k)
    if (kPoolCounts[k]) Pool_Destroy(&g_pools[k]);
  g_q.poolsMade = false;
}

void QCube_FlushFrameData() {
  for (CubeFrameData& e : g_hash) ReleaseEntry(e);
  g_q.keptCount = 0;
}

// Gives a cube's entry its data block. Null means no entry, no pool for the kind, data already
// present or an exhausted pool; the entry is unchanged then, and one without data comes back as
// new next frame.
void* QCube_AllocCubeData(CubeFrameData* e, u32 kind) {
  if (!e || !g_q.poolsMade || kind >= CubeFrameKind_None || !kPoolCounts[kind] || e->data) return nullptr;
  void* data = Pool_Alloc(&g_pools[kind]);
  if (data) {
    e->data = data;
    e->kind = kind;
  }
  return data;
}

u32 QCube_GetPoolFreeCount(u32 kind) {
  if (!g_q.poolsMade || kind >= CubeFrameKind_None || !kPoolCounts[kind]) return 0;
  return g_pools[kind].capacity - g_pools[kind].used;
}

// Meant for an enter-region handler: VisitCell clears the flag before a cell's handlers and reads
// it after them, so a call at another time has no effect.
void QCube_DiscardTerrain() { g_q.discard = 1; }

const VisibleEntry* QCube_GetVisible(u32* count) {
  *count = g_q.visibleCount;
  return g_q.visible;
}
const TerrainCubeRecord* QCube_GetTerrainRecords(u32* count) {
  *count = g_q.recordCount;
  return g_records;
}
u32 QCube_GetTerrainCubeCount() { return g_q.terrainCubes; }
CubeFrameData* const* QCube_GetKeptFrameData(u32* count) {
  *count = g_q.keptCount;
  return g_kept;
}
const CubeFrameData* QCube_GetFrameDataTable() { return g_hash; }
u16 QCube_GetFrameNumber() { return g_q.frame; }
void QCube_SetFrameNumber(u16 frame) { g_q.frame = frame; }
QCubeSectorState* QCube_GetSectorState() { return &g_q.sector; }

void QCube_Traverse(World* w) {
  const TransContext* c = TransContext_GetActive();
  // Without water the floor is -2^29.
  g_q.floor = w->waterLevel ? std::trunc(*w->waterLevel) : -536870912.0;
  // Handlers push terrain modifiers during the walk and the records read the current tops, so
  // leftovers must be cleared before the first cell.
  DynCubeTree_ResetTerrainModifiers();
  TerrainLightMap_ClearActive();
  TextureModifier_ClearStack();
  HeightMap_ClearStack();
  for (int a = 0; a < 3; ++a) {
    g_q.origin[a] = w->origin[a];
    g_q.camTree[a] = c->position[a] + w->origin[a];
    g_q.camInt[a] = World_TruncCoord(c->position[a], w->origin[a]);
  }
  for (u32 g = 0; g < 8; ++g)
    for (int r = 0; r < 3; ++r) {
      f64 v = 0;
      for (int a = 0; a < 3; ++a) v += f64(c->rotation[r * 3 + a]) * ((g >> a & 1u) ? kRootHalf : -kRootHalf);
      g_q.corner[g][r] = std::trunc(v);
    }
  g_q.lensA = c->fov;
  g_q.lensB = c->fovY;
  // 1.7321 is the square root of 3, the ratio of a cube's half diagonal to its half size. At lens
  // 1 the cosine is about 0.707, so the slack is about 2.45 half sizes.
  g_q.slackA = 1.7321 / std::cos(std::atan(g_q.lensA)) * kRootHalf;
  g_q.slackB = 1.7321 / std::cos(std::atan(g_q.lensB)) * kRootHalf;

  Frame root{};
  for (int r = 0; r < 3; ++r)
    root.cam[r] = -(c->rotation[r * 3] * g_q.camTree[0] + c->rotation[r * 3 + 1] * g_q.camTree[1] +
                    c->rotation[r * 3 + 2] * g_q.camTree[2]);
  for (int i = 0; i < kWalkTreeCount; ++i) root.cubes[i] = w->roots[kWalkTrees[i]];
  WorldTerrain* t = w->terrain;
  if (t && t->nodes && t->nodeCount > 1) {
    // Nothing of the terrain lies below z = 0: neither drawing nor later traces see it there.
    t->nodes[1].childBits &= ~0x0Fu;
    root.node = 1;
  }

  for (int tree : kWalkTrees) DynCubeTree_BeginWalk(w, tree);
  g_top = 0;
  Push(root);
  while (g_top > 0) {
    Frame& f = g_stack[g_top - 1];
    if (!f.entered) {
      f.entered = 1;
      // Entering comes before the children are pushed, because it can discard the terrain they
      // would continue.
      VisitCell(f, true);
      const Frame copy = f;  // Push may move past f: it stays on the stack under its children
      PushChildren(w, copy);
    } else {
      VisitCell(f, false);
      --g_top;
    }
  }
  for (int tree : kWalkTrees) DynCubeTree_EndWalk(w, tree);

  // Every cube that was not seen in this frame gives its data back.
  for (CubeFrameData& e : g_hash)
    if (e.stamp != kQCubeFrameFree && e.stamp != g_q.frame) ReleaseEntry(e);
}

void QCube_BeginFrame(World* w) {
  g_q.visibleCount = 0;
  g_q.recordCount = 0;
  g_q.terrainCubes = 0;
  g_q.keptCount = 0;
  // Advanced before the walk: LookUp recognises kept cubes by the stamp of the frame before this
  // one.
  ++g_q.frame;
  const f32 lens = TransContext_GetActive()->fov;
  i32 range = g_q.baseRange;
  // A narrower lens lengthens the terrain range by the inverse square root: lens 0.25 doubles it.
  // A lens above 1 leaves the base range, and the minimum applies in either case.
  if (lens <= 1.0f && lens > 0.0f) range = i32(f64(g_q.baseRange) / std::sqrt(f64(lens)));
  g_q.frameRange = range < kQCubeMinViewRange ? kQCubeMinViewRange : range;
  QCube_Traverse(w);
}

namespace {

void AskNearestDepth(QTask* task, QCubeNearestDepth* estimate) {
  QTask_Call(task, g_q.nearestDepth, estimate);
}

template <typename Visit>
void ForEachInList(World* w, i32 list, Visit visit) {
  for (DynCubeObj* o = World_GetDrawList(w, list); o;) {
    DynCubeObj* next = o->next;
    visit(o);
    o = next;
  }
}

// Draws a world list at once, each object's draw directly followed by its draw end, unlike the
// nested entries of the visible list.
void DrawList(World* w, i32 list) {
  ForEachInList(w, list, [](DynCubeObj* o) {
    QTask_Call(&o->qobj.task, QTaskEvent_Draw, &o->qobj.drawParam);
    QTask_Call(&o->qobj.task, QTaskEvent_DrawEnd, &o->qobj.drawParam);
  });
}

Vec3d CameraPosition() {
  const TransContext* c = TransContext_GetActive();
  return Vec3d{c->position[0], c->position[1], c->position[2]};
}

// Decides whether an object belongs to the outdoors while the camera is in a sector. Squares are
// compared to avoid a root, and the boundary counts as inside: with radius 100, offsets 60, 80 and
// 0 give 10000, which is not greater.
bool IsOutside(const QTask* task) {
  const QCubeSectorState& s = g_q.sector;
  if (QTaskType_IsA(task->type, s.buildingType)) return true;  // the game's building types derive from it
  const Vec3d& p = reinterpret_cast<const QObj*>(task)->position;
  const f64 dx = p.x - s.reference.x, dy = p.y - s.reference.y, dz = p.z - s.reference.z;
  return dx * dx + dy * dy + dz * dz > f64(s.radius) * s.radius;
}

}  // namespace

// Sets the near plane at 409.6 first. If the method reports success and the adaptive plane is on,
// the drawn objects and the terrain are asked for their nearest depth, starting from 20480, and
// the plane is set again.
void QCube_EstimateNearZ(World* w, const u8 flags[kQCubeDrawFlags]) {
  if (RenderMode_GetActive() == kRenderModeNone) return;
  const i32 method = TransContext_GetNearPlaneMethod();
  NearPlaneArgs args{409.6f, 0};
  RenderMethod_Call(method, &args);
  if (args.result == 0 || !TransContext_GetAdaptiveNearPlane()) return;
  QCubeNearestDepth estimate{{0, 0}, 20480.0f};
  for (u32 i = 0; i < g_q.visibleCount; ++i)
    if (g_q.visible[i].event == QTaskEvent_Draw) AskNearestDepth(g_q.visible[i].task, &estimate);
  for (u32 list = 0; list < kQCubeDrawFlags; ++list)
    if (flags[list]) ForEachInList(w, i32(list) - 1, [&](DynCubeObj* o) { AskNearestDepth(&o->qobj.task, &estimate); });
  TerrainMesh_EstimateNearZ(&estimate);
  // One percent in front of the nearest depth, so that the surface itself is not cut: 1000 gives
  // 990.
  NearPlaneArgs final{0.99f * estimate.nearest, 0};
  RenderMethod_Call(method, &final);
}

void QCube_DrawVisible(World* w) {
  const Vec3d camera = CameraPosition();
  DynCubeTree_BroadcastPointAll(w, QTaskEvent_PushLayer, nullptr, &camera, kClassFlagAll);
  const QCubeSectorState& s = g_q.sector;
  Viewport* v = Viewport_GetActive();
  f32 full[4] = {0, 0, 0, 0};
  if (v) std::memcpy(full, v->bounds, sizeof full);
  for (u32 i = 0; i < g_q.visibleCount; ++i) {
    const VisibleEntry& e = g_q.visible[i];
    // This cast relies on the task lying at the very start of its DynCubeObj; the list is filled
    // from such objects alone.
    auto* o = reinterpret_cast<DynCubeObj*>(e.task);
    if (s.inSector) {
      const bool outside = IsOutside(e.task);
      // Skips draw and draw-end entries alike, so an outdoor object leaves no unmatched call when
      // the sector hides the outdoors.
      if (outside && !s.outdoorVisible) continue;
      if (v) {
        const f32* r = outside ? s.exterior : full;
        Viewport_SetBounds(v, r, r + 2);
      }
    }
    QTask_Call(e.task, e.event, &o->qobj.drawParam);
  }
  // Restored before the layer pop and the callbacks, which must not inherit the bounds of the last
  // object drawn.
  if (s.inSector && v) Viewport_SetBounds(v, full, full + 2);
  DynCubeTree_BroadcastPointAll(w, QTaskEvent_PopLayer, nullptr, &camera, kClassFlagAll);
  for (u32 i = 0; i < g_q.callbackCount; ++i) g_q.callbacks[i](g_q.visible, g_q.visibleCount);
}

// Draws one view of the world. Flag i stands for draw list i - 1: list -1 comes before the sector,
// terrain and visible objects, the others after them. With full 0 the walk and those three steps
// are left out, and just the flagged lists are drawn.
void World_Draw(World* w, const u8 flags[kQCubeDrawFlags], u32 full) {
  if (!w) return;
  if (w->terrain) World_UpdateLightRamp(w);
  Fog_ResetFrame();
  Light_ResetFrame();
  const TransContext* c = TransContext_GetActive();
  if (!TransContext_IsActive() || c->worldFlag == 0) {
    ResetSector();
    return;
  }
  const bool terrain = w->terrain && w->terrain->nodes;
  if (full) {
    QCube_BeginFrame(w);
    if (terrain) {
      // After the walk, which supplies the terrain records for this frame.
      TerrainMesh_SetTextureSet(w);
      TerrainMesh_PrepareFrame(w);
    }
  }
  QCube_EstimateNearZ(w, flags);
  if (flags[0]) DrawList(w, -1);
  if (full) {
    const Vec3d camera = CameraPosition();
    QCubeFindSector find{&camera, 0, nullptr, nullptr, {0, 0, 0}, 0};
    // Asks the objects around the camera which room or building it is in; the answers come back in
    // find, which starts empty and so means outdoors if nobody answers.
    DynCubeTree_BroadcastPoint(w, u8(g_q.findSector), &find, &camera, kClassFlagAll, 5);
    QCubeSectorState& s = g_q.sector;
    s.room = find.room;
    s.building = find.building;
    s.reference = find.reference;
    s.radius = find.radius;
    s.inSector = find.room || find.building ? 1 : 0;
    if (s.inSector) {
      // Hidden by default. The sector's draw handler, called next, can turn the outdoors back on
      // and set its bounds through QCube_GetSectorState, so it must run before QCube_DrawVisible.
      s.outdoorVisible = 0;
      QTask* sector = find.building ? find.building : find.room;
      if (QTaskHandler h = QTask_GetHandler(sector->type, QTaskEvent_Draw)) h(sector, nullptr);
    }
  }
  if (terrain && full) TerrainMesh_Render(w);
  if (full) QCube_DrawVisible(w);
  for (u32 list = 1; list < kQCubeDrawFlags; ++list)
    if (flags[list]) DrawList(w, i32(list) - 1);
  // Keeps this view's sector from hiding or clipping objects in the next one.
  ResetSector();
}
