// RotatingObject loaded from level text: its spin per tick, winding down after a bullet or a
// failed run expression, the sound's spin ratio and parameters off their ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/level/param_decl.h"
#include "core/script/symbols.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "level_objects/rotatingobject.h"
#include "tests/level_objects/levelobjects_fixture.h"

namespace {

// Loads a spinner from level text with a speed and an acceleration for each axis, in degrees a
// second, and ticks the level 30 times a second. The tests compare each axis's rate and angle with
// values worked out by hand, and the spin ratio that the sound follows. Winding down can be set
// off by a bullet or by the run expression, and it lasts once begun.
class RotatingObjectTest : public LevelObjectsTest {
 protected:
  // speeds and accelerations: "x, y, z"
  RotatingObject* LoadSpinner(const char* speeds, const char* accelerations, int destroyable = 1,
                              const char* run = "") {
    // Each load takes the next id, so a test that loads several spinners finds the newest and not
    // an earlier one.
    const i32 id = next_++;
    Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) +
         ", \"RotatingObject\", \"fan\", 4096, 8192, 0,  0, 0, 0, \"\", \"\", " + speeds + ", " + accelerations +
         ", " + std::to_string(destroyable) + ", \"" + run + "\"));\n");
    return Get<RotatingObject>(id);
  }
  static void Shoot(RotatingObject* o) { QTask_Call(&o->rigid.dyn.qobj.task, GameEvent_BulletHit(), nullptr); }
  i32 next_ = 70;
};

TEST_F(RotatingObjectTest, AtNinetyDegreesASecondItTurnsThreeDegreesATickAboutEachAxis) {
  RotatingObject* o = LoadSpinner("90, 90, 90", "1, 1, 1");
  EXPECT_DOUBLE_EQ(o->rigid.dyn.qobj.position.y, 8192.0);
  Tick();
  for (f32 a : o->angle) EXPECT_FLOAT_EQ(a, 3.0f);
  // Each axis at full speed adds 1 to the ratio.
  EXPECT_EQ(RotatingObject_SpinRatio(o), 1.0f) << "the sum 3, clamped";
  Mat3 expected;
  Mat3_FromAngles(expected, 3 * 0.017453292f, 3 * 0.017453292f, 3 * 0.017453292f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(o->rigid.orientation.m[r][c], expected.m[r][c], 1e-6f);
  // The sound reads the ratio from the owner's answer.
  SoundOwnerQuery q{};
  QTask_Call(&o->rigid.dyn.qobj.task, SoundEvent_OwnerPosition(), &q);
  // The query starts out zeroed, so a missing answer would leave a null pointer to be read below.
  ASSERT_NE(q.values, nullptr);
  EXPECT_EQ(q.values->slots[0].value, 1.0f);
  EXPECT_EQ(q.position[1], 8192.0);
  Tick(119);
  for (f32 a : o->angle) EXPECT_NEAR(a, 0.0f, 1e-3f) << "a whole turn in four seconds, kept below 360";
}

TEST_F(RotatingObjectTest, StoppedByABulletOrItsRunExpressionItWindsDownAtItsAcceleration) {
  struct Case {
    const char* what;
    int destroyable;
    const char* run;
    bool shoot;
    // Rate about the third axis, which starts at 90 degrees a second.
    f32 rateAfterTenTicks;
  };
  // 30 degrees a second lost each second is 1 a tick, so ten ticks take 90 to 80 and the ratio to
  // 80 / 90. A run expression of 0.5 counts as 0, and an empty one sets no condition.
  const Case cases[] = {
      {"a bullet", 1, "", true, 90.0f - 10.0f},
      {"a bullet, not destroyable", 0, "", true, 90.0f},
      {"a run expression of 0", 1, "0.5", false, 80.0f},
      {"a run expression of 1", 1, "1", false, 90.0f},
      {"nothing", 1, "", false, 90.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RotatingObject* o = LoadSpinner("0, 0, 90", "0, 0, 30", c.destroyable, c.run);
    if (c.shoot) Shoot(o);
    Tick(10);
    EXPECT_FLOAT_EQ(o->rate[2], c.rateAfterTenTicks) << "1 degree a second less each tick";
    EXPECT_FLOAT_EQ(RotatingObject_SpinRatio(o), c.rateAfterTenTicks / 90.0f) << "no axis without speed counts";
  }
}

TEST_F(RotatingObjectTest, ARunExpressionThatFailsOnceStillWindsItDownToStandStill) {
  i32 run = 1;
  Script_BindInt("spinner_run", &run);
  RotatingObject* o = LoadSpinner("0, 45, 0", "0, 90, 0", 1, "spinner_run");
  Tick(2);
  EXPECT_FLOAT_EQ(o->rate[1], 45.0f);
  run = 0;
  Tick();
  // The expression holds again after a single failed tick, yet the spin must not pick up.
  run = 1;
  // The failed tick took 45 to 42, so 14 of these ticks reach 0 and the fifteenth tests that the
  // rate stops there.
  Tick(15);
  EXPECT_FLOAT_EQ(o->rate[1], 0.0f) << "3 degrees a second less each tick, not below 0";
  const f32 angle = o->angle[1];
  Tick(5);
  EXPECT_EQ(o->angle[1], angle) << "standing still";
  EXPECT_EQ(RotatingObject_SpinRatio(o), 0.0f);
  // The symbol points at a local variable, so it must be unbound before the test returns.
  Script_Unbind("spinner_run");
}

TEST_F(RotatingObjectTest, RatesOffTheirRangesAndNegativeSpinsStayBounded) {
  RotatingObject* o = LoadSpinner("-90, 1e30, 0", "-30, 1, 1");
  // The limit of 36000 degrees a second is 1200 a tick, more than three whole turns, so the angle
  // check below needs more than one subtraction of 360.
  EXPECT_EQ(o->speed[1], 36000.0f);
  EXPECT_EQ(o->acceleration[0], 30.0f) << "a deceleration toward the target, whatever its sign";
  Tick(3);
  // Three ticks of -3 degrees give -9, which is 351.
  EXPECT_FLOAT_EQ(o->angle[0], 351.0f) << "turning backwards wraps below 0 to below 360";
  EXPECT_GE(o->angle[1], 0.0f);
  EXPECT_LT(o->angle[1], 360.0f);
  // Not a number: the axis does not turn and leaves the ratio alone.
  o->speed[0] = std::numeric_limits<f32>::quiet_NaN();
  o->speed[1] = 0;
  o->speed[2] = 10;
  // The fields were changed behind the object's back; this event makes it check its parameters
  // again, as after loading.
  QTask_Call(&o->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(o->speed[0], 0.0f);
  Tick();
  EXPECT_EQ(o->angle[0], 0.0f);
  // Only the third axis has a speed, and it runs at all of it: 10 / 10.
  EXPECT_FLOAT_EQ(RotatingObject_SpinRatio(o), 1.0f);
}

}  // namespace
