// Animation triggers defined by script and fired by number, and the state-table runner's
// timed sequences.
#include "engine_objects/animation/animtrigger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/engine_objects/animation/anim_fixture.h"

namespace {

struct Fired {
  QTask* object;
  i32 data;  // the block's word, -1 without a block
  f64 x;
};
// Filled by RecordFire in firing order and emptied by SetUp.
std::vector<Fired> g_fired;

// The size in bytes of the block each WithData trigger gets. It must match the i32 that ParseWord
// writes into it.
void SizeFour(QTask*, void* out) { *static_cast<i32*>(out) = 4; }
// The index points at the first argument after the trigger number and the type, for example the 42
// in DefineAnimTrigger(7, TASKTYPE_WITHDATA, 42).
void ParseWord(QTask*, void* param) {
  auto* p = static_cast<AnimTriggerParseArgs*>(param);
  *static_cast<i32*>(p->data) = Script_GetIntArg(p->args, u32(p->index));
}
void RecordFire(QTask*, void* param) {
  auto* f = static_cast<AnimTriggerFireArgs*>(param);
  g_fired.push_back({f->object, f->data ? *static_cast<i32*>(f->data) : -1, f->position[0]});
}

// Adds two receiver types: WithData answers a block size and parses an argument into the block,
// while Bare only records the firing.
class TriggerTest : public AnimTest {
 protected:
  void SetUp() override {
    AnimTest::SetUp();
    withData_ = QTaskType_Define("WithData", sizeof(QTask), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(withData_, AnimTriggerEvent_GetDataSize(), SizeFour);
    QTaskType_SetHandler(withData_, AnimTriggerEvent_ParseArgs(), ParseWord);
    QTaskType_SetHandler(withData_, AnimTriggerEvent_Fire(), RecordFire);
    bare_ = QTaskType_Define("Bare", sizeof(QTask), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(bare_, AnimTriggerEvent_Fire(), RecordFire);
    // Type numbers are given out at run time, so scripts name the types through these constants.
    Script_RegisterIntConstant("TASKTYPE_WITHDATA", withData_);
    Script_RegisterIntConstant("TASKTYPE_BARE", bare_);
    g_fired.clear();
  }
  void TearDown() override {
    Script_UnregisterSymbol("TASKTYPE_BARE");
    Script_UnregisterSymbol("TASKTYPE_WITHDATA");
    // The base TearDown calls this a second time, so a repeated shutdown has to be harmless.
    AnimTrigger_Shutdown();  // frees the data blocks before the types go
    QTaskType_Undefine(bare_);
    QTaskType_Undefine(withData_);
    AnimTest::TearDown();
  }
  // Each call within a test writes a file of its own. The temporary stream closes at the end of
  // its statement, so the text is on disk before it is parsed.
  void Define(const std::string& text) {
    const std::string name = "triggers" + std::to_string(++files_) + ".qsc";
    std::ofstream(name) << text;
    AnimTrigger_ParseConfigFile(("LOCAL:" + name).c_str());
  }
  u16 withData_ = kQTaskTypeUndefined, bare_ = kQTaskTypeUndefined;
  int files_ = 0;
};

TEST_F(TriggerTest, DefinitionsFireByNumberTheFirstOneWinning) {
  Define("DefineAnimTrigger(7, TASKTYPE_WITHDATA, 42);\n"
         "DefineAnimTrigger(7, TASKTYPE_WITHDATA, 43);\n"
         "DefineAnimTrigger(8, TASKTYPE_BARE);\n");
  // The duplicate 7 is stored as well and only the lookup prefers the earlier record, hence three
  // and not two.
  ASSERT_EQ(AnimTrigger_GetCount(), 3u);
  QTask* body = QTask_New(nullptr, Container_GetTypeId(), nullptr);
  f64 at[3] = {1.5, 2, 3};
  AnimTrigger_Fire(7, body, at);
  AnimTrigger_Fire(8, body, at);
  AnimTrigger_Fire(9, body, at);  // no record: ignored
  ASSERT_EQ(g_fired.size(), 2u);
  EXPECT_EQ(g_fired[0].object, body);
  EXPECT_EQ(g_fired[0].data, 42) << "the first definition of 7";
  EXPECT_EQ(g_fired[0].x, 1.5);
  EXPECT_EQ(g_fired[1].data, -1) << "a type without a data size gets no block";
  QTask_Delete(body);
}

TEST_F(TriggerTest, TheTableDropsThe65thAndUndefinedTypesWithAWarning) {
  // The undefined type comes first and takes no place: of the 65 that follow, triggers 0 to 63
  // fill the table and 64 is dropped.
  std::string text = "DefineAnimTrigger(100, 383);\n";
  for (int i = 0; i < 65; ++i) text += "DefineAnimTrigger(" + std::to_string(i) + ", TASKTYPE_BARE);\n";
  Define(text);
  EXPECT_EQ(AnimTrigger_GetCount(), 64u);
  ASSERT_EQ(catcher_.Warnings().size(), 2u);
  EXPECT_NE(catcher_.Warnings()[0].find("task type 383, which is not defined"), std::string::npos);
  EXPECT_NE(catcher_.Warnings()[1].find("trigger 64 is dropped"), std::string::npos) << catcher_.Warnings()[1];
  catcher_.ClearWarnings();
  f64 at[3] = {};
  // Neither refused trigger left a record behind, so both calls are ignored.
  AnimTrigger_Fire(64, nullptr, at);
  AnimTrigger_Fire(100, nullptr, at);
  EXPECT_TRUE(g_fired.empty());
}

TEST_F(TriggerTest, ScriptFilesVssverSkippedAndMissingOnesFatal) {
  AnimTrigger_ParseConfigFile("LOCAL:vssver.scc");  // would be fatal if it were read
  EXPECT_THROW(AnimTrigger_ParseConfigFile("LOCAL:nothing.qsc"), FatalError);
  EXPECT_NE(catcher_.LastFatal().find("AnimTrigger_ParseConfigFile(): Couldn't load script: LOCAL:nothing.qsc"),
            std::string::npos);
  AnimTrigger_LoadDir("LOCAL:none");  // a folder without scripts defines nothing
  EXPECT_EQ(AnimTrigger_GetCount(), 0u);
}

TEST_F(TriggerTest, AFolderRunsItsCompiledScriptsOnly) {
  // A directory whose name ends in the script extension; the folder scan must not try to run it.
  std::filesystem::create_directories("animtrigger/sub.qvm");
  std::ofstream("animtrigger/a.qsc") << "DefineAnimTrigger(1, TASKTYPE_BARE);\n";
  std::ofstream("animtrigger/vssver.qsc") << "DefineAnimTrigger(2, TASKTYPE_BARE);\n";
  // Loading a source compiles it next to itself; the folder then holds a.qvm and vssver.qvm.
  AnimTrigger_ParseConfigFile("LOCAL:animtrigger/a.qsc");
  // Run directly, because AnimTrigger_ParseConfigFile skips files of this name and would leave no
  // vssver.qvm to test with.
  Script_RunOnce("LOCAL:animtrigger/vssver.qsc");
  ASSERT_TRUE(std::filesystem::exists("animtrigger/a.qvm"));
  // The upper-case extension checks that the comparison ignores case.
  std::filesystem::rename("animtrigger/a.qvm", "animtrigger/b.QVM");
  std::ofstream("animtrigger/qvm") << "not a script";  // no longer than the extension
  // Loading a.qsc above has already defined a trigger, so only the increase is checked.
  const u32 before = AnimTrigger_GetCount();
  AnimTrigger_LoadDir("LOCAL:animtrigger");
  ASSERT_EQ(AnimTrigger_GetCount(), before + 1) << "b.QVM only";
  EXPECT_EQ(AnimTrigger_Get(before)->number, 1);
}

// The double tap of the player's body on bit 1: set, clear within 6, set within 6, clear within 6.
const StateSequenceStep kTap[] = {{1, 0, 1}, {0, 6, 1}, {1, 6, 1}, {0, 6, 1}};
const StateSequence kSequences[] = {{4, kTap}};
std::vector<u32> g_words;
size_t g_next = 0;
// Supplies one word per step; after the last one it gives 0, which reads as the bit being clear.
void FeedWord(StateTableRunner* r, QTask*) { r->word = g_next < g_words.size() ? g_words[g_next++] : 0; }
// The value is arbitrary and only shows that StateTable_Step passes on what the state function
// returns.
i32 StateZero(StateTableRunner*, QTask*) { return 10; }
const StateTableFn kTable[] = {StateZero};

// A word fed in one step is judged in the next, so the four words of the quick tap complete at
// step 5. Progress may stand still for six steps: in the late case it is 2 from step 3 to step 8
// and falls to 0 at step 9. The late press is then counted as the start of a new tap, giving 1 and
// 2.
TEST_F(TriggerTest, DoubleTapCompletesAfterTheSecondReleaseAndTimesOut) {
  const struct {
    const char* what;
    std::vector<u32> words;
    i32 completesAtStep;  // 1-based, 0 = never
    std::vector<u8> progress;  // after each step
  } cases[] = {
      {"a quick double tap", {1, 0, 1, 0}, 5, {0, 1, 2, 3, 0}},
      {"a second press too late", {1, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0, {0, 1, 2, 2, 2, 2, 2, 2, 0, 1, 2}},
      {"held for six steps", {1, 1, 1, 1, 1, 1, 1, 1}, 0, {0, 1, 1, 1, 1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_words = c.words;
    // The feed position is global, so each case has to rewind it along with its new words.
    g_next = 0;
    StateTableRunner r;
    StateTable_Init(&r, FeedWord, kTable, 0, 1, kSequences);
    i32 completed = 0;
    for (size_t step = 0; step < c.progress.size(); ++step) {
      EXPECT_EQ(StateTable_Step(&r, nullptr), 10);
      // Holds the index of the sequence that has just finished; 0 is the only one in kSequences.
      if (r.completed == 0) completed = i32(step + 1);
      EXPECT_EQ(r.counters[0].progress, c.progress[step]) << "step " << step + 1;
    }
    EXPECT_EQ(completed, c.completesAtStep);
    if (completed) {
      // A finished sequence leaves no time limit running that could affect the next tap.
      EXPECT_EQ(r.counters[0].countdown, 0u);
    }
  }
}

}  // namespace
