// Radio and Generator loaded from level text: the radio's tunes and pauses and its off sound,
// the generator's running and stop sounds and its backup timer.
#include <gtest/gtest.h>

#include <string>

#include "core/script/symbols.h"
#include "level_objects/radio.h"
#include "tests/level_objects/security_fixture.h"

namespace {

// Loads radios and generators whose run expression is the script symbol "device_on", bound to a
// field that the tests flip between ticks. Each test then ticks the level and compares the sounds
// playing under the object with its state, read from its fields or through script names such as
// "Radio_50.isOn". Short sounds end by themselves in their first tick; looping ones last until the
// object stops them, which shows who ended a sound.
class RadioTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    Script_BindInt("device_on", &on_);
  }
  void TearDown() override {
    // The symbol points at a field of this fixture, so it goes before the fixture does.
    Script_Unbind("device_on");
    SecurityTest::TearDown();
  }
  // Tunes that end in their first tick ("short_1" to "short_4") unless `looping`.
  Radio* LoadRadio(bool looping = false, i32 id = 50) {
    const std::string tunes = looping ? "\"tune_a\", \"tune_a\", \"tune_a\", \"tune_a\""
                                      : "\"short_1\", \"short_2\", \"short_3\", \"short_4\"";
    // Explodable leaves its Task_New call open; the type's own parameters and the closing bracket
    // are added here.
    LoadObjects(Explodable(id, "Radio", "radio", "1, 2, 0") + ", " + tunes + ", \"short_off\", \"device_on\")");
    return Get<Radio>(id);
  }
  Generator* LoadGenerator(const char* backup, const char* delay, i32 id = 60) {
    LoadObjects(Explodable(id, "Generator", "generator", "0, 0, 0") + ", \"hum\", \"short_stop\", \"device_on\", " +
                backup + ", " + delay + ")");
    return Get<Generator>(id);
  }
  static QTask* T(ExplodeObject* o) { return &o->object.rigid.dyn.qobj.task; }
  i32 on_ = 0;
};

TEST_F(RadioTest, SwitchedOnItPlaysATuneAtOnceAndAfterItEndsWaitsFiveToTenSeconds) {
  Radio* r = LoadRadio();
  ASSERT_NE(r, nullptr);
  on_ = 1;
  Tick();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::string> tune = Playing(T(&r->base));
    ASSERT_EQ(tune.size(), 1u);
    EXPECT_EQ(tune[0].rfind("short_", 0), 0u);
    // The off sound's name starts with "short_" too, so the prefix alone does not prove that a
    // tune was chosen.
    EXPECT_NE(tune[0], "short_off");
    const i32 pause = r->pause;
    // 5 seconds are 150 ticks; 299 is the last count below 10 seconds. The pause is already chosen
    // while the tune plays.
    EXPECT_GE(pause, 150);
    EXPECT_LE(pause, 299);
    // The tune ends in the next tick, which drops it and counts the pause down.
    int silent = 0;
    while (Tick(), Playing(T(&r->base)).empty()) ++silent;
    // A pause of 150 gives 150 silent ticks, and the tick after them starts the next tune, which
    // ends the loop with a tune playing for the next round.
    EXPECT_EQ(silent, pause);
  }
}

TEST_F(RadioTest, SwitchedOffInATuneItStopsItAndPlaysTheOffSoundOnce) {
  // All four tunes are the same looping sound, so the name is known whichever is chosen and only
  // the switch can end it.
  Radio* r = LoadRadio(true);
  on_ = 1;
  Tick(3);
  EXPECT_EQ(Playing(T(&r->base)), Names({"tune_a"}));
  EXPECT_EQ(Read("Radio_50.isOn"), 1);
  on_ = 0;
  Tick();
  EXPECT_EQ(Playing(T(&r->base)), Names({"short_off"}));
  EXPECT_EQ(Read("Radio_50.isOn"), 0);
  Tick(3);
  EXPECT_EQ(Playing(T(&r->base)), Names({}));
}

TEST_F(RadioTest, AnExplodedRadioIsOffForGood) {
  Radio* r = LoadRadio(true);
  on_ = 1;
  Tick();
  // The damage of 1 matches the health of 1 that Explodable gives by default. The expression stays
  // 1, so only the explosion can switch the radio off.
  Shoot(T(&r->base), 1.0f);
  Tick();
  EXPECT_EQ(r->base.isExploded, 1);
  EXPECT_EQ(r->isOn, 0);
  EXPECT_EQ(Playing(T(&r->base)), Names({"short_off"}));
  Tick(5);
  EXPECT_EQ(Playing(T(&r->base)), Names({}));
}

TEST_F(RadioTest, AGeneratorWithBackupOffAtTheStartRunsAfterItsDelayAndThenIgnoresItsExpression) {
  Generator* g = LoadGenerator("1", "10");
  ASSERT_NE(g, nullptr);
  // -1 means that the timer has not started.
  EXPECT_EQ(Read("Generator_60.nBackupTimer"), -1);
  Tick();
  EXPECT_EQ(Read("Generator_60.nBackupTimer"), 299) << "started at 300 and counted in the same tick";
  // 299 less 298 leaves 1. The next tick brings it to 0 with the generator still off, and the one
  // after that, the 301st, switches it on.
  Tick(298);
  EXPECT_EQ(g->backupTimer, 1);
  EXPECT_EQ(Playing(T(&g->base)), Names({}));
  Tick();
  EXPECT_EQ(g->backupTimer, 0);
  EXPECT_EQ(g->isOn, 0);
  Tick();
  EXPECT_EQ(Read("Generator_60.isOn"), 1);
  EXPECT_EQ(Playing(T(&g->base)), Names({"hum"}));
  Tick(5);
  EXPECT_EQ(g->isOn, 1) << "the expression still says off";
  Shoot(T(&g->base), 1.0f);
  Tick();
  EXPECT_EQ(g->base.isExploded, 1);
  EXPECT_EQ(g->isOn, 1) << "a run-out backup outlasts the explosion";
}

TEST_F(RadioTest, AGeneratorWithoutBackupFollowsItsExpressionWithItsRunningAndStopSounds) {
  Generator* g = LoadGenerator("0", "10");
  on_ = 1;
  Tick();
  EXPECT_EQ(Playing(T(&g->base)), Names({"hum"}));
  // 400 ticks outlast the delay of 300, so a backup started by mistake would show; the looping hum
  // must also not be started twice.
  Tick(400);
  EXPECT_EQ(Playing(T(&g->base)), Names({"hum"}));
  on_ = 0;
  Tick();
  EXPECT_EQ(Playing(T(&g->base)), Names({"short_stop"}));
  EXPECT_EQ(g->backupTimer, -1);
  Tick(400);
  EXPECT_EQ(g->isOn, 0);
  EXPECT_EQ(Playing(T(&g->base)), Names({}));
}

TEST_F(RadioTest, ABackupDelayBeyondAnyRangeStillGivesACountOfTicks) {
  i32 id = 61;
  for (const char* delay : {"1e30", "-5"}) {
    SCOPED_TRACE(delay);
    // A new id for each round keeps the two generators apart.
    Generator* g = LoadGenerator("1", delay, id++);
    Tick();
    EXPECT_GE(g->backupTimer, 0);
    // The upper bound is one day: 86400 seconds of 30 ticks, or 2592000. 1e30 seconds would not
    // fit the count, and -5 must not end below 0, where -1 already means not started.
    EXPECT_LE(g->backupTimer, 86400 * 30);
  }
}

}  // namespace
