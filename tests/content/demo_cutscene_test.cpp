// The demo mission's opening in the whole program, headless (offscreen OpenGL, the clock driven
// by the test): the cut scene holds the game's view from the start, its break key (Escape)
// ends it early, and at its end the level's camera has the view again.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/flow.h"
#include "core/level/loader.h"
#include "core/error.h"
#include "engine_objects/animation/cameras.h"
#include "engine_objects/animation/cutscene.h"
#include "game/game.h"
#include "level/level.h"
#include "platform/host/system.h"
#include "tests/app/run_program.h"
#include "tests/support/gl_pin.h"
#include "tests/support/workdir.h"

namespace {

namespace fs = std::filesystem;

const bool g_pinned = GL_PinDrivers();

u32 g_reads = 0;
std::map<u32, std::function<void()>> g_actions;  // by clock read

u32 DrivenTicks() {
  ++g_reads;
  if (Flow_GetTask()) {
    auto it = g_actions.find(g_reads);
    if (it != g_actions.end()) it->second();
  }
  return g_reads * 10;
}

struct Seen {
  f32 priority = -1;
  f64 y = 0;
  i32 tick = -1;
  u8 run = 0, finished = 0;
};

Seen Look() {
  Seen s;
  if (!Game_GetTask()) return s;
  const ViewRecord* v = Game_GetView();
  s.priority = v->priority;
  s.y = v->position.y;
  if (QTask* t = Level_GetTaskByID(63)) {
    const CutScene* c = QTask_As<CutScene>(t);
    s.tick = c->tick;
    s.run = c->run;
    s.finished = c->finished;
  }
  return s;
}

void Escape(bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  SDL_PushEvent(&e);
}

class DemoCutSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("TOLVAR_SOURCE_DIR");
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path build = fs::absolute(binary ? binary : ".");
    if (!fs::exists(build / "tolvar-content")) GTEST_SKIP() << "tolvar-content is not built";
    work_ = std::make_unique<WorkDir>("tolvar-cutscene");
    setenv("XDG_RUNTIME_DIR", work_->Path().c_str(), 1);
    const std::string command =
        "bash " + std::string(source) + "/scripts/content.sh " + build.string() + " . >content.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the demo content did not build";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    g_reads = 0;
    g_actions.clear();
    HostSys_SetTickSource(DrivenTicks);
  }
  void TearDown() override {
    HostSys_SetTickSource(nullptr);
    Sys_ResetHooks();
    g_actions.clear();
    work_.reset();
  }
  std::unique_ptr<WorkDir> work_;
};

TEST_F(DemoCutSceneTest, TheOpeningCutSceneHoldsTheViewUntilItEndsThenTheLevelCameraHasIt) {
  Seen early, late;
  g_actions[150] = [&] { early = Look(); };
  g_actions[900] = [&] {
    late = Look();
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Program_Run({"Window", "Level1"}, &err), 0);
  EXPECT_EQ(early.priority, kCutScenePriority) << "the cut scene has the view from the start";
  EXPECT_EQ(early.run, 1);
  EXPECT_GT(early.tick, 0);
  EXPECT_EQ(late.finished, 1);
  EXPECT_EQ(late.run, 0) << "it stops once it has finished";
  EXPECT_EQ(late.priority, kFreeCameraPriority) << "the level's camera has the view again";
  EXPECT_EQ(late.y, -8192.0);
  EXPECT_EQ(err, "") << "no warning, no leak report";
}

TEST_F(DemoCutSceneTest, TheBreakKeyEndsTheCutSceneEarly) {
  Seen before, after;
  g_actions[150] = [&] {
    before = Look();
    Escape(true);
  };
  g_actions[170] = [] { Escape(false); };
  g_actions[260] = [&] {
    after = Look();
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Program_Run({"Window", "Level1"}, &err), 0);
  EXPECT_EQ(before.run, 1);
  EXPECT_EQ(after.run, 0) << "stopped by the break key";
  EXPECT_EQ(after.finished, 0) << "before its end";
  EXPECT_EQ(after.priority, kFreeCameraPriority);
  EXPECT_EQ(err, "");
}

}  // namespace
