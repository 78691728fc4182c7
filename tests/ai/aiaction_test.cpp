/*
 * Mission scripts push AI actions here when an event is dispatched, and the tests check what ends
 * up on the soldier's action stack. A typical test writes a script through Soldier, sends an event
 * with Dispatch and reads the actions by position, 0 being the top. The count of free items is
 * checked along the way, since an action that is refused or removed must not cost a record.
 */
#include <cstring>

#include "tests/ai/brain_fixture.h"
#include "tests/support/fatal.h"

namespace {

class AIActionTest : public BrainTest {
 protected:
  // A started soldier whose script pushes `onDoor` when dispatching DOOR and `onWalk` for WALK.
  HumanAI* Soldier(const std::string& onDoor, const std::string& onWalk = "", const char* type = "AITYPE_PATROL_AK",
                   i32 id = 1) {
    // The order in Ranks matters: DOOR comes first and gets rank 0, the better one, so WALK cannot
    // interrupt a DOOR action by default.
    WriteMission(id, Ranks({"AIEVENT_DOOR", "AIEVENT_WALK"}) + On("AIEVENT_DOOR", onDoor) + On("AIEVENT_WALK", onWalk));
    HumanAI* ai = NewSoldier(id, {}, HUMAN_TEAM_BAD, type);
    Run(ai);
    return ai;
  }
  static void Dispatch(HumanAI* ai, u32 type) {
    // Sending only queues the event; the script's handler runs in HumanAI_ProcessEvents, so
    // actions are there once this returns.
    HumanAI_SendSimpleEvent(&ai->header, type, 0);
    HumanAI_ProcessEvents(ai);
  }
};

i32 g_ends = 0;
void CountEnd(HumanAI*, AIAction*) { ++g_ends; }

TEST_F(AIActionTest, ANewActionStacksOnAPushableOneAndReplacesOneThatIsNot) {
  i32 id = 1;
  for (const char* flag : {"AIACTIONFLAG_PUSHABLE", "AIACTIONFLAG_NONE"}) {
    // A soldier and a script of its own each: a compiled script of the same name would be taken.
    HumanAI* ai = Soldier(std::string("AIAction_Patrol(7, 2, ") + flag + ");",
                          "AIAction_WalkToNode(4, AIACTIONFLAG_NONE);", "AITYPE_PATROL_AK", id++);
    Dispatch(ai, AIEVENT_DOOR);
    AIAction* patrol = HumanAI_GetTopAction(ai);
    ASSERT_NE(patrol, nullptr);
    EXPECT_EQ(patrol->begin, &AIPatrol_Begin);
    const auto* p = AIActionItem_Args<AIActionArgsPatrol>(patrol->item);
    EXPECT_EQ(p->pathId, 7);
    EXPECT_EQ(p->startIndex, 2);
    // The end hook is swapped after the patrol has begun, so the counter shows just whether WALK
    // ended it or merely covered it.
    patrol->end = CountEnd;
    g_ends = 0;
    // The patrol's rank (0) is better than WALK's: take the patrol's rank away so that WALK
    // may interrupt it.
    patrol->rank = 5;
    Dispatch(ai, AIEVENT_WALK);
    AIAction* walk = HumanAI_GetTopAction(ai);
    EXPECT_EQ(walk->begin, &AIWalkToNode_Begin);
    EXPECT_EQ(AIActionItem_Args<AIActionArgsNode>(walk->item)->nodeId, 4);
    const bool pushable = std::strcmp(flag, "AIACTIONFLAG_PUSHABLE") == 0;
    // A pushable patrol stays below the walk, giving two actions and no end call. The other is
    // ended once and replaced, giving one.
    EXPECT_EQ(HumanAI_CountActions(ai), pushable ? 2u : 1u) << flag;
    EXPECT_EQ(g_ends, pushable ? 0 : 1) << flag;
    // The walk removes itself; a pushable patrol resumes.
    HumanAI_RemoveAction(ai, walk);
    EXPECT_EQ(HumanAI_GetTopAction(ai), pushable ? patrol : nullptr) << flag;
    HumanAI_RemoveAllActions(ai);
    // Every record has to be back in the pool, whichever way the patrol left the stack.
    EXPECT_EQ(List_Count(&ai->freeItems), kAIActionRecords);
    QTask* body = Human_Task(Body(ai));
    // The body leaves the fixture's list before it is deleted, so that no dangling pointer stays
    // there.
    std::erase(loose_, body);
    QTask_Delete(body);
  }
}

// The three calls pass NONE, NONE and PUSHABLE, yet all three actions end up PUSHABLE. The first
// one pushed, animation 11, lies on top and so comes first.
TEST_F(AIActionTest, ABatchTakesTheLastFlagsAndRunsInPushOrder) {
  HumanAI* ai = Soldier(
      "AIAction_PlayAnimation(11, AIACTIONFLAG_NONE); AIAction_PlayAnimation(12, AIACTIONFLAG_NONE);"
      " AIAction_PlayAnimation(13, AIACTIONFLAG_PUSHABLE);");
  Dispatch(ai, AIEVENT_DOOR);
  ASSERT_EQ(HumanAI_CountActions(ai), 3u);
  for (u32 i = 0; i < 3; ++i) {
    AIAction* a = ActionAt(ai, i);
    EXPECT_EQ(AIActionItem_Args<AIActionArgsAnimation>(a->item)->animation, i32(11 + i));
    EXPECT_EQ(a->flags, AIACTIONFLAG_PUSHABLE);
    EXPECT_EQ(a->rank, 0);
    // The start delay varies within 6 to 11, so the test checks the bounds and not one value.
    EXPECT_GE(a->delay, 6);
    EXPECT_LE(a->delay, 11);
  }
}

TEST_F(AIActionTest, ThePassRunsTheTopRunnableActionAndCountsDownOneDelay) {
  HumanAI* ai = Soldier("AIAction_Idle(AIACTIONFLAG_PUSHABLE); AIAction_Idle(AIACTIONFLAG_PUSHABLE);");
  Dispatch(ai, AIEVENT_DOOR);
  AIAction* top = ActionAt(ai, 0);
  AIAction* below = ActionAt(ai, 1);
  // The counters are static because the hooks are plain function pointers, and a lambda that
  // captures cannot become one.
  static i32 runs[2];
  runs[0] = runs[1] = 0;
  below->run = [](HumanAI*, AIAction*) { ++runs[1]; };
  // Without a run hook the top action cannot run, so the pass has to go on to the one below.
  top->run = nullptr;
  const i32 topDelay = top->delay, belowDelay = below->delay;
  HumanAI_RunActionStack(ai);
  // Only the top delay goes down, although the action below is the one that ran.
  EXPECT_EQ(top->delay, topDelay - 1);
  EXPECT_EQ(below->delay, belowDelay);
  EXPECT_EQ(runs[1], 1);
  top->run = [](HumanAI*, AIAction*) { ++runs[0]; };
  // With a hook on top again, the second pass stops there and the lower count stays at 1.
  HumanAI_RunActionStack(ai);
  EXPECT_EQ(runs[0], 1);
  EXPECT_EQ(runs[1], 1);
}

TEST_F(AIActionTest, CombatBeginsByTypeAndACivilianPushesNothing) {
  // A null begin means that no action is expected at all, which is the civilian's case.
  const std::pair<const char*, AIActionOp> types[] = {
      {"AITYPE_RPG", AICombat_BeginRPG},       {"AITYPE_GUNNER", AICombat_BeginGunner},
      {"AITYPE_SNIPER", AICombat_BeginGuard},  {"AITYPE_KASTEL", AICombat_BeginGuard},
      {"AITYPE_VESKA", AICombat_BeginFemale},  {"AITYPE_DROMM", AICombat_BeginFemale},
      {"AITYPE_MAFIA_GUARD_AK", AICombat_BeginGuard}, {"AITYPE_SPETNAZ_PATROL_SPAS", AICombat_Begin},
      {"AITYPE_PATROL_PISTOL", AICombat_Begin}, {"AITYPE_CIVILIAN", nullptr},
  };
  i32 id = 1;
  for (auto [type, begin] : types) {
    HumanAI* ai = Soldier("AIAction_Combat(AIACTIONFLAG_NONE);", "", type, id++);
    Dispatch(ai, AIEVENT_DOOR);
    AIAction* a = HumanAI_GetTopAction(ai);
    EXPECT_EQ(a ? a->begin : nullptr, begin) << type;
    if (a) {
      EXPECT_EQ(AIActionItem_Args<AIActionArgsCombat>(a->item)->firstRun, 1) << type;
    }
    // A combat action holds one record; the civilian's refused call must leave the pool full.
    EXPECT_EQ(List_Count(&ai->freeItems), a ? kAIActionRecords - 1 : kAIActionRecords) << type;
  }
}

TEST_F(AIActionTest, TheFunctionsStoreTheirArgumentsInTheirUnits) {
  HumanAI* ai = Soldier(
      "AIAction_FireAtNode(5, 2.5, 0.1, 1, AIACTIONFLAG_PUSHABLE);"
      " AIAction_PlaySound(\"a_name_that_is_longer_than_thirty_two_letters\", 1, AIACTIONFLAG_PUSHABLE);"
      " AIAction_FallFlat(1.5, AIACTIONFLAG_PUSHABLE); AIAction_Activate(33, 2, AIACTIONFLAG_PUSHABLE);");
  Dispatch(ai, AIEVENT_DOOR);
  ASSERT_EQ(HumanAI_CountActions(ai), 4u);
  const auto* fire = AIActionItem_Args<AIActionArgsFireAt>(ActionAt(ai, 0)->item);
  EXPECT_EQ(fire->id, 5);
  // Seconds are stored as ticks at 30 per second: 2.5 becomes 75 and 0.1 becomes 3.
  EXPECT_EQ(fire->ticks1, 75);
  EXPECT_EQ(fire->ticks2, 3);
  EXPECT_EQ(fire->byte, 1);
  const auto* sound = AIActionItem_Args<AIActionArgsSound>(ActionAt(ai, 1)->item);
  // The name is cut to 31 characters, which with the closing zero makes 32 bytes.
  EXPECT_EQ(std::string(sound->name), "a_name_that_is_longer_than_thir");
  // Unlike the firing times, this one stays in seconds.
  EXPECT_EQ(AIActionItem_Args<AIActionArgsTime>(ActionAt(ai, 2)->item)->time, 1.5f);
  const auto* use = AIActionItem_Args<AIActionArgsActivate>(ActionAt(ai, 3)->item);
  EXPECT_EQ(use->objectId, 33);
  EXPECT_EQ(use->mode, 2);
  // The activate action began on an object the level does not have.
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"Level QTask ID #33 not defined (AI Activate)"});
}

TEST_F(AIActionTest, EventActionsNeedTheirEventsSources) {
  HumanAI* ai = Soldier("AIAction_KickGrenade(AIACTIONFLAG_PUSHABLE); AIAction_SetCombat(AIACTIONFLAG_PUSHABLE);");
  // A simple event has no sources: nothing is pushed and no item taken.
  Dispatch(ai, AIEVENT_DOOR);
  EXPECT_EQ(HumanAI_CountActions(ai), 0u);
  EXPECT_EQ(List_Count(&ai->freeItems), kAIActionRecords);
  Human* player = NewBody({}, HUMAN_TEAM_GOOD);
  QTask* grenade = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  const Vec3d at{1, 2, 3};
  // The world event carries what the simple one lacks: a position, the grenade as source object
  // and the player as source human.
  AIWorldEvent e{AIEVENT_DOOR, 0, 0, 0, &at, grenade, Human_Task(player)};
  HumanAI_SendWorldEvent(&ai->header, &e);
  HumanAI_ProcessEvents(ai);
  ASSERT_EQ(HumanAI_CountActions(ai), 2u);
  const auto* kick = AIActionItem_Args<AIActionArgsKickGrenade>(ActionAt(ai, 0)->item);
  // The actions keep handles to their sources, so the test resolves them before comparing.
  EXPECT_EQ(QTaskHandle_Get(kick->grenade), grenade);
  EXPECT_EQ(kick->position[2], 3.0);
  const auto* set = AIActionItem_Args<AIActionArgsSetCombat>(ActionAt(ai, 1)->item);
  EXPECT_EQ(QTaskHandle_Get(set->sourceHuman), Human_Task(player));
  EXPECT_EQ(QTaskHandle_Get(set->sourceObject), grenade);
  // The handles go with the actions, and an item-less action returns nothing to the pool.
  HumanAI_RemoveAllActions(ai);
  QTask_Delete(grenade);
  EXPECT_EQ(List_Count(&ai->freeItems), kAIActionRecords);
}

TEST_F(AIActionTest, FallFlatIsRefusedOnAStair) {
  HumanAI* ai = Soldier("AIAction_FallFlat(1.0, AIACTIONFLAG_NONE);");
  AddNode(graph_, 1, 100 * 4096.0, 0, 0, 2.0f, "NODECRITERIA_STAIR");
  // Node 1 is the stair. Moving the soldier to node 0 below is the only change before the same
  // event succeeds.
  ai->currentNode = 1;
  Dispatch(ai, AIEVENT_DOOR);
  EXPECT_EQ(HumanAI_CountActions(ai), 0u);
  ai->currentNode = 0;
  Dispatch(ai, AIEVENT_DOOR);
  EXPECT_EQ(HumanAI_CountActions(ai), 1u);
}

TEST_F(AIActionTest, MoreThan32ActionsIsFatal) {
  std::string many;
  // The stack holds 32, so the 33rd call in this one batch is the one that fails.
  for (int i = 0; i < 33; ++i) many += "AIAction_Idle(AIACTIONFLAG_PUSHABLE); ";
  HumanAI* ai = Soldier(many);
  EXPECT_EQ(CatchFatalAbandoning([&] { Dispatch(ai, AIEVENT_DOOR); }), "ActionStack full");
  // The fatal error leaves the dispatch half done, and the flag tells the fixture so.
  abortedLoad_ = true;
}

TEST_F(AIActionTest, OutsideADispatchTheFunctionsPushNothing) {
  HumanAI* ai = Soldier("");
  // The script runs directly, with no event being processed, so the calls have no soldier to act
  // on. They must neither push an action nor use up a record.
  Write("outside.qsc", "AIAction_Patrol(1, 0, AIACTIONFLAG_NONE); AIAction_Idle(AIACTIONFLAG_NONE);");
  ASSERT_TRUE(Script_RunOnce("LOCAL:outside.qsc"));
  EXPECT_EQ(HumanAI_CountActions(ai), 0u);
  EXPECT_EQ(List_Count(&ai->freeItems), kAIActionRecords);
}

}  // namespace
