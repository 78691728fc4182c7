// The whole program run in the test's process on the offscreen OpenGL driver, in a data folder
// with the demo content (built by scripts/content.sh), with the clock driven by the test: each
// clock read is 10 ms, and the test acts from inside the run at given reads.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/flow.h"
#include "core/error.h"
#include "platform/host/system.h"
#include "tests/app/run_program.h"
#include "tests/support/need.h"
#include "tests/support/workdir.h"

inline u32 g_drivenReads = 0;
// Milliseconds each read moves the clock: 10 gives a few passes a tick and a render in most.
inline u32 g_drivenStep = 10;
inline std::map<u32, std::function<void()>> g_drivenActions;  // by clock read
// Called at every clock read while the flow exists, with the read's number, before the read's
// action.
inline std::function<void(u32)> g_drivenEveryRead;

inline u32 DrivenProgram_Ticks() {
  ++g_drivenReads;
  if (Flow_GetTask()) {
    if (g_drivenEveryRead) g_drivenEveryRead(g_drivenReads);
    auto it = g_drivenActions.find(g_drivenReads);
    if (it != g_drivenActions.end()) it->second();
  }
  return g_drivenReads * g_drivenStep;
}

class DrivenProgramTest : public ::testing::Test {
 protected:
  explicit DrivenProgramTest(const char* workName) : workName_(workName) {}

  void SetUp() override {
    namespace fs = std::filesystem;
    const char* source = std::getenv("TOLVAR_SOURCE_DIR");
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    ASSERT_NE(source, nullptr);
    const fs::path build = fs::absolute(binary ? binary : ".");
    if (!fs::exists(build / "tolvar-content")) SKIP_MISSING("tolvar-content is not built");
    work_ = std::make_unique<WorkDir>(workName_);
    // The instance lock lives in the runtime folder: runs in parallel do not meet.
    setenv("XDG_RUNTIME_DIR", work_->Path().c_str(), 1);
    const std::string command =
        "bash " + std::string(source) + "/scripts/content.sh " + build.string() + " . >content.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the demo content did not build";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    g_drivenReads = 0;
    g_drivenActions.clear();
    g_drivenEveryRead = nullptr;
    HostSys_SetTickSource(DrivenProgram_Ticks);
  }
  void TearDown() override {
    HostSys_SetTickSource(nullptr);
    Sys_ResetHooks();
    g_drivenActions.clear();
    g_drivenEveryRead = nullptr;
    work_.reset();
  }

  int Run(std::vector<std::string> options, std::string* err) { return Program_Run(std::move(options), err); }

  const char* workName_;
  std::unique_ptr<WorkDir> work_;
};
