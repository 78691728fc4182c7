// Switch loaded from level text: its look by state, a press shown for three ticks of the
// level's count, the on expression, bullets, the published bytes and the use offer.
#include <gtest/gtest.h>

#include <string>

#include "game/game.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "level_objects/switch.h"
#include "tests/level_objects/usables_fixture.h"
#include "world/models/virmodel.h"

namespace {

class SwitchTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    // The press counts the level's ticks: a flow of the test's own, counted by hand.
    Config_MakeDefaultProfile();
    flow_ = QTask_New(nullptr, LevelFlow_GetTypeId(), nullptr);
  }
  void TearDown() override {
    if (flow_) QTask_Delete(flow_);
    Config_SetProfileCount(0);
    UsablesTest::TearDown();
  }
  Switch* LoadSwitch(int isOn, const std::string& on = "", int destroyable = 1, i32 id = 30) {
    Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) +
         ", \"Switch\", \"switch\", 0, 0, 0,  0, 0, 0, \"" + on + "\", " + std::to_string(isOn) +
         ", \"sw_on\", \"sw_onp\", \"sw_off\", \"sw_offp\", \"sw_dead\", " + std::to_string(destroyable) + "));\n");
    return Get<Switch>(id);
  }
  // A press in the course of a tick: the switch sees it with the count of that tick.
  void PressInTick(Switch* s) {
    Switch_Press(T(s));
    Tick();
  }
  // One tick of the level with the flow's count one further.
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      ++QTask_As<LevelFlowTask>(flow_)->tickCount;
      Tick();
    }
  }
  static bool Shows(Switch* s, const char* look) { return s->object.rigid.model == VirModel_Find(look); }
  static QTask* T(Switch* s) { return &s->object.rigid.dyn.qobj.task; }

  QTask* flow_ = nullptr;
};

TEST_F(SwitchTest, AnOffSwitchShowsTheOnModelUntilItsFirstPress) {
  Switch* s = LoadSwitch(0);
  ASSERT_NE(s, nullptr);
  Step(5);
  EXPECT_TRUE(Shows(s, "sw_on"));
  PressInTick(s);
  EXPECT_TRUE(Shows(s, "sw_offp"));
  Step(3);
  EXPECT_TRUE(Shows(s, "sw_off"));
  EXPECT_EQ(s->isOn, 0) << "pressing does not turn it";
}

TEST_F(SwitchTest, APressShowsForThreeTicksThenTheOnModel) {
  Switch* s = LoadSwitch(1);
  Step();
  PressInTick(s);
  EXPECT_EQ(Read("Switch_30.isPressed"), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s->isPressed, 1) << i;
    EXPECT_TRUE(Shows(s, "sw_onp"));
    Step();
  }
  EXPECT_EQ(s->isPressed, 0);
  EXPECT_TRUE(Shows(s, "sw_on"));
}

TEST_F(SwitchTest, ASecondPressMovesTheEndOfThePress) {
  Switch* s = LoadSwitch(1);
  PressInTick(s);
  Step();
  PressInTick(s);
  Step(2);
  EXPECT_EQ(s->isPressed, 1) << "in the third tick of the second press it still shows";
  Step();
  EXPECT_EQ(s->isPressed, 0);
}

TEST_F(SwitchTest, TheOnExpressionDecidesEachTick) {
  i32 on = 0;
  Script_BindInt("switch_on", &on);
  Switch* s = LoadSwitch(1, "switch_on");
  Step();
  EXPECT_EQ(Read("Switch_30.isOn"), 0);
  EXPECT_TRUE(Shows(s, "sw_off"));
  on = 1;
  Step();
  EXPECT_EQ(Read("Switch_30.isOn"), 1);
  EXPECT_EQ(Read("Switch_30.isLastOn"), 1) << "the last value follows the look's change";
  EXPECT_TRUE(Shows(s, "sw_on"));
  Script_Unbind("switch_on");
}

TEST_F(SwitchTest, ABulletDestroysItWhenDestroyableAndADestroyedSwitchIsNotOffered) {
  Switch* tough = LoadSwitch(1, "", 0, 31);
  QTask_Call(T(tough), GameEvent_BulletHit(), nullptr);
  Step();
  EXPECT_EQ(tough->isDestroyed, 0);

  Switch* s = LoadSwitch(1, "", 1, 32);
  UseOffer o = OfferFrom(Vec3d{3686.4, 4096.0 * 1.5, 4096.0});
  // Looking back along -y at the switch.
  o.query.orientation[0] = -1.0f;
  o.query.orientation[4] = -1.0f;
  QTask_Call(T(s), GameEvent_UseOffer(), &o);
  EXPECT_EQ(o.query.candidate, T(s));
  EXPECT_EQ(Human_GetUseAction(T(s)), UseAction_Switch);
  QTask_Call(T(s), GameEvent_BulletHit(), nullptr);
  Step();
  EXPECT_TRUE(Shows(s, "sw_dead"));
  EXPECT_EQ(Read("Switch_32.isDestroyed"), 1);
  UseOffer again = o;
  again.query.candidate = nullptr;
  again.query.bestPitch = again.query.bestHeading = kUseBestAngleStart;
  QTask_Call(T(s), GameEvent_UseOffer(), &again);
  EXPECT_EQ(again.query.candidate, nullptr);
}

TEST_F(SwitchTest, ItIsOfferedOnlyToAnAskerInFrontAndNotTooFarAside) {
  Switch* s = LoadSwitch(1);
  // The use point: the mesh's point 0 at (3686.4, 0, 4096).
  struct Case {
    const char* what;
    f64 x, y;
    bool offered;
  };
  const Case cases[] = {
      {"in front", 3686.4, 2048.0, true},
      {"behind", 3686.4, -2048.0, false},
      {"0.8 m aside", 3686.4 + 3300.0, 2048.0, false},
      {"0.7 m aside", 3686.4 + 2867.0, 2048.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseOffer o = OfferFrom(Vec3d{c.x, c.y, 4096.0});
    // Only the switch's own window is tested: any direction of sight accepts the point.
    o.query.bestPitch = o.query.bestHeading = 10.0f;
    o.query.range = 1.0e9;
    for (int i = 0; i < 9; ++i) o.query.orientation[i] = 0.0f;
    o.query.orientation[0] = o.query.orientation[8] = 1.0f;
    o.query.orientation[4] = c.y > 0 ? -1.0f : 1.0f;
    QTask_Call(T(s), GameEvent_UseOffer(), &o);
    EXPECT_EQ(o.query.candidate, c.offered ? T(s) : nullptr);
  }
}

}  // namespace
