// Three small shared services of the soldiers: node occupancy grids (each graph node in which
// soldiers reserved a place gets a grid of 2 m cells, every reservation stamping a 5 x 5 weight
// pattern), claims (objects some soldier is busy activating) and the target monitor (per graph,
// the node nearest to each squad target's eye, computed at most once per tick). All records
// come from fixed pools set up by NodeGrid_Init.
#pragma once
#include "core/memory.h"
#include "core/task.h"
#include "core/types.h"

struct AIGraph;
struct HumanAI;
struct GraphNodeData;

constexpr u32 kNodeGridCount = 128;
constexpr i32 kNodeGridSide = 20;
constexpr f64 kNodeGridCell = 8192.0;  // 2 m
constexpr u32 kClaimCount = 16;
constexpr u32 kHumanMonitorCount = 64;
constexpr u32 kMonitorEntryCount = 128;

struct NodeGrid {
  ListNode node;  // in the list of grids in use or the free list
  i32 graphId;    // -1 while free
  i32 nodeId;     // -1 while free
  i32 occupants;
  i32 width;
  i32 height;
  i32 cells[kNodeGridSide * kNodeGridSide];  // cell (x, y) at x * 20 + y
};

struct NodeGridStencilEntry {
  i32 dx, dy, weight;
};
extern const NodeGridStencilEntry kNodeGridStencil[25];

struct ClaimRecord {
  ListNode node;
  QTask* task;
};

struct MonitorEntry {
  ListNode node;
  i32 nodeId;  // -1: none
  i32 tick;    // of the last computation
  QTask* target;
};

struct HumanMonitor {
  ListNode node;
  AIGraph* graph;
  List entries;
};

void NodeGrid_Init();
void NodeGrid_Shutdown();

NodeGrid* NodeGrid_Find(i32 graphId, i32 nodeId);
void NodeGrid_GetSize(i32* width, i32* height, AIGraph* graph, i32 nodeId);
void NodeGrid_Stamp(NodeGrid* grid, i32 x, i32 y, bool add);
NodeGrid* NodeGrid_Occupy(AIGraph* graph, i32 nodeId, i32 x, i32 y);
// Each out may be null.
NodeGrid* NodeGrid_OccupyAt(i32* outX, i32* outY, f64 outPosition[3], AIGraph* graph, i32 nodeId,
                            const f64 point[3]);
void NodeGrid_Release(NodeGrid* grid, i32 x, i32 y);
u32 NodeGrid_GetFreeCount();

// claim = true: a record for the task (null when all 16 are in use); false: the first record of
// the task is released (returned; null when none).
ClaimRecord* Claim_Set(QTask* task, bool claim);
bool Claim_IsClaimed(QTask* task);
void Claim_Release(ClaimRecord* record);

// The node nearest to the eye of the brain's squad target, or null.
GraphNodeData* HumanMonitor_Get(HumanAI* brain);
void HumanMonitor_Reset();
