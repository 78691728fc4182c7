// Navigation graphs: the task type Graph (a level object without world presence) holding a
// table of fixed-size node records indexed by node id, the links between nodes, the registry
// of node record sizes per graph type, the list of live graphs, the geometric queries on
// nodes, and GraphStream, the tagged format of "MISSION:graphs/graph%d.dat".
//
// Graph files are outside input: every value's tag, every count, size and index is checked
// against the file; a malformed file is the fatal error "Graph file '%s' is corrupt: %s."
#pragma once
#include "core/file.h"
#include "core/math.h"
#include "core/memory.h"
#include "core/task.h"
#include "core/types.h"

struct ParamList;
struct Graph;
struct GraphLink;

constexpr i32 kGraphNodeIdLimit = 1000;  // node ids are 0 to 999
constexpr int kGraphNodeLinks = 64;
constexpr u32 kGraphCriteriaTextSize = 256;
// The largest node capacity a file or a level file may ask for: keeps the node table and the
// N x N route table of a graph to a bounded size (4096^2 x 8 bytes = 128 MB).
constexpr i32 kGraphMaxCapacity = 4096;
constexpr u32 kGraphMagic = 0xFFEEDDCCu;
constexpr int kGraphStreamMaxFields = 64;
constexpr int kGraphNodeSizeEntries = 4;

struct GraphNodeData {
  i32 id;             // -1 marks a free slot
  f64 position[3];    // relative to the graph's position, world units
  f32 gamma;          // turn about the vertical axis, radians
  f32 radius;         // half side of the node's square, metres
  f32 size;           // 2 x radius
  u32 criteria;       // bit mask of node criteria
  char criteriaText[kGraphCriteriaTextSize];
  Graph* graph;
  void* material;     // a world material record or null
  GraphLink* links[kGraphNodeLinks];
};

struct GraphLink {
  ListNode node;  // in the graph's link list
  i32 id1;
  i32 id2;
  i32 type;  // eLinkType, passed through
  Graph* graph;
};

struct Graph {
  QTask task;
  f64 position[3];
  i32 levelId;  // -1 until first asked
  i32 capacity;
  i32 nodeCount;
  i32 linkCount;
  u8 attached;
  u8 button;
  u8 toolFlag1;
  u8 toolFlag2;
  u8* nodeTable;  // capacity x node data size bytes
  List links;
};

// An open graph file: reads come from the whole file loaded in memory, writes go to a file.
struct GraphStream {
  const char* path;
  const u8* data;
  u32 size;
  u32 pos;
  FSFile* file;  // writing
};

struct GraphReadContext {
  GraphStream* stream;
  Graph* graph;
  GraphNodeData* node;  // created by the field, or null
  GraphLink* link;      // created by the field, or null
  u8 type;              // type value read from the file
};

using GraphFieldHandler = void (*)(GraphReadContext* context);

// Parameters of the graph events.
struct GraphNodeStreamParam {
  GraphNodeData* node;  // null when the record's node was not created
  GraphStream* stream;
};
struct GraphStreamParam {
  GraphStream* stream;
};

void Graph_Init();
void Graph_Shutdown();
u16 Graph_GetTypeId();
ParamList* Graph_GetParamList();

// The handlers that AIGraph chains to.
void Graph_Create(QTask* task, void* param);
void Graph_Delete(QTask* task, void* param);
void Graph_PreDelete(QTask* task, void* param);
void Graph_LevelLoaded(QTask* task, void* param);
// Parse of the parameter type Graph: three integers (the second is the node capacity), then
// the graph file of the graph's LevelQTaskID.
void Graph_ParseParam(void* field, void* param);

int GraphEvent_ResetRouteTable();
int GraphEvent_NodeCreated();
int GraphEvent_ReadNodeData();
int GraphEvent_StreamDone();
int GraphEvent_WriteFields();
// The five events not in use, allocated beside them (index 0 to 4).
int GraphEvent_Spare(int index);

Graph* Graph_FindByLevelID(i32 id);
GraphNodeData* Graph_GetNode(Graph* graph, i32 id);
u32 Graph_GetCount();  // live graphs in the list

GraphNodeData* GraphNode_Create(Graph* graph, i32 id, const f64 position[3], f32 gamma, f32 radius,
                                void* material, const char* criteriaText);
GraphLink* GraphLink_Create(Graph* graph, i32 id1, i32 id2, i32 type);
void GraphLink_Delete(GraphLink* link);

void GraphNode_GetWorldPosition(f64 out[3], const GraphNodeData* node);
void GraphNode_GetWorldMatrix(Mat3* out, const GraphNodeData* node, bool turn);
bool GraphNode_ContainsPoint(const f64 point[3], const GraphNodeData* node, f64 margin, bool checkHeight);

void GraphNode_SetDataSize(u16 type, u32 size);
u32 GraphNode_GetDataSize(const Graph* graph);

// ---- GraphStream ----
u32 GraphStream_Hash(const char* name);
void GraphStream_RegisterField(const char* name, u8 type, GraphFieldHandler handler);
void GraphStream_UnregisterField(const char* name);
// Opens "w" for writing; null when it cannot be opened. Close releases either kind.
GraphStream* GraphStream_OpenWrite(const char* path);
void GraphStream_Close(GraphStream* stream);
// Types 0 to 8: value points at the number (its width follows the type); 9: a C string;
// 10: size raw bytes.
void GraphStream_WriteField(GraphStream* stream, const char* name, u8 type, const void* value, u32 size);
void GraphStream_ReadFile(Graph* graph, const char* path);
// Reads the value of the context's type into destination (size bytes: the destination's size;
// for a blob the exact byte count expected).
void GraphStream_ReadValue(GraphReadContext* context, void* destination, u32 size);
void GraphStream_SkipValues(GraphStream* stream, int n);
i32 GraphStream_PeekTag(const GraphStream* stream);  // -1 at the end
// Typed reads used by the fixed layout and the graph types' own data.
i32 GraphStream_ReadI32(GraphStream* stream);
void GraphStream_ReadBlob(GraphStream* stream, void* destination, u32 size);
[[noreturn]] void GraphStream_Corrupt(const GraphStream* stream, const char* what);
