// One tick of the running game on the demo mission: the level with its objects, the camera
// control and the sound listener, as the Game task ticks them, without the frame's drawing.
// The whole program runs in this process on the offscreen OpenGL driver in a data folder that
// scripts/content.sh builds from the demo content; once the level has run 150 ticks, the
// measured loop runs inside the program's own clock read. The budget is one tick of 30 a
// second: "percent_of_33ms" is the part of it that one tick takes.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/flow.h"
#include "core/task.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "platform/host/system.h"

namespace {

namespace fs = std::filesystem;

u32 g_reads = 0;
benchmark::State* g_state = nullptr;
bool g_measured = false;
double g_seconds = 0.0;

u32 Clock() {
  ++g_reads;
  if (!g_measured && g_state && Flow_GetTask() && Game_GetTask() && LevelFlow_GetTickCount() >= 150) {
    g_measured = true;
    QTask* game = Game_GetTask();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : *g_state) QTask_Call(game, QTaskEvent_Run, nullptr);
    g_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Flow_PostEvent(FLOW_EVENT_QUIT);
  }
  return g_reads * 10;
}

void BM_GameTick(benchmark::State& state) {
  const fs::path source = fs::path(__FILE__).parent_path().parent_path();
  const fs::path build = fs::canonical("/proc/self/exe").parent_path();
  const fs::path data = fs::temp_directory_path() / ("tolvar-bench-gametick-" + std::to_string(getpid()));
  fs::create_directories(data);
  const std::string command =
      "bash " + (source / "scripts/content.sh").string() + " " + build.string() + " " + data.string() + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    state.SkipWithError("the demo content did not build (tolvar-content and tolvar-script beside the bench)");
    return;
  }
  const fs::path saved = fs::current_path();
  fs::current_path(data);
  setenv("XDG_RUNTIME_DIR", data.c_str(), 1);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  g_state = &state;
  HostSys_SetTickSource(Clock);
  std::vector<std::string> args = {"tolvar", "Window", "Level1"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  WinMain((int)argv.size(), argv.data());
  HostSys_SetTickSource(nullptr);
  g_state = nullptr;
  fs::current_path(saved);
  fs::remove_all(data);
  if (!g_measured) {
    state.SkipWithError("the demo mission did not reach its 150th tick");
    return;
  }
  // Per cent of the 33.3 ms that a tick may take at 30 ticks a second.
  state.counters["percent_of_33ms"] = g_seconds / (double)state.iterations() * 30.0 * 100.0;
}

}  // namespace

// One run of the program: the iterations are fixed so that the mission loads once.
BENCHMARK(BM_GameTick)->Iterations(3000)->Unit(benchmark::kMicrosecond);
