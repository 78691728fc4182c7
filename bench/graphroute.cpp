// Route queries on a generated AIGraph: a 50 x 40 grid of 2,000 route-table nodes (node ids
// stop at 999, so node records exist for the first 1,000 and the route table spans all
// 2,000, as a file's nMaxNodes can make it). A route query follows the next-node entries
// from one node to another, as the soldiers' path following does; the nearest-node search
// runs over the 1,000 node records.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "level/level.h"
#include "world/dyncubeobj.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"

namespace {

constexpr i32 kWidth = 50, kHeight = 40, kNodes = kWidth * kHeight;

void Quiet(const char*) {}

AIGraph* Build() {
  static AIGraph* graph = nullptr;
  if (graph) return graph;
  Sys_SetWarningHook(Quiet);
  Mem_Init();
  Script_Init();
  QTask_Init();
  QObj_DefineType();
  DynCubeObj_DefineType();
  DynCubeTree_InitEvents();
  ParamTypes_Init();
  Level_Init();
  EditorRigidObj_Init();
  Graph_Init();
  GraphNode_Init();
  AIGraph_Init();
  QTask* root = Level_New(nullptr);
  graph = QTask_As<AIGraph>(QTask_New(root, AIGraph_GetTypeId(), nullptr));
  graph->graph.capacity = kNodes;
  for (i32 id = 0; id < kGraphNodeIdLimit; ++id) {
    const f64 p[3] = {f64(id % kWidth) * 8192.0, f64(id / kWidth) * 8192.0, 0.0};
    GraphNode_Create(&graph->graph, id, p, 0.0f, 1.0f, nullptr, "");
    if (id % kWidth) GraphLink_Create(&graph->graph, id - 1, id, 0);
  }
  RouteTable_Alloc(graph);
  // Grid routes: along x first, then along y; the cost is the remaining steps.
  for (i32 j = 0; j < kNodes; ++j) {
    for (i32 i = 0; i < kNodes; ++i) {
      if (i == j) continue;
      const i32 xi = i % kWidth, yi = i / kWidth, xj = j % kWidth, yj = j / kWidth;
      const i32 next = xi != xj ? i + (xj > xi ? 1 : -1) : i + (yj > yi ? kWidth : -kWidth);
      *RouteTable_Entry(graph, i, j) = RouteTableEntry{next, f32(std::abs(xj - xi) + std::abs(yj - yi))};
    }
  }
  return graph;
}

void BM_RouteWalk(benchmark::State& state) {
  AIGraph* g = Build();
  std::vector<std::pair<i32, i32>> pairs;
  u32 seed = 0x19111911u;
  for (int k = 0; k < 1024; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const i32 a = i32((seed >> 8) % kNodes);
    seed = seed * 1664525u + 1013904223u;
    pairs.emplace_back(a, i32((seed >> 8) % kNodes));
  }
  size_t k = 0;
  i64 steps = 0;
  for (auto _ : state) {
    auto [i, j] = pairs[k++ & 1023];
    while (i != j) {
      const RouteTableEntry* e = AIGraph_GetRoute(g, i, j);
      if (!e) break;
      i = e->next;
      ++steps;
    }
    benchmark::DoNotOptimize(i);
  }
  state.counters["steps/route"] = benchmark::Counter(f64(steps) / f64(state.iterations()));
}
BENCHMARK(BM_RouteWalk);

void BM_RouteLookup(benchmark::State& state) {
  AIGraph* g = Build();
  i32 i = 0, j = kNodes - 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AIGraph_GetRoute(g, i, j));
    i = (i + 37) % kNodes;
    j = (j + 101) % kNodes;
  }
}
BENCHMARK(BM_RouteLookup);

void BM_NearestNode(benchmark::State& state) {
  AIGraph* g = Build();
  GraphNodeData* out = nullptr;
  f64 p[3] = {100000.0, 50000.0, 0.0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(AIGraph_FindNearestNode(&out, g, p));
    p[0] += 1.0;
  }
}
BENCHMARK(BM_NearestNode);

}  // namespace
