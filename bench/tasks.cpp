// Event dispatch to the children of one task, and creation plus deletion of many tasks.
#include <benchmark/benchmark.h>

#include "core/memory.h"
#include "core/task.h"

namespace {
struct Counter {
  QTask task;
  u64 ticks;
};
void Tick(QTask* t, void*) { ++reinterpret_cast<Counter*>(t)->ticks; }
void Create(QTask* t, void*) { reinterpret_cast<Counter*>(t)->ticks = 0; }

u16 Setup(u32 pool) {
  QTask_Init();
  u16 type = QTaskType_Define("Counter", sizeof(Counter), QTask_GetBaseType(), pool);
  QTaskType_SetHandler(type, QTaskEvent_Create, Create);
  QTaskType_SetHandler(type, QTaskEvent_Run, Tick);
  return type;
}

void Teardown(u16 type) {
  QTaskType_Undefine(type);
  QTask_Shutdown();
}

void BM_DispatchToChildren(benchmark::State& state) {
  u16 type = Setup(0);
  QTask* root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  for (int i = 0; i < 10000; ++i) QTask_New(root, type, nullptr);
  for (auto _ : state) QTask_SendEventToChildren(root, QTaskEvent_Run, nullptr);
  state.SetItemsProcessed(state.iterations() * 10000);
  QTask_Delete(root);
  Teardown(type);
}
BENCHMARK(BM_DispatchToChildren);

void BM_CreateDelete(benchmark::State& state) {
  u16 type = Setup((u32)state.range(0));
  QTask* root = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) QTask_New(root, type, nullptr);
    QTask_DeleteChildren(root);
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  QTask_Delete(root);
  Teardown(type);
}
BENCHMARK(BM_CreateDelete)->Arg(0)->Arg(10000);
}  // namespace
