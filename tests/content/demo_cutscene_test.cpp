// The demo mission's opening in the whole program, headless (offscreen OpenGL, the clock driven
// by the test): the cut scene holds the game's view from the start, its break key (Escape)
// ends it early, and at its end the player's eye has the view (it outranks the level's camera).
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "core/level/loader.h"
#include "engine_objects/animation/cameras.h"
#include "engine_objects/animation/cutscene.h"
#include "game/game.h"
#include "level/level.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"

namespace {

// Each test stores callbacks in g_drivenActions, keyed by clock read, before Run starts the
// program, and Run fires them as the clock reaches them. The callbacks copy the view and the cut
// scene's state into Seen records that outlive the run, so the expectations are checked after Run
// returns. The last callback posts the quit event that ends the run.
const bool g_pinned = GL_PinDrivers();

// The -1 defaults mark what was not found: without a game both stay, without task 63 only tick
// does.
struct Seen {
  f32 priority = -1;
  f64 y = 0;
  i32 tick = -1;
  u8 run = 0, finished = 0;
};

Seen Look() {
  Seen s;
  if (!Game_GetTask()) return s;
  const ViewRecord* v = Game_GetView();
  s.priority = v->priority;
  s.y = v->position.y;
  if (QTask* t = Level_GetTaskByID(63)) {
    const CutScene* c = QTask_As<CutScene>(t);
    s.tick = c->tick;
    s.run = c->run;
    s.finished = c->finished;
  }
  return s;
}

// SDL_PushEvent copies the event into SDL's queue, so the local may go out of scope. Only the
// scancode is filled in; the key symbol stays zero.
void Escape(bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  SDL_PushEvent(&e);
}

class DemoCutSceneTest : public DrivenProgramTest {
 protected:
  DemoCutSceneTest() : DrivenProgramTest("tolvar-cutscene") {}
};

TEST_F(DemoCutSceneTest, TheOpeningCutSceneHoldsTheViewUntilItEndsThenThePlayersEyeHasIt) {
  Seen early, late;
  g_drivenActions[150] = [&] { early = Look(); };
  g_drivenActions[900] = [&] {
    late = Look();
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_EQ(early.priority, kCutScenePriority) << "the cut scene has the view from the start";
  EXPECT_EQ(early.run, 1);
  EXPECT_GT(early.tick, 0);
  EXPECT_EQ(late.finished, 1);
  EXPECT_EQ(late.run, 0) << "it stops once it has finished";
  EXPECT_GT(late.priority, kFreeCameraPriority) << "the player's eye has the view, over the level's camera";
  EXPECT_LT(late.priority, kCutScenePriority);
  // At 4096 units to the metre, this is y = -2 m.
  EXPECT_EQ(late.y, -8192.0);
  EXPECT_EQ(err, "") << "no warning, no leak report";
}

TEST_F(DemoCutSceneTest, TheBreakKeyEndsTheCutSceneEarly) {
  Seen before, after;
  g_drivenActions[150] = [&] {
    before = Look();
    Escape(true);
  };
  // The key is held for 20 reads, from 150 to 170, then released.
  g_drivenActions[170] = [] { Escape(false); };
  g_drivenActions[260] = [&] {
    after = Look();
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_EQ(before.run, 1);
  EXPECT_EQ(after.run, 0) << "stopped by the break key";
  // finished separates the two endings: run is 0 after either, but finished is 1 only when the
  // scene played out.
  EXPECT_EQ(after.finished, 0) << "before its end";
  EXPECT_GT(after.priority, kFreeCameraPriority);
  EXPECT_LT(after.priority, kCutScenePriority);
  EXPECT_EQ(err, "");
}

}  // namespace
