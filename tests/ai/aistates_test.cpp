#include <algorithm>
#include <vector>

#include "ai/aicombat.h"
#include "ai/nodegrid.h"
#include "ai/patrolpath.h"
#include "world/dyncubeobj.h"
#include "world/rigiddyncubeobj.h"
#include "tests/ai/brain_fixture.h"

namespace {

class AIStatesTest : public BrainTest {
 protected:
  // A started soldier of the type that runs `onDoor` when dispatching DOOR.
  HumanAI* Soldier(const std::string& onDoor, const char* type = "AITYPE_PATROL_AK", i32 id = 1) {
    WriteMission(id, Ranks({"AIEVENT_DOOR"}) + On("AIEVENT_DOOR", onDoor));
    HumanAI* ai = NewSoldier(id, {}, HUMAN_TEAM_BAD, type);
    SetTick(0);
    Run(ai);
    HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
    return ai;
  }
  // The next tick of the level and of the soldier.
  void Tick(HumanAI* ai) {
    SetTick(Now() + 1);
    Run(ai);
  }
  // A path with level id 50 of (command, parameter) pairs.
  void Path(const std::vector<std::pair<i32, i32>>& commands) {
    QTask* path = QTask_New(level_, PatrolPath_GetTypeId(), nullptr);
    for (auto [command, parameter] : commands) {
      auto* c = reinterpret_cast<PatrolPathCommand*>(QTask_New(path, PatrolPathCommand_GetTypeId(), nullptr));
      c->command = command;
      c->parameter = parameter;
    }
    Level_SetTaskID(50, path);
    u8 one = 1;
    QTask_Call(path, ParamEvent_LevelLoaded(), &one);
  }
  static void SetState(HumanAI* ai, i32 state) { Body(ai)->bodyStates.currentState = state; }
};

TEST_F(AIStatesTest, ChannelMapsByType) {
  struct Case {
    i32 type, logical, channel;
  } cases[] = {
      {AITYPE_CIVILIAN, AIChannel_CloseCombat, -1}, {AITYPE_CIVILIAN, AIChannel_PlayAnimation, 23},
      {AITYPE_RPG, AIChannel_CloseCombat, -1},      {AITYPE_RPG, AIChannel_PlayAnimation, 22},
      {AITYPE_VESKA, AIChannel_Throw, -1},          {AITYPE_DROMM, AIChannel_UseObject, 22},
      {AITYPE_SNIPER, AIChannel_UseObject, 24},     {AITYPE_GUARD_PISTOL, AIChannel_Aim, 27},
      {AITYPE_MAFIA_PATROL_AK, AIChannel_CloseCombat, 30}, {AITYPE_KASTEL, -1, -1},
      {AITYPE_KASTEL, kAILogicalChannels, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(AIAction_GetFrameChannel(c.type, c.logical), c.channel) << c.type << "/" << c.logical;
  HumanAI* ai = Soldier("", "AITYPE_CIVILIAN");
  std::fill(std::begin(ai->channels), std::end(ai->channels), 0.0f);
  AIAction_RunChannel(ai, AIChannel_CloseCombat, 1.0f);
  AIAction_RunChannel(ai, AIChannel_PlayAnimation, 7.0f);
  for (u32 i = 0; i < kInputFrameChannels; ++i) EXPECT_EQ(ai->channels[i], i == 23 ? 7.0f : 0.0f) << i;
}

TEST_F(AIStatesTest, APostureIsPlayingInItsBodyStateOnly) {
  HumanAI* civilian = Soldier("", "AITYPE_CIVILIAN", 1);
  SetState(civilian, 35);
  EXPECT_TRUE(AIAction_IsChannelPlaying(civilian, AIChannel_PlayAnimation));
  EXPECT_FALSE(AIAction_IsChannelPlaying(civilian, AIChannel_ToggleWalk));
  // A sniper never mans a mounted gun; a gunner does in state 36; channels past 4 have no state.
  HumanAI* sniper = Soldier("", "AITYPE_SNIPER", 2);
  SetState(sniper, 36);
  EXPECT_FALSE(AIAction_IsChannelPlaying(sniper, AIChannel_UseObject));
  HumanAI* gunner = Soldier("", "AITYPE_GUNNER", 3);
  SetState(gunner, 36);
  EXPECT_TRUE(AIAction_IsChannelPlaying(gunner, AIChannel_UseObject));
  EXPECT_FALSE(AIAction_IsChannelPlaying(gunner, AIChannel_PanicRun));
  EXPECT_EQ(AIAction_GetPostureState(AITYPE_PATROL_SPAS, AIChannel_UseObject), 36);
  EXPECT_EQ(AIAction_GetPostureState(AITYPE_GUARD_SPAS, AIChannel_UseObject), -1);
  EXPECT_EQ(AIAction_GetPostureState(AITYPE_RPG, AIChannel_Kneel), 7);
}

TEST_F(AIStatesTest, FallFlatHoldsTheLieDownChannelForItsTime) {
  HumanAI* ai = Soldier("AIAction_FallFlat(2.0, AIACTIONFLAG_NONE);");
  int held = 0;
  for (int i = 0; i < 100 && (i == 0 || HumanAI_GetTopAction(ai)); ++i) {
    Tick(ai);
    if (ai->channels[22] == 1.0f) ++held;
  }
  EXPECT_EQ(HumanAI_GetTopAction(ai), nullptr);
  EXPECT_GE(held, 60);
  EXPECT_LE(held, 62);
}

TEST_F(AIStatesTest, StunnedRestartsItsAnimationWheneverItEnds) {
  HumanAI* ai = Soldier("AIAction_Stunned(3.0, AIACTIONFLAG_NONE);");
  int requests = 0, ticks = 0;
  for (; ticks < 200 && (ticks == 0 || HumanAI_GetTopAction(ai)); ++ticks) {
    // The animation plays for ten ticks, then the body stands again.
    SetState(ai, ticks % 20 < 10 ? 35 : 0);
    Tick(ai);
    if (ai->channels[23] == f32(kAIStunnedAnimation)) ++requests;
  }
  EXPECT_GE(ticks, 90);
  EXPECT_LE(ticks, 93);
  EXPECT_GE(requests, 40);
  EXPECT_LE(requests, 50);
}

TEST_F(AIStatesTest, PlayAnimationWaitsToStandRequestsOnceAndEndsWhenDone) {
  HumanAI* ai = Soldier("AIAction_PlayAnimation(12, AIACTIONFLAG_NONE);");
  SetState(ai, 19);  // kneeling: waits
  Tick(ai);
  EXPECT_EQ(ai->channels[23], 0.0f);
  SetState(ai, 0);
  Tick(ai);
  EXPECT_EQ(ai->channels[23], 12.0f);
  SetState(ai, 35);
  Tick(ai);
  EXPECT_EQ(ai->channels[23], 0.0f);
  ASSERT_NE(HumanAI_GetTopAction(ai), nullptr);
  SetState(ai, 0);
  Tick(ai);
  EXPECT_EQ(HumanAI_GetTopAction(ai), nullptr);
}

TEST_F(AIStatesTest, APatrolWaitsKneelsPlaysItsAnimationKneelingAndQuits) {
  Path({{PATROLPATHCOMMAND_DELAY, 5}, {PATROLPATHCOMMAND_CROUCH, 0}, {PATROLPATHCOMMAND_ANIMATION, 12},
        {PATROLPATHCOMMAND_QUIT, 0}});
  HumanAI* ai = Soldier("AIAction_Patrol(50, 0, AIACTIONFLAG_NONE);");
  Tick(ai);
  ASSERT_NE(HumanAI_GetTopAction(ai), nullptr);
  EXPECT_EQ(ai->patrolDepth, 1);
  int waited = 1;
  while (ai->patrolCursors[0].current->command == PATROLPATHCOMMAND_DELAY && waited < 20) {
    Tick(ai);
    ++waited;
  }
  EXPECT_GE(waited, 5);
  EXPECT_LE(waited, 7);
  // Crouched: the kneel channel is held from the next tick on; the animation is asked for once.
  Tick(ai);
  EXPECT_EQ(ai->channels[21], 0.0f);
  Tick(ai);
  EXPECT_EQ(ai->channels[21], 1.0f);
  EXPECT_EQ(ai->channels[23], 12.0f);
  SetState(ai, 35);
  Tick(ai);
  EXPECT_EQ(ai->channels[21], 1.0f);
  EXPECT_EQ(ai->channels[23], 0.0f);
  SetState(ai, 19);  // back to kneeling: done, then QUIT ends the action
  Tick(ai);
  Tick(ai);
  EXPECT_EQ(HumanAI_GetTopAction(ai), nullptr);
  EXPECT_EQ(ai->patrolDepth, 0);
}

TEST_F(AIStatesTest, SetCombatSendsItselfCombatWithTheEventsSources) {
  WriteMission(1, Ranks({"AIEVENT_DOOR", "AIEVENT_COMBAT"}) + On("AIEVENT_DOOR", "AIAction_SetCombat(AIACTIONFLAG_NONE);") +
                      On("AIEVENT_COMBAT", "AIFunction_SetScriptIntegerValue(1, AIFunction_GetCurrentEventType());"));
  HumanAI* ai = NewSoldier(1);
  SetTick(0);
  Run(ai);
  Human* player = NewBody({}, HUMAN_TEAM_GOOD);
  const Vec3d at{1, 2, 3};
  AIWorldEvent e{AIEVENT_DOOR, 0, 0, 0, &at, nullptr, Human_Task(player)};
  HumanAI_SendWorldEvent(&ai->header, &e);
  Tick(ai);  // pushed, run once: COMBAT queued, the action gone with its handles
  EXPECT_EQ(HumanAI_CountActions(ai), 0u);
  ASSERT_EQ(Queued(ai, AIEVENT_COMBAT), 1u);
  auto* combat = reinterpret_cast<AIEventEntry*>(List_First(&ai->eventQueues[AIEVENT_COMBAT]));
  EXPECT_EQ(QTaskHandle_Get(combat->sourceHuman), Human_Task(player));
  EXPECT_EQ(combat->position.z, 3.0);
  Tick(ai);
  EXPECT_EQ(ai->scriptIntegers[1], i32(AIEVENT_COMBAT));
}

TEST_F(AIStatesTest, PatrolsDeeperThanTheCursorsEndAtOnce) {
  Path({{PATROLPATHCOMMAND_DELAY, 1000}});
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "AIAction_Patrol(50, 0, AIACTIONFLAG_PUSHABLE); ";
  HumanAI* ai = Soldier(nine);
  Tick(ai);
  EXPECT_EQ(ai->patrolDepth, i32(kHumanAIPatrolCursors));
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"HumanAI #1: patrols nested deeper than 8"});
  HumanAI_RemoveAllActions(ai);
  EXPECT_EQ(ai->patrolDepth, 0);
}

constexpr f64 kM = 4096.0;

// Two soldiers sent to use the same object: the first walks to it, asks its body to use it and
// lets go of its claim when done; the second finds it claimed and ends without using it. A
// missing object is warned about.
TEST_F(AIStatesTest, ActivateUsesAnUnclaimedObjectOnly) {
  ASSERT_NE(RigidDynCubeObj_GetTypeId(), kQTaskTypeUndefined);
  QTask* object = QTask_New(level_, RigidDynCubeObj_GetTypeId(), nullptr);
  *DynCubeObj_GetPosition(object) = Vec3d{5 * kM, 0, 0};
  Level_SetTaskID(60, object);
  HumanAI* first = Soldier("AIAction_Activate(60, 0, AIACTIONFLAG_NONE);", "AITYPE_PATROL_AK", 1);
  HumanAI* second = Soldier("AIAction_Activate(60, 0, AIACTIONFLAG_NONE);", "AITYPE_PATROL_AK", 2);
  bool firstUsed = false, secondUsed = false, claimedMeanwhile = false;
  for (int i = 0; i < 10; ++i) {
    Tick(first);
    Run(second);
    firstUsed |= first->channels[24] == 60.0f;
    secondUsed |= second->channels[24] != 0.0f;
    if (HumanAI_GetTopAction(first)) claimedMeanwhile |= Claim_IsClaimed(object);
  }
  EXPECT_TRUE(firstUsed);
  EXPECT_FALSE(secondUsed);
  EXPECT_TRUE(claimedMeanwhile);
  EXPECT_EQ(HumanAI_GetTopAction(first), nullptr);
  EXPECT_EQ(HumanAI_GetTopAction(second), nullptr);
  EXPECT_FALSE(Claim_IsClaimed(object));
  TakeWarnings();
  HumanAI* third = Soldier("AIAction_Activate(61, 1, AIACTIONFLAG_NONE);", "AITYPE_PATROL_AK", 3);
  Tick(third);
  Tick(third);
  EXPECT_EQ(HumanAI_GetTopAction(third), nullptr);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"Level QTask ID #61 not defined (AI Activate)"});
}

// Walk and run to node: the soldier plans its way to the far node and heads along it until it
// stands there, and only then does the action end.
TEST_F(AIStatesTest, WalkAndRunToNodeMoveTheSoldierThere) {
  AddNode(graph_, 1, 30 * kM, 0, 0, 2.0f);
  GraphLink_Create(&graph_->graph, 0, 1, 0);
  AddChain(graph_, {0, 1});
  i32 id = 1;
  for (const char* action : {"AIAction_WalkToNode(1, AIACTIONFLAG_NONE);", "AIAction_RunToNode(1, AIACTIONFLAG_NONE);"}) {
    HumanAI* ai = Soldier(action, "AITYPE_PATROL_AK", id++);
    Tick(ai);
    ASSERT_NE(HumanAI_GetTopAction(ai), nullptr) << action;
    EXPECT_EQ(ai->pathTargetNode, 1) << action;
    EXPECT_GT(List_Count(&ai->movementQueue), 0u) << action;
    EXPECT_EQ(ai->channels[4], 1.0f) << action << ": it heads for the node";
    // Standing in the node's square at its centre, the waypoints are reached and it ends.
    Human_Position(Body(ai)) = Vec3d{30 * kM, 0, 0};
    for (int i = 0; i < 5 && HumanAI_GetTopAction(ai); ++i) Tick(ai);
    EXPECT_EQ(HumanAI_GetTopAction(ai), nullptr) << action;
    EXPECT_EQ(ai->currentNode, 1) << action;
  }
}

// Run panicking: a soldier within the radius of the danger runs to a free node beyond it; one
// outside the radius does nothing.
TEST_F(AIStatesTest, RunPanickingRunsToAFreeNodeBeyondTheDanger) {
  AddNode(graph_, 1, 30 * kM, 0, 0, 2.0f);
  GraphLink_Create(&graph_->graph, 0, 1, 0);
  AddChain(graph_, {0, 1});
  struct Case {
    Vec3d danger;
    bool runs;
  } cases[] = {{{2 * kM, 0, 0}, true}, {{0, 15 * kM, 0}, false}};
  i32 id = 1;
  for (const Case& c : cases) {
    WriteMission(id, Ranks({"AIEVENT_DOOR"}) + On("AIEVENT_DOOR", "AIAction_RunPanicking(5.0, AIACTIONFLAG_NONE);"));
    HumanAI* ai = NewSoldier(id, {}, HUMAN_TEAM_BAD);
    SetTick(0);
    Run(ai);
    AIWorldEvent e{AIEVENT_DOOR, 0, 0, 0, &c.danger, nullptr, nullptr};
    HumanAI_SendWorldEvent(&ai->header, &e);
    Tick(ai);
    EXPECT_EQ(ai->channels[25] == 1.0f, c.runs) << id;
    if (c.runs) {
      ASSERT_NE(ai->reservedGrid, nullptr);
      EXPECT_EQ(ai->reservedGrid->nodeId, 1);
      ASSERT_NE(HumanAI_GetTopAction(ai), nullptr);
    } else {
      Tick(ai);
      EXPECT_EQ(HumanAI_GetTopAction(ai), nullptr);
    }
    ++id;
  }
}

// The breadth-first search tests the start first, then the nodes by their distance in links,
// appending at most the maximum.
TEST_F(AIStatesTest, SearchNodesGoesBreadthFirstWithinItsMaximum) {
  for (i32 i = 1; i <= 4; ++i) {
    AddNode(graph_, i, f64(i) * 50 * kM, 0, 0, 1.0f);
    GraphLink_Create(&graph_->graph, i - 1, i, 0);
  }
  HumanAI* ai = Soldier("");
  struct Seen {
    std::vector<i32> ids;
    i32 wanted;
  };
  auto test = [](HumanAI*, GraphNodeData* node, void* data) {
    auto* seen = static_cast<Seen*>(data);
    seen->ids.push_back(node->id);
    return node->id == seen->wanted;
  };
  GraphNodeData* found = nullptr;
  Seen all{{}, 4};
  EXPECT_TRUE(AIAction_SearchNodes(ai, Graph_GetNode(&graph_->graph, 0), 10, test, &all, &found));
  EXPECT_EQ(all.ids, (std::vector<i32>{0, 1, 2, 3, 4}));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, 4);
  Seen limited{{}, 4};
  EXPECT_FALSE(AIAction_SearchNodes(ai, Graph_GetNode(&graph_->graph, 0), 2, test, &limited, &found));
  EXPECT_EQ(limited.ids, (std::vector<i32>{0, 1, 2}));
  EXPECT_FALSE(AIAction_SearchNodes(ai, nullptr, 10, test, &all, &found));
}

}  // namespace
