/*
 * Checks that unlocking a mission moves the active profile's progress forward only along the chain
 * of next missions, never back and never to a mission outside it. The fixture defines the missions
 * from a script before loading the configuration, and one test then applies a series of unlocks to
 * the same profile.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/file.h"
#include "core/resource.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "game/options/gameoptions.h"
#include "game/shell/missions.h"
#include "platform/display/display.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace fs = std::filesystem;

namespace {

class UnlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Script_Init();
    App_SetPrecompiledScripts(false);
    Mission_Init();
    GameOptions_Define();
    DisplayDeviceEntry device{};
    DisplayMode mode{};
    // One blank device and a mode count of 0: unlocking needs no display modes.
    GameOptions_FillDevices(&device, 1, &mode, 0);
    // The chain 1 -> 2 -> 3, and a mission 9 outside it.
    std::ofstream("m.qsc") << "DefineMission(1, \"a\", \"\", \"\", 2);\nDefineMission(2, \"b\", \"\", \"\", 3);\n"
                              "DefineMission(3, \"c\", \"\", \"\", -1);\nDefineMission(9, \"z\", \"\", \"\", 1);\n";
    ASSERT_TRUE(Script_RunOnce("LOCAL:m.qsc"));
    Config_Load("LOCAL:config.qsc");
  }
  void TearDown() override {
    GameOptions_Shutdown();
    Mission_Shutdown();
    Script_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
  }
  ErrorCatcher errors;
  WorkDir work_{"tolvar-unlock"};
};

TEST_F(UnlockTest, UnlockingOnlyMovesForwardAlongTheChain) {
  PlayerProfile* p = Config_GetActiveProfile();
  struct Step {
    i32 unlock, expected;
  } steps[] = {{2, 2}, {1, 2}, {9, 2}, {3, 3}, {2, 3}, {4, 3}};
  // The steps share one profile, so their order matters. 9 is larger than 2 but is not reached
  // from it, so numbers are not simply compared. Going back to 1 or 2 changes nothing, and 4 is
  // not defined.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.unlock);
    Config_UnlockMission(s.unlock);
    EXPECT_EQ(p->unlockedMission, s.expected);
  }
}

}  // namespace
