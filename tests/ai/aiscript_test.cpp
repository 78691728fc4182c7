/*
 * Checks the functions and constants that mission scripts use, by running small scripts and
 * reading the results out of the soldier's record. Usually the script is the soldier's DOOR
 * handler: it is written into a mission, the soldier is created and started with it, and a DOOR
 * event makes it run. Getters store their values in the soldier's integer and real slots, which is
 * how an expectation can see them. Other scripts run directly, outside a dispatch, or are
 * evaluated as a single expression.
 */
#include <cmath>
#include <map>

#include "tests/ai/brain_fixture.h"
#include "tests/support/fatal.h"
#include "world/rigiddyncubeobj.h"

namespace {

// World units per metre: scripts give lengths in metres, the brain keeps them in units.
constexpr f64 kM = 4096.0;

class AIScriptTest : public BrainTest {
 protected:
  // A started soldier that runs `onDoor` when dispatching DOOR.
  HumanAI* Soldier(const std::string& onDoor, i32 id = 1) {
    // The mission must be written before the soldier with the same id is created. The order of the
    // names given to Ranks sets their rank, counted from 0: DOOR is rank 0 here and ALARMON rank
    // 1.
    WriteMission(id, Ranks({"AIEVENT_DOOR", "AIEVENT_ALARMON"}) + On("AIEVENT_DOOR", onDoor));
    HumanAI* ai = NewSoldier(id);
    Run(ai);
    return ai;
  }
  static void Door(HumanAI* ai, const Vec3d* at = nullptr) {
    AIWorldEvent e{AIEVENT_DOOR, 0, 0, 0, at, nullptr, nullptr};
    // Sending only queues the event; processing it straight away means the handler has run by the
    // time Door returns.
    HumanAI_SendWorldEvent(&ai->header, &e);
    HumanAI_ProcessEvents(ai);
  }
};

// An alarm length below the new view length is raised to it, a longer one stays. In the first case
// 20 m becomes 40 m. In the second the alarm length is set last, so its 20 m may stand below the
// view's 40 m. In the third the starting 30 m already exceeds 10 m and is kept.
TEST_F(AIScriptTest, ViewLengthsTheAlarmLengthFollowsOnlyUpwards) {
  struct Case {
    const char* script;
    f64 length, alarm;
  } cases[] = {
      {"AIFunction_SetAlarmViewLength(20); AIFunction_SetViewLength(40);", 40, 40},
      {"AIFunction_SetViewLength(40); AIFunction_SetAlarmViewLength(20);", 40, 20},
      {"AIFunction_SetViewLength(10);", 10, 30},
  };
  i32 id = 1;
  for (const Case& c : cases) {
    HumanAI* ai = Soldier(c.script, id++);
    Door(ai);
    EXPECT_DOUBLE_EQ(ai->viewLength, c.length * kM) << c.script;
    EXPECT_DOUBLE_EQ(ai->alarmViewLength, c.alarm * kM) << c.script;
  }
  HumanAI* ai = Soldier(
      "AIFunction_SetSecondaryViewLength(12); AIFunction_SetViewAlpha(30); AIFunction_SetSecondaryViewGamma(90);",
      id);
  Door(ai);
  EXPECT_DOUBLE_EQ(ai->secondaryViewLength, 12 * kM);
  EXPECT_DOUBLE_EQ(ai->secondaryAlarmViewLength, 12 * kM);
  // Scripts give angles in degrees, the brain keeps radians: 30 * pi / 180 = 0.5236.
  EXPECT_NEAR(ai->viewAlpha, 0.5235987, 1e-6);
  EXPECT_NEAR(ai->secondaryViewGamma, 1.5707963, 1e-6);
}

TEST_F(AIScriptTest, FlagsIdsAndScriptValues) {
  HumanAI* ai = Soldier(
      "AIFunction_SetInvulnerability(1); AIFunction_SetInstantDeath(1); AIFunction_SetDeathAnimation(4);"
      " AIFunction_SetAlarmControlID(77); AIFunction_SetGunnerID(78); AIFunction_SetAlarmAccess(AIALARMACCESS_AFTERCOMBAT);"
      " AIFunction_SetScriptIntegerValue(4, 9); AIFunction_SetScriptRealValue(3, 2.5);"
      " AIFunction_SetScriptIntegerValue(0, AIFunction_GetScriptIntegerValue(4) + AIFunction_GetGunnerID());"
      " AIFunction_SetScriptRealValue(0, AIFunction_GetScriptRealValue(3) * 2);"
      " AIFunction_SetScriptIntegerValue(5, 1);");
  // The soldier is started but its handler has not run yet, so these are the starting values.
  EXPECT_EQ(ai->alarmTriggerId, -1);
  EXPECT_EQ(ai->alarmAccess, 0);
  Door(ai);
  EXPECT_EQ(ai->invulnerable, 1);
  // The field holds the opposite of the argument: 1 stores 0 here, and 0 stores 1 for the second
  // soldier below.
  EXPECT_EQ(ai->instantDeathOff, 0);
  EXPECT_EQ(ai->deathAnimation, 4);
  EXPECT_EQ(ai->alarmControlId, 77);
  EXPECT_EQ(ai->alarmAccess, AIALARMACCESS_AFTERCOMBAT);
  // Slot 4 holds 9 and the gunner id is 78, which makes 87.
  EXPECT_EQ(ai->scriptIntegers[0], 87);
  EXPECT_EQ(ai->scriptReals[0], 5.0);
  // Slot 5 lies past the five integer slots: refused with a warning, the record untouched.
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"HumanAI: script integer value slot #5 outside 0 to 4"});
  HumanAI* other = Soldier("AIFunction_SetInstantDeath(0);", 2);
  Door(other);
  EXPECT_EQ(other->instantDeathOff, 1);
}

TEST_F(AIScriptTest, TheCurrentEventAsScriptsSeeIt) {
  HumanAI* ai = Soldier(
      "AIFunction_SetScriptRealValue(0, AIFunction_GetEventDistance());"
      " AIFunction_SetScriptIntegerValue(0, AIFunction_IsEventBehind());");
  // Both points lie at eye height, so the distance has no vertical part: 3 m in front, as the
  // soldier faces +y, then 4 m behind.
  const Vec3d ahead{0, 3 * kM, ai->eyePosition.z};
  Door(ai, &ahead);
  EXPECT_NEAR(ai->scriptReals[0], 3 * kM, 1e-6);
  EXPECT_EQ(ai->scriptIntegers[0], 0);
  const Vec3d behind{0, -4 * kM, ai->eyePosition.z};
  Door(ai, &behind);
  EXPECT_NEAR(ai->scriptReals[0], 4 * kM, 1e-6);
  EXPECT_EQ(ai->scriptIntegers[0], 1);
  // Outside a dispatch there is no current event.
  Write("outside.qsc", "AIFunction_GetCurrentEventType();");
  // No event is being dispatched here, so each of the three functions stops with its own fatal
  // message instead of returning a value.
  EXPECT_EQ(CatchFatalAbandoning([] { Script_RunOnce("LOCAL:outside.qsc"); }), "EventStack empty");
  Write("outside2.qsc", "AIFunction_GetEventDistance();");
  EXPECT_EQ(CatchFatalAbandoning([] { Script_RunOnce("LOCAL:outside2.qsc"); }), "No EVENT to distance");
  Write("outside3.qsc", "AIFunction_SendResponse();");
  EXPECT_EQ(CatchFatalAbandoning([] { Script_RunOnce("LOCAL:outside3.qsc"); }), "No EVENT to respond");
  abortedLoad_ = true;
}

TEST_F(AIScriptTest, AnimationEntriesAreChosenByWeight) {
  HumanAI* ai = Soldier(
      "AIFunction_AddAnimationEntry(1, 1); AIFunction_AddAnimationEntry(2, 1); AIFunction_AddAnimationEntry(3, 2);"
      " AIFunction_SetAnimationInterval(1, 0);");
  Door(ai);
  EXPECT_EQ(ai->animationEntryCount, 3);
  EXPECT_EQ(ai->animationCountdown, 30);
  // The script names no soldier: it works on the one handled last, ai in the first loop and flat
  // in the second. Handling another soldier before a loop would send the picks to the wrong
  // record.
  Write("pick.qsc", "AIFunction_SetScriptIntegerValue(1, AIFunction_GetAnimationToPlay());");
  std::map<i32, int> counts;
  for (int i = 0; i < 4000; ++i) {
    ASSERT_TRUE(Script_RunOnce("LOCAL:pick.qsc"));
    ++counts[ai->scriptIntegers[1]];
  }
  // The weights add up to 4, so 4000 picks share out as 1000, 1000 and 2000. The standard
  // deviation is about 30, so a tolerance of 150 leaves room for chance.
  EXPECT_NEAR(counts[1], 1000, 150);
  EXPECT_NEAR(counts[2], 1000, 150);
  EXPECT_NEAR(counts[3], 2000, 150);

  // When the weights add up to 0 there is nothing to share out by, and the entries are picked
  // evenly.
  HumanAI* flat = Soldier("AIFunction_AddAnimationEntry(5, 0); AIFunction_AddAnimationEntry(6, 0);", 2);
  Door(flat);
  counts.clear();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(Script_RunOnce("LOCAL:pick.qsc"));
    ++counts[flat->scriptIntegers[1]];
  }
  EXPECT_NEAR(counts[5], 1000, 150);
  EXPECT_NEAR(counts[6], 1000, 150);
}

TEST_F(AIScriptTest, AnimationEntriesStopAtFiveAndNoneIsMinusOne) {
  std::string adds;
  for (int i = 0; i < 6; ++i) adds += "AIFunction_AddAnimationEntry(" + std::to_string(i) + ", 1); ";
  // The pick comes before the adds, so it finds no entries and gives -1. Of the six adds the last
  // finds the list full, which puts the two warnings in this order.
  HumanAI* ai = Soldier("AIFunction_SetScriptIntegerValue(2, AIFunction_GetAnimationToPlay()); " + adds);
  Door(ai);
  EXPECT_EQ(ai->scriptIntegers[2], -1);
  EXPECT_EQ(ai->animationEntryCount, 5);
  EXPECT_EQ(TakeWarnings(), (std::vector<std::string>{"No animation entries defined",
                                                          "Maximum number of animation entries (#5) reached"}));
}

TEST_F(AIScriptTest, TheAlarmTriggerDistanceNeedsAnObjectWithAPosition) {
  HumanAI* ai = Soldier(
      "AIFunction_SetScriptRealValue(0, AIFunction_GetAlarmTriggerDistance());"
      " AIFunction_SetScriptIntegerValue(0, AIFunction_GetAlarmControlStatus() + AIFunction_GetGunnerStatus());");
  Door(ai);
  EXPECT_EQ(ai->scriptReals[0], -1.0);
  // A plain task: -1 without a warning.
  QTask* plain = QTask_New(level_, QTask_GetBaseType(), nullptr);
  Level_SetTaskID(300, plain);
  ai->alarmTriggerId = 300;
  Door(ai);
  EXPECT_EQ(ai->scriptReals[0], -1.0);
  EXPECT_TRUE(catcher_.Warnings().empty());
  QTask* trigger = QTask_New(level_, RigidDynCubeObj_GetTypeId(), nullptr);
  // A 3-4-5 triangle at the soldier's own height: the distance is 5 m.
  QTask_As<QObj>(trigger)->position = Vec3d{3 * kM, 4 * kM, ai->position.z};
  Level_SetTaskID(301, trigger);
  ai->alarmTriggerId = 301;
  Door(ai);
  EXPECT_NEAR(ai->scriptReals[0], 5 * kM, 1e-6);
  // Ids that are set but not registered in the level each give a warning, in the order the script
  // asks; the distance falls back to -1 and the two statuses add up to 0.
  ai->alarmTriggerId = 302;
  ai->alarmControlId = 303;
  ai->gunnerId = 304;
  Door(ai);
  EXPECT_EQ(ai->scriptReals[0], -1.0);
  EXPECT_EQ(ai->scriptIntegers[0], 0);
  EXPECT_EQ(TakeWarnings(),
            (std::vector<std::string>{"AlarmTrigger ID #302 not defined", "AlarmControl ID #303 not defined",
                                      "StationaryGun ID #304 not defined"}));
}

TEST_F(AIScriptTest, RemoveAlarmActionsTakesTheActionsOfTheAlarmRank) {
  WriteMission(1, Ranks({"AIEVENT_DOOR", "AIEVENT_ALARMON", "AIEVENT_WALK"}) +
                      On("AIEVENT_ALARMON", "AIAction_Idle(AIACTIONFLAG_PUSHABLE);") +
                      On("AIEVENT_WALK", "AIAction_Idle(AIACTIONFLAG_PUSHABLE);") +
                      On("AIEVENT_DOOR", "AIFunction_RemoveAlarmActions();"));
  HumanAI* ai = NewSoldier(1);
  Run(ai);
  // WALK has rank 2 and ALARMON rank 1, so the alarm's action ends up on top. Removing it must
  // leave the WALK action below untouched.
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_WALK, 0);
  HumanAI_ProcessEvents(ai);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_ALARMON, 0);
  HumanAI_ProcessEvents(ai);
  ASSERT_EQ(HumanAI_CountActions(ai), 2u);
  EXPECT_EQ(HumanAI_GetTopAction(ai)->rank, 1);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
  HumanAI_ProcessEvents(ai);
  ASSERT_EQ(HumanAI_CountActions(ai), 1u);
  EXPECT_EQ(HumanAI_GetTopAction(ai)->rank, 2);
}

TEST_F(AIScriptTest, ConstantsAndResults) {
  const std::pair<const char*, i32> constants[] = {
      {"AIEVENT_CREATE", 0},          {"AIEVENT_GUNSHOT", 16},
      {"AIEVENT_FRIENDLYDETECTION", 23}, {"AIACTIONFLAG_PUSHABLE", 1},
      {"HUMANAI_DETECTIONEVENT_GUNSHOT_RANGE", 122880}, {"HUMANAI_DETECTIONEVENT_GUNSHOT_SILENCED_RANGE", 4096},
      {"AITYPE_RPG", 0},              {"AITYPE_GUARD_AK", 12},
      {"AITYPE_SPETNAZ_GUARD_SPAS", 28}, {"AIALARMACCESS_AFTERCOMBAT", 1},
  };
  for (auto [name, value] : constants) EXPECT_EQ(Int(name), value) << name;
  // An action function gives its argument count; a random value lies below its maximum.
  EXPECT_EQ(Int("AIAction_FireAtNode(1, 1, 1, 1, 0)"), 5);
  for (int i = 0; i < 20; ++i) {
    const i32 r = Int("AIFunction_GetRandomValue(3)");
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 3);
  }
  // One constant, one function and one action stand for the three kinds of symbol that must
  // disappear.
  HumanAI_Shutdown();
  EXPECT_FALSE(Script_FindSymbol("AIEVENT_CREATE", nullptr));
  EXPECT_FALSE(Script_FindSymbol("AIFunction_SendResponse", nullptr));
  EXPECT_FALSE(Script_FindSymbol("AIAction_Patrol", nullptr));
  // Started again so that the shutdown does not outlast this test.
  HumanAI_Init();
}

}  // namespace
