// The heads-up display in the whole program (tests/app/driven_program.h), on the compound: while
// its opening cut scene holds the view and while the map computer is open, neither the player's
// part of the display nor the time left is drawn, though the status messages still are; in
// play both are, the time left reading the level's own, and its ammunition pictures run out
// frame by frame. When the extraction's ninety seconds
// run out, the display reads none left, the level fails and the in-game menu opens on its own,
// whose Resume does not go back to the failed level while Restart plays it afresh.
#include <gtest/gtest.h>

#include <string>

#include "app/flow.h"
#include "core/level/loader.h"
#include "engine_objects/animation/cutscene.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "game/shell/statusmessage.h"
#include "humans/humanplayer.h"
#include "level/level.h"
#include "render/screen/screen.h"
#include "tests/app/driven_program.h"
#include "tests/content/demo_hud.h"
#include "tests/content/demo_input.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

// The message screen's draws, counted on the way to its own handler.
u32 g_messageDraws = 0;
QTaskHandler g_messageHandler = nullptr;
void CountMessageDraw(QTask* task, void* param) {
  ++g_messageDraws;
  if (g_messageHandler) g_messageHandler(task, param);
}

enum Phase { kCutScene, kPlay, kComputer, kPlayAgain, kPhases };
const char* const kPhaseNames[kPhases] = {"the cut scene", "play", "the map computer", "play after the computer"};

// What the reads of one phase saw drawn.
struct Drawn {
  u32 reads = 0, player = 0, timer = 0, timerRight = 0, messages = 0;
};

class DemoHudTest : public DrivenProgramTest {
 protected:
  DemoHudTest() : DrivenProgramTest("tolvar-demo-hud") {}
  void TearDown() override {
    // The handlers go with the types when the program ends; the counters start afresh.
    demo_hud::g_playerDraws = g_messageDraws = 0;
    demo_hud::g_playerHandler = g_messageHandler = nullptr;
    g_drivenStep = 10;
    DrivenProgramTest::TearDown();
  }
};

bool CutSceneRuns() {
  QTask* t = demo_play::FindTask(Level_GetTask(), CutScene_GetTypeId());
  return t && QTask_As<CutScene>(t)->run;
}

TEST_F(DemoHudTest, HidesDuringTheCutSceneAndTheMapComputerAndShowsTheTimeLeftInPlay) {
  demo_input::Press press;
  Drawn seen[kPhases];
  i32 phase = -1;
  u32 lastPlayer = 0, lastMessages = 0;
  bool counting = false;
  u32 clipFrames = 0, barrelFrames = 0, shellFrames = 0;
  demo_input::EveryRead(40000, [&] {
    if (press.Busy()) press.Step();
    if (!Game_GetTask() || !LevelFlow_GetCurrent() || LevelFlow_GetTickCount() == 0) return false;
    if (StatusScreenTask* s = demo_hud::Status()) {
      clipFrames = s->clip20.frameCount;
      barrelFrames = s->barrel6.frameCount;
      shellFrames = s->shell7.frameCount;
    }
    if (!counting) {
      counting = true;
      demo_hud::CountDrawsOf(HumanPlayer_GetTypeId());
      const u16 messages = StatusMessageScreen_GetTypeId();
      g_messageHandler = QTask_GetHandler(messages, Screen_GetDrawEvent());
      QTaskType_SetHandler(messages, Screen_GetDrawEvent(), CountMessageDraw);
    }
    // What was drawn since the last read belongs to the phase that both reads saw.
    const bool cut = CutSceneRuns(), computer = Computer_GetCurrent() != nullptr;
    i32 now = phase;
    if (cut)
      now = kCutScene;
    else if (computer)
      now = kComputer;
    else if (phase == kCutScene || phase == -1)
      now = kPlay;
    else if (phase == kComputer)
      now = kPlayAgain;
    if (now == phase) {
      Drawn& d = seen[phase];
      ++d.reads;
      d.player += demo_hud::g_playerDraws - lastPlayer;
      d.messages += g_messageDraws - lastMessages;
      if (demo_hud::TimerDrawn()) {
        ++d.timer;
        const i32 left = LevelFlow_GetTimeLeft();
        d.timerRight += demo_hud::TimerReads(demo_hud::TimeLeftText(left)) ||
                        demo_hud::TimerReads(demo_hud::TimeLeftText(left + 1));
      }
    }
    phase = now;
    lastPlayer = demo_hud::g_playerDraws;
    lastMessages = g_messageDraws;
    demo_hud::ForgetTimer();
    // A few hundred reads of each phase; the map computer opens and closes with its key.
    if (press.Busy() || seen[phase].reads < 300) return false;
    if (phase == kPlay || phase == kComputer) press.Key(SDL_SCANCODE_C);
    return phase == kPlayAgain;
  });
  std::string err;
  EXPECT_EQ(Run({"Window", "Level1"}, &err), 0);
  EXPECT_EQ(err, "") << "no warning, no leak report";
  // The ammunition pictures run out: the clip full to empty in 61 frames, the six chambers ten
  // frames each, the seven shells one frame each.
  EXPECT_EQ(clipFrames, 61u);
  EXPECT_EQ(barrelFrames, 61u);
  EXPECT_EQ(shellFrames, 8u);
  for (i32 p = 0; p < kPhases; ++p) {
    SCOPED_TRACE(kPhaseNames[p]);
    const Drawn& d = seen[p];
    ASSERT_GE(d.reads, 100u) << "the phase did not come";
    EXPECT_GT(d.messages, 10u) << "the status messages are not drawn";
    if (p == kCutScene || p == kComputer) {
      EXPECT_EQ(d.player, 0u) << "the player's display parts are drawn";
      EXPECT_EQ(d.timer, 0u) << "the time left is drawn";
    } else {
      EXPECT_GT(d.player, 10u) << "the player's display parts are not drawn";
      EXPECT_GT(d.timer, 10u) << "the time left is not drawn";
      EXPECT_EQ(d.timerRight, d.timer) << "the time left is not the level's";
    }
  }
}


// The compound's ten minutes: its clock moved on to a second before the end, the level still
// runs; once they are up it has failed.
TEST_F(DemoHudTest, TheCompoundFailsWhenItsTenMinutesAreUp) {
  g_drivenStep = 34;
  i32 failedAt = -1, leftThen = -1;
  demo_input::EveryRead(20000, [&] {
    LevelFlowTask* flow = LevelFlow_GetCurrent();
    if (!Game_GetTask() || !flow || flow->tickCount < 10) return false;
    if (flow->tickCount < 17970) {
      flow->tickCount = 17970;
      return false;
    }
    if (LevelFlow_IsFailed()) {
      failedAt = flow->tickCount;
      leftThen = LevelFlow_GetTimeLeft();
      return true;
    }
    return flow->tickCount > 18100;
  });
  std::string err;
  EXPECT_EQ(Run({"Window", "Level1"}, &err), 0);
  EXPECT_GE(failedAt, 18000) << "the compound failed with time left, or never";
  EXPECT_LE(failedAt, 18002) << "the compound did not fail when its time was up";
  EXPECT_EQ(leftThen, 0);
}

TEST_F(DemoHudTest, WhenTheExtractionsTimeRunsOutTheLevelFailsAndOnlyARestartGoesOn) {
  g_drivenStep = 34;  // a tick a read: the ninety seconds pass in fewer reads
  demo_input::Press press;
  bool noneLeft = false, failed = false, resumeRefused = false, restarted = false;
  bool resumeClicked = false, restartClicked = false, closed = false;
  u32 menuReads = 0;
  demo_input::EveryRead(20000, [&] {
    if (press.Busy()) {
      press.Step();
      return false;
    }
    if (!Game_GetTask() || !LevelFlow_GetCurrent()) return false;
    if (restartClicked) {
      // The level anew: its clock from the start, the time all there, no failure.
      if (LevelFlow_GetTickCount() == 0 || LevelFlow_GetTickCount() >= 100) return false;
      restarted = !LevelFlow_IsFailed() && LevelFlow_GetTimeLeft() > 2600;
      return true;
    }
    failed |= LevelFlow_IsFailed() != 0;
    if (failed && demo_hud::TimerDrawn())
      noneLeft |= demo_hud::TimerReads(demo_hud::TimeLeftText(0)) && LevelFlow_GetTimeLeft() == 0;
    demo_hud::ForgetTimer();
    MenuManager* m = demo_input::ActiveMenu();
    closed |= resumeClicked && !m;
    if (!m) return false;
    i32 x = 0, y = 0;
    if (!resumeClicked) {
      resumeClicked = true;
      demo_input::Centre(demo_input::FindText(m->currentScreen, "menu_resume")->window, &x, &y);
      press.Click(x, y);
    } else if (++menuReads == 150) {
      resumeRefused = !closed && Game_IsPaused() && LevelFlow_IsFailed();
      restartClicked = true;
      demo_input::Centre(demo_input::FindText(m->currentScreen, "menu_restart")->window, &x, &y);
      press.Click(x, y);
    }
    return false;
  });
  std::string err;
  EXPECT_EQ(Run({"Window", "Level2"}, &err), 0);
  EXPECT_EQ(err, "") << "no warning, no leak report";
  EXPECT_TRUE(failed) << "the level did not fail when its time ran out";
  EXPECT_TRUE(noneLeft) << "the display did not read the time as gone";
  EXPECT_TRUE(resumeClicked) << "the in-game menu did not open on the failure";
  EXPECT_TRUE(resumeRefused) << "Resume went back to the failed level";
  EXPECT_TRUE(restarted) << "Restart did not play the level afresh";
}

}  // namespace
