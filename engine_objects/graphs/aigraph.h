// AIGraph: the navigation graph of computer-controlled soldiers and vehicles, a Graph with a
// precomputed route table (for every pair of nodes the next node on the way and the cost of
// the whole route; the level tools compute it and the graph file carries it). Also the
// node-criteria registry (named flag bits published as script constants), the nearest-node
// search, and GraphNode, the level-file stand-in for one node.
#pragma once
#include "core/types.h"
#include "engine_objects/graphs/graph.h"

struct World;

// Stored in graph files as N x N x 8 bytes: {next node id, cost} little-endian.
struct RouteTableEntry {
  i32 next;  // -1: no route
  f32 cost;  // -1.0 when there is no route
};
static_assert(sizeof(RouteTableEntry) == 8);

struct AIGraph {
  Graph graph;
  f64 viewHeight;  // metres above a node where sight tests start
  f64 real2;
  f64 real3;
  f64 real4;
  f64 real5;
  f64 real6;
  RouteTableEntry* routeTable;  // routeSize x routeSize entries, or null
  i32 routeSize;  // the node capacity the table was made for
  u8 toolFlag;
};

struct GraphNodeTask {
  QTask task;
  i32 nodeId;
  u8 labelFlag;
  World* world;
  void* labels[3];
};

constexpr int kNodeCriteriaSlots = 32;

void AIGraph_Init();
void AIGraph_Shutdown();
u16 AIGraph_GetTypeId();
int AIGraph_GetEvent();

void GraphNode_Init();
void GraphNode_Shutdown();
u16 GraphNode_GetTypeId();

void RouteTable_Alloc(AIGraph* graph);
RouteTableEntry* RouteTable_Entry(AIGraph* graph, i32 i, i32 j);  // null outside the table
const RouteTableEntry* AIGraph_GetRoute(const AIGraph* graph, i32 i, i32 j);
// 0: no node; 1: *out is the nearest node; 2: the point lies within its radius.
int AIGraph_FindNearestNode(GraphNodeData** out, AIGraph* graph, const f64 point[3]);

u32 AIGraph_GetDoorCriteria();
u32 AIGraph_GetViewCriteria();
u32 AIGraph_GetStairCriteria();
bool AIGraphNode_HasCriteria(const GraphNodeData* node, u32 mask);

u32 NodeCriteria_Register(const char* name);
void NodeCriteria_UnregisterMask(u32 mask);
