// Loading a generated level of nested Task_New calls (compiled form), for two sizes: the cost
// must grow linearly with the number of objects.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "level/level.h"
#include "platform/localfile.h"

namespace {
// The task type that the generated level creates. Its two fields take the arguments after the name
// in each call, so `2, 1.5, 2.5, 3.5` means weight 2 and pos (1.5, 2.5, 3.5).
struct Crate {
  QTask task;
  i32 weight;
  f64 pos[3];
};
ParamList* g_params = nullptr;
// Hands out one shared list, so g_params must be filled before the level loads and freed only
// after it is deleted.
void Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// groups x crates x parts = objects, three levels of nesting under the Dynamic group.
std::string Generate(int objects) {
  std::string s = "Task_New(-1, \"Dynamic\", \"dyn\"";
  int id = 0;
  int made = 0;
  // A full group is 1 + 9 * (1 + 3) = 37 objects. For 1000, 27 groups make 999 and a last group
  // holds one crate alone. Each inner loop also tests the total, so the count is exact and the ids
  // run from 0 to objects - 1.
  while (made < objects) {
    s += ",\n Task_New(" + std::to_string(id++) + ", \"Crate\", \"g\", 1, 0, 0, 0";
    ++made;
    for (int c = 0; c < 9 && made < objects; ++c) {
      s += ",\n  Task_New(" + std::to_string(id++) + ", \"Crate\", \"c\", 2, 1.5, 2.5, 3.5";
      ++made;
      for (int p = 0; p < 3 && made < objects; ++p, ++made)
        s += ",\n   Task_New(" + std::to_string(id++) + ", \"Crate\", \"p\", 3, 1, 2, 3)";
      s += ")";
    }
    s += ")";
  }
  return s + ");\n";
}

void BM_LevelLoad(benchmark::State& state) {
  const int objects = (int)state.range(0);
  char pattern[] = "/tmp/tolvar-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(pattern);
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is compiled.
  std::ofstream("objects.qsc") << Generate(objects);

  Mem_Init();
  Script_Init();
  QTask_Init();
  FS_Init();
  LocalDevice_Register();
  Resource_Init();
  ParamTypes_Init();
  Level_Init();
  u16 crate = QTaskType_Define("Crate", sizeof(Crate), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(crate, ParamEvent_GetDeclarations(), Declarations);
  Crate proto{};
  g_params = ParamList_Create(2);
  // The declaration order must match the argument order that Generate writes: weight first, then
  // the three coordinates.
  Param_Declare(g_params, &proto, &proto.weight, (i32)ParamType_GetInt32(), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &proto, &proto.pos, (i32)ParamType_GetReal64x3(), kParamFlagsDefault, nullptr);
  Script_Compile("LOCAL:objects.qsc");
  QTask* level = Level_New(nullptr);

  for (auto _ : state) {
    Level_Load("LOCAL:objects.qsc", 30);
    state.PauseTiming();
    // The highest id belongs to the last call in the script, so finding it shows that loading got
    // to the end.
    if (!Level_GetTaskByID(objects - 1)) {
      state.SkipWithError("the level was not loaded whole");
      break;
    }
    Level_Unload();
    state.ResumeTiming();
  }
  // With linear cost, items per second stay about equal for 1000 and 4000 objects.
  state.SetItemsProcessed(state.iterations() * objects);

  // The level goes before the parameter list and the type its crates use; the shutdowns then
  // reverse the start order.
  QTask_Delete(level);
  ParamList_Free(g_params);
  QTaskType_Undefine(crate);
  Level_Shutdown();
  ParamTypes_Shutdown();
  Resource_Shutdown();
  LocalDevice_Unregister();
  FS_Shutdown();
  QTask_Shutdown();
  Script_Shutdown();
  std::filesystem::current_path(old);
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_LevelLoad)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);
}  // namespace
