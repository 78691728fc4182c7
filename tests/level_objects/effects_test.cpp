// Rain and smoke level objects loaded from level text: emission rates, the published rate,
// reloads, parameters off their ranges, the emission axis and the rain's switch.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/math.h"
#include "engine_objects/level_objects/editrigidobj.h"
#include "level_objects/raineffect.h"
#include "level_objects/smoke.h"
#include "render/effects/particles.h"
#include "render/effects/rain.h"
#include "tests/level_objects/levelobjects_fixture.h"
#include "world/rigiddyncubeobj.h"

namespace {

// A Smoke's Task_New with every parameter at its default but those given by name.
std::string SmokeCall(i32 id, std::map<std::string, std::string> set) {
  // The order of this list is the order in which the Smoke type reads its parameters. The map
  // below sorts by key and could not give it.
  const char* const names[] = {"x", "y", "z", "tilt", "heading", "maxParticles", "sourceRadius", "coneAngle",
                               "minSpeed", "maxSpeed", "r", "g", "b", "fadeTime", "lifeTime", "blendMode",
                               "spriteChoice", "particleSize", "rise", "spinMin", "spinMax", "speedFactor",
                               "generateFactor", "generateExpression", "followParent"};
  // Values are pasted into the level text as they stand, so a string parameter has to bring its
  // own quotes, as generateExpression does.
  std::map<std::string, std::string> d = {
      {"x", "0"}, {"y", "0"}, {"z", "0"}, {"tilt", "0"}, {"heading", "0"}, {"maxParticles", "255"},
      {"sourceRadius", "0"}, {"coneAngle", "0.785"}, {"minSpeed", "4.5"}, {"maxSpeed", "6"}, {"r", "2"},
      {"g", "2"}, {"b", "2"}, {"fadeTime", "0.5"}, {"lifeTime", "4"}, {"blendMode", "0"}, {"spriteChoice", "3"},
      {"particleSize", "0.5"}, {"rise", "2.6666667"}, {"spinMin", "0"}, {"spinMax", "0"}, {"speedFactor", "1"},
      {"generateFactor", "30"}, {"generateExpression", "\"\""}, {"followParent", "0"}};
  // Only keys found in the list above reach the text. A misspelt one would be stored here and
  // never written, leaving the default in force.
  for (auto& [k, v] : set) d[k] = v;
  std::string s = "Task_New(" + std::to_string(id) + ", \"Smoke\", \"smoke\"";
  for (const char* n : names) s += ", " + d[n];
  return s + ")";
}

std::string InDynamic(const std::string& objects) { return "Task_New(2, \"Dynamic\", \"d\",\n  " + objects + ");\n"; }

class SmokeTest : public LevelObjectsTest {
 protected:
  // Each call takes a fresh id, so a test can load several smokes in turn and Get finds the newest
  // one.
  Smoke* LoadSmoke(std::map<std::string, std::string> set) {
    const i32 id = next_++;
    Load(InDynamic(SmokeCall(id, std::move(set))));
    return Get<Smoke>(id);
  }
  i32 next_ = 70;
  // Returns -1 when there is no particle system, which keeps that case apart from a system with no
  // live particles.
  static i32 Live(Smoke* s) {
    Particle2DDynCubeObjTask* p = Smoke_GetParticles(s);
    return p ? p->count : -1;
  }
};

TEST_F(SmokeTest, TheRateIsParticlesPerSecondAndIsKeptInItsRange) {
  struct Case {
    const char* rate;
    std::vector<i32> liveAfterEachTick;
  };
  // The counts fit an accumulator that gains the rate each tick and pays 30 for a particle while
  // it holds more than 30. At 90 the first tick goes 90, 60, 30 and gives two particles. The
  // second starts from 120 and gives three, as does each later one.
  const Case cases[] = {
      {"15", {0, 0, 1, 1, 2, 2}},       // one every other tick
      {"90", {2, 5, 8, 11}},            // three a tick once the accumulator holds 30
      {"0", {0, 0, 0}},
      {"-40", {0, 0, 0}},               // below the range: none
      {"1e30", {4, 9, 14}},             // above it: 150 a second, five a tick
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    Smoke* s = LoadSmoke({{"generateFactor", c.rate}});
    ASSERT_NE(Smoke_GetParticles(s), nullptr);
    // The default life of 4 seconds is 120 ticks, so nothing dies in these few ticks and the live
    // count equals the number emitted.
    for (size_t t = 0; t < c.liveAfterEachTick.size(); ++t) {
      Tick();
      EXPECT_EQ(Live(s), c.liveAfterEachTick[t]) << "tick " << t + 1;
    }
  }
}

TEST_F(SmokeTest, AScriptSettingThePublishedRateToZeroStopsNewParticlesAndTheLiveOnesFinish) {
  Smoke* s = LoadSmoke({{"generateFactor", "60"}, {"lifeTime", "0.2"}, {"fadeTime", "0"}});
  // At 60 a second the three ticks emit 1, 2 and 2 particles, all younger than the six ticks that
  // 0.2 seconds allow.
  Tick(3);
  const i32 live = Live(s);
  EXPECT_GT(live, 0);
  char name[64];
  Task_GetDisplayName(&s->task, name);
  // The script writes through the published name into the object's own field, which the next line
  // reads back without a tick in between.
  RunScript(std::string(name) + ".vGenerateFactor = 0;\n");
  EXPECT_EQ(s->generateFactor, 0.0);
  Tick();
  EXPECT_LE(Live(s), live) << "no new particle";
  Tick(12);
  EXPECT_EQ(Live(s), 0) << "six ticks of life, then gone";
}

TEST_F(SmokeTest, AnExpressionDrivesTheRateWithinItsRange) {
  Smoke* s = LoadSmoke({{"generateFactor", "0"}, {"generateExpression", "\"60\""}});
  // The expression replaces the parameter's 0. At 60 the first tick emits one particle and the
  // second two, which makes the three expected below.
  Tick(2);
  EXPECT_EQ(s->generateFactor, 60.0);
  EXPECT_EQ(Live(s), 3);
  // The expression gives -500, which is raised to the lower end of the range, so the parameter's
  // 30 has no effect either.
  s = LoadSmoke({{"generateFactor", "30"}, {"generateExpression", "\"0 - 500\""}});
  Tick(3);
  EXPECT_EQ(s->generateFactor, 0.0);
  EXPECT_EQ(Live(s), 0);
  // A rate that is not a number, as a script may write it, emits nothing.
  s = LoadSmoke({{"generateFactor", "60"}});
  // Every ordered comparison with NaN is false, so a range check built on comparisons alone can
  // let it through. The tick has to turn it into 0 before it reaches the accumulator.
  s->generateFactor = std::numeric_limits<f64>::quiet_NaN();
  Tick(3);
  EXPECT_EQ(s->generateFactor, 0.0);
  EXPECT_EQ(Live(s), 0);
}

TEST_F(SmokeTest, AReloadReplacesTheParticleSystemOnlyWhenTheSpeedFactorIsUnchanged) {
  Smoke* s = LoadSmoke({});
  QTask* first = &Smoke_GetParticles(s)->base.qobj.task;
  // A handle is used because a new system could be allocated at the old one's address, and equal
  // pointers would then prove nothing. The handle reads null once its task is deleted.
  QTaskHandle watch = QTaskHandle_New(first);
  // Sending the loaded event again to an object already in the level acts as a reload with the
  // current field values.
  QTask_Call(&s->task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(QTaskHandle_Get(watch), nullptr) << "the old system is deleted";
  ASSERT_NE(Smoke_GetParticles(s), nullptr);
  QTaskHandle_Release(watch);
  QTask* second = &Smoke_GetParticles(s)->base.qobj.task;
  s->speedFactor = 0.5f;
  QTask_Call(&s->task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(&Smoke_GetParticles(s)->base.qobj.task, second) << "a changed factor keeps it";
}

TEST_F(SmokeTest, ParametersOffTheirRangesOrNotNumbersAreBroughtBack) {
  // Each value lies outside its range, and the checks below show where it lands: 100000 particles
  // become 255, blend mode 9 becomes 2 and a tilt of -1 becomes 0.
  Smoke* s = LoadSmoke({{"maxParticles", "100000"}, {"speedFactor", "0"}, {"sourceRadius", "-3"},
                        {"lifeTime", "1e9"}, {"spriteChoice", "-7"}, {"blendMode", "9"}, {"tilt", "-1"}});
  EXPECT_EQ(s->maxParticles, 255);
  EXPECT_EQ(Smoke_GetParticles(s)->capacity, 255);
  EXPECT_FLOAT_EQ(s->speedFactor, 0.01f) << "a finite life";
  EXPECT_EQ(s->sourceRadius, 0.0f);
  EXPECT_EQ(s->lifeTime, 4.0f);
  EXPECT_EQ(s->spriteChoice, 0);
  EXPECT_EQ(s->blendMode, 2);
  EXPECT_EQ(s->tilt, 0.0f);
  // A limit of zero still leaves a system with room for one particle.
  s = LoadSmoke({{"maxParticles", "0"}});
  EXPECT_EQ(Smoke_GetParticles(s)->capacity, 1);
  // Values that are not numbers take the defaults.
  const f32 nan = std::numeric_limits<f32>::quiet_NaN();
  // The fields are set directly and the loaded event is sent again, because that is where they are
  // checked.
  s->rise = s->coneAngle = s->particleSize = s->speedFactor = nan;
  QTask_Call(&s->task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_FLOAT_EQ(s->rise, 2.6666667f);
  // The level text gave 0.785, so this longer value shows that the default comes from the object
  // and not from what was loaded before.
  EXPECT_FLOAT_EQ(s->coneAngle, 0.7853982f);
  EXPECT_FLOAT_EQ(s->particleSize, 0.5f);
  EXPECT_FLOAT_EQ(s->speedFactor, 1.0f);
}

TEST(SmokeAxis, TheAxisTurnsUpByTiltAndAroundByHeading) {
  struct Case {
    f32 tilt, heading;
    Vec3f axis;
  };
  const f32 h = 1.5707964f;
  // The expected axes fit x = sin(tilt) sin(heading), y = -sin(tilt) cos(heading) and z =
  // cos(tilt). In the last case the tilt is half a turn, so the axis points straight down whatever
  // the heading.
  const Case cases[] = {{0, 0, {0, 0, 1}}, {h, 0, {0, -1, 0}}, {h, h, {1, 0, 0}}, {h, -h, {-1, 0, 0}},
                        {2 * h, 1.0f, {0, 0, -1}}};
  for (const Case& c : cases) {
    const Vec3f a = Smoke_Axis(c.tilt, c.heading);
    EXPECT_NEAR(a.x, c.axis.x, 1e-6f);
    EXPECT_NEAR(a.y, c.axis.y, 1e-6f);
    EXPECT_NEAR(a.z, c.axis.z, 1e-6f);
  }
  EXPECT_EQ(Smoke_BlendFlags(0), 0x01080000u);
  EXPECT_EQ(Smoke_BlendFlags(1), 0x01000008u);
  EXPECT_EQ(Smoke_BlendFlags(2), 0x01000010u);
}

TEST_F(SmokeTest, AFollowingEmitterMovesWithItsParentAndTakesItsParticlesAlong) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(60, \"EditRigidObj\", \"cart\", 4096, 0, 0,  0, 0, 0, \"\", 1, 1, 1, 0, 0, 0,\n    " +
       SmokeCall(70, {{"x", "8192"}, {"followParent", "1"}, {"generateFactor", "60"}}) + "));\n");
  Smoke* s = Get<Smoke>(70);
  Tick(2);
  Particle2DDynCubeObjTask* p = Smoke_GetParticles(s);
  ASSERT_GT(p->count, 0);
  // The first particle is followed by its index. It lives for 120 ticks, so it is still the same
  // one after the next tick.
  const Vec3d before = p->particles[0]->position;
  // The parent turns a quarter about z and moves to (0, 4096, 0): the emitter's offset of one
  // metre along x turns onto y.
  Mat3 turn;
  Mat3_RotationZ(turn, 1.5707964f);
  Vec3d at{0, 4096, 0};
  RigidParentMovedParam moved{&at, &turn};
  QTask_Call(&s->task, RigidDynCubeObjEvent_ParentMoved(), &moved);
  // The emitter started at 8192 with its parent at 4096. The offset of 4096 turns from x to y and
  // is added to the parent's new y of 4096, which gives 8192.
  EXPECT_NEAR(s->position.x, 0.0, 1e-3);
  EXPECT_NEAR(s->position.y, 8192.0, 1e-3);
  const Vec3d delta{s->position.x - 8192.0, s->position.y, s->position.z};
  // The velocity is read before the tick because it is the one this tick's step uses. The particle
  // should move by the emitter's whole shift plus this one step.
  const Vec3f v = p->particles[0]->velocity;
  Tick();
  const Vec3d after = p->particles[0]->position;
  EXPECT_NEAR(after.x - before.x, delta.x + v.x, 2.0);
  EXPECT_NEAR(after.y - before.y, delta.y + v.y, 2.0);
}

class RainEffectTest : public LevelObjectsTest {
 protected:
  // The arguments are in the order the type reads them: rain or snow, near distance, further
  // distance, switch expression and alpha.
  RainEffect* LoadRain(const std::string& args) {
    const i32 id = next_++;
    Load(InDynamic("Task_New(" + std::to_string(id) + ", \"RainEffect\", \"rain\", " + args + ")"));
    return Get<RainEffect>(id);
  }
  i32 next_ = 80;
};

TEST_F(RainEffectTest, TheRainTakesTheDistancesInTheirRangeAndTheAlpha) {
  struct Case {
    const char* args;
    u32 snow;
    f64 start, length;
    u32 alphaByte;
  };
  // The trace length is the sum of both distances: 50 + 20 gives 70 m. In the last row 1000 is cut
  // to 150 and -3 raised to 5, which gives 155. An alpha of 0.3125 is 79.69 of 255 and loses its
  // fraction, so the byte is 79.
  const Case cases[] = {
      {"1, 50, 20, \"\", 0.3125", 0, 50 * 4096.0, 70 * 4096.0, 79},
      {"0, 10, 5, \"\", 1", 1, 10 * 4096.0, 15 * 4096.0, 255},
      {"1, 1000, -3, \"\", 7", 0, 150 * 4096.0, 155 * 4096.0, 255},  // clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RainEffect* e = LoadRain(c.args);
    Rain* r = RainEffect_GetRain(e);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->snow, c.snow);
    EXPECT_DOUBLE_EQ(r->startHeight, c.start);
    EXPECT_DOUBLE_EQ(r->traceLength, c.length);
    EXPECT_EQ(r->dropColour >> 24, c.alphaByte);
  }
}

TEST_F(RainEffectTest, TheExpressionSwitchesTheDrops) {
  RainEffect* e = LoadRain("1, 50, 20, \"0.4\", 0.3125");
  Rain* r = RainEffect_GetRain(e);
  // The drops are switched on first, so that finding them off afterwards can only come from the
  // expression: 0.4 rounds to 0.
  Rain_SetActive(r, 1);
  Tick();
  EXPECT_EQ(r->active, 0);
  e = LoadRain("1, 50, 20, \"0.6\", 0.3125");
  Tick();
  EXPECT_EQ(RainEffect_GetRain(e)->active, 1) << "rounded";
  e = LoadRain("1, 50, 20, \"\", 0.3125");
  Rain_SetActive(RainEffect_GetRain(e), 1);
  Tick();
  EXPECT_EQ(RainEffect_GetRain(e)->active, 1) << "without an expression the drops stay as they are";
}

TEST_F(RainEffectTest, AReloadRebuildsTheRainUnlessTheAlphaChangedAndARainGoneFirstIsNoFault) {
  RainEffect* e = LoadRain("1, 50, 20, \"1\", 0.5");
  Rain* first = RainEffect_GetRain(e);
  QTaskHandle watch = QTaskHandle_New(&first->base.qobj.task);
  // Only the near distance changes here. The alpha stays the same, so the event deletes the old
  // rain and builds one with the new start height.
  e->nearDistance = 30;
  QTask_Call(&e->task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(QTaskHandle_Get(watch), nullptr);
  QTaskHandle_Release(watch);
  EXPECT_DOUBLE_EQ(RainEffect_GetRain(e)->startHeight, 30 * 4096.0);
  Rain* second = RainEffect_GetRain(e);
  // A changed alpha keeps the rain and only recolours it: 0.25 of 255 is 63.75, cut to 63.
  e->alpha = 0.25f;
  QTask_Call(&e->task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(RainEffect_GetRain(e), second);
  EXPECT_EQ(second->dropColour >> 24, 63u);
  // The world's owner deletes the rain on its own: the effect notices and ticks on.
  Rain_Delete(second, world_);
  EXPECT_EQ(RainEffect_GetRain(e), nullptr);
  // The expression still asks for active drops in these ticks, so the effect has to notice that it
  // has no rain left to switch.
  Tick(2);
}

}  // namespace
