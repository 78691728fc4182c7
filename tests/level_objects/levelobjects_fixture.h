// Every module started as the program starts them, in a fresh working directory, with a world
// of the test's own set current and a level to load level text into and tick.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include "app/startup.h"
#include "core/level/loader.h"
#include "core/script/scriptfile.h"
#include "core/task.h"
#include "level/level.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"
#include "world/world.h"

class LevelObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    work_.emplace("tolvar-levelobjs");
    Startup_Start();
    catcher_.emplace();
    world_ = World_Create(512);
    World_SetCurrent(world_);
    level_ = Level_New(nullptr);
  }

  void TearDown() override {
    if (level_) QTask_Delete(level_);
    World_SetCurrent(nullptr);
    World_Destroy(world_);
    const std::vector<std::string> warnings = catcher_->Warnings();
    catcher_.reset();
    Startup_Stop();
    work_.reset();
    EXPECT_EQ(warnings, std::vector<std::string>{});
  }

  // Each level in a file of its own: a compiled copy of an older one would be taken instead.
  void Load(const std::string& text) {
    const std::string name = "level" + std::to_string(++levels_) + ".qsc";
    std::ofstream(name) << text;
    Level_Load(("LOCAL:" + name).c_str(), 30);
  }
  void RunScript(const std::string& text) {
    const std::string name = "script" + std::to_string(++levels_) + ".qsc";
    std::ofstream(name) << text;
    ASSERT_TRUE(Script_RunOnce(("LOCAL:" + name).c_str()));
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) QTask_Call(level_, QTaskEvent_Run, nullptr);
  }
  template <typename T>
  T* Get(i32 id) {
    return QTask_As<T>(Level_GetTaskByID(id));
  }

  std::optional<WorkDir> work_;
  std::optional<ErrorCatcher> catcher_;
  World* world_ = nullptr;
  QTask* level_ = nullptr;
  int levels_ = 0;
};
