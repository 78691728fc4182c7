// Loads arbitrary bytes as a navigation graph file (either layout) into an AIGraph, then asks
// every node, the routes between the first nodes, the nearest node and the on-node test; an
// accepted file must leave only nodes, links and routes inside their tables.
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "core/file.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "fuzz/fuzz_hooks.h"
#include "level/level.h"
#include "platform/localfile.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"

namespace {

// Volatile, so the compiler can't drop the reads whose sum ends up here.
volatile uint32_t g_sink;
// Made once and kept across inputs as the parent of each run's graph.
QTask* g_root = nullptr;

bool Setup() {
  Fuzz_InstallHooks();
  Mem_Init();
  Script_Init();
  QTask_Init();
  QObj_DefineType();
  DynCubeObj_DefineType();
  DynCubeTree_InitEvents();
  ParamTypes_Init();
  Level_Init();
  FS_Init();
  LocalDevice_Register();
  // Lets the loader's MISSION: path reach the file that each run writes to the local graphs
  // directory.
  FS_SetAlias("MISSION:", "LOCAL:");
  EditorRigidObj_Init();
  Graph_Init();
  GraphNode_Init();
  AIGraph_Init();
  // Opening a file for writing does not create its directory, so it has to exist before the first
  // run.
  std::filesystem::create_directories("graphs");
  g_root = Level_New(nullptr);
  return true;
}

void Query(AIGraph* g) {
  uint32_t s = 0;
  // Both ends lie outside the table on purpose: a capacity of 10 asks for ids -1 to 10, and null
  // results are skipped.
  for (i32 id = -1; id <= g->graph.capacity; ++id) {
    if (GraphNodeData* n = Graph_GetNode(&g->graph, id)) {
      s += u32(n->id) + n->criteria;
      for (GraphLink* l : n->links)
        if (l) s += u32(l->id1 + l->id2);
      f64 w[3];
      GraphNode_GetWorldPosition(w, n);
      s += GraphNode_ContainsPoint(w, n, 0.5, true) ? 1 : 0;
    }
  }
  // Tries 81 pairs, including -1 and ids that a small graph may not have; pairs without a route
  // return null.
  for (i32 i = -1; i < 8; ++i)
    for (i32 j = -1; j < 8; ++j)
      if (const RouteTableEntry* e = AIGraph_GetRoute(g, i, j)) s += u32(e->next);
  GraphNodeData* nearest = nullptr;
  const f64 origin[3] = {0, 0, 0};
  s += u32(AIGraph_FindNearestNode(&nearest, g, origin));
  g_sink = g_sink + s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  // Mode "wb" truncates, so nothing of a longer earlier input remains, and closing flushes the
  // bytes before the loader opens the file.
  if (FILE* f = std::fopen("graphs/graph0.dat", "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  auto* g = QTask_As<AIGraph>(QTask_New(g_root, AIGraph_GetTypeId(), nullptr));
  try {
    GraphStream_ReadFile(&g->graph, "MISSION:graphs/graph0.dat");
    Query(g);
  } catch (const Refused&) {
  }
  // Reached after success or refusal, so a partly loaded graph is deleted too and graphs don't
  // pile up under g_root.
  QTask_Delete(&g->graph.task);
  return 0;
}
