// The demo mission in the whole program, headless (offscreen OpenGL, the clock driven by the
// test): its steam emitter emits, its rain switches on after two seconds and its fan turns.
#include <gtest/gtest.h>

#include <string>

#include "core/level/loader.h"
#include "game/game.h"
#include "level_objects/raineffect.h"
#include "level_objects/rotatingobject.h"
#include "level_objects/smoke.h"
#include "render/effects/particles.h"
#include "render/effects/rain.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"

namespace {

// Runs the demo level in the driven program and samples its smoke, rain and fan at two moments.
// The actions stored under 120 and 600 call Look, which copies plain values while the level is
// alive, and the later one also posts the quit event that ends the run. The checks follow after
// Run has returned and use only those copies. GL_PinDrivers runs in a static initialiser, before
// any test starts.
const bool g_pinned = GL_PinDrivers();

struct Seen {
  // The -1 marks a task that was not found, which then fails the checks for values above 0.
  i32 particles = -1;
  u8 rain = 0, raining = 0;
  f32 fanAngle = -1, fanRate = -1;
  f32 fanTurn = 0;  // the orientation's first row, second column
};

Seen Look() {
  Seen s;
  if (!Game_GetTask()) return s;
  if (QTask* t = Level_GetTaskByID(171))
    if (Particle2DDynCubeObjTask* p = Smoke_GetParticles(QTask_As<Smoke>(t))) s.particles = p->count;
  if (QTask* t = Level_GetTaskByID(170))
    if (Rain* r = RainEffect_GetRain(QTask_As<RainEffect>(t))) {
      // Kept apart from raining because the rain object exists at the early sample, before it has
      // to be active.
      s.rain = 1;
      s.raining = r->active;
    }
  if (QTask* t = Level_GetTaskByID(172)) {
    const RotatingObject* o = QTask_As<RotatingObject>(t);
    s.fanAngle = o->angle[2];
    s.fanRate = o->rate[2];
    // This element is 0 in an unturned matrix, so it shows that the angle reached the model's
    // orientation and not just the counter.
    s.fanTurn = o->rigid.orientation.m[0][1];
  }
  return s;
}

class DemoLevelObjectsTest : public DrivenProgramTest {
 protected:
  DemoLevelObjectsTest() : DrivenProgramTest("tolvar-levelobjs-demo") {}
};

TEST_F(DemoLevelObjectsTest, TheSteamEmitsTheRainSwitchesOnAndTheFanTurns) {
  Seen early, late;
  g_drivenActions[120] = [&] { early = Look(); };
  g_drivenActions[600] = [&] {
    late = Look();
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_GT(early.particles, 0) << "twenty a second";
  EXPECT_GT(late.particles, 0);
  EXPECT_LE(late.particles, 60);
  EXPECT_EQ(early.rain, 1);
  EXPECT_EQ(late.raining, 1) << "after two seconds";
  EXPECT_GT(early.fanAngle, 0.0f);
  EXPECT_FLOAT_EQ(late.fanRate, 45.0f);
  EXPECT_NE(late.fanAngle, early.fanAngle);
  EXPECT_NE(late.fanTurn, 0.0f) << "the model is turned about z";
  EXPECT_EQ(err, "") << "no warning, no leak report";
}

}  // namespace
