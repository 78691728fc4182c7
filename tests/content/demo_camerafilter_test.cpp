// The demo mission's opening cut scene in the whole program, headless (offscreen OpenGL, the
// clock driven by the test): its second shot is seen through a surveillance camera, a band
// filter under the game's viewport that the cut scene makes when the shot begins and takes away
// when it ends; the letterbox bars stand over the whole cut scene at the size its letterbox
// gives once the fade is over, and go with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/level/loader.h"
#include "engine_objects/animation/cutscene.h"
#include "game/game.h"
#include "game/shell/gamescreen.h"
#include "level/level.h"
#include "platform/display/display.h"

#include "render/effects/camerafilter.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

struct Filters {
  i32 tick = -1;
  u32 bands = 0, bars = 0;
  f32 barHeight = 0;
};

Filters Look() {
  Filters f;
  GameTask* g = Game_GetTask() ? Game_GetGame() : nullptr;
  if (!g || !g->gameScreen) return f;
  if (QTask* t = Level_GetTaskByID(63)) f.tick = QTask_As<CutScene>(t)->tick;
  QTask* viewport = GameScreen_GetViewport(g->gameScreen);
  for (QTask* t = viewport ? QTask_FirstChild(viewport) : nullptr; t; t = QTask_NextSibling(t)) {
    if (t->type == BandFilter_GetTypeId()) ++f.bands;
    if (t->type == WideScreenFilter_GetTypeId()) {
      ++f.bars;
      f.barHeight = QTask_As<WideScreenFilter>(t)->barHeight;
    }
  }
  return f;
}

class DemoCameraFilterTest : public DrivenProgramTest {
 protected:
  DemoCameraFilterTest() : DrivenProgramTest("tolvar-camerafilter") {}
};

TEST_F(DemoCameraFilterTest, TheSecondShotIsSeenThroughTheBandFilter) {
  // Every read until the cut scene is well over: the filters seen at each cut-scene tick.
  std::vector<Filters> seen;
  for (u32 read = 20; read < 900; ++read) g_drivenActions[read] = [&] { seen.push_back(Look()); };
  u32 displayHeight = 0;
  g_drivenActions[900] = [&] {
    seen.push_back(Look());
    displayHeight = Display_GetMode()->height;
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_EQ(err, "") << "no warning, no leak report";
  u32 firstShot = 0, secondShot = 0, thirdShot = 0, several = 0, bars = 0;
  f32 middleBar = 0;
  for (const Filters& f : seen) {
    if (f.tick == 45) middleBar = f.barHeight;
    // A tick's filters are made in its update: the shot of tick t shows from tick t + 1 on.
    if (f.tick > 2 && f.tick < 30) firstShot += f.bands;
    if (f.tick > 32 && f.tick < 60) secondShot += f.bands > 0 ? 1 : 0;
    if (f.tick > 62 && f.tick < 90) thirdShot += f.bands;
    if (f.tick > 12 && f.tick < 80) bars += f.bars == 1 ? 1 : 0;
    if (f.bands > 1) ++several;
  }
  EXPECT_GT(secondShot, 0u) << "no band filter during the second shot";
  EXPECT_EQ(firstShot + thirdShot, 0u) << "band filters outside the second shot";
  EXPECT_EQ(several, 0u) << "more than one band filter at once";
  EXPECT_GT(bars, 0u) << "no letterbox bars";
  EXPECT_EQ(seen.back().bands + seen.back().bars, 0u) << "filters left after the cut scene";
  // Letterbox 0.8 once the fade is over: bars of 0.1 x (height + 1) + 1 rows.
  EXPECT_NEAR(middleBar, 0.1f * f32(displayHeight + 1) + 1.0f, 1e-3f);
}

}  // namespace
