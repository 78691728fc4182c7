// LevelFlow in a level loaded from a file, without a running game: the flags that follow the
// expressions (failure winning), the tick count, the time of day and time left, the number keys.
#include "game/shell/levelflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/resource.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "level/level.h"
#include "platform/input/keyboard.h"
#include "platform/localfile.h"
#include "platform/settings.h"
#include "tests/support/fatal.h"
#include "tests/support/workdir.h"

namespace {

const bool g_env = (setenv("SDL_VIDEODRIVER", "dummy", 0), setenv("SDL_AUDIODRIVER", "dummy", 1), true);

// The value of a bound script variable; false when no symbol has the name.
bool Script_GetIntValue(const char* name, i32* value) {
  ScriptSymbol* symbol = nullptr;
  if (!Script_FindSymbol(name, &symbol) || !symbol) return false;
  ScriptValue out{};
  *value = symbol->handler(&out, symbol->userData, nullptr)->intValue;
  return true;
}

class LevelFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_.emplace("tolvar-levelflow");
    Mem_Init();
    FS_Init();
    LocalDevice_Register();
    Resource_Init();
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    Level_Init();
    EditorRigidObj_Init();
    LevelFlow_Init();
    level_ = Level_New(nullptr);
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    LevelFlow_Shutdown();
    EditorRigidObj_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
    Resource_Shutdown();
    LocalDevice_Unregister();
    FS_Shutdown();
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
    work_.reset();
  }
  // A level of one LevelFlow (id 7) under a Dynamic group.
  // Each load its own file: a script of the same name and time is taken as compiled already.
  void Load(const std::string& flowArgs) {
    const std::string name = "objects" + std::to_string(loads_++) + ".qsc";
    std::ofstream(name) << "Task_New(2, \"Dynamic\", \"d\", Task_New(7, \"LevelFlow\", \"f\", " << flowArgs << "));\n";
    Level_Load(("LOCAL:" + name).c_str(), 30);
  }
  static void Tick() { QTask_Call(Level_GetDynamicRoot(), QTaskEvent_Run, nullptr); }

  std::optional<WorkDir> work_;
  ErrorCatcher catcher_;
  QTask* level_ = nullptr;
  int loads_ = 0;
};

TEST_F(LevelFlowTest, FailureWinsOverCompletionAndFlagsFollowTheExpressions) {
  // Complete from tick 3 on, failed in ticks 5 and 6 only.
  Load("0, 0, 0, 0, 0, 0, 0, \"LevelFlow_7.nTick >= 3\", "
       "\"LevelFlow_7.nTick >= 5 && LevelFlow_7.nTick < 7\", 0, 0");
  ASSERT_NE(LevelFlow_GetCurrent(), nullptr);
  EXPECT_EQ(catcher_.Warnings(), std::vector<std::string>{"Warning:\n\nLevelFlow: No player profile found"});
  EXPECT_EQ(LevelFlow_GetCurrent()->difficulty, 1);
  const struct {
    u8 complete, failed;
  } want[] = {{0, 0}, {0, 0}, {0, 0}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}};
  for (size_t i = 0; i < std::size(want); ++i) {
    Tick();
    EXPECT_EQ(LevelFlow_IsComplete(), want[i].complete) << "tick " << i;
    EXPECT_EQ(LevelFlow_IsFailed(), want[i].failed) << "tick " << i;
  }
  EXPECT_EQ(LevelFlow_GetTickCount(), 8);
  // The published flags are the flow's own.
  i32 value = -1;
  EXPECT_TRUE(Script_GetIntValue("LevelFlow_7.isComplete", &value));
  EXPECT_EQ(value, 1);
  Level_Unload();
  EXPECT_EQ(LevelFlow_GetCurrent(), nullptr);
  EXPECT_EQ(LevelFlow_IsComplete(), 0);
  EXPECT_FALSE(Script_GetIntValue("LevelFlow_7.isComplete", &value)) << "unbound with the level";
}

TEST_F(LevelFlowTest, FlagIsTheExpressionTruncatedToItsLow8Bits) {
  const struct {
    const char* expression;
    u8 flag;
  } cases[] = {{"0.9", 0}, {"2", 2}, {"257", 1}, {"1.5 + 1.6", 3}, {"0 - 1", 255}, {"3 > 2", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    Load(std::string("0, 0, 0, 0, 0, 0, 0, \"") + c.expression + "\", \"\", 0, 0");
    Tick();
    EXPECT_EQ(LevelFlow_IsComplete(), c.flag);
    Level_Unload();
  }
}

TEST_F(LevelFlowTest, NumberKeysArePublishedAs128WhileHeld) {
  App_SetWinInput(true);
  Keyboard_Init();
  // A name ending in digits is read as an object's id ("Key1" as object 1): the ids 0 and 1
  // must name live objects for the keys to be read.
  std::ofstream("objects.qsc") << "Task_New(0, \"Dynamic\", \"d\", Task_New(1, \"LevelFlow\", \"f\", "
                                  "0, 0, 0, 0, 0, 0, 0, \"Key1.isPressed == 128\", \"Key0.isPressed\", 0, 0));\n";
  Level_Load("LOCAL:objects.qsc", 30);
  const struct {
    u32 scan;
    bool down;
    u8 complete, failed;
  } steps[] = {{0x02, true, 1, 0}, {0x02, false, 0, 0}, {0x0B, true, 0, 128}};
  for (const auto& s : steps) {
    Keyboard_WinProc(nullptr, s.down ? HostMsg_KeyDown : HostMsg_KeyUp, 0, s.scan << 16);
    Keyboard_Update();
    // The keys are copied at the end of a tick: the expressions see them in the next.
    Tick();
    Tick();
    EXPECT_EQ(LevelFlow_IsComplete(), s.complete) << "scan " << s.scan;
    EXPECT_EQ(LevelFlow_IsFailed(), s.failed) << "scan " << s.scan;
  }
  Level_Unload();
  Keyboard_Shutdown();
  App_SetWinInput(false);
}

TEST_F(LevelFlowTest, SecondFlowIsWarnedAboutAndDecides) {
  std::ofstream("two.qsc") << "Task_New(2, \"Dynamic\", \"d\", "
                              "Task_New(7, \"LevelFlow\", \"f\", 0, 0, 0, 0, 0, 0, 0, \"\", \"\", 0, 0), "
                              "Task_New(8, \"LevelFlow\", \"g\", 0, 0, 0, 0, 0, 0, 0, \"\", \"\", 0, 0));\n";
  Level_Load("LOCAL:two.qsc", 30);
  const std::vector<std::string>& w = catcher_.Warnings();
  EXPECT_NE(std::find(w.begin(), w.end(), "Warning:\n\nLevelFlow: a second LevelFlow in the level; the last one decides"),
            w.end());
  EXPECT_EQ(&LevelFlow_GetCurrent()->header, Level_GetTaskByID(8));
  Level_Unload();
  EXPECT_EQ(LevelFlow_GetCurrent(), nullptr);
}

TEST_F(LevelFlowTest, UnloadAfterTheLevelTaskIsGoneDoesNothing) {
  Load("0, 0, 0, 0, 0, 0, 0, \"1\", \"\", 0, 0");
  QTask_Delete(level_);
  level_ = nullptr;
  EXPECT_EQ(LevelFlow_GetCurrent(), nullptr) << "deleted with the level";
  Level_Unload();
  EXPECT_EQ(Level_GetTaskByID(7), nullptr);
  EXPECT_EQ(LevelFlow_IsComplete(), 0);
}

TEST_F(LevelFlowTest, TimeOfDayAndTimeLeft) {
  Load("0, 0, 0, 0, 0, 0, 6.5, \"\", \"\", 1, 90.5");
  LevelFlowTask* f = LevelFlow_GetCurrent();
  EXPECT_EQ(LevelFlow_GetTimeLeft(), 2715);
  EXPECT_EQ(LevelFlow_IsTimeLimitShown(), 1);
  f->tickCount = 2715;
  EXPECT_EQ(LevelFlow_GetTimeLeft(), 0);
  f->tickCount = 3000;
  EXPECT_EQ(LevelFlow_GetTimeLeft(), 0) << "never below 0";
  f->tickCount = 54000;
  EXPECT_FLOAT_EQ(LevelFlow_GetTimeOfDay(), 7.0f);

}

}  // namespace
