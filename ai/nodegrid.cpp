/*
 * Hands out occupancy grids, claims and target monitors from fixed arrays. A record's own list
 * node moves it between a free list and a list of those in use, so an exhausted pool yields null
 * instead of growing. Reserving a place finds or takes the node's grid and stamps weights into its
 * cells; releasing it subtracts the same weights, and the last release frees the grid. Claims are
 * looked up by task, monitors by graph and then by target. NodeGrid_Init must come first, since it
 * fills the free lists.
 */
#include "ai/nodegrid.h"

#include <cmath>

#include "ai/ainav.h"
#include "ai/aisquad.h"
#include "ai/humanai.h"
#include "core/error.h"
#include "engine_objects/graphs/aigraph.h"
#include "game/game.h"

// Rows dy = -2 to 2, columns dx = -2 to 2: 100 at the centre, 50 around it, 25 on the ring.
const NodeGridStencilEntry kNodeGridStencil[25] = {
    {-2, -2, 25}, {-1, -2, 25}, {0, -2, 25},  {1, -2, 25}, {2, -2, 25},
    {-2, -1, 25}, {-1, -1, 50}, {0, -1, 50},  {1, -1, 50}, {2, -1, 25},
    {-2, 0, 25},  {-1, 0, 50},  {0, 0, 100},  {1, 0, 50},  {2, 0, 25},
    {-2, 1, 25},  {-1, 1, 50},  {0, 1, 50},   {1, 1, 50},  {2, 1, 25},
    {-2, 2, 25},  {-1, 2, 25},  {0, 2, 25},   {1, 2, 25},  {2, 2, 25},
};

namespace {

// Entries have no list of used ones here: an entry in use sits in the entries list of its monitor.
struct Module {
  NodeGrid grids[kNodeGridCount];
  List usedGrids;
  List freeGrids;
  ClaimRecord claims[kClaimCount];
  List usedClaims;
  List freeClaims;
  HumanMonitor monitors[kHumanMonitorCount];
  List usedMonitors;
  List freeMonitors;
  MonitorEntry entries[kMonitorEntryCount];
  List freeEntries;
} g_m;

// The lists link bare ListNodes, so the cast back to a record holds only while node is its first
// member, which the assert checks.
template <typename T>
T* Of(ListNode* node) {
  static_assert(offsetof(T, node) == 0);
  return reinterpret_cast<T*>(node);
}

// Leaves the cells alone: they are back at zero when the last occupant goes, provided each release
// named the cell of its reservation.
void ResetGrid(NodeGrid* g) {
  g->graphId = -1;
  g->nodeId = -1;
  g->occupants = 0;
  g->width = g->height = 0;
}

}  // namespace

void NodeGrid_Init() {
  List_Init(&g_m.usedGrids);
  List_Init(&g_m.freeGrids);
  for (NodeGrid& g : g_m.grids) {
    // Zeroes the cells, which NodeGrid_Occupy relies on, as it does not clear a grid it takes.
    g = NodeGrid{};
    ResetGrid(&g);
    List_AddTail(&g_m.freeGrids, &g.node);
  }
  List_Init(&g_m.usedClaims);
  List_Init(&g_m.freeClaims);
  for (ClaimRecord& c : g_m.claims) {
    c = ClaimRecord{};
    List_AddTail(&g_m.freeClaims, &c.node);
  }
  HumanMonitor_Reset();
}

// Starting over empties the used lists, so grids, claims and monitor nodes obtained earlier must
// not be used afterwards.
void NodeGrid_Shutdown() { NodeGrid_Init(); }

NodeGrid* NodeGrid_Find(i32 graphId, i32 nodeId) {
  // The loop stops at the list's closing node, whose next is null, so an empty list falls through
  // to null.
  for (ListNode* n = List_First(&g_m.usedGrids); n->next; n = n->next) {
    NodeGrid* g = Of<NodeGrid>(n);
    if (g->graphId == graphId && g->nodeId == nodeId) return g;
  }
  return nullptr;
}

void NodeGrid_GetSize(i32* width, i32* height, AIGraph* graph, i32 nodeId) {
  const GraphNodeData* node = graph ? Graph_GetNode(&graph->graph, nodeId) : nullptr;
  // A node of 42 m or more would not fit the cell array: its grid covers the first 20 cells.
  // The size comes from a graph file: one that is not a number gives no cells.
  const f32 half = node ? node->size * 0.5f : 0.0f;
  // Half the size in metres is the number of 2 m cells, rounded down: size 7 gives 3.5 and so 3
  // cells a side, size 1 gives none.
  const i32 side = half >= f32(kNodeGridSide) ? kNodeGridSide : half > 0.0f ? i32(half) : 0;
  *width = *height = side;
}

// Entries outside the grid are dropped: in a grid of at least 3 x 3 cells, a stamp at (0, 0) adds
// 100 + 3 * 50 + 5 * 25 = 375 in all. Stamps add up, so two on one cell make 200 there.
void NodeGrid_Stamp(NodeGrid* grid, i32 x, i32 y, bool add) {
  for (const NodeGridStencilEntry& e : kNodeGridStencil) {
    const i32 cx = x + e.dx, cy = y + e.dy;
    if (cx < 0 || cx >= grid->width || cy < 0 || cy >= grid->height) continue;
    grid->cells[cx * kNodeGridSide + cy] += add ? e.weight : -e.weight;
  }
}

// Places reserved in the same node share one grid, counted by occupants. The caller must keep x
// and y, because NodeGrid_Release needs them to take the same stamp away. Null when the node does
// not exist, or when it has no grid yet and the pool is empty.
NodeGrid* NodeGrid_Occupy(AIGraph* graph, i32 nodeId, i32 x, i32 y) {
  if (!graph || !Graph_GetNode(&graph->graph, nodeId)) return nullptr;
  NodeGrid* g = NodeGrid_Find(graph->graph.levelId, nodeId);
  if (!g) {
    ListNode* n = List_RemHead(&g_m.freeGrids);
    if (!n) return nullptr;
    g = Of<NodeGrid>(n);
    g->graphId = graph->graph.levelId;
    g->nodeId = nodeId;
    g->occupants = 0;
    NodeGrid_GetSize(&g->width, &g->height, graph, nodeId);
    List_AddTail(&g_m.usedGrids, &g->node);
  }
  ++g->occupants;
  NodeGrid_Stamp(g, x, y, true);
  return g;
}

NodeGrid* NodeGrid_OccupyAt(i32* outX, i32* outY, f64 outPosition[3], AIGraph* graph, i32 nodeId,
                            const f64 point[3]) {
  const GraphNodeData* node = graph ? Graph_GetNode(&graph->graph, nodeId) : nullptr;
  if (!node) return nullptr;
  i32 width, height;
  NodeGrid_GetSize(&width, &height, graph, nodeId);
  f64 centre[3];
  GraphNode_GetWorldPosition(centre, node);
  Mat3 m;
  GraphNode_GetWorldMatrix(&m, node, true);
  const Vec3d local =
      Mat3_TransposeTransformVec3d(m, Vec3d{point[0] - centre[0], point[1] - centre[1], point[2] - centre[2]});
  const f64 halfW = width * 0.5, halfH = height * 0.5;
  // The node's centre is the middle of the grid: with 4 cells a side, a point 2 m along local x
  // gives 2 + 8192 / 8192 = 3, column 3.
  f64 cx = halfW + local.x / kNodeGridCell, cy = halfH + local.y / kNodeGridCell;
  // Clamped so that a point that is not a number lands on cell 0.
  cx = cx > 0.0 ? (cx < width ? cx : width) : 0.0;
  cy = cy > 0.0 ? (cy < height ? cy : height) : 0.0;
  const i32 x = i32(cx), y = i32(cy);
  NodeGrid* g = NodeGrid_Occupy(graph, nodeId, x, y);
  // The outs are filled even when no grid was free and the result is null; only a missing node
  // leaves them untouched.
  if (outX) *outX = x;
  if (outY) *outY = y;
  if (outPosition) {
    const Vec3d w = Mat3_TransformVec3d(m, Vec3d{(cx - halfW) * kNodeGridCell, (cy - halfH) * kNodeGridCell,
                                                 local.z / kNodeGridCell});
    outPosition[0] = centre[0] + w.x;
    outPosition[1] = centre[1] + w.y;
    outPosition[2] = centre[2] + w.z;
  }
  return g;
}

void NodeGrid_Release(NodeGrid* grid, i32 x, i32 y) {
  if (!grid || grid->occupants <= 0) return;
  --grid->occupants;
  // Must come before ResetGrid: with width and height at 0 every entry would be clipped, and the
  // weights would stay for the next node.
  NodeGrid_Stamp(grid, x, y, false);
  if (grid->occupants > 0) return;
  List_Remove(&grid->node);
  ResetGrid(grid);
  List_AddTail(&g_m.freeGrids, &grid->node);
}

u32 NodeGrid_GetFreeCount() { return List_Count(&g_m.freeGrids); }

// ---- Claims ----

ClaimRecord* Claim_Set(QTask* task, bool claim) {
  // Existing claims are not looked for: claiming a task twice takes two records and needs two
  // releases.
  if (claim) {
    ListNode* n = List_RemHead(&g_m.freeClaims);
    if (!n) return nullptr;
    ClaimRecord* c = Of<ClaimRecord>(n);
    c->task = task;
    List_AddTail(&g_m.usedClaims, &c->node);
    return c;
  }
  for (ListNode* n = List_First(&g_m.usedClaims); n->next; n = n->next) {
    ClaimRecord* c = Of<ClaimRecord>(n);
    if (c->task != task) continue;
    List_Remove(n);
    c->task = nullptr;
    List_AddTail(&g_m.freeClaims, n);
    return c;
  }
  return nullptr;
}

bool Claim_IsClaimed(QTask* task) {
  for (ListNode* n = List_First(&g_m.usedClaims); n->next; n = n->next)
    if (Of<ClaimRecord>(n)->task == task) return true;
  return false;
}

// A released record has a null task, so releasing it again does nothing while it is free.
void Claim_Release(ClaimRecord* record) {
  if (record && record->task) Claim_Set(record->task, false);
}

// ---- The target monitor ----

GraphNodeData* HumanMonitor_Get(HumanAI* brain) {
  HumanMonitor* monitor = nullptr;
  for (ListNode* n = List_First(&g_m.usedMonitors); n->next; n = n->next)
    if (Of<HumanMonitor>(n)->graph == brain->graph) monitor = Of<HumanMonitor>(n);
  if (!monitor) {
    ListNode* n = List_RemHead(&g_m.freeMonitors);
    if (!n) return nullptr;
    monitor = Of<HumanMonitor>(n);
    monitor->graph = brain->graph;
    List_Init(&monitor->entries);
    List_AddTail(&g_m.usedMonitors, n);
  }
  QTask* target = HumanAI_GetSquadTarget(brain);
  if (!target) {
    Sys_Warning("HumanMonitor - no target");
    return nullptr;
  }
  const i32 now = i32(Game_GetTickCount());
  MonitorEntry* entry = nullptr;
  for (ListNode* n = List_First(&monitor->entries); n->next; n = n->next)
    if (Of<MonitorEntry>(n)->target == target) entry = Of<MonitorEntry>(n);
  if (!entry) {
    ListNode* n = List_RemHead(&g_m.freeEntries);
    if (!n) return nullptr;
    entry = Of<MonitorEntry>(n);
    entry->target = target;
    // One tick back, so that the test below computes the node for a new entry at once.
    entry->tick = now - 1;
    List_AddTail(&monitor->entries, n);
  }
  AIGraph* graph = monitor->graph;
  if (entry->tick != now) {
    entry->tick = now;
    f64 eye[3];
    HumanAI_GetTargetEyePoint(eye, brain);
    GraphNodeData* nearest = nullptr;
    if (graph) AIGraph_FindNearestNode(&nearest, graph, eye);
    entry->nodeId = nearest ? nearest->id : -1;
  }
  // Only the id is kept between calls; -1 remembers for the rest of the tick that no node was
  // found.
  return entry->nodeId >= 0 && graph ? Graph_GetNode(&graph->graph, entry->nodeId) : nullptr;
}

// Monitors and entries return to their pools only here, both together, because a used entry is
// linked into a monitor's list.
void HumanMonitor_Reset() {
  List_Init(&g_m.usedMonitors);
  List_Init(&g_m.freeMonitors);
  for (HumanMonitor& m : g_m.monitors) {
    m = HumanMonitor{};
    List_Init(&m.entries);
    List_AddTail(&g_m.freeMonitors, &m.node);
  }
  List_Init(&g_m.freeEntries);
  for (MonitorEntry& e : g_m.entries) {
    e = MonitorEntry{ListNode{}, -1, -1, nullptr};
    List_AddTail(&g_m.freeEntries, &e.node);
  }
}
