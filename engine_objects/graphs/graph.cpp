/*
 * Keeps graphs of nodes and links, and reads and writes their files. Nodes lie in one table
 * indexed by id, with a stride that depends on the graph's type; links form a list and refer to
 * nodes by id, so they survive a growing table. Parsing the graph parameter loads the file, either
 * in a fixed layout or as tagged fields whose handlers gather values in g_pendingNode and
 * g_pendingLink until the last field creates the object. These buffers are shared, so one file is
 * read at a time. Derived types join in through the graph events, their own fields and a
 * registered node size.
 */
#include "engine_objects/graphs/graph.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "world/rigiddyncubeobj.h"
#include "world/world.h"

namespace {

// Five events with a named getter, then five spare ones.
constexpr int kGraphEventCount = 10;
// Serves as the size in characters of the path buffer in Graph_ParseParam.
constexpr int kGraphMaxNodesForPath = 128;

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
int g_events[kGraphEventCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// One handle per graph, added by Graph_Create and released by Graph_PreDelete; searches go through
// this list.
std::vector<QTaskHandle> g_graphs;

struct NodeSizeEntry {
  u16 type;
  u32 size;
};
// An entry is free while its type is undefined.
NodeSizeEntry g_nodeSizes[kGraphNodeSizeEntries] = {
    {kQTaskTypeUndefined, 0}, {kQTaskTypeUndefined, 0}, {kQTaskTypeUndefined, 0}, {kQTaskTypeUndefined, 0}};

struct FieldRecord {
  u32 hash;
  u8 type;
  u8 used;
  GraphFieldHandler handler;
};
FieldRecord g_fields[kGraphStreamMaxFields];

// The node being read from a tagged file, from nNodeID to nNodeCriteria.
struct PendingNode {
  i32 id;
  f64 position[3];
  f32 gamma;
  f32 radius;
  void* material;
  char criteria[kGraphCriteriaTextSize];
};
PendingNode g_pendingNode;
i32 g_pendingLink[3];  // id 1, id 2, type

Graph* AsGraph(QTask* task) { return QTask_As<Graph>(task); }

GraphNodeData* Slot(Graph* graph, u32 stride, i32 index) {
  // The stride comes from GraphNode_GetDataSize, since a derived type may append data to each
  // record. The index is not checked here; Graph_GetNode does that for callers.
  return reinterpret_cast<GraphNodeData*>(graph->nodeTable + size_t(index) * stride);
}

u8* NewTable(i32 capacity, u32 stride) {
  // No capacity means no table, and Graph_GetNode treats a null table as a graph without nodes.
  if (capacity <= 0) return nullptr;
  const size_t bytes = size_t(capacity) * stride;
  u8* table = static_cast<u8*>(Mem_Alloc(bytes, alignof(GraphNodeData)));
  std::memset(table, 0, bytes);
  // An id of -1 marks a free slot. The zero fill alone would make every slot look like node 0 in
  // use.
  for (i32 i = 0; i < capacity; ++i)
    reinterpret_cast<GraphNodeData*>(table + size_t(i) * stride)->id = -1;
  return table;
}

void FreeTable(Graph* graph) {
  if (graph->nodeTable) Mem_Free(graph->nodeTable);
  graph->nodeTable = nullptr;
}

// Replaces the node table by an empty one of the capacity.
void ResetTable(Graph* graph, i32 capacity) {
  // Nodes in the old table are lost and pointers to them become invalid; links and the two
  // counters are left as they are.
  FreeTable(graph);
  graph->capacity = capacity;
  graph->nodeTable = NewTable(capacity, GraphNode_GetDataSize(graph));
}

bool IsRigidParent(const QTask* task) {
  return task->parent && QTaskType_IsA(task->parent->type, RigidDynCubeObj_GetTypeId());
}

const RigidDynCubeObj* RigidParent(const Graph* graph) {
  // Valid only after IsRigidParent has returned true, because the parent is neither tested for
  // null nor for its type here.
  return QTask_As<RigidDynCubeObj>(graph->task.parent);
}

// p (relative to the graph's frame) in world coordinates, with the given attachment.
void ToWorld(f64 out[3], const Graph* graph, bool attached, const f64 p[3]) {
  // Only a rigid parent has a frame to read; a graph taken from one keeps its numbers.
  if (!attached || !IsRigidParent(&graph->task)) {
    for (int i = 0; i < 3; ++i) out[i] = p[i];
    return;
  }
  const RigidDynCubeObj* parent = RigidParent(graph);
  const Mat3& m = parent->orientation;
  const Vec3d& pos = parent->dyn.qobj.position;
  const f64 base[3] = {pos.x, pos.y, pos.z};
  // Rotates by the parent's orientation, then adds its position. out and p must be different
  // arrays, as out[0] is written before p[0] is read for the next row.
  for (int r = 0; r < 3; ++r)
    out[r] = f64(m.m[r][0]) * p[0] + f64(m.m[r][1]) * p[1] + f64(m.m[r][2]) * p[2] + base[r];
}

// ---- reading ----

struct LoadedFile {
  void* data = nullptr;
  // Unloads the file on every way out of GraphStream_ReadFile, including the early return for the
  // fixed layout.
  ~LoadedFile() {
    if (data) FS_Unload(data);
  }
};

void Need(const GraphStream* s, u32 n) {
  // Comparing the bytes left with n avoids the overflow that pos + n could have, and the first
  // test keeps the subtraction from wrapping. With size 100 and pos 98, a request for 4 fails
  // because only 2 are left.
  if (s->pos > s->size || s->size - s->pos < n) GraphStream_Corrupt(s, "value past the end of the file");
}

u8 ReadTag(GraphStream* s) {
  Need(s, 1);
  return s->data[s->pos++];
}

void ReadRaw(GraphStream* s, void* dest, u32 n) {
  Need(s, n);
  // With n = 0 the destination is not touched and may be null, as it is for the route blob of a
  // graph without a table.
  if (n) std::memcpy(dest, s->data + s->pos, n);
  s->pos += n;
}

// Bytes that follow the tag. Strings and blobs carry their own length, so they give 0 here, which
// ReadScalar rejects.
u32 WidthOfType(u8 type) {
  switch (type) {
    case 0: case 1: return 1;
    case 2: case 3: return 2;
    case 4: case 5: case 6: return 4;
    case 7: return 8;
    case 8: return 24;
    default: return 0;
  }
}

// The tag must belong to the type's class: the two integer tags of a width are alike.
bool TagFits(u8 tag, u8 type) {
  // Type 5 accepts tags 4 and 5, since both halve to 2; type 6 accepts only tag 6.
  if (type <= 5) return tag <= 5 && tag / 2 == type / 2;
  return tag == type;
}

// One scalar or vector value of the type into dest (size bytes), little-endian.
void ReadScalar(GraphStream* s, u8 type, void* dest, u32 size) {
  const u32 width = WidthOfType(type);
  // Checked before anything is read, so a value wider than the destination cannot overrun it.
  if (width == 0 || width > size) GraphStream_Corrupt(s, "value of an unexpected type");
  const u8 tag = ReadTag(s);
  if (!TagFits(tag, type)) GraphStream_Corrupt(s, "value with a wrong tag");
  ReadRaw(s, dest, width);
}

i32 ReadInt(GraphStream* s, u8 type) {
  u8 raw[4] = {};
  ReadScalar(s, type, raw, sizeof raw);
  const u32 w = WidthOfType(type);
  u32 v = 0;
  // Built byte by byte, so the result does not depend on the host's byte order. Narrow values are
  // sign-extended below: the single byte 0xFF gives -1.
  for (u32 i = 0; i < w; ++i) v |= u32(raw[i]) << (8 * i);
  if (w == 1) return i32(i8(u8(v)));
  if (w == 2) return i32(i16(u16(v)));
  return i32(v);
}

f32 ReadF32(GraphStream* s) {
  f32 v = 0;
  ReadScalar(s, 6, &v, sizeof v);
  return v;
}

void ReadVector(GraphStream* s, f64 out[3]) {
  u8 raw[24];
  ReadScalar(s, 8, raw, sizeof raw);
  std::memcpy(out, raw, sizeof raw);
}

void ReadString(GraphStream* s, char* dest, u32 size) {
  if (ReadTag(s) != 9) GraphStream_Corrupt(s, "value with a wrong tag");
  const u8 length = ReadTag(s);
  Need(s, length);
  // A text that is too long is cut to leave room for the terminator, but the position moves past
  // all of it. With size 16 and length 20, 15 characters are kept and 20 bytes consumed.
  const u32 n = length < size ? length : size - 1;
  std::memcpy(dest, s->data + s->pos, n);
  dest[n] = 0;
  s->pos += length;
}

GraphNodeData* CreatePending(Graph* graph) {
  const PendingNode& p = g_pendingNode;
  // Gives null for an id outside the allowed range; an id already in use is fatal.
  return GraphNode_Create(graph, p.id, p.position, p.gamma, p.radius, p.material, p.criteria);
}

// ---- tagged fields of Graph ----

void Field_MaxNodes(GraphReadContext* c) {
  i32 capacity = 0;
  GraphStream_ReadValue(c, &capacity, sizeof capacity);
  if (capacity < 0 || capacity > kGraphMaxCapacity) GraphStream_Corrupt(c->stream, "node capacity out of range");
  // The table this pointer refers to is about to be freed.
  c->node = nullptr;
  // Discards nodes read so far, so this field has to come before the first node.
  ResetTable(c->graph, capacity);
}

void Field_NodeID(GraphReadContext* c) {
  // The id opens a new node. Clearing the rest keeps values of the previous node out of one that
  // lacks some fields.
  g_pendingNode = PendingNode{};
  c->node = nullptr;
  GraphStream_ReadValue(c, &g_pendingNode.id, sizeof g_pendingNode.id);
}

void Field_NodePosition(GraphReadContext* c) {
  GraphStream_ReadValue(c, g_pendingNode.position, sizeof g_pendingNode.position);
}
void Field_NodeGamma(GraphReadContext* c) {
  GraphStream_ReadValue(c, &g_pendingNode.gamma, sizeof g_pendingNode.gamma);
}
void Field_NodeRadius(GraphReadContext* c) {
  GraphStream_ReadValue(c, &g_pendingNode.radius, sizeof g_pendingNode.radius);
}

void* MaterialOf(GraphStream* s, i32 index) {
  // -1 stands for no material; any other index outside the world's range is fatal, whether or not
  // a world exists.
  if (index == -1) return nullptr;
  if (index < 0 || index >= kWorldMaterials) GraphStream_Corrupt(s, "material index out of range");
  World* world = World_GetCurrent();
  return world ? World_GetMaterial(world, index) : nullptr;
}

void Field_NodeMaterial(GraphReadContext* c) {
  i32 index = -1;
  GraphStream_ReadValue(c, &index, sizeof index);
  g_pendingNode.material = MaterialOf(c->stream, index);
}

void Field_NodeCriteria(GraphReadContext* c) {
  GraphStream_ReadValue(c, g_pendingNode.criteria, sizeof g_pendingNode.criteria);
  // The criteria close the node: only here is it created, so the other node fields have to come
  // before this one.
  c->node = CreatePending(c->graph);
}

void Field_LinkID1(GraphReadContext* c) {
  // Opens a new link with both ends unset, so a missing second id becomes -1 and finds no node.
  g_pendingLink[0] = g_pendingLink[1] = -1;
  c->link = nullptr;
  GraphStream_ReadValue(c, &g_pendingLink[0], sizeof(i32));
}
void Field_LinkID2(GraphReadContext* c) { GraphStream_ReadValue(c, &g_pendingLink[1], sizeof(i32)); }
void Field_LinkType(GraphReadContext* c) {
  GraphStream_ReadValue(c, &g_pendingLink[2], sizeof(i32));
  // The type closes the link, so both ids must have been read by now.
  c->link = GraphLink_Create(c->graph, g_pendingLink[0], g_pendingLink[1], g_pendingLink[2]);
}

// The order is fixed: three counts, the node records each followed by the type's own data, the
// links, and finally what the type reads on the stream-done event.
void ReadFixedLayout(Graph* graph, GraphStream* s) {
  const i32 nodes = GraphStream_ReadI32(s);
  const i32 capacity = GraphStream_ReadI32(s);
  const i32 links = GraphStream_ReadI32(s);
  if (nodes < 0 || links < 0) GraphStream_Corrupt(s, "negative count");
  if (capacity < 0 || capacity > kGraphMaxCapacity) GraphStream_Corrupt(s, "node capacity out of range");
  ResetTable(graph, capacity);
  // Sent once the new capacity is in place, so that a derived type can size its own tables before
  // its data arrives.
  QTask_SendEvent(&graph->task, GraphEvent_ResetRouteTable(), nullptr);

  for (i32 i = 0; i < nodes; ++i) {
    PendingNode& p = g_pendingNode;
    p = PendingNode{};
    p.id = GraphStream_ReadI32(s);
    ReadVector(s, p.position);
    p.gamma = ReadF32(s);
    p.radius = ReadF32(s);
    // Some records hold an extra float or a material index before the text. The next tag tells
    // which: 6 is a float, read and dropped, 5 an index, and otherwise the text follows directly.
    if (GraphStream_PeekTag(s) == 6) (void)ReadF32(s);
    if (GraphStream_PeekTag(s) == 5) p.material = MaterialOf(s, GraphStream_ReadI32(s));
    ReadString(s, p.criteria, sizeof p.criteria);
    // The type's per-node data follows every record, so it is read (and dropped) also for a
    // node that could not be created: the stream stays in step.
    GraphNodeStreamParam param{CreatePending(graph), s};
    // To the graph being read only: a graph below it would read this graph's stream too.
    QTask_Call(&graph->task, GraphEvent_ReadNodeData(), &param);
  }
  for (i32 i = 0; i < links; ++i) {
    const i32 id1 = GraphStream_ReadI32(s);
    const i32 id2 = GraphStream_ReadI32(s);
    const i32 type = GraphStream_ReadI32(s);
    GraphLink_Create(graph, id1, id2, type);
  }
  // The create calls have already counted; the header's numbers replace that, so records refused
  // for their id are included.
  graph->nodeCount = nodes;
  graph->linkCount = links;
  GraphStreamParam param{s};
  QTask_Call(&graph->task, GraphEvent_StreamDone(), &param);
}

const FieldRecord* FindField(u32 hash) {
  for (const FieldRecord& f : g_fields)
    if (f.used && f.hash == hash) return &f;
  // Null tells the reader that no handler knows this field.
  return nullptr;
}

// ---- the task type ----

void Graph_Run(QTask*, void*) {}

void Graph_GetDeclarations(QTask*, void* param) { *static_cast<ParamList**>(param) = g_params; }

void WriteBytes(GraphStream* s, const void* data, u32 n) {
  if (s->file && n) FS_Write(s->file, data, n);
}
void WriteTagged(GraphStream* s, u8 tag, const void* data, u32 n) {
  WriteBytes(s, &tag, 1);
  WriteBytes(s, data, n);
}

}  // namespace

// ---- module ----

void Graph_Init() {
  g_type = QTaskType_Define("Graph", sizeof(Graph), EditorRigidObj_GetTypeId(), 0);
  // Allocated before anything else because derived types attach handlers to these events in their
  // own initialisers.
  for (int& e : g_events) e = QTaskEvent_Allocate(g_type);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, Graph_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Graph_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Graph_Delete);
  QTaskType_SetHandler(g_type, QTaskEvent_PreDelete, Graph_PreDelete);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), Graph_LevelLoaded);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), Graph_GetDeclarations);

  // Tool flags 1 and 2 are declared for the level tools but not read from Task_New.
  constexpr u8 kNotRead = kParamFlagsDefault & ~kParamFlagRead;
  Graph g{};
  g_params = ParamList_Create(5);
  Param_Declare(g_params, &g, g.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &g, &g.button, i32(ParamType_GetPushButton()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &g, &g.toolFlag1, i32(ParamType_GetBool8()), kNotRead, nullptr);
  Param_Declare(g_params, &g, &g.toolFlag2, i32(ParamType_GetBool8()), kNotRead, nullptr);
  // The declared field is the graph object itself, which is why Graph_ParseParam can cast its
  // field pointer to Graph.
  Param_Declare(g_params, &g, &g, i32(ParamType_GetGraph()), kParamFlagsDefault, nullptr);
  ParamType_SetHandler(i32(ParamType_GetGraph()), ParamTypeEvent_Parse(), Graph_ParseParam);

  GraphNode_SetDataSize(g_type, sizeof(GraphNodeData));
  GraphStream_RegisterField("nMaxNodes", 5, Field_MaxNodes);
  GraphStream_RegisterField("nNodeID", 5, Field_NodeID);
  GraphStream_RegisterField("tNodePosition", 8, Field_NodePosition);
  GraphStream_RegisterField("vNodeGamma", 6, Field_NodeGamma);
  GraphStream_RegisterField("vNodeRadius", 6, Field_NodeRadius);
  GraphStream_RegisterField("nNodeMaterial", 5, Field_NodeMaterial);
  GraphStream_RegisterField("nNodeCriteria", 9, Field_NodeCriteria);
  GraphStream_RegisterField("nLinkID1", 5, Field_LinkID1);
  GraphStream_RegisterField("nLinkID2", 5, Field_LinkID2);
  GraphStream_RegisterField("eLinkType", 5, Field_LinkType);
}

void Graph_Shutdown() {
  for (FieldRecord& f : g_fields) f = FieldRecord{};
  for (NodeSizeEntry& e : g_nodeSizes) e = NodeSizeEntry{kQTaskTypeUndefined, 0};
  // The record may be gone already at shutdown, so the handler is cleared only while it exists.
  if (ParamType_GetRecord(i32(ParamType_GetGraph())))
    ParamType_SetHandler(i32(ParamType_GetGraph()), ParamTypeEvent_Parse(), nullptr);
  for (int& e : g_events) {
    if (e >= 0) QTaskEvent_Free(e);
    e = -1;
  }
  ParamList_Free(g_params);
  g_params = nullptr;
  for (QTaskHandle h : g_graphs) QTaskHandle_Release(h);
  g_graphs.clear();
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 Graph_GetTypeId() { return g_type; }
ParamList* Graph_GetParamList() { return g_params; }

int GraphEvent_ResetRouteTable() { return g_events[0]; }
int GraphEvent_NodeCreated() { return g_events[1]; }
int GraphEvent_ReadNodeData() { return g_events[2]; }
int GraphEvent_StreamDone() { return g_events[3]; }
int GraphEvent_WriteFields() { return g_events[4]; }
// Indices 0 to 4 map to events 5 to 9; any other index gives -1.
int GraphEvent_Spare(int index) { return index >= 0 && index < 5 ? g_events[5 + index] : -1; }

void Graph_Create(QTask* task, void*) {
  Graph* g = AsGraph(task);
  for (f64& p : g->position) p = 0.0;
  g->levelId = -1;
  g->capacity = g->nodeCount = g->linkCount = 0;
  g->button = g->toolFlag1 = g->toolFlag2 = 0;
  g->nodeTable = nullptr;
  List_Init(&g->links);
  g_graphs.push_back(QTaskHandle_New(task));
  // Remembers whether the position is relative to a rigid parent; Graph_LevelLoaded compares this
  // with the parent found then.
  g->attached = IsRigidParent(task) ? 1 : 0;
}

// Links are removed here rather than in Graph_Delete, because GraphLink_Delete clears slots in the
// node table, which must still exist.
void Graph_PreDelete(QTask* task, void*) {
  Graph* g = AsGraph(task);
  for (size_t i = 0; i < g_graphs.size(); ++i) {
    if (QTaskHandle_Get(g_graphs[i]) == task) {
      QTaskHandle_Release(g_graphs[i]);
      g_graphs.erase(g_graphs.begin() + std::ptrdiff_t(i));
      break;
    }
  }
  // Every link of the list, also those that no node holds (a missing end, a full node).
  while (!List_IsEmpty(&g->links)) GraphLink_Delete(reinterpret_cast<GraphLink*>(List_First(&g->links)));
}

void Graph_Delete(QTask* task, void*) { FreeTable(AsGraph(task)); }

void Graph_LevelLoaded(QTask* task, void*) {
  Graph* g = AsGraph(task);
  const bool now = IsRigidParent(task);
  // Only a change of attachment converts the position, so repeated calls under the same kind of
  // parent leave it alone.
  if (now != (g->attached != 0)) {
    f64 world[3];
    ToWorld(world, g, g->attached != 0, g->position);
    if (now) {
      // Back into the parent's frame: the transpose undoes its rotation.
      const RigidDynCubeObj* parent = RigidParent(g);
      const Mat3& m = parent->orientation;
      const Vec3d& pos = parent->dyn.qobj.position;
      // For an unrotated parent at x = 1000, a graph at world x = 1500 ends up with the relative x
      // = 500.
      const f64 d[3] = {world[0] - pos.x, world[1] - pos.y, world[2] - pos.z};
      for (int c = 0; c < 3; ++c)
        g->position[c] = f64(m.m[0][c]) * d[0] + f64(m.m[1][c]) * d[1] + f64(m.m[2][c]) * d[2];
    } else {
      for (int i = 0; i < 3; ++i) g->position[i] = world[i];
    }
    g->attached = now ? 1 : 0;
  }
  // Can still be -1 here; Graph_FindByLevelID asks again in that case.
  g->levelId = Level_GetIDOfTask(task);
}

void Graph_ParseParam(void* field, void* param) {
  Graph* g = static_cast<Graph*>(field);
  auto* cursor = static_cast<ParamCursor*>(param);
  g->toolFlag1 = g->toolFlag2 = 0;
  Param_CheckArgCount(cursor, 3);
  // Of the three arguments only the second, the capacity, is used; the cursor still moves past all
  // three at the end.
  const i32 capacity = Script_GetIntArg(cursor->args, cursor->next + 1);
  if (capacity < 0 || capacity > kGraphMaxCapacity)
    Sys_Fatal("Graph node capacity %d out of range (0 to %d) in line %d of file '%s'", int(capacity),
              int(kGraphMaxCapacity), int(cursor->line), cursor->file ? cursor->file : "");
  // Set without making a table. A file that loads brings its own capacity; if it is missing,
  // GraphNode_Create makes the table from this one.
  g->capacity = capacity;
  g->nodeCount = g->linkCount = 0;
  char path[kGraphMaxNodesForPath];
  // Asks the level for the id, because levelId is filled in only later. Id 12 gives graph12.dat.
  std::snprintf(path, sizeof path, "MISSION:graphs/graph%d.dat", int(Level_GetIDOfTask(&g->task)));
  GraphStream_ReadFile(g, path);
  cursor->next += 3;
}

Graph* Graph_FindByLevelID(i32 id) {
  // Without this test, -1 would match the first graph that has no id.
  if (id == -1) return nullptr;
  for (QTaskHandle h : g_graphs) {
    QTask* t = QTaskHandle_Get(h);
    if (!t) continue;
    Graph* g = AsGraph(t);
    // Fills in an id that was not known when the graph was created or loaded.
    if (g->levelId == -1) g->levelId = Level_GetIDOfTask(t);
    if (g->levelId == id) return g;
  }
  return nullptr;
}

u32 Graph_GetCount() {
  u32 n = 0;
  for (QTaskHandle h : g_graphs) n += QTaskHandle_Get(h) ? 1 : 0;
  return n;
}

GraphNodeData* Graph_GetNode(Graph* graph, i32 id) {
  // Null covers a missing graph or table, an id out of range and, below, a free slot, so callers
  // can pass ids straight from a file.
  if (!graph || !graph->nodeTable || id < 0 || id >= graph->capacity) return nullptr;
  GraphNodeData* node = Slot(graph, GraphNode_GetDataSize(graph), id);
  return node->id == -1 ? nullptr : node;
}

GraphNodeData* GraphNode_Create(Graph* graph, i32 id, const f64 position[3], f32 gamma, f32 radius,
                                void* material, const char* criteriaText) {
  // Limits how far a single id can enlarge the table; the caller gets null and no node.
  if (id < 0 || id >= kGraphNodeIdLimit) return nullptr;
  const u32 stride = GraphNode_GetDataSize(graph);
  if (id >= graph->capacity) {
    const i32 old = graph->capacity;
    // Grows in steps of 100 until the id fits: from 100, id 250 gives 100 + (150 / 100 + 1) x 100
    // = 300, and id 100 gives 200.
    const i32 capacity = old + ((id - old) / 100 + 1) * 100;
    u8* table = NewTable(capacity, stride);
    // The nodes move to new memory, so node pointers obtained earlier become invalid after this
    // call.
    if (graph->nodeTable) std::memcpy(table, graph->nodeTable, size_t(old) * stride);
    FreeTable(graph);
    graph->nodeTable = table;
    graph->capacity = capacity;
    // Tables sized by the capacity no longer fit; an AIGraph replaces its routes by a blank table
    // here.
    QTask_SendEvent(&graph->task, GraphEvent_ResetRouteTable(), nullptr);
  } else if (!graph->nodeTable) {
    // A capacity from the graph parameter without a file: the table is made on first use.
    graph->nodeTable = NewTable(graph->capacity, stride);
    QTask_SendEvent(&graph->task, GraphEvent_ResetRouteTable(), nullptr);
  }
  GraphNodeData* node = Slot(graph, stride, id);
  if (node->id != -1) Sys_Fatal("GRAPHNODE ID ALREADY USED");

  node->id = id;
  for (int i = 0; i < 3; ++i) node->position[i] = position ? position[i] : 0.0;
  node->gamma = gamma;
  node->radius = radius;
  node->size = 2.0f * radius;
  std::snprintf(node->criteriaText, sizeof node->criteriaText, "%s", criteriaText ? criteriaText : "");
  node->graph = graph;
  node->material = material;
  for (GraphLink*& l : node->links) l = nullptr;
  // The text is evaluated as a script expression, so criteria names used in it must already be
  // registered as constants. An empty text means no criteria and skips the evaluation.
  node->criteria = node->criteriaText[0] ? u32(Script_EvalIntString(node->criteriaText)) : 0;

  // Sent when the record is complete, but before nodeCount includes it.
  QTask_SendEvent(&graph->task, GraphEvent_NodeCreated(), node);
  graph->nodeCount += 1;
  return node;
}

GraphLink* GraphLink_Create(Graph* graph, i32 id1, i32 id2, i32 type) {
  auto* link = static_cast<GraphLink*>(Mem_Alloc(sizeof(GraphLink), alignof(GraphLink)));
  *link = GraphLink{{nullptr, nullptr}, id1, id2, type, graph};
  // The link joins the list whether or not its ends exist, so Graph_PreDelete can free it.
  List_AddTail(&graph->links, &link->node);
  // Each end that exists gets the link in its first free slot. With equal ids the same node holds
  // it twice, and GraphLink_Delete clears both.
  for (i32 id : {id1, id2}) {
    GraphNodeData* node = Graph_GetNode(graph, id);
    if (!node) continue;
    bool held = false;
    for (GraphLink*& slot : node->links) {
      if (!slot) {
        slot = link;
        held = true;
        break;
      }
    }
    // The link remains in the list, but this node does not show it.
    if (!held) Sys_Warning("GRAPHNODE - LINKLIMIT REACHED");
  }
  graph->linkCount += 1;
  return link;
}

void GraphLink_Delete(GraphLink* link) {
  Graph* graph = link->graph;
  // The slots are cleared before the memory is freed, or the nodes would keep dangling pointers.
  // The gaps are reused by later links.
  for (i32 id : {link->id1, link->id2}) {
    if (GraphNodeData* node = Graph_GetNode(graph, id))
      for (GraphLink*& slot : node->links)
        if (slot == link) slot = nullptr;
  }
  graph->linkCount -= 1;
  List_Remove(&link->node);
  Mem_Free(link);
}

void GraphNode_GetWorldPosition(f64 out[3], const GraphNodeData* node) {
  const Graph* g = node->graph;
  // Node positions are relative to the graph, and the graph's position to its parent, so both are
  // added before the parent's frame is applied.
  const f64 p[3] = {node->position[0] + g->position[0], node->position[1] + g->position[1],
                    node->position[2] + g->position[2]};
  ToWorld(out, g, g->attached != 0, p);
}

void GraphNode_GetWorldMatrix(Mat3* out, const GraphNodeData* node, bool turn) {
  Mat3 r{};
  if (turn) {
    // A turn about the z axis by gamma in radians: with gamma at a quarter turn the first two rows
    // are close to (0, -1, 0) and (1, 0, 0).
    const f32 c = std::cos(node->gamma), s = std::sin(node->gamma);
    r.m[0][0] = c, r.m[0][1] = -s;
    r.m[1][0] = s, r.m[1][1] = c;
    r.m[2][2] = 1.0f;
  } else {
    r.m[0][0] = r.m[1][1] = r.m[2][2] = 1.0f;
  }
  r.counter = 0;
  const Graph* g = node->graph;
  // Without a rigid parent the node's own turn is already the world matrix.
  if (!g->attached || !IsRigidParent(&g->task)) {
    *out = r;
    return;
  }
  const Mat3& m = RigidParent(g)->orientation;
  Mat3 result{};
  // The node's turn is the left factor and the parent's orientation the right one; swapping them
  // gives another matrix when the two do not commute.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      result.m[i][j] = r.m[i][0] * m.m[0][j] + r.m[i][1] * m.m[1][j] + r.m[i][2] * m.m[2][j];
  result.counter = m.counter + r.counter + 1;
  *out = result;
}

// Tests a square around the node, turned with it, not a circle.
bool GraphNode_ContainsPoint(const f64 point[3], const GraphNodeData* node, f64 margin, bool checkHeight) {
  f64 w[3];
  GraphNode_GetWorldPosition(w, node);
  f64 d[3] = {point[0] - w[0], point[1] - w[1], point[2] - w[2]};
  // The height limit is 4096 world units, up or down. After it the height is zeroed, so it has no
  // part in the test of the sides.
  if (checkHeight && std::fabs(d[2]) > 4096.0) return false;
  d[2] = 0.0;
  Mat3 m;
  GraphNode_GetWorldMatrix(&m, node, true);
  // Multiplying by the columns applies the transpose, which brings the offset into the node's own
  // axes.
  const f64 a = d[0] * m.m[0][0] + d[1] * m.m[1][0] + d[2] * m.m[2][0];
  const f64 b = d[0] * m.m[0][1] + d[1] * m.m[1][1] + d[2] * m.m[2][1];
  // Half the side in world units: radius 1.5 and margin 0.5 give 8192. Points on the edge count as
  // inside.
  const f64 h = (f64(node->radius) + margin) * 4096.0;
  return -h <= a && a <= h && -h <= b && b <= h;
}

void GraphNode_SetDataSize(u16 type, u32 size) {
  // Each slot starts with a GraphNodeData and the slots lie behind each other.
  if (size < sizeof(GraphNodeData) || size % alignof(GraphNodeData) != 0)
    Sys_Fatal("GraphNodeDataSize %u of %s is not a node record size", unsigned(size), QTaskType_GetName(type));
  // Known types are searched first, so setting a size again changes the entry instead of adding a
  // second one. Tables already made keep their old stride, so the size must be settled before a
  // graph has nodes.
  for (NodeSizeEntry& e : g_nodeSizes) {
    if (e.type == type) {
      e.size = size;
      return;
    }
  }
  for (NodeSizeEntry& e : g_nodeSizes) {
    if (e.type == kQTaskTypeUndefined) {
      e = NodeSizeEntry{type, size};
      return;
    }
  }
  Sys_Fatal("NO FREE NODESIZE ELEMENTS");
}

u32 GraphNode_GetDataSize(const Graph* graph) {
  for (const NodeSizeEntry& e : g_nodeSizes)
    if (e.type == graph->task.type) return e.size;
  Sys_Fatal("Undefined GraphNodeDataSize");
}

// ---- GraphStream ----

u32 GraphStream_Hash(const char* name) {
  // Each character, in upper case, is multiplied by a factor that starts at 1 and grows by 317
  // within 16 bits. "AB" and "ab" both give 65 x 1 + 66 x 318 = 21053.
  u32 sum = 0, factor = 1;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // The character counts as signed, so bytes above 127 lower the sum; stored hashes depend on
    // this.
    sum += u32(i32(i8(c))) * factor;
    factor = (factor + 317) & 0xFFFF;
  }
  return sum;
}

void GraphStream_RegisterField(const char* name, u8 type, GraphFieldHandler handler) {
  const u32 hash = GraphStream_Hash(name);
  // Files hold only the hash, so two names with the same one could not be told apart; the first
  // keeps its place.
  if (FindField(hash)) {
    Sys_Warning("GraphStream - collision in hash for %s", name);
    return;
  }
  for (FieldRecord& f : g_fields) {
    if (!f.used) {
      f = FieldRecord{hash, type, 1, handler};
      return;
    }
  }
}

void GraphStream_UnregisterField(const char* name) {
  const u32 hash = GraphStream_Hash(name);
  for (FieldRecord& f : g_fields)
    if (f.used && f.hash == hash) f = FieldRecord{};
}

GraphStream* GraphStream_OpenWrite(const char* path) {
  // A file that cannot be opened gives null, which GraphStream_Close accepts. A returned stream
  // must be closed to release both the file and its memory.
  FSFile* file = FS_Open(path, "w");
  if (!file) return nullptr;
  auto* s = static_cast<GraphStream*>(Mem_Alloc(sizeof(GraphStream), alignof(GraphStream)));
  *s = GraphStream{file->path, nullptr, 0, 0, file};
  return s;
}

void GraphStream_Close(GraphStream* stream) {
  if (!stream) return;
  if (stream->file) FS_Close(stream->file);
  Mem_Free(stream);
}

// A field is the hash under tag 4, the type under tag 0, and then the value, which is the order
// GraphStream_ReadFile expects.
void GraphStream_WriteField(GraphStream* s, const char* name, u8 type, const void* value, u32 size) {
  const u32 hash = GraphStream_Hash(name);
  u8 le[4] = {u8(hash), u8(hash >> 8), u8(hash >> 16), u8(hash >> 24)};
  WriteTagged(s, 4, le, 4);
  WriteTagged(s, 0, &type, 1);
  if (type <= 8) {
    // The width follows from the type and size is ignored, so value must point to at least that
    // many bytes.
    WriteTagged(s, type, value, WidthOfType(type));
  } else if (type == 9) {
    const char* text = static_cast<const char*>(value);
    // The length byte includes the terminating zero, so at most 254 characters fit; "door" is
    // stored with length 5.
    const size_t n = std::strlen(text) < 254 ? std::strlen(text) : 254;
    const u8 length = u8(n + 1);
    WriteTagged(s, 9, &length, 1);
    WriteBytes(s, text, u32(n));
    const u8 zero = 0;
    WriteBytes(s, &zero, 1);
  } else if (type == 10) {
    // The marker and the count precede the raw bytes, as GraphStream_ReadBlob checks them in that
    // order.
    const u8 marker = 10;
    WriteTagged(s, 0, &marker, 1);
    const u8 count[4] = {u8(size), u8(size >> 8), u8(size >> 16), u8(size >> 24)};
    WriteTagged(s, 5, count, 4);
    WriteBytes(s, value, size);
  }
}

void GraphStream_ReadFile(Graph* graph, const char* path) {
  LoadedFile loaded;
  u32 size = 0;
  loaded.data = FS_Load(path, &size);
  if (!loaded.data) {
    // A missing file is only a warning: the graph keeps the capacity from its parameter and has no
    // nodes yet.
    Sys_Warning("Unable to open %s for reading", path);
    return;
  }
  GraphStream stream{path, static_cast<const u8*>(loaded.data), size, 0, nullptr};
  GraphStream* s = &stream;
  // The magic number decides the layout; a file shorter than four bytes is treated as the fixed
  // one and fails there on its first value.
  const bool tagged = size >= 4 && (u32(s->data[0]) | u32(s->data[1]) << 8 | u32(s->data[2]) << 16 |
                                    u32(s->data[3]) << 24) == kGraphMagic;
  if (!tagged) {
    ReadFixedLayout(graph, s);
    return;
  }
  s->pos = 4;
  GraphReadContext context{s, graph, nullptr, nullptr, 0};
  // Clears what an earlier file may have left in the shared buffers.
  g_pendingNode = PendingNode{};
  g_pendingLink[0] = g_pendingLink[1] = g_pendingLink[2] = 0;
  while (s->pos < s->size) {
    const u32 hash = u32(ReadInt(s, 5));
    const FieldRecord* field = FindField(hash);
    if (!field) {
      GraphStream_SkipValues(s, 2);
      continue;
    }
    const i32 type = ReadInt(s, 1);
    // The handlers read into destinations of their own type; another type is a damaged file.
    if (type != field->type) GraphStream_Corrupt(s, "field of an unexpected type");
    context.type = u8(type);
    // The handler must consume exactly its value, because the next pass reads a hash from where it
    // stops.
    field->handler(&context);
  }
}

// The meaning of size depends on the type: the room for a string, the exact byte count for a blob,
// and an upper limit for the rest.
void GraphStream_ReadValue(GraphReadContext* context, void* destination, u32 size) {
  GraphStream* s = context->stream;
  const u8 type = context->type;
  if (type == 9) {
    ReadString(s, static_cast<char*>(destination), size);
  } else if (type == 10) {
    GraphStream_ReadBlob(s, destination, size);
  } else {
    ReadScalar(s, type, destination, size);
  }
}

void GraphStream_SkipValues(GraphStream* s, int n) {
  // Reaching the end of the data stops the loop quietly, while a value that is cut short is fatal.
  for (int i = 0; i < n && s->pos < s->size; ++i) {
    const u8 tag = ReadTag(s);
    u32 skip = 0;
    if (tag <= 8) {
      skip = WidthOfType(tag);
    } else if (tag == 9) {
      skip = ReadTag(s);
    } else if (tag == 10) {
      u8 raw[4];
      ReadRaw(s, raw, 4);
      skip = u32(raw[0]) | u32(raw[1]) << 8 | u32(raw[2]) << 16 | u32(raw[3]) << 24;
    }
    Need(s, skip);
    s->pos += skip;
  }
}

// The position does not move, and -1 at the end matches no tag.
i32 GraphStream_PeekTag(const GraphStream* s) { return s->pos < s->size ? s->data[s->pos] : -1; }

i32 GraphStream_ReadI32(GraphStream* s) { return ReadInt(s, 5); }

void GraphStream_ReadBlob(GraphStream* s, void* destination, u32 size) {
  // The marker is an ordinary one-byte value, so it carries its own tag before the 10.
  if (ReadInt(s, 1) != 10) GraphStream_Corrupt(s, "blob without its marker");
  const u32 count = u32(ReadInt(s, 5));
  // The reader knows the size it expects; any other count would leave the stream out of step.
  if (count != size) GraphStream_Corrupt(s, "blob of an unexpected size");
  ReadRaw(s, destination, size);
}

void GraphStream_Corrupt(const GraphStream* stream, const char* what) {
  // Callers carry on after their check without a return of their own, so they rely on this call
  // not coming back.
  Sys_Fatal("Graph file '%s' is corrupt: %s.", stream->path ? stream->path : "", what);
}
