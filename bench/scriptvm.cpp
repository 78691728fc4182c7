// The same counting and arithmetic loop (one million passes of a few integer and real
// operations and a comparison) run by the QVM, by the tree interpreter and by the Lua 5.4
// interpreter. BM_MachineVsLua runs the machine and Lua side by side and reports the ratio
// of their times (machine / Lua; below 1 the machine is faster) and of their speeds
// (speed_vs_locals: Lua's time / the machine's; above 1 the machine is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/script/codegen.h"
#include "core/script/parser.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/script/symbols.h"

#ifdef TOLVAR_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

// The loop limit written in the three script texts below must equal this number: each run's check
// compares the final counter with it, and the items processed are counted from it.
constexpr i32 kPasses = 1000000;

// Each pass adds 0.5 * 2.0 = 1.0 to ra, so ra ends at exactly 1000000.0. A double holds every
// whole number on the way, which lets the checks use plain equality.
const char kScript[] =
    "ia = 0; ib = 0; ra = 0.0;\n"
    "while (ia < 1000000) {\n"
    "  ib = ib + ia * 3 - (ia >> 2);\n"
    "  ra = ra + 0.5 * 2.0;\n"
    "  ia = ia + 1;\n"
    "}\n";

// Lua keeps locals in the function's registers. The two returned values are what Lua::Run checks.
const char kLuaLocals[] =
    "local ia, ib, ra = 0, 0, 0.0\n"
    "while ia < 1000000 do\n"
    "  ib = ib + ia * 3 - (ia >> 2)\n"
    "  ra = ra + 0.5 * 2.0\n"
    "  ia = ia + 1\n"
    "end\n"
    "return ia, ra\n";

// Without "local" each access to a variable is a lookup in Lua's table of globals, which is the
// difference measured against the text above.
const char kLuaGlobals[] =
    "ia, ib, ra = 0, 0, 0.0\n"
    "while ia < 1000000 do\n"
    "  ib = ib + ia * 3 - (ia >> 2)\n"
    "  ra = ra + 0.5 * 2.0\n"
    "  ia = ia + 1\n"
    "end\n"
    "return ia, ra\n";

// Storage for the script's variables, shared by the machine and the tree interpreter. The script's
// first line sets them to zero, so repeated runs do not build on each other.
i32 g_ia, g_ib;
f64 g_ra;

struct Script {
  Script() {
    Script_Init();
    QVM_InitOpcodeMatrix();
    QVMAsm_Init();
    Script_GenInit();
    Script_BindInt("ia", &g_ia);
    Script_BindInt("ib", &g_ib);
    Script_BindReal("ra", &g_ra);
    std::string text;
    std::vector<u8> image;
    // Source to assembly text, text to image, image to machine; the first failure ends the chain.
    // The first two steps report success as 0, the load as a non-null pointer. The sizeof less one
    // leaves out the terminating zero.
    if (Script_GenerateAssemblyText(kScript, sizeof kScript - 1, &text) != 0 ||
        QVMAsm_AssembleText(text.data(), (u32)text.size(), &image) != 0 ||
        !(vm = QVM_LoadImage(image.data(), (u32)image.size(), 0, 0))) {
      std::fprintf(stderr, "the benchmark script does not compile\n");
      std::abort();
    }
  }
  ~Script() {
    QVM_Free(vm);
    Script_Shutdown();
  }
  void RunMachine() {
    if (QVM_Run(vm) != 0 || g_ia != kPasses || g_ra != kPasses) {
      std::fprintf(stderr, "machine run failed: %s\n", vm->errorText);
      std::abort();
    }
  }
  // Takes the source text anew on each call, whereas RunMachine reuses the image assembled in the
  // constructor. Success here is non-zero, the opposite of QVM_Run.
  void RunTree() {
    if (!Script_RunText(kScript, sizeof kScript - 1) || g_ia != kPasses || g_ra != kPasses) std::abort();
  }
  QVMInstance* vm = nullptr;
};

#ifdef TOLVAR_HAVE_LUA
struct Lua {
  explicit Lua(const char* source) {
    state = luaL_newstate();
    luaL_openlibs(state);
    if (luaL_loadstring(state, source) != LUA_OK) std::abort();
    // The load compiles the chunk without running it; luaL_ref pops it and keeps it in the
    // registry, so compiling stays out of the timed runs.
    chunk = luaL_ref(state, LUA_REGISTRYINDEX);
  }
  ~Lua() { lua_close(state); }
  void Run() {
    lua_rawgeti(state, LUA_REGISTRYINDEX, chunk);
    // The call consumes the pushed function and leaves exactly two results, ia at -2 and ra at -1.
    // Popping both keeps the stack level over any number of iterations.
    if (lua_pcall(state, 0, 2, 0) != LUA_OK) std::abort();
    if (lua_tointeger(state, -2) != kPasses || lua_tonumber(state, -1) != kPasses) std::abort();
    lua_pop(state, 2);
  }
  lua_State* state;
  int chunk;
};
#endif

void BM_Machine(benchmark::State& state) {
  Script script;
  for (auto _ : state) script.RunMachine();
  state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_Machine)->Unit(benchmark::kMillisecond);

void BM_TreeInterpreter(benchmark::State& state) {
  Script script;
  for (auto _ : state) script.RunTree();
  state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_TreeInterpreter)->Unit(benchmark::kMillisecond);

#ifdef TOLVAR_HAVE_LUA
void BM_LuaLocals(benchmark::State& state) {
  Lua lua(kLuaLocals);
  for (auto _ : state) lua.Run();
  state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_LuaLocals)->Unit(benchmark::kMillisecond);

void BM_LuaGlobals(benchmark::State& state) {
  Lua lua(kLuaGlobals);
  for (auto _ : state) lua.Run();
  state.SetItemsProcessed(state.iterations() * kPasses);
}
BENCHMARK(BM_LuaGlobals)->Unit(benchmark::kMillisecond);

// One pass of each per iteration; the counters give the machine's time over Lua's.
void BM_MachineVsLua(benchmark::State& state) {
  Script script;
  Lua locals(kLuaLocals);
  Lua globals(kLuaGlobals);
  using Clock = std::chrono::steady_clock;
  double machine = 0, luaLocals = 0, luaGlobals = 0;
  // Taking turns within an iteration spreads changes in the processor's speed over all three. Each
  // inner time stamp ends one run and starts the next.
  for (auto _ : state) {
    auto t0 = Clock::now();
    script.RunMachine();
    auto t1 = Clock::now();
    locals.Run();
    auto t2 = Clock::now();
    globals.Run();
    auto t3 = Clock::now();
    machine += std::chrono::duration<double>(t1 - t0).count();
    luaLocals += std::chrono::duration<double>(t2 - t1).count();
    luaGlobals += std::chrono::duration<double>(t3 - t2).count();
  }
  double n = (double)state.iterations();
  state.counters["machine_ms"] = 1000 * machine / n;
  state.counters["lua_locals_ms"] = 1000 * luaLocals / n;
  state.counters["lua_globals_ms"] = 1000 * luaGlobals / n;
  // The totals cover equal numbers of runs, so the iteration count cancels: 2 s against 4 s gives
  // a ratio of 0.5 and a speed of 2.
  state.counters["ratio_vs_locals"] = machine / luaLocals;
  state.counters["ratio_vs_globals"] = machine / luaGlobals;
  state.counters["speed_vs_locals"] = luaLocals / machine;
}
BENCHMARK(BM_MachineVsLua)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
