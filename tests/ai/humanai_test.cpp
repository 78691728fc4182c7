#include <cstdlib>
#include <filesystem>

#include "game/shell/levellogic.h"
#include "render/screen/screen.h"
#include "tests/ai/brain_fixture.h"
#include "tests/support/need.h"

namespace {

constexpr f64 kM = 4096.0;

using HumanAITest = BrainTest;

i32 g_ends = 0;
void CountEnd(HumanAI*, AIAction*) { ++g_ends; }

TEST_F(HumanAITest, CreationGivesTheDefaults) {
  HumanAI* ai = HumanAI_Of(QTask_New(Human_Task(NewBody()), HumanAI_GetTypeId(), nullptr));
  EXPECT_EQ(Body(ai)->ai, &ai->header);
  EXPECT_EQ(ai->aiType, AITYPE_PATROL_AK);
  EXPECT_STREQ(ai->aiTypeName, "AITYPE_PATROL_AK");
  EXPECT_DOUBLE_EQ(ai->viewLength, 122880.0);
  EXPECT_DOUBLE_EQ(ai->secondaryAlarmViewLength, 40960.0);
  EXPECT_NEAR(ai->viewGamma, 50 * 0.017453292, 1e-9);
  EXPECT_EQ(ai->graphId, -1);
  EXPECT_EQ(ai->corpseCountdown, 300);
  EXPECT_EQ(ai->nearDistance, 6144.0);
  EXPECT_EQ(ai->animationCountdown, -1);
  EXPECT_EQ(ai->deathAnimation, -1);
  EXPECT_EQ(ai->gunWeaponId, -1);
  EXPECT_EQ(List_Count(&ai->freeEvents), kAIEventEntries);
  EXPECT_EQ(List_Count(&ai->freeItems), kAIActionRecords);
  EXPECT_EQ(ai->lookStepLimit, kHumanAIStepLimit);
}

TEST_F(HumanAITest, TheTypeTextChoosesTheCommonScript) {
  const std::pair<const char*, i32> types[] = {
      {"AITYPE_GUARD_SPAS", 8}, {"AITYPE_SPETNAZ_PATROL_AK", 7}, {"AITYPE_RPG", 0}, {"AITYPE_CIVILIAN", 6}};
  i32 id = 1;
  for (auto [type, script] : types) {
    WriteMission(id, On("AIEVENT_CREATE", "AIFunction_DefaultHandler();"));
    HumanAI* ai = NewSoldier(id, {}, HUMAN_TEAM_BAD, type);
    EXPECT_EQ(ai->aiType, Int(type)) << type;
    EXPECT_STREQ(ai->scriptPath, ("MISSION:AI/" + std::to_string(id) + ".qsc").c_str());
    ai->scriptIntegers[0] = -1;
    Run(ai);
    EXPECT_EQ(ai->scriptIntegers[0], script) << type;
    ++id;
  }
  EXPECT_EQ(Int("AITYPE_GUARD_SPAS"), 13);
  // A text that names no type, or a number outside them: the default type, with a warning.
  for (const char* type : {"AITYPE_NONSENSE", "29"}) {
    WriteMission(id, "");
    HumanAI* ai = NewSoldier(id++, {}, HUMAN_TEAM_BAD, type);
    EXPECT_EQ(ai->aiType, AITYPE_PATROL_AK) << type;
    EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"HumanAI #" + std::to_string(id - 1) + ": AI type \"" +
                                                        type + "\" is none of AITYPE_"});
  }
}

TEST_F(HumanAITest, AMissingOrBrokenMissionScriptLeavesTheBrainInertNamingTheFile) {
  HumanAI* missing = NewSoldier(5);
  EXPECT_EQ(missing->missionScript, nullptr);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"HumanAI #5: no AI script \"MISSION:AI/5.qsc\""});
  Run(missing, 2);
  EXPECT_EQ(TakeWarnings(), (std::vector<std::string>(2, "No AI script in HumanAI #5")));
  EXPECT_FALSE(missing->started);
  EXPECT_EQ(g_bodyUpdates, 0);

  WriteMission(6, "if (AIFunction_GetCurrentEventType() == { AIAction_Idle(;\n");
  HumanAI* broken = NewSoldier(6);
  EXPECT_EQ(broken->missionScript, nullptr);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"HumanAI #6: AI script \"MISSION:AI/6.qsc\" does not compile"});
  Run(broken);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"No AI script in HumanAI #6"});
}

TEST_F(HumanAITest, WithoutAGraphTheBrainWarnsEveryTickAndSendsNothing) {
  WriteMission(1, "");
  Human* body = NewBody();
  QTask* t = QTask_New(Human_Task(body), HumanAI_GetTypeId(), nullptr);
  HumanAI* ai = HumanAI_Of(t);
  ai->graphId = 901;
  Level_SetTaskID(1, t);
  QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(TakeWarnings(),
            std::vector<std::string>{"HumanAI #1 has AIGraph ID (#901) but no matching AIGraph was found"});
  Run(ai);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"No AI graph in HumanAI #1"});
  EXPECT_EQ(g_bodyUpdates, 0);
}

TEST_F(HumanAITest, TheFirstTickSendsTheFrameTwiceAndAnEmptyStackOffersIdleEachTick) {
  WriteMission(1, Ranks({"AIEVENT_IDLE"}) +
                      On("AIEVENT_IDLE", "AIFunction_SetScriptIntegerValue(1, AIFunction_GetScriptIntegerValue(1) + 1);"));
  HumanAI* ai = NewSoldier(1);
  EXPECT_EQ(ai->currentNode, 0);
  EXPECT_NE(ai->reservedGrid, nullptr);
  EXPECT_TRUE(ai->detectionReady);
  Run(ai);
  EXPECT_EQ(g_bodyUpdates, 2);
  EXPECT_EQ(ai->scriptIntegers[1], 0);
  Run(ai, 5);
  EXPECT_EQ(g_bodyUpdates, 7);
  EXPECT_EQ(ai->scriptIntegers[1], 5);
  // A body out of the world gets no frame.
  Body(ai)->inWorld = 0;
  Run(ai);
  EXPECT_EQ(g_bodyUpdates, 7);
}

TEST_F(HumanAITest, ADeathEndsEveryActionTopFirstThenDispatchesDeadOnce) {
  WriteMission(1, Ranks({"AIEVENT_DOOR"}) +
                      On("AIEVENT_DOOR", "AIAction_Patrol(1, 0, AIACTIONFLAG_PUSHABLE); AIAction_Idle(AIACTIONFLAG_PUSHABLE);") +
                      On("AIEVENT_DEAD", "AIAction_Dead(AIACTIONFLAG_NONE);"));
  HumanAI* ai = NewSoldier(1);
  Run(ai);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
  Run(ai);
  ASSERT_EQ(HumanAI_CountActions(ai), 2u);
  ActionAt(ai, 0)->end = CountEnd;
  ActionAt(ai, 1)->end = CountEnd;
  g_ends = 0;
  Body(ai)->dead = 1;
  Run(ai);
  EXPECT_EQ(g_ends, 2);
  ASSERT_EQ(HumanAI_CountActions(ai), 1u);
  EXPECT_EQ(HumanAI_GetTopAction(ai)->begin, &AIDead_Begin);
  EXPECT_EQ(HumanAI_GetTopAction(ai)->rank, -1);
  EXPECT_TRUE(ai->deadHandled);
  // No event reaches it any more, and DEAD is not dispatched again.
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
  EXPECT_EQ(ai->queuedEventCount, 0);
  Run(ai);
  EXPECT_EQ(HumanAI_CountActions(ai), 1u);
}

bool g_alarmOn = false;
bool g_alarmWasOn = false;

TEST_F(HumanAITest, ASoundingAlarmControlGivesAlarmOnAndTheAlarmLengthsNextTick) {
  static const HumanAIObjectFunctions kObjects{[](QTask*) { return g_alarmOn; }, [](QTask*) { return g_alarmWasOn; },
                                               nullptr};
  HumanAI_SetObjectFunctions(&kObjects);
  WriteMission(1, Ranks({"AIEVENT_ALARMON", "AIEVENT_ALARMOFF"}) +
                      On("AIEVENT_ALARMON", "AIFunction_SetScriptIntegerValue(1, AIFunction_GetScriptIntegerValue(1) + 1);") +
                      On("AIEVENT_ALARMOFF", "AIFunction_SetScriptIntegerValue(2, 1);") +
                      On("AIEVENT_CREATE", "AIFunction_SetAlarmControlID(50); AIFunction_SetAlarmViewLength(45);"));
  QTask* control = QTask_New(level_, QTask_GetBaseType(), nullptr);
  Level_SetTaskID(50, control);
  HumanAI* ai = NewSoldier(1);
  Run(ai);
  Run(ai);
  EXPECT_EQ(ai->detectionEye.primaryLength, 30 * kM);
  g_alarmOn = true;
  Run(ai);
  EXPECT_EQ(ai->scriptIntegers[1], 1);
  EXPECT_TRUE(ai->alarmMode);
  Run(ai);
  EXPECT_EQ(ai->detectionEye.primaryLength, 45 * kM);
  EXPECT_EQ(ai->scriptIntegers[1], 2);  // offered every tick while it sounds
  g_alarmOn = false;
  g_alarmWasOn = true;
  Run(ai);
  EXPECT_EQ(ai->scriptIntegers[2], 1);
  EXPECT_FALSE(ai->alarmMode);
  // A control id that names nothing is warned about once and forgotten.
  ai->alarmControlId = 51;
  Run(ai, 2);
  EXPECT_EQ(ai->alarmControlId, -1);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"AlarmControl ID #51 not defined"});
  HumanAI_SetObjectFunctions(nullptr);
}

// The body's draw stamps the screen's frame count, in the frame it is drawn in: a corpse drawn
// in the frame before this tick stays past its delay and goes in the first tick after a frame
// that did not draw it; one never drawn goes at once, and so does a generated guard's, seen or
// not.
TEST_F(HumanAITest, ACorpseLeavesTheWorldAfterItsDelayOnceUnseen) {
  GuardGenerator_Init();
  Screen_Init();
  QTask* screen = Screen_Create(nullptr);
  QTask* generator = QTask_New(level_, GuardGenerator_GetTypeId(), nullptr);
  // A frame of the screen, with nothing on it; true: the body was drawn in it.
  auto frame = [&](Human* body, bool drawn) {
    if (drawn) body->lastVisibleFrame = i32(Screen_GetFrameCount());
    QTask_Call(screen, Screen_GetDrawEvent(), nullptr);
  };
  struct Case {
    const char* what;
    bool drawn;  // in the frame before the corpse's delay ran out
    bool everDrawn;
    bool generated;
    bool goes;
  } cases[] = {
      {"seen", true, true, false, false},
      {"never drawn", false, false, false, true},
      {"drawn a frame earlier", false, true, false, true},
      {"a generated guard, seen", true, true, true, true},
  };
  i32 id = 1;
  for (const Case& c : cases) {
    WriteMission(id, "");
    HumanAI* ai = NewSoldier(id++);
    Run(ai);
    Human* body = Body(ai);
    // Only the parent's type is read; a loose body is linked in no list, so the pointer alone
    // serves and is put back below.
    if (c.generated) Human_Task(body)->parent = generator;
    body->dead = 1;
    body->deathFinished = 1;
    if (c.everDrawn) frame(body, true);
    for (int i = 0; i < 301; ++i) Run(ai);
    EXPECT_EQ(ai->corpseCountdown, -1) << c.what;
    EXPECT_EQ(ai->reservedGrid, nullptr) << c.what;
    EXPECT_TRUE(Human_IsInWorld(body)) << c.what << ": not before its delay";
    frame(body, c.drawn);
    Run(ai);
    Human_Task(body)->parent = nullptr;
    EXPECT_EQ(Human_IsInWorld(body), !c.goes) << c.what;
    if (c.goes) continue;
    frame(body, true);
    Run(ai, 5);
    EXPECT_TRUE(Human_IsInWorld(body)) << c.what << ": drawn in every frame";
    frame(body, false);
    Run(ai);
    EXPECT_FALSE(Human_IsInWorld(body)) << c.what;
  }
  QTask_Delete(generator);
  QTask_Delete(screen);
  Screen_Shutdown();
  GuardGenerator_Shutdown();
}

TEST_F(HumanAITest, AGunWithoutADefinitionIsWarnedAboutAndNotUsed) {
  const u16 gun = QTaskType_Define("Gun", sizeof(QTask), QTask_GetBaseType(), 0);
  WriteMission(1, "");
  HumanAI* ai = NewSoldier(1);
  Level_SetTaskID(2, Human_Task(Body(ai)));
  QTask_New(Human_Task(Body(ai)), gun, nullptr);
  Run(ai);
  EXPECT_FALSE(ai->hasGun);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"Weapon not initialized, human #2"});
  QTask_DeleteChildren(Human_Task(Body(ai)));
  QTaskType_Undefine(gun);
}

TEST_F(HumanAITest, TheDetectionVariableIsPublishedWhileExported) {
  WriteMission(1, "");
  HumanAI* ai = NewSoldier(1);
  char name[64];
  Task_GetDisplayName(&ai->header, name);
  const std::string var = std::string(name) + ".isDetection";
  QTask_Call(&ai->header, LevelEvent_ExportVars(), nullptr);
  EXPECT_TRUE(Script_FindSymbol(var.c_str(), nullptr));
  EXPECT_EQ(Int(var.c_str()), 0);
  // The level may take the id before the brain goes: the name bound is the one unbound.
  Level_ClearTaskID(1);
  QTask* body = Human_Task(Body(ai));
  std::erase(loose_, body);
  QTask_Delete(body);
  EXPECT_FALSE(Script_FindSymbol(var.c_str(), nullptr));
}

}  // namespace

namespace {

// The common scripts of the content: each AI type answers the events as its script says.
TEST_F(HumanAITest, TheShippedCommonScriptsRankTheEventsAndAct) {
  if (!UseShippedCommonScripts()) SKIP_MISSING("TOLVAR_SOURCE_DIR is not set");
  struct Case {
    const char* type;
    u32 event;
    AIActionOp begins;
  } cases[] = {
      {"AITYPE_PATROL_AK", AIEVENT_GUNSHOT, AIMoveToEvent_Begin},
      {"AITYPE_GUARD_SPAS", AIEVENT_GUNSHOT, AILookAtEvent_Begin},
      {"AITYPE_RPG", AIEVENT_ENEMYDETECTION, AICombat_BeginRPG},
      {"AITYPE_GUNNER", AIEVENT_TAKINGDAMAGE, AICombat_BeginGunner},
      {"AITYPE_SNIPER", AIEVENT_FLASHBANG, AIStunned_Begin},
      {"AITYPE_VESKA", AIEVENT_COMBAT, AICombat_BeginFemale},
      {"AITYPE_DROMM", AIEVENT_GUNSHOT, AIMoveToEvent_Begin},
      {"AITYPE_KASTEL", AIEVENT_DOOR, AILookAtEvent_Begin},
      {"AITYPE_CIVILIAN", AIEVENT_GUNSHOT, AIRunPanicking_Begin},
      {"AITYPE_MAFIA_PATROL_UZI", AIEVENT_IDLE, AIIdle_Begin},
  };
  i32 id = 1;
  for (const Case& c : cases) {
    WriteMission(id, "AIFunction_DefaultHandler();\n");
    HumanAI* ai = NewSoldier(id++, {}, HUMAN_TEAM_BAD, c.type);
    Run(ai);
    EXPECT_GT(ai->priorityCount, 0) << c.type;
    EXPECT_EQ(HumanAI_CountActions(ai), 0u) << c.type;
    // The pass alone: a state may finish within its first run.
    HumanAI_SendSimpleEvent(&ai->header, c.event, 0);
    HumanAI_ProcessEvents(ai);
    ASSERT_NE(HumanAI_GetTopAction(ai), nullptr) << c.type;
    EXPECT_EQ(HumanAI_GetTopAction(ai)->begin, c.begins) << c.type;
  }
}

}  // namespace

namespace {

// Over a few scans the soldier sees the enemy ahead and the dead friend beside it, not the
// enemy behind; a squad on the visible enemy keeps it in alarm mode until the enemy goes.
TEST_F(HumanAITest, SightingsBecomeEventsAndASquadTargetKeepsTheAlarm) {
  WriteMission(1, Ranks({"AIEVENT_ENEMYDETECTION", "AIEVENT_FRIENDLYDETECTION"}) +
                      On("AIEVENT_ENEMYDETECTION",
                         "AIFunction_SetScriptIntegerValue(1, AIFunction_GetScriptIntegerValue(1) + 1);") +
                      On("AIEVENT_FRIENDLYDETECTION",
                         "AIFunction_SetScriptIntegerValue(2, AIFunction_GetScriptIntegerValue(2) + 1);"));
  HumanAI* ai = NewSoldier(1);
  auto place = [&](Vec3d at, i32 team) {
    Human* h = NewBody(at, team);
    Human_Position(h) = at;
    h->inWorld = 1;
    return h;
  };
  Human* enemy = place({0, 10 * kM, 0}, HUMAN_TEAM_GOOD);
  Human* fallen = place({3 * kM, 5 * kM, 0}, HUMAN_TEAM_BAD);
  fallen->dead = 1;
  place({0, -10 * kM, 0}, HUMAN_TEAM_GOOD);
  for (i32 tick = 0; tick < 16; ++tick) {
    SetTick(tick);
    Run(ai);
  }
  EXPECT_GT(ai->scriptIntegers[1], 0);
  EXPECT_GT(ai->scriptIntegers[2], 0);
  EXPECT_EQ(List_Count(&ai->detection.enemies), 2u);
  EXPECT_FALSE(ai->alarmMode);

  ai->squad = AISquad_Join(ai, Human_Task(enemy));
  ASSERT_NE(ai->squad, nullptr);
  SetTick(16);
  Run(ai);
  EXPECT_TRUE(ai->alarmMode);
  EXPECT_EQ(ai->squadTargetSlot, AIDetection_FindSlot(&ai->detection, Human_Task(enemy)));
  std::erase(loose_, Human_Task(enemy));
  QTask_Delete(Human_Task(enemy));
  SetTick(17);
  Run(ai);
  EXPECT_EQ(ai->squad, nullptr);
  EXPECT_FALSE(ai->alarmMode);
}

}  // namespace
