// The ambience objects loaded from level text: a conditional sound's starts and stops, an
// ambient area's fades, delays and sound list, and the environment sound's rain bed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "engine_objects/sound/soundsys.h"
#include "level_objects/soundobjects.h"
#include "platform/display/transcontext.h"
#include "tests/level_objects/levelobjects_fixture.h"

namespace {

// Supplies three defined sounds, a bound condition and a listener at the origin. Sounds being
// played are child tasks of the object that started them, so the tests count children to see what
// is live.
class SoundObjectsTest : public LevelObjectsTest {
 protected:
  void SetUp() override {
    LevelObjectsTest::SetUp();
    std::filesystem::create_directories("common");
    std::ofstream("common/sounds.qsc") << "DefineSound(\"hum\", \"a\", 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, -1, -1, -1, -1.0, 1);\n"
                                          "DefineSound(\"wind\", \"b\", 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, -1, -1, -1, -1.0, 1);\n"
                                          "DefineSound(\"rain_2\", \"c\", 0.0, 0.0, 0.0, 1.0, 0.0, 10.0, -1, -1, -1, -1.0, 1);\n";
    // Owns the sound definitions, so TearDown deletes the level, whose objects play them, before
    // this task.
    holder_ = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    SoundSys_LoadDefinitions(holder_, "LOCAL:common/");
    Script_BindInt("cond", &cond_);
    ListenAt({0, 0, 0});
  }
  void TearDown() override {
    Script_Unbind("cond");
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    QTask_Delete(holder_);
    LevelObjectsTest::TearDown();
  }
  // The active camera serves as the listener. camera_ is a member because it is made active by its
  // address and has to outlive this call.
  void ListenAt(Vec3d p) {
    Mat3 m;
    Mat3_Identity(m);
    const f64 at[3] = {p.x, p.y, p.z};
    TransContext_Build(&camera_, m, at, 1.0f);
    TransContext_SetActive(&camera_);
  }
  // Returns a copy of the child list, so a test can delete a sound without upsetting a walk over
  // the siblings.
  static std::vector<QTask*> Sounds(QTask* owner) {
    std::vector<QTask*> v;
    for (QTask* c = QTask_FirstChild(owner); c; c = QTask_NextSibling(c)) v.push_back(c);
    return v;
  }
  // Wraps the call in a Dynamic container under a fresh id, so Get returns the object just loaded
  // even when a test loads several.
  template <typename T>
  T* LoadOne(const std::string& call) {
    const i32 id = next_++;
    Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) + ", " + call + "));\n");
    return Get<T>(id);
  }
  QTask* holder_ = nullptr;
  TransContext camera_{};
  i32 cond_ = 0;
  i32 next_ = 70;
};

// Each case gives the condition for each tick and the number of live sounds expected after it.
// With play once, the sound outlasts a failed condition, and a condition that comes true again
// does not add a second one.
TEST_F(SoundObjectsTest, AConditionalSoundStartsWhenItsConditionBecomesTrueAndStopsWhenItFails) {
  struct Case {
    const char* what;
    u8 playOnce;
    std::vector<i32> condition;   // each tick
    std::vector<size_t> sounds;   // live sound tasks after each tick
  };
  const Case cases[] = {
      {"true at the first tick starts at once", 0, {1, 1, 0, 0, 1}, {1, 1, 0, 0, 1}},
      {"play once keeps its sound when the condition fails", 1, {1, 0, 1, 0}, {1, 1, 1, 1}},
      {"false throughout", 0, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset before loading, as the case before may have ended with the condition true.
    cond_ = 0;
    ConditionalSound* s = LoadOne<ConditionalSound>("\"ConditionalSound\", \"hum\", \"cond\", \"hum\", 4096, 0, 0, 0, " +
                                                    std::to_string(c.playOnce) + ", 0");
    for (size_t t = 0; t < c.condition.size(); ++t) {
      cond_ = c.condition[t];
      Tick();
      EXPECT_EQ(Sounds(&s->task).size(), c.sounds[t]) << "tick " << t + 1;
      EXPECT_EQ(s->isPlaying, c.sounds[t] ? 1 : 0);
    }
  }
  // The published state.
  cond_ = 1;
  ConditionalSound* s = LoadOne<ConditionalSound>("\"ConditionalSound\", \"hum\", \"cond\", \"hum\", 0, 0, 0, 0, 0, 0");
  Tick();
  char name[64];
  // The display name is the prefix under which the object's values are published to scripts.
  Task_GetDisplayName(&s->task, name);
  EXPECT_EQ(Script_EvalIntString((std::string(name) + ".isRun").c_str()), 1);
  EXPECT_EQ(Script_EvalIntString((std::string(name) + ".isPlaying").c_str()), 1);
  EXPECT_EQ(Script_EvalIntString((std::string(name) + ".nPlayTick").c_str()), -1);
}

// The two failures differ in isRun: without a condition it stays 0, while with an unknown sound
// the condition holds and it is 1, though there is nothing to play.
TEST_F(SoundObjectsTest, AConditionalSoundWithoutConditionOrWithAnUnknownSoundPlaysNothing) {
  ConditionalSound* none = LoadOne<ConditionalSound>("\"ConditionalSound\", \"a\", \"\", \"hum\", 0, 0, 0, 0, 0, 0");
  ConditionalSound* unknown =
      LoadOne<ConditionalSound>("\"ConditionalSound\", \"b\", \"1\", \"nothing\", 0, 0, 0, 0, 0, 0");
  Tick(3);
  EXPECT_TRUE(Sounds(&none->task).empty());
  EXPECT_EQ(none->isRun, 0);
  EXPECT_TRUE(Sounds(&unknown->task).empty());
  EXPECT_EQ(unknown->isRun, 1);
}

// Runs of separators count as one, so no empty names arise, and names past the eighth are dropped.
TEST(AmbientAreaList, TheListSplitsAtBlanksSemicolonsAndCommasIntoEightNamesAtMost) {
  struct Case {
    const char* list;
    std::vector<std::string> names;
  };
  const std::string long40(40, 'x');
  const Case cases[] = {
      {"", {}},
      {" ;, ", {}},
      {"birds", {"birds"}},
      {"a b;c,,d", {"a", "b", "c", "d"}},
      {"1 2 3 4 5 6 7 8 9 10", {"1", "2", "3", "4", "5", "6", "7", "8"}},
  };
  // Shared by all the cases without clearing, so only the first n entries mean anything after a
  // call.
  char names[kAmbientAreaNames][kAmbientAreaNameSize];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    const i32 n = AmbientArea_SplitList(c.list, names);
    // An ASSERT, as the loop below indexes the expected names by n.
    ASSERT_EQ(n, i32(c.names.size()));
    for (i32 i = 0; i < n; ++i) EXPECT_EQ(names[i], c.names[size_t(i)]);
  }
  // The part cut off is dropped and does not become a name of its own: the count stays 2 and "b"
  // comes second.
  EXPECT_EQ(AmbientArea_SplitList((long40 + ";b").c_str(), names), 2);
  EXPECT_EQ(std::string(names[0]), std::string(31, 'x')) << "cut to 31 characters";
  EXPECT_STREQ(names[1], "b");
}

// The fade moves by 1/20 = 0.05 a tick in either direction, and the sound's level follows it. The
// half-size of 2 m puts the border at 8192.
TEST_F(SoundObjectsTest, EnteringAnAmbientAreaFadesItsSoundInOverTwentyTicksAndLeavingFadesItOut) {
  ListenAt({0, 40960, 0});
  AmbientArea* a = LoadOne<AmbientArea>("\"AmbientArea\", \"wood\", 0, 0, 0,  0, 0, 0,  2, 2, 2,  0, 0, \"wind\"");
  Tick();
  EXPECT_EQ(a->fade, 0.0);
  EXPECT_TRUE(Sounds(&a->task).empty()) << "outside";
  ListenAt({4096, 0, 0});
  Tick();
  EXPECT_NEAR(a->fade, 0.05, 1e-9);
  ASSERT_EQ(Sounds(&a->task).size(), 1u);
  const SoundDefPlaying* s = QTask_As<SoundDefPlaying>(Sounds(&a->task)[0]);
  EXPECT_EQ(s->worldPosition[0], 4096.0) << "at the listener";
  EXPECT_NEAR(s->level2, 0.05f, 1e-6f);
  // With the tick before, 20 * 0.05 = 1.
  Tick(19);
  EXPECT_NEAR(a->fade, 1.0, 1e-9);
  EXPECT_EQ(Sounds(&a->task).size(), 1u);
  ListenAt({8192, 0, 0});  // on the border: outside
  // After 19 ticks outside 0.05 is left, so the sound still lives; the twentieth brings the fade
  // to 0 and ends it.
  Tick(19);
  EXPECT_EQ(Sounds(&a->task).size(), 1u);
  Tick();
  EXPECT_NEAR(a->fade, 0.0, 1e-9);
  EXPECT_TRUE(Sounds(&a->task).empty()) << "faded out and stopped";
}

// The minimum delay of 2 s is 60 ticks, and a random part of 0 keeps it exact. The listener stays
// at the origin, inside the area, so only the delay holds a sound back.
TEST_F(SoundObjectsTest, AfterASoundEndsTheNextStartsOnceTheDelayHasRunOut) {
  AmbientArea* a = LoadOne<AmbientArea>("\"AmbientArea\", \"wood\", 0, 0, 0,  0, 0, 0,  2, 2, 2,  2, 0, \"wind hum\"");
  EXPECT_EQ(a->nameCount, 2);
  EXPECT_EQ(a->delayTicks, 60);
  // The delay also applies before the first sound: 60 ticks count it down and the 61st starts one.
  Tick(60);
  EXPECT_TRUE(Sounds(&a->task).empty());
  Tick();
  ASSERT_EQ(Sounds(&a->task).size(), 1u);
  QTask_Delete(Sounds(&a->task)[0]);  // the sound ends
  Tick();
  // The tick that finds the sound gone sets the delay to 60 and already takes one off; 59 more use
  // it up, and the tick after them starts the next sound.
  EXPECT_EQ(a->delayTicks, 59);
  Tick(59);
  EXPECT_TRUE(Sounds(&a->task).empty());
  Tick();
  EXPECT_EQ(Sounds(&a->task).size(), 1u) << "60 ticks after the end";
}

// Negative sizes and delays become 0, and the random delay is held to 3600 s, or 108000 ticks,
// which fits an i32 where 1e300 would not.
TEST_F(SoundObjectsTest, AnAmbientAreaOffItsRangesStaysBounded) {
  AmbientArea* a = LoadOne<AmbientArea>("\"AmbientArea\", \"odd\", 0, 0, 0,  0, 0, 0,  -1, 2, 2,  -5, 1e300, \"wind\"");
  EXPECT_EQ(a->halfSize[0], 0.0) << "an empty box";
  EXPECT_EQ(a->minDelay, 0.0);
  EXPECT_EQ(a->randomDelay, 3600.0);
  EXPECT_GE(a->delayTicks, 0);
  Tick(3);
  // The listener is at the very centre of the box, yet a box with no width holds nobody.
  EXPECT_EQ(a->fade, 0.0);
}

// The rain bed is started with the object and kept alive at level 0, so silence here means a sound
// task with no volume, not a missing one.
TEST_F(SoundObjectsTest, TheEnvironmentSoundKeepsItsRainBedSilentWithoutRain) {
  EnvironmentSound* e = LoadOne<EnvironmentSound>("\"EnvironmentSound\", \"env\", 0, 1, 0, 0, \"hum\"");
  std::vector<QTask*> sounds = Sounds(&e->task);
  ASSERT_EQ(sounds.size(), 1u) << "the bed of the parameter replaced the default";
  char* name = nullptr;
  QTask_Call(sounds[0], SoundEvent_GetName(), &name);
  EXPECT_STREQ(name, "hum");
  Tick(5);
  EXPECT_EQ(e->rainLevel, 0.0f);
  EXPECT_EQ(QTask_As<SoundDefPlaying>(sounds[0])->level2, 0.0f);
  struct Band {
    f64 metres;
    i32 band;
  };
  // The distances close in on the borders from both sides: 1.4 and 1.6 m fall in bands 0 and 1,
  // 2.4 and 3.0 in 1 and 2, 4.4 and 4.6 in 2 and 3.
  for (const Band& b : {Band{0.2, 0}, Band{1.4, 0}, Band{1.6, 1}, Band{2.4, 1}, Band{3.0, 2}, Band{4.4, 2},
                        Band{4.6, 3}, Band{9.9, 3}})
    EXPECT_EQ(EnvironmentSound_EchoBand(b.metres), b.band) << b.metres;
}

}  // namespace
