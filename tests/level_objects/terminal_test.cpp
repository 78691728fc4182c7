// Terminals loaded from level text: on by their expression and off for good once exploded,
// the use offer in front of the model's point 1, the three-tick use and hack pulses and their
// published bytes; the alarm control's trigger, alarm and last trigger tick as the brain reads
// them; the camera control's detection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ai/humanai.h"
#include "core/script/symbols.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "level/level.h"
#include "level_objects/tba.h"
#include "level_objects/terminal.h"
#include "tests/level_objects/usables_fixture.h"

namespace {

// Each test loads one or more objects from script text, changes the bound integers in_, alarm_ and
// boom_ that their expressions read, and advances the level with Step. Results come back through
// published script variables, struct fields or the candidate left in a use offer. Time moves only
// as the test moves it, so every pulse length can be checked to the tick.
class TerminalTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    // Start skips a type that already exists and otherwise queues its shutdown; the base TearDown
    // runs those in reverse, so these modules stop before the door, switch and cabinet ones.
    Start("GenericTBA", GenericTBA_Init, GenericTBA_Shutdown);
    Start("Terminal", Terminal_Init, Terminal_Shutdown);
    Start("SCameraControl", SCameraControl_Init, SCameraControl_Shutdown);
    Start("AlarmControl", AlarmControl_Init, AlarmControl_Shutdown);
    Config_MakeDefaultProfile();
    flow_ = QTask_New(nullptr, LevelFlow_GetTypeId(), nullptr);
    Script_BindInt("test_in", &in_);
    Script_BindInt("test_alarm", &alarm_);
    Script_BindInt("test_boom", &boom_);
  }
  void TearDown() override {
    // The names are bound to fields of this fixture, so they must be unbound before it is
    // destroyed.
    for (const char* n : {"test_in", "test_alarm", "test_boom"}) Script_Unbind(n);
    if (flow_) QTask_Delete(flow_);
    Config_SetProfileCount(0);
    UsablesTest::TearDown();
  }
  // A terminal of `type` at x = 8192 on the "door" model, exploding when test_boom is set,
  // with its own parameters after the explodable ones.
  template <class T>
  T* LoadTerminal(const char* type, i32 id, const std::string& own) {
    // The enclosing Dynamic takes id + 1000, so object 40 sits in task 1040 and the two ranges
    // must not meet. The text in own is pasted in raw and must bring its own quotes and commas:
    // "\"\", 6.5" is an empty on expression and a use time of 6.5.
    Load("Task_New(" + std::to_string(id + 1000) + ", \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) + ", \"" + type +
         "\", \"t\", 8192, 0, 0, 0, 0, 0, \"door\", \"\", 1, 0.5, 0.5, 1, 0, 0, 0, \"test_boom\", \"\", " + own +
         "));\n");
    return Get<T>(id);
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // The count rises before the tick, so objects see the new value; a bare Tick() runs them
      // again at the old one.
      ++QTask_As<LevelFlowTask>(flow_)->tickCount;
      Tick();
    }
  }
  static QTask* T(void* object) { return static_cast<QTask*>(object); }
  // An eye 1 m before the use point (on the model's +y side), looking back at it.
  static QTask* OfferFromFront(QTask* object, f64 side = 0.0) {
    const Vec3d u = TimedUse_UsePoint(object);
    UseOffer o = OfferFrom(Vec3d{u.x + side, u.y + 4096.0, u.z});
    // Negating elements 0 and 4 of the identity is a half turn about z, so the eye looks along -y.
    o.query.orientation[0] = o.query.orientation[4] = -1.0f;
    QTask_Call(object, GameEvent_UseOffer(), &o);
    // OfferFrom starts with a null candidate, so null here means the object did not offer itself.
    return o.query.candidate;
  }

  QTask* flow_ = nullptr;
  i32 in_ = 0, alarm_ = 0, boom_ = 0;
};

TEST_F(TerminalTest, ItIsOfferedInFrontOfItsPointOneWhileOnAndNeverOnceExploded) {
  Terminal* t = LoadTerminal<Terminal>("Terminal", 40, "\"\", 6.5");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->use.useTime, 6.5f);
  EXPECT_EQ(GenericTBA_GetUseTime(T(t)), 6.5f);
  Step();
  EXPECT_EQ(Read("Terminal_40.isOn"), 1) << "on without an on expression";
  // The use point is the model's point 1, (4096, 0, 0) from its place.
  Mat3 m;
  Vec3d u;
  GenericTBA_GetUseTransform(T(t), &m, &u);
  EXPECT_NEAR(u.x, 8192.0 + 4096.0, 1e-6);
  EXPECT_NEAR(u.z, 0.0, 1e-6);
  EXPECT_EQ(OfferFromFront(T(t)), T(t));
  // 2867.2 / 4096 is 0.7 and 3276.8 / 4096 is 0.8, so the two checks bracket the sideways limit.
  EXPECT_EQ(OfferFromFront(T(t), 2867.2), T(t)) << "0.7 m aside";
  EXPECT_EQ(OfferFromFront(T(t), 3276.8), nullptr) << "0.8 m aside";
  {
    // The identity frame looks along +y, straight at the point, so it is the side the eye stands
    // on that rules this offer out.
    UseOffer behind = OfferFrom(Vec3d{u.x, u.y - 4096.0, u.z});
    QTask_Call(T(t), GameEvent_UseOffer(), &behind);
    EXPECT_EQ(behind.query.candidate, nullptr) << "from behind";
  }
  EXPECT_EQ(Human_GetUseAction(T(t)), UseAction_Terminal);
  boom_ = 1;
  Step();
  EXPECT_EQ(Read("Terminal_40.isExploded"), 1);
  EXPECT_EQ(Read("Terminal_40.isOn"), 0);
  EXPECT_EQ(OfferFromFront(T(t)), nullptr);
}

TEST_F(TerminalTest, TheOnExpressionDecidesEachTickWhetherItCanBeUsed) {
  Terminal* t = LoadTerminal<Terminal>("Terminal", 41, "\"test_in\", 4");
  ASSERT_NE(t, nullptr);
  const struct {
    i32 in;
    u8 on;
  } cases[] = {{0, 0}, {1, 1}, {257, 1}, {256, 0}, {-1, 255}};
  // Only the low byte of the result is kept: 257 is 0x101 and gives 1, 256 is 0x100 and gives 0
  // although it is not zero, and -1 gives 255, which still counts as on.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    in_ = c.in;
    Step();
    EXPECT_EQ(t->use.isOn, c.on) << "truncated to a byte";
    EXPECT_EQ(OfferFromFront(T(t)) != nullptr, c.on != 0);
  }
}

TEST_F(TerminalTest, UseAndHackArePulsesOfThreeTicksAndTheHackStays) {
  Terminal* t = LoadTerminal<Terminal>("Terminal", 42, "\"\", 4");
  ASSERT_NE(t, nullptr);
  Step(4);
  // Taken before the event, since the pulse is measured from the count at which the use starts.
  const i32 start = LevelFlow_GetTickCount();
  UseStart s{};
  s.trigger.id = u32(-1);
  QTask_Call(T(t), GameEvent_UseStart(), &s);
  EXPECT_EQ(t->use.inUseTick, start);
  for (i32 k = 0; k <= 2; ++k) {
    SCOPED_TRACE(k);
    // At k = 0 no tick has run since the event, so the event itself must have set the byte; the
    // later passes check start + 1 and start + 2.
    if (k > 0) Step();
    EXPECT_EQ(Read("Terminal_42.isInUse"), 1);
  }
  // The pulse ends by difference in count, not by number of ticks run, so repeating start + 2 must
  // not shorten it.
  Tick();  // the same count again: still in use
  EXPECT_EQ(Read("Terminal_42.isLastInUse"), 1);
  Step();
  EXPECT_EQ(Read("Terminal_42.isInUse"), 0) << "count start + 3";
  EXPECT_EQ(Read("Terminal_42.isLastInUse"), 0);

  // A use that has run out does not hack the terminal by itself; that takes the separate call
  // below, which starts a pulse of its own.
  EXPECT_EQ(Read("Terminal_42.isHacked"), 0);
  Terminal_SetHacked(T(t));
  EXPECT_EQ(Read("Terminal_42.isHacked"), 1);
  EXPECT_EQ(Read("Terminal_42.isHackedThisTick"), 1);
  Step(2);
  EXPECT_EQ(Read("Terminal_42.isHackedThisTick"), 1);
  Step();
  EXPECT_EQ(Read("Terminal_42.isHackedThisTick"), 0);
  Step(5);
  EXPECT_EQ(Read("Terminal_42.isHacked"), 1);
}

TEST_F(TerminalTest, AUseTimeBelowZeroIsHeldAtZeroAndOtherObjectsAreNeitherHackedNorAlarms) {
  Terminal* t = LoadTerminal<Terminal>("Terminal", 43, "\"\", -3");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->use.useTime, 0.0f) << "held to its range";
  Switch* sw = nullptr;
  Load("Task_New(1044, \"Dynamic\", \"d2\",\n  Task_New(44, \"Switch\", \"s\", 0, 0, 0, 0, 0, 0, \"\", 1, \"sw_on\", "
       "\"sw_onp\", \"sw_off\", \"sw_offp\", \"sw_dead\", 1));\n");
  sw = Get<Switch>(44);
  ASSERT_NE(sw, nullptr);
  // No tick runs between this copy and the comparison, so a changed byte could only come from
  // Terminal_SetHacked.
  const Switch before = *sw;
  Terminal_SetHacked(T(sw));
  EXPECT_EQ(std::memcmp(&before, sw, sizeof before), 0);
  // A switch has no timed use, and GenericTBA_GetUseTime then answers 0 instead of failing.
  EXPECT_EQ(Terminal_GetTimedUse(T(sw)), nullptr);
  EXPECT_EQ(GenericTBA_GetUseTime(T(sw)), 0.0f);
  EXPECT_FALSE(AlarmControl_IsAlarmOn(T(t))) << "a terminal is no alarm control";
  EXPECT_FALSE(AlarmControl_IsAlarmOn(T(sw)));
  EXPECT_FALSE(AlarmControl_WasAlarmOn(nullptr));
}

TEST_F(TerminalTest, TheAlarmControlFollowsItsExpressionsAndTheBrainHearsTheAlarmEnd) {
  auto* a = LoadTerminal<AlarmControl>("AlarmControl", 50, "\"\", 4, \"test_in\", \"test_alarm\"");
  ASSERT_NE(a, nullptr);
  const HumanAIObjectFunctions* brain = HumanAI_GetObjectFunctions();
  // Both entries are called through the table below, so a null one has to end the test here.
  ASSERT_NE(brain->alarmIsOn, nullptr);
  ASSERT_NE(brain->alarmWasOn, nullptr);
  Step(3);
  EXPECT_EQ(Read("AlarmControl_50.nTriggerLastTick"), kAlarmControlNeverTriggered) << "never triggered";
  EXPECT_EQ(Read("AlarmControl_50.isTrigger"), 0);
  in_ = 1;
  // The trigger tick is kept in the level's own count, not in the flow's count that times the
  // pulses.
  const i32 triggered = Level_GetTick();  // the count the level's objects see in its next tick
  Step();
  EXPECT_EQ(Read("AlarmControl_50.isTrigger"), 1);
  EXPECT_EQ(Read("AlarmControl_50.nTriggerLastTick"), triggered);
  in_ = 0;
  Step(2);
  EXPECT_EQ(Read("AlarmControl_50.nTriggerLastTick"), triggered) << "the last tick it held";
  alarm_ = 1;
  Step();
  // alarmWasOn lags one tick behind alarmIsOn: in the alarm's first tick only the latter holds,
  // and from the second both do.
  EXPECT_TRUE(brain->alarmIsOn(T(a)));
  EXPECT_FALSE(brain->alarmWasOn(T(a)));
  Step();
  EXPECT_TRUE(brain->alarmWasOn(T(a)));
  // Exploding drops trigger and alarm in the same tick; the brain then hears that it was on.
  in_ = 1;
  // in_ and alarm_ are both 1 in this tick, so the zeros read below come from the explosion and
  // not from the expressions.
  boom_ = 1;
  Step();
  EXPECT_EQ(Read("AlarmControl_50.isExploded"), 1);
  EXPECT_EQ(Read("AlarmControl_50.isTrigger"), 0);
  EXPECT_EQ(Read("AlarmControl_50.isAlarm"), 0);
  EXPECT_FALSE(AlarmControl_IsAlarmOn(T(a)));
  EXPECT_TRUE(AlarmControl_WasAlarmOn(T(a)));
  Step();
  EXPECT_FALSE(AlarmControl_WasAlarmOn(T(a)));
  // It is still a terminal.
  EXPECT_EQ(Human_GetUseAction(T(a)), UseAction_Terminal);
  EXPECT_EQ(Read("AlarmControl_50.isOn"), 0);
}

TEST_F(TerminalTest, AnAlarmControlThatIsOffHoldsNoAlarmButACameraControlStillDetects) {
  // test_boom serves here as the on expression too. Left at 0 it keeps both objects off and also
  // unexploded, while the constant "1" expressions would raise trigger and alarm if being on were
  // not required.
  auto* a = LoadTerminal<AlarmControl>("AlarmControl", 51, "\"test_boom\", 4, \"1\", \"1\"");
  ASSERT_NE(a, nullptr);
  auto* c = LoadTerminal<SCameraControl>("SCameraControl", 52, "\"test_boom\", 4, \"test_alarm\"");
  ASSERT_NE(c, nullptr);
  alarm_ = 1;
  Step();
  EXPECT_EQ(a->terminal.use.isOn, 0);
  EXPECT_EQ(a->isAlarm, 0);
  EXPECT_EQ(a->isTrigger, 0);
  EXPECT_EQ(c->terminal.use.isOn, 0);
  EXPECT_EQ(Read("SCameraControl_52.isDetection"), 1) << "whether on or not";
  alarm_ = 0;
  Step();
  EXPECT_EQ(Read("SCameraControl_52.isDetection"), 0);
}

TEST_F(TerminalTest, AnExplodedCameraControlDetectsNothing) {
  auto* c = LoadTerminal<SCameraControl>("SCameraControl", 53, "\"\", 4, \"test_alarm\"");
  ASSERT_NE(c, nullptr);
  alarm_ = 1;
  Step();
  EXPECT_EQ(c->isDetection, 1);
  // alarm_ stays 1, so the detection can drop only because the control has exploded.
  boom_ = 1;
  Step();
  EXPECT_EQ(c->isDetection, 0);
}

}  // namespace
