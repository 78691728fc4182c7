/*
 * Checks how the mission table is filled from the mission scripts in the data folder, and which
 * faults in them are fatal. Each test writes its scripts first and then calls Mission_Init, which
 * searches the folders and runs what it finds; Mission_Find, Mission_Get and Mission_GetCount then
 * answer from the table. Scripts are read as source unless a test switches to the compiled form.
 */
#include "game/shell/missions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/file.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace {

// The folder argument is built from the name, so it need not be the folder the script is written
// to.
std::string Define(int id, const char* name, int next) {
  return "DefineMission(" + std::to_string(id) + ", \"" + name + "\", \"text\", \"r\", " + std::to_string(next) +
         ", \"missions/" + name + "\", \"m1\", \"m2\", \"pack1\", \"pack2\", \"pic\");\n";
}

// A data folder of its own as LOCAL:, with sources read directly.
class MissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App_SetPrecompiledScripts(false);
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Script_Init();
  }
  // Modules stop in the reverse of their starting order, the missions first while scripts and
  // files still work.
  void TearDown() override {
    Mission_Shutdown();
    Script_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    Mem_Shutdown();
  }
  // The stream is a temporary, so the file is closed and complete when this returns.
  void Write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + path).parent_path());
    std::ofstream(dir_ + "/" + path) << text;
  }
  // Must stay above dir_, which is initialised from it.
  WorkDir work_{"tolvar-missions"};
  const std::string& dir_ = work_.Path();
  ErrorCatcher errors;
};

TEST_F(MissionTest, NestedFoldersAnyCaseOtherNamesIgnored) {
  Write("missions/a/mission.qsc", Define(1, "a", 3));
  Write("missions/deep/er/still/MISSION.QSC", Define(3, "b", MISSION_NEXT_MISSION_UNDEFINED));
  Write("missions/c/xmission.qsc", Define(7, "c", -1));
  Write("missions/c/mission.qsc.bak", Define(8, "c", -1));
  Write("missions/c/objects.qsc", Define(9, "c", -1));
  Mission_Init();
  // Five scripts were written, but only a whole file name equal to mission.qsc counts, in any case
  // and at any depth.
  ASSERT_EQ(Mission_GetCount(), 2u);
  const MissionRecord* first = Mission_Find(1);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->name, "a");
  EXPECT_STREQ(first->dataFolder, "missions/a");
  EXPECT_STREQ(first->firstModelPack, "pack1");
  EXPECT_STREQ(first->secondModelPack, "pack2");
  EXPECT_STREQ(first->picture, "pic");
  // The chain 1 -> 3 -> end.
  const MissionRecord* second = Mission_Find(first->nextMissionId);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->nextMissionId, MISSION_NEXT_MISSION_UNDEFINED);
  EXPECT_EQ(Mission_Find(7), nullptr);
  EXPECT_EQ(Mission_Find(2), nullptr);
}

TEST_F(MissionTest, TextsAreCutToTheirFields) {
  std::string longName(100, 'n');
  Write("missions/a/mission.qsc", Define(1, longName.c_str(), -1));
  Mission_Init();
  ASSERT_NE(Mission_Find(1), nullptr);
  // The field holds 31 characters and the terminator.
  EXPECT_EQ(std::string(Mission_Find(1)->name), std::string(31, 'n'));
}

TEST_F(MissionTest, DuplicateIdIsFatal) {
  Write("missions/a/mission.qsc", Define(4, "a", -1) + Define(4, "b", -1));
  EXPECT_EQ(CatchFatal([] { Mission_Init(); }), "Mission ID 4 not unique");
}

TEST_F(MissionTest, FullTableIsFatal) {
  std::string text;
  // The ids all differ, so the duplicate check cannot stop the load before the table is full.
  for (int i = 1; i <= 26; ++i) text += Define(i, "m", -1);
  Write("missions/a/mission.qsc", text);
  EXPECT_NE(CatchFatal([] { Mission_Init(); }).find("Too many missions"), std::string::npos);
}

TEST_F(MissionTest, CompiledFormIsLookedForWhenInUse) {
  App_SetPrecompiledScripts(true);
  Write("missions/a/mission.qsc", Define(1, "a", -1));
  // Only a source: not a compiled script, so nothing is found.
  Mission_Init();
  EXPECT_EQ(Mission_GetCount(), 0u);
  // A compiled name that does not load is the mission's own error.
  Write("missions/a/Mission.QVM", "not a program");
  // Empties the module so that the second Mission_Init searches the folders afresh and meets the
  // new file.
  Mission_Shutdown();
  EXPECT_EQ(CatchFatal([] { Mission_Init(); }), "Mission_Open(): Couldn't load script: LOCAL:missions/a/Mission.QVM");
  App_SetPrecompiledScripts(false);
}

TEST_F(MissionTest, NoMissionFolderGivesAnEmptyTable) {
  Mission_Init();
  EXPECT_EQ(Mission_GetCount(), 0u);
  // A missing folder is no error, and an index past the count gives null.
  EXPECT_EQ(Mission_Get(0), nullptr);
}

}  // namespace
