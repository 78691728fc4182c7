/*
 * Adds two task types to the graph system: AIGraph, a Graph with a table of routes between node
 * pairs, and GraphNode, a short-lived node task. Graph sends the reset event when it reads a
 * fixed-layout file or grows its node table; RouteTable_Alloc then makes a blank table, which the
 * file fills through the RouteTable field or the stream-done event. Graph_Init has to run before
 * AIGraph_Init, which uses Graph's type, events and parameter list. GraphNode_Init has to run
 * before it too, because it empties the criteria slots that AIGraph_Init fills.
 */
#include "engine_objects/graphs/aigraph.h"

#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "world/models/virmodel.h"
#include "world/world.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
u16 g_nodeType = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
ParamList* g_nodeParams = nullptr;
int g_event = -1;
u32 g_door = 0, g_view = 0, g_stair = 0;

struct CriteriaSlot {
  u8 used;
  const char* name;
};
CriteriaSlot g_criteria[kNodeCriteriaSlots];

ParamRange g_range4{0.3f, 20.0f};
ParamRange g_range6{0.01f, 1.0f};

AIGraph* AsAIGraph(QTask* task) { return QTask_As<AIGraph>(task); }

// Both factors are widened first, so the product is formed in size_t: a routeSize of 100 gives 100
// x 100 x 8 = 80000 bytes.
size_t RouteBytes(const AIGraph* g) { return size_t(g->routeSize) * size_t(g->routeSize) * sizeof(RouteTableEntry); }

void FreeRouteTable(AIGraph* g) {
  if (g->routeTable) Mem_Free(g->routeTable);
  g->routeTable = nullptr;
  g->routeSize = 0;
}

// The stored table after RouteTable_Alloc: exactly its bytes, or an empty blob when there is
// no table, so that the stream stays in step.
void ReadRouteBlob(AIGraph* g, GraphStream* s) {
  // A stored count that differs from this size is fatal, so the table must have been made for the
  // capacity the file was saved with.
  GraphStream_ReadBlob(s, g->routeTable, g->routeTable ? u32(RouteBytes(g)) : 0);
}

void AIGraph_Create(QTask* task, void* param) {
  Graph_Create(task, param);
  AIGraph* g = AsAIGraph(task);
  g->viewHeight = 1.0;
  g->real2 = 2.0;
  g->real3 = 3.0;
  g->real4 = 0.3;
  g->real5 = 1.0;
  g->real6 = 0.05;
  // Must be null before the first reset, because RouteTable_Alloc frees whatever pointer it finds
  // here.
  g->routeTable = nullptr;
  g->routeSize = 0;
  g->toolFlag = 0;
}

void AIGraph_Run(QTask*, void*) {}
void AIGraph_Empty(QTask*, void*) {}

void AIGraph_Delete(QTask* task, void* param) {
  FreeRouteTable(AsAIGraph(task));
  Graph_Delete(task, param);
}

void AIGraph_ResetRouteTable(QTask* task, void*) { RouteTable_Alloc(AsAIGraph(task)); }

void AIGraph_WriteFields(QTask* task, void* param) {
  AIGraph* g = AsAIGraph(task);
  // A graph without a table writes a blank one. With a capacity of 0 or 1 there is still none
  // afterwards, and the field holds zero bytes.
  if (!g->routeTable) RouteTable_Alloc(g);
  auto* p = static_cast<GraphStreamParam*>(param);
  GraphStream_WriteField(p->stream, "RouteTable", 10, g->routeTable, g->routeTable ? u32(RouteBytes(g)) : 0);
}

// In the fixed layout the table comes last. It was sized by the reset event before the nodes were
// read; a node id at or above the stored capacity grows it, and the blob then no longer matches.
void AIGraph_StreamDone(QTask* task, void* param) {
  ReadRouteBlob(AsAIGraph(task), static_cast<GraphStreamParam*>(param)->stream);
}

// Two lists of pairs per node that the level tools keep; the game drops them.
void AIGraph_ReadNodeData(QTask*, void* param) {
  GraphStream* s = static_cast<GraphNodeStreamParam*>(param)->stream;
  for (int list = 0; list < 2; ++list) {
    const i32 count = GraphStream_ReadI32(s);
    if (count < 0) GraphStream_Corrupt(s, "negative count");
    for (i32 i = 0; i < count; ++i) {
      (void)GraphStream_ReadI32(s);
      (void)GraphStream_ReadI32(s);
    }
  }
}

// Values above 100 were given in world units.
f64 ToMetres(f64 v) { return v > 100.0 ? v * 0.000244140625 : v; }

void AIGraph_LevelLoaded(QTask* task, void* param) {
  AIGraph* g = AsAIGraph(task);
  // The id is assigned before Graph_LevelLoaded runs, since that call caches it in levelId. When
  // the ids are used up the graph stays at -1 and cannot be found by id.
  if (Level_GetIDOfTask(task) == -1) {
    const i32 id = Level_FirstFreeID();
    if (id < kLevelMaxIDs) Level_SetTaskID(id, task);
  }
  // Dividing by 4096 turns 8192 into 2.0, while 1.7 passes unchanged.
  g->viewHeight = ToMetres(g->viewHeight);
  g->real2 = ToMetres(g->real2);
  Graph_LevelLoaded(task, param);
}

void AIGraph_GetDeclarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_params; }

// The table is sized from the current capacity, so nMaxNodes must come earlier in the file. That
// field sends no reset event, hence the allocation here.
void Field_RouteTable(GraphReadContext* c) {
  AIGraph* g = QTask_As<AIGraph>(&c->graph->task);
  RouteTable_Alloc(g);
  ReadRouteBlob(g, c->stream);
}

// ---- GraphNode ----

void GraphNodeTask_Create(QTask* task, void* param) {
  auto* n = QTask_As<GraphNodeTask>(task);
  // The level loader creates tasks without a parameter: such a node has no id.
  n->nodeId = param ? *static_cast<const i32*>(param) : -1;
  n->world = World_GetCurrent();
  n->labelFlag = 0;
  for (void*& l : n->labels) l = nullptr;
}

// A node task deletes itself the first time it runs, so it is of use only while the level loads.
void GraphNodeTask_Run(QTask* task, void*) { QTask_Delete(task); }

void GraphNodeTask_Delete(QTask* task, void*) {
  auto* n = QTask_As<GraphNodeTask>(task);
  if (!n->labelFlag) return;
  for (void*& l : n->labels) {
    if (l) Mem_Free(l);
    l = nullptr;
  }
}

void GraphNodeTask_LevelLoaded(QTask* task, void*) {
  QTask* parent = task->parent;
  if (parent && Graph_GetTypeId() != kQTaskTypeUndefined && QTaskType_IsA(parent->type, Graph_GetTypeId()))
    (void)Graph_GetNode(QTask_As<Graph>(parent), QTask_As<GraphNodeTask>(task)->nodeId);
}

void GraphNodeTask_GetDeclarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_nodeParams; }

}  // namespace

// ---- node criteria ----

u32 NodeCriteria_Register(const char* name) {
  // Takes the lowest free slot, and slot k stands for bit 1 << k: in an empty registry the first
  // three names get 1, 2 and 4. Running out of slots is fatal.
  for (int k = 0; k < kNodeCriteriaSlots; ++k) {
    if (g_criteria[k].used) continue;
    const u32 bit = u32(1) << k;
    // Only the pointer is kept, and unregistering reads it again, so the name must outlive its
    // registration.
    g_criteria[k] = CriteriaSlot{1, name};
    Script_RegisterIntConstant(name, i32(bit));
    return bit;
  }
  Sys_Fatal("Unable to register NodeCriteria %s", name);
}

void NodeCriteria_UnregisterMask(u32 mask) {
  for (int k = 0; k < kNodeCriteriaSlots; ++k) {
    // Bits without a registered name are passed over, so a mask of 0 or a repeated call changes
    // nothing.
    if (!(mask & (u32(1) << k)) || !g_criteria[k].used) continue;
    Script_UnregisterSymbol(g_criteria[k].name);
    g_criteria[k] = CriteriaSlot{};
  }
}

u32 AIGraph_GetDoorCriteria() { return g_door; }
u32 AIGraph_GetViewCriteria() { return g_view; }
u32 AIGraph_GetStairCriteria() { return g_stair; }
// One shared bit is enough: criteria 2 matches mask 6. A mask of 0 matches no node.
bool AIGraphNode_HasCriteria(const GraphNodeData* node, u32 mask) { return (node->criteria & mask) != 0; }

// ---- AIGraph ----

void AIGraph_Init() {
  g_type = QTaskType_Define("AIGraph", sizeof(AIGraph), Graph_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, AIGraph_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, AIGraph_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, AIGraph_Delete);
  QTaskType_SetHandler(g_type, GraphEvent_ResetRouteTable(), AIGraph_ResetRouteTable);
  QTaskType_SetHandler(g_type, GraphEvent_WriteFields(), AIGraph_WriteFields);
  QTaskType_SetHandler(g_type, GraphEvent_NodeCreated(), AIGraph_Empty);
  QTaskType_SetHandler(g_type, GraphEvent_StreamDone(), AIGraph_StreamDone);
  QTaskType_SetHandler(g_type, GraphEvent_ReadNodeData(), AIGraph_ReadNodeData);
  QTaskType_SetHandler(g_type, GraphEvent_Spare(0), AIGraph_Empty);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), AIGraph_LevelLoaded);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), AIGraph_GetDeclarations);

  AIGraph g{};
  const i32 real64 = i32(ParamType_GetReal64());
  // Graph's own parameters come first, and the 7 must agree with the number of declarations below.
  g_params = ParamList_Grow(Graph_GetParamList(), 7);
  Param_Declare(g_params, &g, &g.viewHeight, real64, kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &g, &g.real2, real64, kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &g, &g.real3, real64, kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &g, &g.real4, real64, kParamFlagsDefault, &g_range4);
  Param_Declare(g_params, &g, &g.real5, real64, kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &g, &g.toolFlag, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &g, &g.real6, real64, kParamFlagsDefault, &g_range6);

  // The size lookup compares the exact type, so AIGraph needs its own entry although its records
  // equal Graph's.
  GraphNode_SetDataSize(g_type, sizeof(GraphNodeData));
  g_door = NodeCriteria_Register("NODECRITERIA_DOOR");
  g_view = NodeCriteria_Register("NODECRITERIA_VIEW");
  g_stair = NodeCriteria_Register("NODECRITERIA_STAIR");
  GraphStream_RegisterField("RouteTable", 10, Field_RouteTable);
}

void AIGraph_Shutdown() {
  GraphStream_UnregisterField("RouteTable");
  NodeCriteria_UnregisterMask(g_door | g_view | g_stair);
  g_door = g_view = g_stair = 0;
  ParamList_Free(g_params);
  g_params = nullptr;
  if (g_event >= 0) QTaskEvent_Free(g_event);
  g_event = -1;
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 AIGraph_GetTypeId() { return g_type; }

int AIGraph_GetEvent() {
  // Allocated on first request under AIGraph's type, so AIGraph_Init must have run by then.
  if (g_event < 0) g_event = QTaskEvent_Allocate(g_type);
  return g_event;
}

void RouteTable_Alloc(AIGraph* g) {
  FreeRouteTable(g);
  const i32 n = g->graph.capacity;
  // Fewer than two nodes have no pair to route between, so the table stays null and routeSize 0.
  if (n <= 1) return;
  g->routeSize = n;
  const size_t count = size_t(n) * size_t(n);
  g->routeTable = static_cast<RouteTableEntry*>(Mem_Alloc(count * sizeof(RouteTableEntry), alignof(RouteTableEntry)));
  for (size_t k = 0; k < count; ++k) g->routeTable[k] = RouteTableEntry{-1, -1.0f};
}

RouteTableEntry* RouteTable_Entry(AIGraph* g, i32 i, i32 j) {
  const i32 n = g->routeSize;
  if (!g->routeTable || i < 0 || j < 0 || i >= n || j >= n) return nullptr;
  // The table is stored by j, then i: with n = 4, i = 1 and j = 2 give index 2 x 4 + 1 = 9.
  return &g->routeTable[size_t(j) * size_t(n) + size_t(i)];
}

const RouteTableEntry* AIGraph_GetRoute(const AIGraph* g, i32 i, i32 j) {
  const RouteTableEntry* e = RouteTable_Entry(const_cast<AIGraph*>(g), i, j);
  // A pair without a route gives null just like an index outside the table, so callers need only
  // one test.
  return e && e->next != -1 ? e : nullptr;
}

int AIGraph_FindNearestNode(GraphNodeData** out, AIGraph* g, const f64 point[3]) {
  *out = nullptr;
  f64 best = 0.0;
  for (i32 id = 0; id < g->graph.capacity; ++id) {
    GraphNodeData* node = Graph_GetNode(&g->graph, id);
    // Free slots come back as null, and nodes carrying the view criterion are not candidates.
    if (!node || (node->criteria & g_view)) continue;
    f64 w[3];
    GraphNode_GetWorldPosition(w, node);
    const f64 dx = w[0] - point[0], dy = w[1] - point[1], dz = w[2] - point[2];
    // The score is the distance to the edge of the node's radius in world units, so a large node
    // can beat a closer small one: 10000 away with radius 2 scores 1808, 12000 away with radius 3
    // scores -288.
    const f64 score = std::sqrt(dx * dx + dy * dy + dz * dz) - f64(node->radius) * 4096.0;
    // The first candidate is taken whatever its score; on a tie the lower id stays.
    if (!*out || score < best) {
      *out = node;
      best = score;
    }
  }
  if (!*out) return 0;
  // A negative score means inside the radius; a point exactly on the edge still gives 1.
  return best < 0.0 ? 2 : 1;
}

// ---- GraphNode ----

void GraphNode_Init() {
  g_nodeType = QTaskType_Define("GraphNode", sizeof(GraphNodeTask), EditorRigidObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_nodeType, QTaskEvent_Create, GraphNodeTask_Create);
  QTaskType_SetHandler(g_nodeType, QTaskEvent_Run, GraphNodeTask_Run);
  QTaskType_SetHandler(g_nodeType, QTaskEvent_Delete, GraphNodeTask_Delete);
  QTaskType_SetHandler(g_nodeType, ParamEvent_LevelLoaded(), GraphNodeTask_LevelLoaded);
  QTaskType_SetHandler(g_nodeType, ParamEvent_GetDeclarations(), GraphNodeTask_GetDeclarations);
  QTaskType_SetHandler(g_nodeType, GraphEvent_Spare(1), AIGraph_Empty);
  GraphNodeTask n{};
  g_nodeParams = ParamList_Create(1);
  Param_Declare(g_nodeParams, &n, &n.nodeId, i32(ParamType_GetInt32()), 0x02, nullptr);
  // Reserved as the type initialisers reserve their models, so that it survives every mission.
  VirModel_Add("1703_01_1");
  // Forgets all registered criteria, so a bit handed out before this call could be given to
  // another name.
  for (CriteriaSlot& s : g_criteria) s = CriteriaSlot{};
}

void GraphNode_Shutdown() {
  ParamList_Free(g_nodeParams);
  g_nodeParams = nullptr;
  if (g_nodeType != kQTaskTypeUndefined) QTaskType_Undefine(g_nodeType);
  g_nodeType = kQTaskTypeUndefined;
}

u16 GraphNode_GetTypeId() { return g_nodeType; }
