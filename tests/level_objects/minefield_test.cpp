// MineField loaded from level text: when it sets off its explosion, how long it then waits
// before it tests its trigger again, and delays off any sensible range.
#include <gtest/gtest.h>

#include <string>

#include "level_objects/minefield.h"
#include "tests/level_objects/levelobjects_fixture.h"
#include "tests/weapons/weapons_fixture.h"

namespace {

class MineFieldTest : public LevelObjectsTest {
 protected:
  // The field's explosions show their fireballs and debris with the model "missing".
  void SetUp() override {
    LevelObjectsTest::SetUp();
    pack_ = LoadMissingModelPack();
    ASSERT_NE(pack_, nullptr);
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    if (pack_) ModelPack_Free(pack_);
    LevelObjectsTest::TearDown();
  }
  ModelPack* pack_ = nullptr;
  // A crate to blow up (id 80) and the field (id 81) aimed at `target`.
  MineField* LoadField(const char* trigger, const char* delay, i32 target = 80) {
    Load("Task_New(2, \"Dynamic\", \"d\",\n"
         "  Task_New(80, \"EditRigidObj\", \"crate\", 4096, 8192, 2048,  0, 0, 0,  \"\", 1, 1, 1, 0, 0, 0),\n"
         "  Task_New(81, \"MineField\", \"field\", 0, 0, 0,  \"" + std::string(trigger) + "\", 3, 1.5, 3, 0, 3, 3, \"\", " +
         std::to_string(target) + ", " + delay + ", 1));\n");
    return Get<MineField>(81);
  }
  // The ticks (1 = the first) in which the field went off, over n ticks: those that leave it
  // cooling down from 0.
  static std::vector<int> Explosions(MineField* m, LevelObjectsTest* t, int n) {
    std::vector<int> at;
    for (int i = 1; i <= n; ++i) {
      const i32 before = m->cooldown;
      static_cast<MineFieldTest*>(t)->Tick();
      if (before == 0 && m->cooldown != 0) at.push_back(i);
    }
    return at;
  }
};

TEST_F(MineFieldTest, ItWaitsItsRepeatDelayAndOneTickMore) {
  MineField* m = LoadField("1", "5");
  EXPECT_EQ(Explosions(m, this, 400), (std::vector<int>{1, 152, 303})) << "every 151 ticks";
}

TEST_F(MineFieldTest, ANegativeDelaySpendsItAfterOneExplosion) {
  MineField* m = LoadField("1", "-1");
  EXPECT_EQ(Explosions(m, this, 300), std::vector<int>{1});
  EXPECT_LT(m->cooldown, 0);
}

TEST_F(MineFieldTest, WithoutATriggerOrWhileItFailsNothingHappens) {
  for (const char* trigger : {"", "0"}) {
    SCOPED_TRACE(trigger);
    MineField* m = LoadField(trigger, "5");
    EXPECT_EQ(Explosions(m, this, 60), std::vector<int>{});
  }
}

TEST_F(MineFieldTest, AMissingTargetStillStartsTheCooldown) {
  MineField* m = LoadField("1", "5", 999);
  Tick();
  EXPECT_EQ(m->cooldown, 150);
}

TEST_F(MineFieldTest, DelaysBeyondAnyRangeStillGiveACountOfTicks) {
  for (const char* delay : {"1e30", "-1e30"}) {
    SCOPED_TRACE(delay);
    MineField* m = LoadField("1", delay);
    Tick(3);
    EXPECT_NE(m->cooldown, 0);
    EXPECT_GT(m->cooldown, -400000000);
    EXPECT_LT(m->cooldown, 400000000);
  }
}

}  // namespace
