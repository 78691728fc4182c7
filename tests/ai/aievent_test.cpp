/*
 * Checks which events a soldier's brain lets into its queues, and how a pass over those queues
 * turns them into at most one pushed action. A test writes the mission script first, then creates
 * the soldier and usually runs one tick, in which the script's CREATE branch ranks event types.
 * After that it broadcasts world events or sends simple ones, counts the entries per type, and
 * calls HumanAI_ProcessEvents or Run to dispatch them. The pass also returns entries to the
 * brain's fixed pool, so queue counts, flushed counts and the free list are checked against each
 * other.
 */
#include "tests/ai/brain_fixture.h"

namespace {

// World units in a metre; positions and ranges below are written as metres times this, so 10 * kM
// is 40960 units.
constexpr f64 kM = 4096.0;

class AIEventTest : public BrainTest {
 protected:
  // A started soldier at the origin facing +y that ranks every event type in number order
  // and pushes nothing.
  HumanAI* Listener(i32 id = 1) {
    // The loop ranks types 0 to 23 in order, so each type's rank equals its number and no event is
    // refused for want of a rank. What the tests then see depends on the filters alone.
    std::string all = "if (AIFunction_GetCurrentEventType() == AIEVENT_CREATE) {\n";
    for (int t = 0; t < 24; ++t) all += "  AIFunction_SetEventPriority(" + std::to_string(t) + ");\n";
    WriteMission(id, all + "}\n");
    HumanAI* ai = NewSoldier(id);
    // The first tick runs the CREATE branch that hands out the ranks. Before it the brain would
    // take nothing but CREATE.
    Run(ai);
    EXPECT_TRUE(ai->started);
    EXPECT_EQ(ai->priorityCount, 24);
    return ai;
  }
  QTask* PlainTask() {
    // It has no parent, so deleting the level does not delete it; loose_ keeps it for TearDown.
    QTask* t = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    loose_.push_back(t);
    return t;
  }
};

TEST_F(AIEventTest, FiltersDecideWhatABrainQueues) {
  HumanAI* ai = Listener();
  Human* player = NewBody({0, -10 * kM, 0}, HUMAN_TEAM_GOOD);
  Human* friendly = NewBody({0, 5 * kM, 0}, HUMAN_TEAM_BAD);
  Human* corpse = NewBody({0, 5 * kM, 0}, HUMAN_TEAM_GOOD);
  corpse->dead = 1;
  QTask* crate = PlainTask();
  // The rows pair flag bits with tests: 0x1 the view cones, 0x2 the range, 0x8 a living source,
  // 0x10 a dead one, 0x20 the same team, 0x40 another team; 0x4 accompanies every test on the
  // source human. All set bits must pass: with 0x3 and a 10 m range, a flash bang 5 m behind fails
  // the cone and one 12 m ahead fails the range. Without 0x2 the range of 0 is ignored.
  struct Case {
    const char* what;
    u32 type;
    u32 flags;
    i32 parameter;
    f64 range;
    Vec3d at;
    bool positioned;
    QTask* source;
    bool queued;
  };
  // The rows need this range to take in 10 m and leave out 31 m.
  const f32 gun = f32(HUMANAI_DETECTIONEVENT_GUNSHOT_RANGE);
  const Case cases[] = {
      {"gunshot of the player behind, in range", AIEVENT_GUNSHOT, 0x46, HUMAN_TEAM_GOOD, gun, {0, -10 * kM, 0}, true,
       Human_Task(player), true},
      {"gunshot of a teammate", AIEVENT_GUNSHOT, 0x46, HUMAN_TEAM_BAD, gun, {0, 5 * kM, 0}, true,
       Human_Task(friendly), false},
      {"gunshot beyond its range", AIEVENT_GUNSHOT, 0x46, HUMAN_TEAM_GOOD, gun, {0, -31 * kM, 0}, true,
       Human_Task(player), false},
      {"gunshot whose source is no human", AIEVENT_GUNSHOT, 0x46, HUMAN_TEAM_GOOD, gun, {0, 5 * kM, 0}, true, crate,
       false},
      {"gunshot without a source", AIEVENT_GUNSHOT, 0x46, HUMAN_TEAM_GOOD, gun, {0, 5 * kM, 0}, true, nullptr, false},
      {"gunshot without a position", AIEVENT_GUNSHOT, 0x46, HUMAN_TEAM_GOOD, gun, {}, false, Human_Task(player),
       false},
      {"flash bang in view, 5 m", AIEVENT_FLASHBANG, 0x3, -1, 10 * kM, {0, 5 * kM, 0}, true, nullptr, true},
      {"flash bang behind, 5 m", AIEVENT_FLASHBANG, 0x3, -1, 10 * kM, {0, -5 * kM, 0}, true, nullptr, false},
      {"flash bang in view, 12 m", AIEVENT_FLASHBANG, 0x3, -1, 10 * kM, {0, 12 * kM, 0}, true, nullptr, false},
      {"in the primary cone at 25 m", AIEVENT_EXPLOSION, 0x1, 0, 0, {0, 25 * kM, 0}, true, nullptr, true},
      {"past the primary cone at 35 m", AIEVENT_EXPLOSION, 0x1, 0, 0, {0, 35 * kM, 0}, true, nullptr, false},
      {"60 degrees aside at 5 m: the secondary cone", AIEVENT_EXPLOSION, 0x1, 0, 0, {-4.33 * kM, 2.5 * kM, 0}, true,
       nullptr, true},
      {"60 degrees aside at 15 m: outside both", AIEVENT_EXPLOSION, 0x1, 0, 0, {-13 * kM, 7.5 * kM, 0}, true, nullptr,
       false},
      {"from a living human", AIEVENT_WALK, 0x0C, 0, 0, {}, false, Human_Task(player), true},
      {"alive asked of a corpse", AIEVENT_WALK, 0x0C, 0, 0, {}, false, Human_Task(corpse), false},
      {"dead asked of a corpse", AIEVENT_WALK, 0x14, 0, 0, {}, false, Human_Task(corpse), true},
      {"same team", AIEVENT_ALERT, 0x24, HUMAN_TEAM_BAD, 0, {}, false, Human_Task(friendly), true},
      {"same team asked of another", AIEVENT_ALERT, 0x24, HUMAN_TEAM_GOOD, 0, {}, false, Human_Task(player), false},
      {"no tests", AIEVENT_TAKINGDAMAGE, 0, 1, 0, {}, false, nullptr, true},
  };
  for (const Case& c : cases) {
    // AIWorldEvent takes the parameter before the flags, the reverse of Case. The source fills
    // both the object and the acting human.
    AIWorldEvent e{c.type, c.parameter, c.flags, f32(c.range), c.positioned ? &c.at : nullptr, c.source, c.source};
    HumanAI_BroadcastWorldEvent(&e);
    EXPECT_EQ(Queued(ai, c.type), c.queued ? 1u : 0u) << c.what;
    // Without this flush the entry of one row would still be counted in the next row of the same
    // type.
    HumanAI_FlushAllEvents(ai);
  }
  EXPECT_EQ(ai->queuedEventCount, 0);
  // A type past the last has no queue: nobody takes it.
  AIWorldEvent unknown{kAIEventTypes, 0, 0, 0, nullptr, nullptr, nullptr};
  HumanAI_BroadcastWorldEvent(&unknown);
  EXPECT_EQ(ai->queuedEventCount, 0);
}

TEST_F(AIEventTest, AFootstepOfThePlayerIsHeardAsTheBodiesRaiseIt) {
  HumanAI* ai = Listener();
  Human* player = NewBody({}, HUMAN_TEAM_GOOD);
  const Vec3d behind{0, -3 * kM, 0};
  HumanAI_RaiseWorldEvent(AIEVENT_WALK, HUMAN_TEAM_GOOD, 0x46, 5 * kM, &behind, Human_Task(player),
                          Human_Task(player));
  EXPECT_EQ(Queued(ai, AIEVENT_WALK), 1u);
  // The distance is measured to the position passed in, 3 m, not to the player's body, which
  // stands at the origin. A 2 m range therefore misses, and the count stays at the 1 left from the
  // first call.
  HumanAI_RaiseWorldEvent(AIEVENT_WALK, HUMAN_TEAM_GOOD, 0x46, 2 * kM, &behind, Human_Task(player),
                          Human_Task(player));
  EXPECT_EQ(Queued(ai, AIEVENT_WALK), 1u);
}

TEST_F(AIEventTest, AnEventOfItsOwnBodyReachesNoBrain) {
  HumanAI* ai = Listener();
  QTask* self = Human_Task(Body(ai));
  const Vec3d at{0, kM, 0};
  // Its body as the acting human or as the object, or both (the body passes it on to nobody).
  for (auto [object, human] : {std::pair{self, (QTask*)nullptr}, {nullptr, self}, {self, self}}) {
    // With flags 0 no filter can turn the event away, so only the link to the brain's own body
    // keeps it out.
    AIWorldEvent e{AIEVENT_WALK, HUMAN_TEAM_GOOD, 0, 0, &at, object, human};
    HumanAI_BroadcastWorldEvent(&e);
    EXPECT_EQ(ai->queuedEventCount, 0);
  }
}

TEST_F(AIEventTest, BeforeItsFirstTickABrainTakesOnlyCreateAndLaterOnlyRankedTypes) {
  WriteMission(1, Ranks({"AIEVENT_GUNSHOT"}));
  HumanAI* ai = NewSoldier(1);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_GUNSHOT, 0);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_CREATE, 0);
  EXPECT_EQ(Queued(ai, AIEVENT_GUNSHOT), 0u);
  EXPECT_EQ(Queued(ai, AIEVENT_CREATE), 1u);
  // CREATE has no rank: its first tick frees what was queued before it.
  Run(ai);
  EXPECT_EQ(ai->queuedEventCount, 0);
  EXPECT_EQ(List_Count(&ai->freeEvents), kAIEventEntries);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_GUNSHOT, 0);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
  EXPECT_EQ(Queued(ai, AIEVENT_GUNSHOT), 1u);
  EXPECT_EQ(Queued(ai, AIEVENT_DOOR), 0u);
  // A brain without a mission script, a dead one and one out of the world hear nothing.
  HumanAI* mute = NewSoldier(2);
  EXPECT_EQ(mute->missionScript, nullptr);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"HumanAI #2: no AI script \"MISSION:AI/2.qsc\""});
  HumanAI_SendSimpleEvent(&mute->header, AIEVENT_CREATE, 0);
  EXPECT_EQ(mute->queuedEventCount, 0);
  Body(ai)->inWorld = 0;
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_GUNSHOT, 0);
  // The 1 is the gunshot queued while the body was still in the world; the second one added
  // nothing.
  EXPECT_EQ(Queued(ai, AIEVENT_GUNSHOT), 1u);
}

TEST_F(AIEventTest, ThePoolOf32DropsFurtherEventsAndThePassFreesThemAll) {
  WriteMission(1, Ranks({"AIEVENT_GUNSHOT", "AIEVENT_DOOR"}));
  HumanAI* ai = NewSoldier(1);
  Run(ai);
  for (int i = 0; i < 30; ++i) HumanAI_SendSimpleEvent(&ai->header, AIEVENT_GUNSHOT, 0);
  // All types share one pool of 32: 30 gunshots leave room for two door events, and the last three
  // are dropped without pushing out older entries.
  for (int i = 0; i < 5; ++i) HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
  EXPECT_EQ(Queued(ai, AIEVENT_GUNSHOT), 30u);
  EXPECT_EQ(Queued(ai, AIEVENT_DOOR), 2u);
  EXPECT_EQ(ai->queuedEventCount, 32);
  HumanAI_ProcessEvents(ai);
  EXPECT_EQ(ai->queuedEventCount, 0);
  EXPECT_EQ(ai->flushedCounts[AIEVENT_GUNSHOT], 30);
  EXPECT_EQ(ai->flushedCounts[AIEVENT_DOOR], 2);
  EXPECT_EQ(List_Count(&ai->freeEvents), kAIEventEntries);
}

TEST_F(AIEventTest, OneTypeAPassTheBestRankThatBeatsTheRunningActionAndPushes) {
  // Ranks: ENEMYDETECTION 0, DOOR 1 (pushes nothing), WALK 2, GUNSHOT 3.
  WriteMission(1, Ranks({"AIEVENT_ENEMYDETECTION", "AIEVENT_DOOR", "AIEVENT_WALK", "AIEVENT_GUNSHOT"}) +
                      On("AIEVENT_WALK", "AIAction_Idle(AIACTIONFLAG_NONE);") +
                      On("AIEVENT_GUNSHOT", "AIAction_Stunned(1.0, AIACTIONFLAG_NONE);"));
  HumanAI* ai = NewSoldier(1);
  Run(ai);
  // DOOR is tried first and pushes nothing, so WALK leads to the action; GUNSHOT is discarded.
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_GUNSHOT, 0);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_WALK, 0);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
  HumanAI_ProcessEvents(ai);
  ASSERT_EQ(HumanAI_CountActions(ai), 1u);
  EXPECT_EQ(HumanAI_GetTopAction(ai)->begin, &AIIdle_Begin);
  EXPECT_EQ(HumanAI_GetTopAction(ai)->rank, 2);
  EXPECT_EQ(ai->flushedCounts[AIEVENT_GUNSHOT], 1);
  EXPECT_EQ(ai->queuedEventCount, 0);
  // While the rank-2 action runs, gunshots (rank 3) are discarded every pass.
  for (int tick = 0; tick < 3; ++tick) {
    HumanAI_SendSimpleEvent(&ai->header, AIEVENT_GUNSHOT, 0);
    HumanAI_SendSimpleEvent(&ai->header, AIEVENT_GUNSHOT, 0);
    Run(ai);
    // flushedCounts covers the latest pass only: two gunshots a tick give 2 each time, not 2, 4,
    // 6.
    EXPECT_EQ(ai->flushedCounts[AIEVENT_GUNSHOT], 2);
    EXPECT_EQ(HumanAI_CountActions(ai), 1u);
  }
  // The action ends: the next gunshot is dispatched.
  HumanAI_RemoveAction(ai, HumanAI_GetTopAction(ai));
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_GUNSHOT, 0);
  HumanAI_ProcessEvents(ai);
  ASSERT_NE(HumanAI_GetTopAction(ai), nullptr);
  EXPECT_EQ(HumanAI_GetTopAction(ai)->begin, &AIStunned_Begin);
  EXPECT_EQ(HumanAI_GetTopAction(ai)->rank, 3);
}

TEST_F(AIEventTest, TheFirstOfTwoEventsIsTheCurrentOne) {
  WriteMission(1, Ranks({"AIEVENT_GUNSHOT"}) + On("AIEVENT_GUNSHOT", "AIAction_MoveToEvent(1, AIACTIONFLAG_NONE);"));
  HumanAI* ai = NewSoldier(1);
  Run(ai);
  Human* player = NewBody({}, HUMAN_TEAM_GOOD);
  for (f64 y : {3 * kM, 7 * kM}) {
    // This position goes out of scope before HumanAI_ProcessEvents runs, so the queued entry has
    // to carry its own copy.
    const Vec3d at{0, y, 0};
    AIWorldEvent e{AIEVENT_GUNSHOT, HUMAN_TEAM_GOOD, 0x46, 30 * kM, &at, Human_Task(player), Human_Task(player)};
    HumanAI_BroadcastWorldEvent(&e);
  }
  HumanAI_ProcessEvents(ai);
  ASSERT_NE(HumanAI_GetTopAction(ai), nullptr);
  const auto* args = AIActionItem_Args<AIActionArgsMoveToEvent>(HumanAI_GetTopAction(ai)->item);
  // The action aims at 3 m, the earlier event, yet the pass frees both entries.
  EXPECT_EQ(args->position[1], 3 * kM);
  EXPECT_EQ(args->byte, 1);
  EXPECT_EQ(ai->flushedCounts[AIEVENT_GUNSHOT], 2);
}

TEST_F(AIEventTest, AnActionOfCreateCannotBeInterrupted) {
  WriteMission(1, Ranks({"AIEVENT_GUNSHOT"}) + On("AIEVENT_CREATE", "AIAction_Idle(AIACTIONFLAG_NONE);") +
                      On("AIEVENT_GUNSHOT", "AIAction_Stunned(1.0, AIACTIONFLAG_NONE);"));
  HumanAI* ai = NewSoldier(1);
  Run(ai);
  ASSERT_EQ(HumanAI_CountActions(ai), 1u);
  // CREATE is unranked, so its action gets -1. Even the best rank a script can give, 0, is not
  // below that, and the gunshot is discarded.
  EXPECT_EQ(HumanAI_GetTopAction(ai)->rank, -1);
  // The CREATE entry stood in the queue for the dispatch only.
  EXPECT_EQ(Queued(ai, AIEVENT_CREATE), 0u);
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_GUNSHOT, 0);
  Run(ai);
  EXPECT_EQ(HumanAI_GetTopAction(ai)->begin, &AIIdle_Begin);
  EXPECT_EQ(ai->flushedCounts[AIEVENT_GUNSHOT], 1);
}

TEST_F(AIEventTest, ARankIsGivenOnceAndTheResponseNamesTheResponder) {
  // The repeated GUNSHOT and the invalid 24 use up no rank: GUNSHOT gets 0, DOOR 1 and ALERT 2,
  // which makes three priorities.
  WriteMission(1, Ranks({"AIEVENT_GUNSHOT", "AIEVENT_DOOR", "AIEVENT_GUNSHOT", "24", "AIEVENT_ALERT"}) +
                      On("AIEVENT_ALERT", "AIFunction_SendResponse();"));
  WriteMission(2, Ranks({"AIEVENT_ALERT_RESPONSE"}));
  HumanAI* responder = NewSoldier(1, {0, 2 * kM, 0});
  HumanAI* caller = NewSoldier(2);
  Run(responder);
  Run(caller);
  // A type past the last gets no rank: the script is told.
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"HumanAI: event type #24 has no priority (0 to 23)"});
  EXPECT_EQ(responder->priorityCount, 3);
  EXPECT_EQ(HumanAI_GetEventRank(responder, AIEVENT_DOOR), 1);
  EXPECT_EQ(HumanAI_GetEventRank(responder, AIEVENT_ALERT), 2);
  EXPECT_EQ(HumanAI_GetEventRank(responder, AIEVENT_WALK), -1);
  // The caller's alert reaches the responder (same team, within 7 m); its response reaches the
  // caller's body, which passes it to the caller's brain.
  QTask* callerBody = Human_Task(Body(caller));
  AIWorldEvent alert{AIEVENT_ALERT, HUMAN_TEAM_BAD, 0x26, 7 * kM, &caller->position, callerBody, callerBody};
  HumanAI_BroadcastWorldEvent(&alert);
  EXPECT_EQ(Queued(responder, AIEVENT_ALERT), 1u);
  // Two rules keep it out: the alert comes from the caller's own body, and script 2 gives ALERT no
  // rank.
  EXPECT_EQ(Queued(caller, AIEVENT_ALERT), 0u);
  // Only the responder's queues are processed, so the response stays queued at the caller, where
  // it can be inspected; a pass over the caller would free it.
  HumanAI_ProcessEvents(responder);
  ASSERT_EQ(Queued(caller, AIEVENT_ALERT_RESPONSE), 1u);
  // The cast relies on the list link being at the start of AIEventEntry. The ASSERT above ensures
  // there is an entry to read.
  auto* e = reinterpret_cast<AIEventEntry*>(List_First(&caller->eventQueues[AIEVENT_ALERT_RESPONSE]));
  EXPECT_EQ(QTaskHandle_Get(e->sourceHuman), Human_Task(Body(responder)));
  EXPECT_EQ(e->parameter, HUMAN_TEAM_BAD);
}

}  // namespace
