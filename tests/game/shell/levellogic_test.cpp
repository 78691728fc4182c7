// Level logic objects in a loaded level, on a clock the test sets: the conditional container's
// edges, the guard generator's captured template and its copies, the sub-level's file and the
// edit variable's counting (with the number key held through the window messages).
#include "game/shell/levellogic.h"

#include <cstdlib>
#include <set>

#include "game/game.h"
#include "platform/input/keyboard.h"
#include "platform/settings.h"
#include "tests/game/shell/shell_fixture.h"

namespace {

const bool g_env = (setenv("SDL_VIDEODRIVER", "dummy", 0), setenv("SDL_AUDIODRIVER", "dummy", 1), true);

// The humans' answers: the tasks the test has killed are dead and out of the world.
std::set<QTask*> g_dead;

class LevelLogicTest : public ShellLevelTest {
 protected:
  void SetUp() override {
    ShellLevelTest::SetUp();
    GameHumanFunctions humans{};
    humans.isDead = [](QTask* t) -> u8 { return g_dead.count(t) ? 1 : 0; };
    humans.isInWorld = [](QTask* t) -> u8 { return g_dead.count(t) ? 0 : 1; };
    Game_SetHumanFunctions(&humans);
  }
  void TearDown() override {
    Game_SetHumanFunctions(nullptr);
    g_dead.clear();
    ShellLevelTest::TearDown();
  }
  // Ticks the level's dynamic group, whatever the flow's count.
  static void Tick() { QTask_Call(Level_GetDynamicRoot(), QTaskEvent_Run, nullptr); }
};

TEST_F(LevelLogicTest, ConditionalContainerFiresItsEdgesAndTicksItsChildrenOnceMore) {
  // The condition holds in tick 3 only; the child counts its ticks.
  Load("Task_New(11, \"ConditionalContainer\", \"cc\", \"LevelFlow_1.nTick == 3\", \"\", \"\", "
       "Task_New(12, \"EditVariable\", \"inner\", 0, 0, 0, 0, \"1\", \"\"))");
  std::vector<i32> run, inner;
  for (int t = 1; t <= 6; ++t) {
    TickAt(t);
    run.push_back(Var("ConditionalContainer_11.isRun"));
    inner.push_back(Var("EditVariable_12.nValue"));
  }
  EXPECT_EQ(run, (std::vector<i32>{0, 0, 1, 0, 0, 0}));
  // The child ticks in tick 3 and once more in tick 4, when the condition has turned false.
  EXPECT_EQ(inner, (std::vector<i32>{0, 0, 1, 2, 2, 2}));
  EXPECT_EQ(QTask_As<ConditionalContainerTask>(Level_GetTaskByID(11))->childrenInWorld, 0);
}

TEST_F(LevelLogicTest, ConditionalContainerWithoutConditionNeverTicksItsChildren) {
  Load("Task_New(11, \"ConditionalContainer\", \"cc\", \"\", \"\", \"\", "
       "Task_New(12, \"EditVariable\", \"inner\", 0, 0, 0, 0, \"1\", \"\"))");
  for (int t = 1; t <= 5; ++t) TickAt(t);
  EXPECT_EQ(Var("EditVariable_12.nValue"), 0);
  EXPECT_EQ(Var("ConditionalContainer_11.isRun"), 0);
}

TEST_F(LevelLogicTest, GuardGeneratorWithMaximumThreeSpawnsExactlyThreeCopiesWithTheirSavedValues) {
  // The "guard" (id 20) is a status message with a heap text, two levels of children below it.
  Load("Task_New(30, \"GuardGenerator\", \"g\", \"1\", 3, "
       "Task_New(20, \"StatusMessage\", \"guard\", 1, 2, 3, 0, 0, 0, \"\", \"GUARD_TEXT\", \"STATUSSCREEN:note.spr\", "
       "\"snd\", 1, 0, 4.5, "
       "Task_New(21, \"EditVariable\", \"child\", 0, 0, 0, 7, \"\", \"\", "
       "Task_New(22, \"EditVariable\", \"grandchild\", 0, 0, 0, 9, \"2\", \"\"))))");
  QTask* generator = Level_GetTaskByID(30);
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(QTask_ChildCount(generator), 0u) << "the first child became the template";
  std::vector<QTask*> copies;
  std::set<const char*> texts;
  for (int t = 1; t <= 20; ++t) {
    Tick();
    QTask* guard = QTask_FirstChild(generator);
    if (!guard) continue;
    if (copies.empty() || copies.back() != guard) {
      copies.push_back(guard);
      auto* m = QTask_As<StatusMessageTask>(guard);
      ASSERT_NE(m->textKey, nullptr);
      EXPECT_STREQ(m->textKey, "GUARD_TEXT");
      EXPECT_TRUE(texts.insert(m->textKey).second) << "each copy owns its text";
      EXPECT_STREQ(m->icon, "STATUSSCREEN:note.spr");
      EXPECT_STREQ(m->sound, "snd");
      EXPECT_EQ(m->once, 1);
      EXPECT_FLOAT_EQ(m->displayTime, 4.5f);
      EXPECT_EQ(m->position[0], 1.0);
      EXPECT_EQ(Level_GetTaskByID(20), guard) << "the id follows the latest copy";
      QTask* child = QTask_FirstChild(guard);
      ASSERT_NE(child, nullptr);
      EXPECT_EQ(QTask_As<EditVariableTask>(child)->value, 7);
      QTask* grandchild = QTask_FirstChild(child);
      ASSERT_NE(grandchild, nullptr);
      EXPECT_EQ(QTask_As<EditVariableTask>(grandchild)->value, 9) << "a message does not tick its children";
    }
    // A body still in the world blocks the next spawn: dead only from tick 5 on of each copy.
    if (t % 5 == 0) g_dead.insert(guard);
  }
  EXPECT_EQ(copies.size(), 3u);
  EXPECT_EQ(Var("GuardGenerator_30.nSpawns"), 3);
  EXPECT_EQ(Var("GuardGenerator_30.isSpawned"), 1);
  EXPECT_EQ(QTask_FirstChild(generator), copies.back()) << "the last dead guard stays";
}

TEST_F(LevelLogicTest, GuardGeneratorWithoutChildOrOffNeverSpawns) {
  Load("Task_New(30, \"GuardGenerator\", \"g\", \"1\", 3), "
       "Task_New(31, \"GuardGenerator\", \"off\", \"0\", 3, Task_New(40, \"EditVariable\", \"x\", 0, 0, 0, 0, \"\", \"\"))");
  for (int t = 1; t <= 5; ++t) Tick();
  EXPECT_EQ(Var("GuardGenerator_30.nSpawns"), 0);
  EXPECT_EQ(Var("GuardGenerator_31.nSpawns"), 0);
  EXPECT_EQ(Var("GuardGenerator_31.isSpawned"), 0);
  EXPECT_EQ(QTask_ChildCount(Level_GetTaskByID(31)), 0u);
}

TEST_F(LevelLogicTest, SubLevelMakesTheFileObjectsItsChildrenAndSkipsAMissingFile) {
  std::ofstream("sub.qsc") << "Task_New(50, \"EditVariable\", \"s\", 0, 0, 0, 3, \"1\", \"\");\n";
  Load("Task_New(60, \"SubLevel\", \"sub\", \"LOCAL:sub.qsc\"), Task_New(61, \"SubLevel\", \"none\", \"LOCAL:none.qsc\")");
  QTask* sub = Level_GetTaskByID(60);
  ASSERT_EQ(QTask_ChildCount(sub), 1u);
  EXPECT_EQ(QTask_FirstChild(sub), Level_GetTaskByID(50));
  Tick();
  EXPECT_EQ(Var("EditVariable_50.nValue"), 4) << "compiled by the level's broadcast and ticked by the sub-level";
  EXPECT_EQ(QTask_ChildCount(Level_GetTaskByID(61)), 0u);
  EXPECT_TRUE(catcher_.LastFatal().empty());
}

TEST_F(LevelLogicTest, EditVariableGrowsBy128InEveryTickTheKeyIsHeld) {
  App_SetWinInput(true);
  Keyboard_Init();
  // The decrement takes 1 in tick 2.
  Load("Task_New(70, \"EditVariable\", \"v\", 0, 0, 0, 5, \"Key1.isPressed\", \"LevelFlow_1.nTick == 2\")");
  const struct {
    bool held;
    i32 value;
  } ticks[] = {{false, 5}, {true, 5 + 128 - 1}, {true, 260}, {true, 388}, {false, 388}};
  for (const auto& t : ticks) {
    Keyboard_WinProc(nullptr, t.held ? HostMsg_KeyDown : HostMsg_KeyUp, 0, 0x02 << 16);
    Keyboard_Update();
    // The flow (first in the group) copies the key before the variable reads it.
    Tick();
    EXPECT_EQ(Var("EditVariable_70.nValue"), t.value);
  }
  Level_Unload();
  Keyboard_Shutdown();
  App_SetWinInput(false);
}

}  // namespace
