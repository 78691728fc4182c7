/*
 * Checks the level's task groups, clock, id table and expressions with small task types that the
 * tests define themselves. A recording handler notes the tasks an event reaches, so a test can
 * compare both the choice and the order. For expressions, a holder task owns the expression: a
 * test gives it a source text, compiles it, then evaluates it against integers bound to script
 * names. Tasks must be deleted before the fixture's teardown undefines their types.
 */
#include <string>
#include <vector>

#include "core/level/levelexpr.h"
#include "tests/level/level_fixture.h"

namespace {

std::vector<QTask*> g_ticked;
QTask* g_deleteOnTick = nullptr;
QTask* g_deleter = nullptr;

// Besides noting the task, it can delete another one in the middle of the walk, which tests that
// the walk copes with a sibling vanishing.
void Record(QTask* t, void*) {
  g_ticked.push_back(t);
  if (t == g_deleter && g_deleteOnTick) {
    QTask* v = g_deleteOnTick;
    // Cleared before the deletion, so later ticks do not delete the same task again.
    g_deleteOnTick = nullptr;
    QTask_Delete(v);
  }
}

using LevelTest = LevelFixture;

TEST_F(LevelTest, GroupsDecideWhatTicksAndTheClockAdvancesAfterwards) {
  u16 obj = Define("Obj", sizeof(QTask), Record);
  QTask* level = Level_New(nullptr);
  EXPECT_EQ(Level_GetTick(), 0);  // before any load
  EXPECT_EQ(Level_GetElapsedMs(), 0);
  // 30 ticks a second, which makes a tick 33 ms in whole numbers.
  Level_ResetClock(30);
  QTask* stat = QTask_New(level, Static_GetType(), nullptr);
  QTask* dyn = QTask_New(level, Dynamic_GetType(), nullptr);
  QTask* idle = QTask_New(level, Idle_GetType(), nullptr);
  QTask* cam = QTask_New(level, CameraBase_GetType(), nullptr);
  QTask* s1 = QTask_New(stat, obj, nullptr);
  QTask* d1 = QTask_New(dyn, obj, nullptr);
  QTask* d2 = QTask_New(dyn, obj, nullptr);
  QTask* d3 = QTask_New(dyn, obj, nullptr);
  QTask_New(d1, obj, nullptr);  // a grandchild: its parent decides, and Record does not tick it
  QTask_New(idle, obj, nullptr);
  QTask* c1 = QTask_New(cam, obj, nullptr);
  (void)s1;

  g_deleter = d1;
  g_deleteOnTick = d2;  // its next sibling, during the walk
  QTask_Call(level, QTaskEvent_Run, nullptr);
  // The child of Static and the child of Idle are missing because their groups do not tick. d2 was
  // deleted before its turn, and the walk still went on to d3.
  EXPECT_EQ(g_ticked, (std::vector<QTask*>{d1, d3, c1}));
  EXPECT_EQ(Level_GetTick(), 1);
  EXPECT_EQ(Level_GetElapsedMs(), 33);
  for (int i = 1; i < 30; ++i) QTask_Call(level, QTaskEvent_Run, nullptr);
  // 30 ticks give 30 times 33, so 990 rather than 1000: the fraction is dropped per tick, not from
  // the total.
  EXPECT_EQ(Level_GetElapsedMs(), 990);
  QTask_Delete(level);
  EXPECT_EQ(Level_GetTask(), nullptr);
  EXPECT_EQ(Level_GetTick(), 0);
}

TEST_F(LevelTest, Singletons) {
  QTask* s1 = QTask_New(nullptr, Static_GetType(), nullptr);
  QTask* s2 = QTask_New(nullptr, Static_GetType(), nullptr);
  // A second Static does not replace the first.
  EXPECT_EQ(Level_GetStaticRoot(), s1);
  QTask_Delete(s2);
  EXPECT_EQ(Level_GetStaticRoot(), nullptr);  // either one clears it
  QTask_Delete(s1);
  QTask* d1 = QTask_New(nullptr, Dynamic_GetType(), nullptr);
  QTask* d2 = QTask_New(nullptr, Dynamic_GetType(), nullptr);
  // Dynamic differs from Static here: the later one takes over as root.
  EXPECT_EQ(Level_GetDynamicRoot(), d2);
  QTask_Delete(d1);
  QTask_Delete(d2);
}

TEST_F(LevelTest, RestartBeginsLikeAFirstStart) {
  auto types = [] {
    return std::vector<u16>{Level_GetType(), Static_GetType(), Dynamic_GetType(), Idle_GetType(),
                            CameraBase_GetType()};
  };
  const std::vector<u16> first = types();
  // A run that stops inside a level keeps its model pack, which the model modules free at their
  // own stop: the next start must not hold it.
  alignas(16) u8 pack[64] = {};
  // The pack is a buffer on the stack, so Level_Shutdown may only forget the pointer. Freeing it
  // would hand the allocator memory it never gave out.
  Level_SetModelPack(pack);
  Level_Shutdown();
  EXPECT_EQ(Level_GetModelPack(), nullptr);
  EXPECT_EQ(Level_GetType(), kQTaskTypeUndefined);
  Level_Init();
  EXPECT_EQ(Level_GetModelPack(), nullptr);
  Level_FreeModelPack();  // nothing to free
  // The types get the same numbers as at the first start, so a restart leaves no used-up slots
  // behind.
  EXPECT_EQ(types(), first);
  EXPECT_EQ(Level_GetTask(), nullptr);
  EXPECT_TRUE(Level_IsRunning());
}

TEST_F(LevelTest, StaticForwardsTheWorldEventsToItsChildren) {
  u16 obj = Define("Obj", sizeof(QTask));
  QTaskType_SetHandler(obj, DynCubeTreeEvent_WorldInsert(), Record);
  QTask* stat = QTask_New(nullptr, Static_GetType(), nullptr);
  QTask* a = QTask_New(stat, obj, nullptr);
  QTask_New(a, obj, nullptr);  // the child's own handler decides about its children
  QTask* b = QTask_New(stat, obj, nullptr);
  // Drops what earlier tests in the same process have recorded.
  g_ticked.clear();
  QTask_Call(stat, DynCubeTreeEvent_WorldInsert(), nullptr);
  EXPECT_EQ(g_ticked, (std::vector<QTask*>{a, b}));
  QTask_Delete(stat);
}

TEST_F(LevelTest, IdsAndDisplayNames) {
  u16 door = Define("Door", sizeof(QTask));
  QTask* a = QTask_New(nullptr, door, nullptr);
  QTask* b = QTask_New(nullptr, door, nullptr);
  Level_SetTaskID(12, a);
  EXPECT_EQ(CatchFatal([&] { Level_SetTaskID(12, b); }), "LevelQTaskID 12 already defined");
  // The table holds ids 0 to 4095. Storing outside it is fatal, while looking up an id outside it
  // just finds nothing.
  EXPECT_EQ(CatchFatal([&] { Level_SetTaskID(4096, b); }), "LevelQTaskID 4096 out of range (0 to 4095)");
  EXPECT_EQ(Level_GetTaskByID(4096), nullptr);
  EXPECT_EQ(Level_GetTaskByID(-3), nullptr);
  char name[64];
  Task_GetDisplayName(a, name);
  EXPECT_STREQ(name, "Door_12");
  Task_GetDisplayName(b, name);
  // A task without an id is named with -1.
  EXPECT_STREQ(name, "Door_-1");
  EXPECT_EQ(Level_FirstFreeID(), 0);
  Level_SetTaskID(0, b);
  EXPECT_EQ(Level_FirstFreeID(), 1);
  QTask_Delete(b);
  EXPECT_EQ(Level_GetTaskByID(0), nullptr);
  EXPECT_EQ(Level_FirstFreeID(), 0);
  Level_SetTaskID(0, a);  // a dead task's slot is taken over
  // The task now holds both 0 and 12, and the lowest id is the one reported. Clearing 0 brings
  // back 12.
  EXPECT_EQ(Level_GetIDOfTask(a), 0);
  Level_ClearTaskID(0);
  EXPECT_EQ(Level_GetIDOfTask(a), 12);
  Level_SetTaskID(30, a);  // a higher id added later: the lowest still names it
  EXPECT_EQ(Level_GetIDOfTask(a), 12);
  Task_GetDisplayName(a, name);
  EXPECT_STREQ(name, "Door_12");
  QTask_Delete(a);
}

// ---- level expressions ----

struct Holder {
  QTask task;
  LevelExpression expr;
};

// The expression is set up when the task is created and freed when it is deleted, so the holder's
// life bounds that of its texts.
void HolderCreate(QTask* t, void*) { LevelExpression_Init(&reinterpret_cast<Holder*>(t)->expr); }
void HolderDelete(QTask* t, void*) { LevelExpression_Free(&reinterpret_cast<Holder*>(t)->expr); }

// The expression frees its source itself, so the text must come from Mem_Alloc and cannot be a
// literal. The extra byte holds the terminator.
char* Copy(const char* s) {
  char* p = static_cast<char*>(Mem_Alloc(strlen(s) + 1, 1));
  strcpy(p, s);
  return p;
}

class LevelExpressionTest : public LevelFixture {
 protected:
  void SetUp() override {
    LevelFixture::SetUp();
    door = Define("Door", sizeof(QTask));
    timer = Define("Timer", sizeof(Holder));
    QTaskType_SetHandler(timer, QTaskEvent_Create, HolderCreate);
    QTaskType_SetHandler(timer, QTaskEvent_Delete, HolderDelete);
    door12 = QTask_New(nullptr, door, nullptr);
    // The ids match the names bound below: task 12 of type Door answers to Door_12, and task 5 of
    // type Timer to Timer_5.
    Level_SetTaskID(12, door12);
    owner = QTask_New(nullptr, timer, nullptr);
    Level_SetTaskID(5, owner);
    Script_BindInt("Door_12.isOpen", &isOpen);
    Script_BindInt("Timer_5.nTick", &nTick);
  }
  void TearDown() override {
    QTask_Delete(owner);
    // A test may already have deleted the door. The id lookup tells, because a deleted task is no
    // longer found.
    if (Level_GetTaskByID(12)) QTask_Delete(door12);
    Script_Unbind("Door_12.isOpen");
    Script_Unbind("Timer_5.nTick");
    LevelFixture::TearDown();
  }
  LevelExpression& Expr() { return reinterpret_cast<Holder*>(owner)->expr; }
  void SetSource(const char* s) {
    // Frees the texts of the previous case before the new source takes their place, so one holder
    // can serve a whole table.
    LevelExpression_Free(&Expr());
    Expr().source = Copy(s);
  }
  u16 door = 0, timer = 0;
  QTask* door12 = nullptr;
  QTask* owner = nullptr;
  i32 isOpen = 0, nTick = 0;
};

// A reference to a missing task becomes 0, and "this" becomes the owner's name. The count covers
// distinct other tasks, so naming Door_12 twice counts once and "this" not at all. The id decides,
// not the type's name: Alarm12 stays because task 12 exists, although it is a Door. The number
// 12.5 is not taken for a reference.
TEST_F(LevelExpressionTest, Rewrites) {
  struct Case {
    const char* source;
    const char* rewritten;
    int refs;
  } cases[] = {
      {"Door_12.isOpen", "Door_12.isOpen;", 1},
      {"Door_99.isOpen", "0;", 0},
      {"Door_99.isExists", "0;", 0},
      {"Door_12.isExists", "1;", 1},
      {"this.nTick > 30", "Timer_5.nTick > 30;", 0},
      {"this.isExists", "1;", 0},
      {"Door_12.isOpen && Door_12.isOpen", "Door_12.isOpen && Door_12.isOpen;", 1},
      {"12.5 + Alarm3", "12.5 + 0;", 0},
      {"Alarm12 * 2", "Alarm12 * 2;", 1},
      {"", ";", 0},
  };
  for (const Case& c : cases) {
    SetSource(c.source);
    LevelExpression_Compile(&Expr(), owner);
    EXPECT_STREQ(Expr().rewritten, c.rewritten) << c.source;
    EXPECT_EQ(Expr().refCount, c.refs) << c.source;
  }
  SetSource("");
  LevelExpression_Compile(&Expr(), owner);
  // An empty source still yields the text ";", but it does not count as a set expression.
  EXPECT_FALSE(LevelExpression_IsSet(&Expr()));
}

TEST_F(LevelExpressionTest, EvaluationFollowsStateAndSurvivesDeath) {
  SetSource("Door_12.isOpen && this.nTick > 30");
  LevelExpression_Compile(&Expr(), owner);
  EXPECT_TRUE(LevelExpression_IsSet(&Expr()));
  EXPECT_EQ(LevelExpression_Evaluate(&Expr(), owner), 0.0);
  isOpen = 1;
  nTick = 31;
  EXPECT_EQ(LevelExpression_Evaluate(&Expr(), owner), 1.0);
  QTask_Delete(door12);
  // isOpen is still 1 here, so the 0 comes from the door's death. Evaluating rewrote the text with
  // 0 in place of the dead reference.
  EXPECT_EQ(LevelExpression_Evaluate(&Expr(), owner), 0.0);
  EXPECT_STREQ(Expr().rewritten, "0 && Timer_5.nTick > 30;");
  EXPECT_EQ(Expr().refCount, 0);
}

TEST_F(LevelExpressionTest, TextsThatDoNotFitFailWithAScriptError) {
  std::string many;
  // Ids 100 to 116 make 17 distinct references, more than an expression can hold. The doors are
  // children of the owner and are deleted with it.
  for (int i = 100; i < 117; ++i) {
    QTask* d = QTask_New(owner, door, nullptr);
    Level_SetTaskID(i, d);
    many += (many.empty() ? "" : " + ") + std::string("Door_") + std::to_string(i) + ".n";
  }
  SetSource(many.c_str());
  // The errors are wanted here, so their messages are silenced. The level must be popped again at
  // the end.
  Script_PushWarningLevel(SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  Script_ClearErrorFlag();
  LevelExpression_Compile(&Expr(), owner);
  EXPECT_TRUE(Script_GetErrorFlag());
  EXPECT_FALSE(LevelExpression_IsSet(&Expr()));
  EXPECT_EQ(LevelExpression_Evaluate(&Expr(), owner), 0.0);

  SetSource(std::string(2000, 'x').c_str());
  // Reset so that the second check sees the overlong text's own error and not the previous one.
  Script_ClearErrorFlag();
  LevelExpression_Compile(&Expr(), owner);
  EXPECT_TRUE(Script_GetErrorFlag());
  EXPECT_EQ(LevelExpression_Evaluate(&Expr(), owner), 0.0);
  Script_PopWarningLevel();
  Script_ClearErrorFlag();
}

TEST(LevelExpressionRefId, Table) {
  struct Case {
    const char* token;
    i32 id;
  } cases[] = {{"Door_12.isOpen", 12}, {"Alarm3", 3}, {"this.nTick", -1}, {"x", -1}, {"a1b2.c", 2}, {"7", 7}};
  // The id is the last run of digits before the dot: "a1b2.c" gives 2. A token without digits
  // there gives -1.
  for (const Case& c : cases) EXPECT_EQ(LevelExpression_ParseRefId(c.token), c.id) << c.token;
}

}  // namespace
