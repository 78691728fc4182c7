// The demo mission played headless for 9000 ticks in the whole program, on the test's clock:
// the level's flow counts, its radio message and its guard are sent, the heap holds steady from
// tick 100 on, and leaving leaves no leak report.
#include <gtest/gtest.h>

#include "core/memory.h"
#include "core/task.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "game/shell/statusmessage.h"
#include "game/shell/statusscreen.h"
#include "level/level.h"
#include "core/level/loader.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

// The actions run only while the flow exists; one at every read up to the limit.
constexpr u32 kReadLimit = 60000;

struct RunState {
  u32 heapAt100 = 0;
  u32 heapMax = 0;
  i32 lastTick = -1;
  bool welcomeSent = false;
  bool guardSpawned = false;
  bool quitPosted = false;
  u8 completeSeen = 0;
};

// Looks at the running level at a clock read until the flow has counted 9000 ticks.
void Watch(RunState* s, u32 read) {
  if (s->quitPosted) return;
  // A mission that never counts stops the run all the same.
  if (read >= kReadLimit) {
    s->quitPosted = true;
    Flow_PostEvent(FLOW_EVENT_QUIT);
    return;
  }
  if (!Game_GetTask() || !LevelFlow_GetCurrent()) return;
  const i32 tick = LevelFlow_GetTickCount();
  if (tick == s->lastTick) return;
  s->lastTick = tick;
  if (QTask* m = Level_GetTaskByID(41)) s->welcomeSent |= QTask_As<StatusMessageTask>(m)->sent != 0;
  s->guardSpawned |= Level_GetTaskByID(43) != nullptr && Level_GetTaskByID(42) != nullptr &&
                     QTask_FirstChild(Level_GetTaskByID(42)) == Level_GetTaskByID(43);
  s->completeSeen |= LevelFlow_IsComplete();
  const u32 heap = Mem_GetLiveBlockCount();
  if (tick == 100) s->heapAt100 = heap;
  if (tick > 100 && heap > s->heapMax) s->heapMax = heap;
  if (tick >= 9000) {
    s->quitPosted = true;
    Flow_PostEvent(FLOW_EVENT_QUIT);
  }
}

// A read moves the clock by more than a tick, so that every pass ticks and only every tenth
// draws a frame: 9000 ticks of play without 18000 frames of drawing.
class DemoMissionTest : public DrivenProgramTest {
 protected:
  DemoMissionTest() : DrivenProgramTest("tolvar-demo-mission") { g_drivenStep = 34; }
  ~DemoMissionTest() override { g_drivenStep = 10; }
};

TEST_F(DemoMissionTest, NineThousandTicksHoldTheHeapSteadyAndLeaveNoLeak) {
  RunState s;
  for (u32 r = 1; r <= kReadLimit; ++r) g_drivenActions[r] = [&s, r] { Watch(&s, r); };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_GE(s.lastTick, 9000) << "the flow counted to " << s.lastTick;
  EXPECT_TRUE(s.welcomeSent);
  EXPECT_TRUE(s.guardSpawned);
  EXPECT_EQ(s.completeSeen, 0) << "the demo's clock runs for ten minutes";
  ASSERT_GT(s.heapAt100, 0u);
  EXPECT_LE(s.heapMax, s.heapAt100) << "the tracked heap grew after tick 100";
  EXPECT_EQ(err, "") << "no warning, no leak report";
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
}

}  // namespace
