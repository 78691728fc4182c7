#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "ai/aicombat.h"
#include "ai/nodegrid.h"
#include "core/level/itemslots.h"
#include "game/weapons/weapondef.h"
#include "humans/humanplayer.h"
#include "humans/humanview.h"
#include "humans/humanweapon.h"
#include "tests/ai/brain_fixture.h"
#include "tests/humans/humanplayer_fixture.h"
#include "world/bones/boneobj.h"

namespace {

// A hand weapon of a definition of the test's choice; the test fires its rounds for the body.
struct TestGun {
  QTask header;
  ItemRecord item;
  WeaponType* definition;
  i32 rounds;
  i32 refills;
};
TestGun* Gun(QTask* t) { return reinterpret_cast<TestGun*>(t); }

constexpr f64 kM = 4096.0;

class AICombatTest : public BrainTest {
 protected:
  void SetUp() override {
    BrainTest::SetUp();
    WeaponType_Define();
    gun_ = QTaskType_Define("TestGun", sizeof(TestGun), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(gun_, WeaponTypeEvent_GetDefinition(),
                         [](QTask* t, void* out) { *static_cast<WeaponType**>(out) = Gun(t)->definition; });
    QTaskType_SetHandler(gun_, ItemSlotEvent_GetItem(), [](QTask* t, void* out) { *static_cast<ItemRecord**>(out) = &Gun(t)->item; });
    QTaskType_SetHandler(gun_, ItemSlotEvent_GetAmmo(), [](QTask* t, void* out) {
      static_cast<i32*>(out)[0] = Gun(t)->rounds;
      static_cast<i32*>(out)[1] = 0;
    });
    QTaskType_SetHandler(gun_, ItemSlotEvent_Reload(), [](QTask* t, void*) {
      Gun(t)->rounds = Gun(t)->definition->clipSize;
      ++Gun(t)->refills;
    });
    definition_ = WeaponType{};
    definition_.kind = WEAPONTYPE_GUN;
    definition_.clipSize = 30;
    definition_.burstLimit = 3;
    AICombat_Reset();
    SetTick(0);
  }
  void TearDown() override {
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    QTaskType_Undefine(gun_);
    WeaponType_Shutdown();
    BrainTest::TearDown();
  }

  // A soldier that fights whatever enemy it detects, carrying the test gun, with settings that
  // never evade and never throw.
  HumanAI* Fighter(i32 id, Vec3d at = {}, const char* type = "AITYPE_PATROL_AK", const std::string& extra = "") {
    WriteMission(id, Ranks({"AIEVENT_ENEMYDETECTION", "AIEVENT_ALERT", "AIEVENT_GUNSHOTMISS", "AIEVENT_GUNSHOT"}) +
                         On("AIEVENT_ENEMYDETECTION", "AIAction_Combat(AIACTIONFLAG_NONE);") + extra);
    return Armed(NewSoldier(id, at, HUMAN_TEAM_BAD, type));
  }
  HumanAI* Armed(HumanAI* ai) {
    Human* body = Body(ai);
    body->inWorld = 1;
    QTask* gun = QTask_New(Human_Task(body), gun_, nullptr);
    Gun(gun)->definition = &definition_;
    Gun(gun)->rounds = definition_.clipSize;
    Gun(gun)->refills = 0;
    Gun(gun)->item = ItemRecord{};
    ItemSlot_Set(&body->items, 0, gun);
    ai->hasGun = 1;
    SetSetting(ai, 5, 0.0f);   // evade chance
    SetSetting(ai, 19, 0.0f);  // grenade chance
    return ai;
  }
  static void SetSetting(HumanAI* ai, i32 n, f32 v) { ai->settings.settings5to19[n - 5] = v; }
  static TestGun* HandGun(HumanAI* ai) { return Gun(ItemSlot_Get(&Body(ai)->items, 0)); }
  static bool Visible(HumanAI* ai) { return ai->combat.targetSlot && ai->combat.targetSlot->visible; }

  // An enemy whose eye point lies level with the soldiers' eyes (their bodies' positions).
  Human* Enemy(Vec3d at) {
    Human* h = NewBody(at, HUMAN_TEAM_GOOD);
    Human_Position(h) = Vec3d{at.x, at.y, at.z - 2048.0};
    h->inWorld = 1;
    return h;
  }

  // One tick of the level for every soldier; a held fire channel spends one round.
  void Tick(std::initializer_list<HumanAI*> soldiers) {
    SetTick(Now() + 1);
    for (HumanAI* ai : soldiers) {
      Run(ai);
      TestGun* g = HandGun(ai);
      if (ai->channels[6] == 1.0f && g->rounds > 0) {
        --g->rounds;
        ++shots_[ai];
      }
    }
  }
  // Ticks until the soldier's combat action runs (detection takes a few scans).
  AIAction* StartCombat(HumanAI* ai) {
    for (int i = 0; i < 20; ++i) {
      Tick({ai});
      if (AIAction* a = HumanAI_GetTopAction(ai); a && a->end == AICombat_End) return a;
    }
    return nullptr;
  }

  u16 gun_ = kQTaskTypeUndefined;
  WeaponType definition_{};
  std::map<HumanAI*, int> shots_;
};

// A soldier that sees its enemy joins the enemy's group, alerts a team mate within 7 m (and
// not one farther), fires bursts of the weapon's burst limit, the first at half the hit chance,
// and never shouts at a target that is not the player.
TEST_F(AICombatTest, ASeenTargetIsKeptAlertedAndFiredAtInBursts) {
  HumanAI* ai = Fighter(1);
  HumanAI* near = Fighter(2, {3 * kM, 0, 0}, "AITYPE_PATROL_AK",
                          On("AIEVENT_ALERT", "AIFunction_SetScriptIntegerValue(1, 1);"));
  HumanAI* far = Fighter(3, {-9 * kM, 0, 0}, "AITYPE_PATROL_AK",
                         On("AIEVENT_ALERT", "AIFunction_SetScriptIntegerValue(1, 1);"));
  near->viewLength = far->viewLength = 1.0;  // they see nothing themselves
  SetSetting(ai, 10, 1.0f);
  SetSetting(ai, 11, 0.25f);
  Human* enemy = Enemy({0, 10 * kM, 0});
  AIAction* a = StartCombat(ai);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(ai->squad, nullptr);
  EXPECT_EQ(QTaskHandle_Get(ai->squad->target), Human_Task(enemy));
  EXPECT_EQ(a->run, AICombat_Stand);
  const f64 expected = 1.0 + (0.25 - 1.0) * 10.0 * kM / ai->viewLength;
  std::vector<i32> bursts;
  std::vector<f32> accuracies;
  i32 last = 0;
  for (int i = 0; i < 40; ++i) {
    Tick({ai, near, far});
    if (ai->combat.shotsLeft > last) {
      bursts.push_back(ai->combat.shotsLeft);
      accuracies.push_back(Body(ai)->accuracy);
    }
    last = ai->combat.shotsLeft;
  }
  EXPECT_EQ(near->scriptIntegers[1], 1);
  EXPECT_EQ(far->scriptIntegers[1], 0);
  ASSERT_GE(bursts.size(), 3u);
  for (i32 b : bursts) EXPECT_EQ(b, 3);
  EXPECT_NEAR(accuracies[0], expected * 0.5, 1e-3);
  EXPECT_NEAR(accuracies[1], expected, 1e-3);
  // Three shots a burst, one decision tick between bursts.
  EXPECT_GE(shots_[ai], 3 * i32(bursts.size()) - 3);
  EXPECT_EQ(AISquad_GetMemberState(ai->squad, ai), AICombatMember_Firing);
  EXPECT_EQ(AICombat_GetLastShoutTick(), -1);
}

// A combat action for another target, begun over a pushable one, takes the soldier out of the
// old target's squad before it joins the new one: a soldier is in one squad at a time, and no
// ghost members keep squads in use until all of them are.
TEST_F(AICombatTest, ACombatForAnotherTargetLeavesTheOldSquadFirst) {
  WriteMission(1, Ranks({"AIEVENT_DOOR", "AIEVENT_LADDER"}) + On("AIEVENT_DOOR", "AIAction_Combat(AIACTIONFLAG_PUSHABLE);") +
                      On("AIEVENT_LADDER", "AIAction_Combat(AIACTIONFLAG_PUSHABLE);"));
  HumanAI* ai = Armed(NewSoldier(1));
  std::vector<Human*> enemies;
  for (int i = 0; i < 10; ++i) enemies.push_back(Enemy({f64(i - 5) * kM, 10 * kM, 0}));
  for (int i = 0; i < 8; ++i) Tick({ai});  // every enemy detected
  auto combatFrom = [&](u32 type, Human* source) {
    AIWorldEvent e{type, HUMAN_TEAM_GOOD, 0, 0.0f, &Human_Position(source), nullptr, Human_Task(source)};
    HumanAI_SendWorldEvent(&ai->header, &e);
    Tick({ai});
  };
  combatFrom(AIEVENT_LADDER, enemies[0]);
  ASSERT_NE(ai->squad, nullptr);
  ASSERT_EQ(HumanAI_CountActions(ai), 1u);
  combatFrom(AIEVENT_DOOR, enemies[1]);
  ASSERT_EQ(HumanAI_CountActions(ai), 2u);
  ASSERT_NE(ai->squad, nullptr);
  EXPECT_EQ(QTaskHandle_Get(ai->squad->target), Human_Task(enemies[1]));
  EXPECT_EQ(AISquad_GetUsedCount(), 1u) << "the old squad went with its only member";
  // The same again and again: the squads never run out.
  for (size_t i = 2; i < enemies.size(); ++i) {
    HumanAI_RemoveAllActions(ai);
    combatFrom(AIEVENT_LADDER, enemies[i - 1]);
    combatFrom(AIEVENT_DOOR, enemies[i]);
    ASSERT_NE(ai->squad, nullptr) << i;
    EXPECT_EQ(QTaskHandle_Get(ai->squad->target), Human_Task(enemies[i])) << i;
  }
}

// The detected shout against the player: once per action, at most once every 90 ticks across all
// soldiers, and a mission's start forgets the last one, so the next mission's clock (which starts
// again from 0) does not wait for the old shout's tick.
class AICombatShoutTest : public AICombatTest {
 protected:
  void SetUp() override {
    AICombatTest::SetUp();
    BoneObj_Init();
    BoneObj_SetTickRate(30.0f);
    skeleton_ = LoadPlayerSkeleton();
    HumanView_Init();
    HumanWeapon_Init();
    HumanPlayer_DefineType();
  }
  void TearDown() override {
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    HumanPlayer_Shutdown();
    HumanWeapon_Shutdown();
    HumanView_Shutdown();
    BoneObj_Shutdown();
    AICombatTest::TearDown();
  }
  Human* Player(Vec3d at) {
    QTask* t = QTask_New(nullptr, HumanPlayer_GetTypeId(), nullptr);
    loose_.push_back(t);
    Human* h = Human_Of(t);
    h->startPosition = at;
    h->team = HUMAN_TEAM_GOOD;
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    Human_Position(h) = Vec3d{at.x, at.y, at.z - 2048.0};
    h->inWorld = 1;
    return h;
  }
  Bytes skeleton_;
};

TEST_F(AICombatShoutTest, TheDetectedShoutIsSharedAndForgottenAtAMissionsStart) {
  Player({0, 10 * kM, 0});
  SetTick(500);
  HumanAI* first = Fighter(1);
  ASSERT_NE(StartCombat(first), nullptr);
  const i32 shout = AICombat_GetLastShoutTick();
  EXPECT_GE(shout, 501);
  // A second soldier within 90 ticks of the shout keeps quiet; the first shouts no more.
  HumanAI* second = Fighter(2, {2 * kM, 0, 0});
  ASSERT_NE(StartCombat(second), nullptr);
  for (int i = 0; i < 100; ++i) Tick({first, second});
  EXPECT_EQ(AICombat_GetLastShoutTick(), shout);
  DeleteBody(Body(first));
  DeleteBody(Body(second));
  // The next mission: its clock starts again below the old shout's tick.
  HumanAI_StartMission();
  SetTick(0);
  HumanAI* next = Fighter(3);
  ASSERT_NE(StartCombat(next), nullptr);
  EXPECT_GE(AICombat_GetLastShoutTick(), 1);
  EXPECT_LT(AICombat_GetLastShoutTick(), 30);
}

// A fully automatic weapon fires its configured part of a clip, bounded by one shot and the
// maximum burst; a single-shot weapon waits its pause between shots.
TEST_F(AICombatTest, BurstSizesFollowTheWeaponAndSingleShotsPause) {
  struct Case {
    i32 clip, burstLimit, maxBurst;
    f32 fractionMin, fractionRange;
    i32 low, high;
  } cases[] = {
      {30, 30, 60, 0.1f, 0.2f, 3, 9},  // 10 % to 30 % of the clip
      {30, 30, 4, 0.5f, 0.0f, 4, 4},   // the maximum burst caps it
      {30, 30, 60, 0.0f, 0.0f, 1, 1},  // never 0
      {8, 1, 60, 0.25f, 0.0f, 2, 2},   // single shots: a quarter of the clip
  };
  for (const Case& c : cases) {
    definition_.clipSize = c.clip;
    definition_.burstLimit = c.burstLimit;
    HumanAI* ai = Fighter(1);
    ai->settings.setting3 = c.maxBurst;
    SetSetting(ai, 12, c.fractionMin);
    SetSetting(ai, 13, c.fractionRange);
    for (int i = 0; i < 5; ++i) {
      AICombat_PrepareBurst(ai, false);
      EXPECT_GE(ai->combat.shotsLeft, c.low) << c.clip << "/" << c.burstLimit;
      EXPECT_LE(ai->combat.shotsLeft, c.high) << c.clip << "/" << c.burstLimit;
    }
    DeleteBody(Body(ai));
  }
  // Single shots 0.5 s apart within a burst of four: fire ticks at least 15 ticks apart.
  definition_.clipSize = 8;
  definition_.burstLimit = 1;
  HumanAI* ai = Fighter(4);
  SetSetting(ai, 12, 0.5f);
  SetSetting(ai, 13, 0.0f);
  SetSetting(ai, 16, 0.5f);
  SetSetting(ai, 17, 0.0f);
  Enemy({0, 10 * kM, 0});
  ASSERT_NE(StartCombat(ai), nullptr);
  std::vector<int> fired;
  for (int i = 0; i < 60; ++i) {
    Tick({ai});
    if (ai->channels[6] == 1.0f) fired.push_back(i);
  }
  ASSERT_GE(fired.size(), 4u);
  for (size_t i = 1; i < 4; ++i) EXPECT_GE(fired[i] - fired[i - 1], 15) << i;
}

// An empty clip: the soldier reloads, instantly and animated by turns; its member state says so.
TEST_F(AICombatTest, ReloadsAlternateInstantAndAnimated) {
  definition_.clipSize = 3;
  HumanAI* ai = Fighter(1);
  Enemy({0, 10 * kM, 0});
  ASSERT_NE(StartCombat(ai), nullptr);
  int animated = 0;
  for (int i = 0; i < 40 && HandGun(ai)->refills < 2; ++i) {
    Tick({ai});
    if (ai->channels[8] == 1.0f) {
      ++animated;
      EXPECT_EQ(HandGun(ai)->refills, 1);  // one instant refill before the animated one
      HandGun(ai)->rounds = 3;              // the body's reload state refills
      EXPECT_EQ(AISquad_GetMemberState(ai->squad, ai), AICombatMember_Reloading);
    }
  }
  EXPECT_EQ(HandGun(ai)->refills, 2);  // instant, animated, instant
  EXPECT_EQ(animated, 1);
}

// Four soldiers of one group see the target: never more than three fire at a time.
TEST_F(AICombatTest, AtMostThreeOfAGroupFire) {
  HumanAI* s[4];
  for (i32 i = 0; i < 4; ++i) s[i] = Fighter(i + 1, {f64(i) * kM, 0, 0});
  Enemy({0, 10 * kM, 0});
  for (int i = 0; i < 20; ++i) Tick({s[0], s[1], s[2], s[3]});
  ASSERT_NE(s[0]->squad, nullptr);
  for (HumanAI* ai : s) EXPECT_EQ(ai->squad, s[0]->squad);
  bool waited = false;
  for (int i = 0; i < 40; ++i) {
    Tick({s[0], s[1], s[2], s[3]});
    EXPECT_LE(AISquad_CountMembersInState(s[0]->squad, AICombatMember_Firing), 3) << i;
    waited |= AISquad_CountMembersInState(s[0]->squad, AICombatMember_Waiting) > 0;
  }
  EXPECT_TRUE(waited);
}

// The posture of the body chooses the first state; kneeling holds the kneel channel.
TEST_F(AICombatTest, TheFirstStateFollowsTheBodysPosture) {
  struct Case {
    u8 crouching;
    i32 state;
    AIActionOp run, entry;
    u32 heldChannel;
  } cases[] = {
      {1, 19, AICombat_Kneel, AICombat_EnterKneel, 21},
      {0, 26, AICombat_LieDown, AICombat_EnterLieDown, 22},
  };
  i32 id = 1;
  for (const Case& c : cases) {
    HumanAI* ai = Fighter(id++);
    Body(ai)->crouching = c.crouching;
    Body(ai)->bodyStates.currentState = c.state;
    Human* enemy = Enemy({0, 10 * kM, 0});
    AIAction* a = StartCombat(ai);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->run, c.run);
    EXPECT_EQ(a->saved, c.entry);
    Tick({ai});
    EXPECT_EQ(ai->channels[c.heldChannel], 1.0f);
    DeleteBody(Body(ai));
    DeleteBody(enemy);
  }
}

// A target out of sight: the soldier looks, moves to a free spot at the target's node when
// one is found, and gives up after its look limit, leaving the group. From looking and from a
// follow that ends it comes back to standing.
TEST_F(AICombatTest, AHiddenTargetIsLookedForFollowedAndGivenUp) {
  AddNode(graph_, 1, 0, 30 * kM, 0, 2.0f);
  GraphLink_Create(&graph_->graph, 0, 1, 0);
  AddChain(graph_, {0, 1});
  HumanAI* ai = Fighter(1);
  ai->settings.setting4 = 40;  // look limit
  Human* enemy = Enemy({0, 10 * kM, 0});
  ASSERT_NE(StartCombat(ai), nullptr);
  Human_Position(enemy) = Vec3d{0, 30 * kM, -2048.0};
  ai->viewLength = 20 * kM;  // out of sight now
  std::set<AIActionOp> states;
  std::set<std::pair<AIActionOp, AIActionOp>> turns;  // the states of two ticks in a row
  AIActionOp last = nullptr;
  bool followed = false;
  for (int i = 0; i < 300 && HumanAI_GetTopAction(ai); ++i) {
    Tick({ai});
    if (AIAction* a = HumanAI_GetTopAction(ai)) {
      states.insert(a->run);
      turns.insert({last, a->run});
      last = a->run;
      if (a->run == AICombat_Follow && !followed) {
        followed = true;
        EXPECT_EQ(ai->combat.reservedNode, 1);
        ASSERT_NE(ai->reservedGrid, nullptr);
        EXPECT_EQ(ai->reservedGrid->nodeId, 1);
        // It does not get there: the target goes behind it, nearest to its own node, where no
        // other position is to be found.
        ai->combat.reservedNode = -1;
        Human_Position(enemy) = Vec3d{0, -25 * kM, -2048.0};
      }
    }
  }
  EXPECT_TRUE(states.count(AICombat_LookForTarget));
  EXPECT_TRUE(followed);
  EXPECT_TRUE(turns.count({AICombat_LookForTarget, AICombat_Stand})) << "back from looking";
  EXPECT_TRUE(turns.count({AICombat_Follow, AICombat_Stand})) << "back from following";
  EXPECT_EQ(HumanAI_GetTopAction(ai), nullptr);
  EXPECT_EQ(ai->squad, nullptr);
  EXPECT_EQ(AISquad_GetUsedCount(), 0u);
}

// Shot at: at most one evade decision in ten ticks; two rolls never go to the same side.
TEST_F(AICombatTest, EvadingRollsToAlternateSidesAtMostEveryTenTicks) {
  HumanAI* ai = Fighter(1);
  Enemy({0, 10 * kM, 0});
  AIAction* a = StartCombat(ai);
  ASSERT_NE(a, nullptr);
  SetSetting(ai, 5, 1.0f);  // always evade
  SetSetting(ai, 6, 1.0f);  // never prone
  SetSetting(ai, 7, 0.5f);
  std::vector<int> rollTicks;
  std::vector<i32> sides;
  for (int i = 0; i < 80; ++i) {
    AIWorldEvent miss{AIEVENT_GUNSHOTMISS, 0, 0, 0, nullptr, nullptr, nullptr};
    HumanAI_SendWorldEvent(&ai->header, &miss);
    Tick({ai});
    if (ai->channels[2] == 1.0f || ai->channels[3] == 1.0f) {
      if (rollTicks.empty() || i - rollTicks.back() > 1) {
        rollTicks.push_back(i);
        sides.push_back(ai->combat.lastRoll);
      }
      Body(ai)->bodyStates.currentState = 19;  // the roll ends kneeling
    } else {
      Body(ai)->bodyStates.currentState = 0;
    }
  }
  ASSERT_GE(rollTicks.size(), 2u);
  for (size_t i = 1; i < rollTicks.size(); ++i) {
    EXPECT_GE(rollTicks[i] - rollTicks[i - 1], 10) << i;
    EXPECT_NE(sides[i], sides[i - 1]) << i;
  }
}

// The female combat never kicks, the standard soldier kicks a target within 1.5 m.
TEST_F(AICombatTest, CloseCombatForTheStandardSoldierOnly) {
  HumanAI* soldier = Fighter(1);
  HumanAI* veska = Fighter(2, {20 * kM, 0, 0}, "AITYPE_VESKA");
  Enemy({0, 1 * kM, 0});
  Enemy({20 * kM, 1 * kM, 0});
  bool kicked = false, veskaKicked = false;
  for (int i = 0; i < 30; ++i) {
    Tick({soldier, veska});
    kicked |= soldier->channels[30] == 1.0f;
    veskaKicked |= HumanAI_GetTopAction(veska) && HumanAI_GetTopAction(veska)->stateWord == AICombat_StandCloseCombat;
  }
  EXPECT_TRUE(kicked);
  EXPECT_FALSE(veskaKicked);
  EXPECT_EQ(veska->nearDistance, 0.0);
  ASSERT_NE(HumanAI_GetTopAction(veska), nullptr);
  EXPECT_EQ(HumanAI_GetTopAction(veska)->run, AICombat_FemaleStand);
}

// Fire at a node: bursts with the pause between them until the duration runs out; an empty
// clip is refilled at once without the animated reload.
TEST_F(AICombatTest, FireAtNodeFiresBurstsWithItsPause) {
  AddNode(graph_, 1, 0, 10 * kM, 0, 1.0f);
  HumanAI* ai = Fighter(1, {}, "AITYPE_PATROL_AK",
                        Ranks({"AIEVENT_DOOR"}) + On("AIEVENT_DOOR", "AIAction_FireAtNode(1, 4.0, 1.0, 0, AIACTIONFLAG_NONE);"));
  HandGun(ai)->rounds = 0;
  Tick({ai});
  HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
  std::vector<int> fired;
  int ticks = 0;
  for (; ticks < 200 && (ticks == 0 || HumanAI_GetTopAction(ai)); ++ticks) {
    Tick({ai});
    if (ai->channels[6] == 1.0f) fired.push_back(ticks);
  }
  EXPECT_GE(ticks, 120);
  EXPECT_LE(ticks, 123);
  ASSERT_GE(fired.size(), 6u);
  int pauses = 0;
  for (size_t i = 1; i < fired.size(); ++i)
    if (fired[i] - fired[i - 1] >= 30) ++pauses;
  EXPECT_GE(pauses, 2);
  EXPECT_GT(HandGun(ai)->refills, 0);
}

// Fire at a task that is missing or no object: warned, and the action ends.
TEST_F(AICombatTest, FireAtTaskWarnsAboutAMissingOrPlainTask) {
  Level_SetTaskID(77, QTask_New(level_, QTask_GetBaseType(), nullptr));
  struct Case {
    i32 id;
    const char* warning;
  } cases[] = {{55, "HumanAI - FireAtTask, task id #55 not defined"}, {77, "FireAtTask target not based on qobj tasktype"}};
  i32 soldier = 1;
  for (const Case& c : cases) {
    WriteMission(soldier, Ranks({"AIEVENT_DOOR"}) +
                              On("AIEVENT_DOOR", "AIAction_FireAtTask(" + std::to_string(c.id) + ", 4.0, 1.0, 0, 0);"));
    HumanAI* ai = NewSoldier(soldier, {}, HUMAN_TEAM_BAD);
    QTask* gun = QTask_New(Human_Task(Body(ai)), gun_, nullptr);
    Gun(gun)->definition = &definition_;
    Gun(gun)->rounds = 5;
    Gun(gun)->refills = 0;
    Gun(gun)->item = ItemRecord{};
    ItemSlot_Set(&Body(ai)->items, 0, gun);
    Run(ai);
    HumanAI_SendSimpleEvent(&ai->header, AIEVENT_DOOR, 0);
    TakeWarnings();
    Run(ai);
    Run(ai);
    EXPECT_EQ(HumanAI_GetTopAction(ai), nullptr) << c.id;
    EXPECT_EQ(TakeWarnings(), std::vector<std::string>{c.warning});
    ++soldier;
  }
}

// A target out of sight is placed where the soldier hears it, not before.
TEST_F(AICombatTest, HearingTellsWhereAnUnseenTargetIs) {
  HumanAI* ai = Fighter(1);
  Human* enemy = Enemy({0, 10 * kM, 0});
  ASSERT_NE(StartCombat(ai), nullptr);
  Human_Position(enemy) = Vec3d{0, -10 * kM, -2048.0};  // behind the soldier
  for (int i = 0; i < 40 && Visible(ai); ++i) Tick({ai});
  ASSERT_FALSE(Visible(ai));
  ASSERT_NE(ai->squad, nullptr);
  Human_Position(enemy) = Vec3d{5 * kM, -10 * kM, -2048.0};
  Tick({ai});
  EXPECT_NE(ai->squad->targetPoint[0], 5 * kM);
  AIWorldEvent shot{AIEVENT_GUNSHOT, HUMAN_TEAM_GOOD, 0, 0, nullptr, nullptr, nullptr};
  HumanAI_SendWorldEvent(&ai->header, &shot);
  Tick({ai});
  EXPECT_EQ(ai->squad->targetPoint[0], 5 * kM);
  EXPECT_EQ(ai->squad->targetPoint[1], -10 * kM);
}

// The rocket soldier with an empty launcher kneels to reload and then fires kneeling.
TEST_F(AICombatTest, TheRocketSoldierReloadsKneeling) {
  definition_.clipSize = 1;
  definition_.burstLimit = 1;
  HumanAI* ai = Fighter(1, {}, "AITYPE_RPG");
  HandGun(ai)->rounds = 0;
  Enemy({0, 10 * kM, 0});
  AIAction* a = StartCombat(ai);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->run, AICombat_RPGKneel);
  EXPECT_EQ(a->stateWord, AICombat_KneelReload);
  EXPECT_EQ(ai->combat.lastChoice, AICombatChoice_Reloaded);
  EXPECT_EQ(ai->channels[21], 1.0f);
  EXPECT_GT(HandGun(ai)->refills, 0);
  Body(ai)->bodyStates.currentState = 7;  // kneeling
  bool fired = false;
  for (int i = 0; i < 10 && !fired; ++i) {
    Tick({ai});
    fired = ai->channels[6] == 1.0f;
    if (fired) {
      EXPECT_EQ(ai->channels[21], 1.0f);
    }
  }
  EXPECT_TRUE(fired);
}

// A mounted gun that faces back along its own y axis, at the soldier's place.
struct TestMount {
  static bool Frame(QTask*, Vec3d* p, Mat3* m) {
    *p = Vec3d{};
    Mat3_Identity(*m);
    m->m[0][0] = m->m[1][1] = -1.0f;
    return true;
  }
  static bool Limits(QTask*, f32* yaw, f32* lower, f32* upper) {
    *yaw = 45.0f;
    *lower = -30.0f;
    *upper = 30.0f;
    return true;
  }
  static bool Muzzle(QTask*, Vec3d* p, Mat3* m) {
    *p = Vec3d{};
    Mat3_Identity(*m);
    return true;
  }
  static QTask* Weapon(QTask* gun) { return ItemSlot_Get(&Human_Of(gun->parent)->items, 0); }
};

// A gunner mans its gun after the target has been in the gun's cone for 30 ticks and leaves it
// after the target has been out of it for 30 ticks.
TEST_F(AICombatTest, AGunnerMansItsGunWhileTheTargetIsInItsCone) {
  const AICombatGunFunctions mount{TestMount::Muzzle, TestMount::Frame, TestMount::Limits, TestMount::Weapon};
  AICombat_SetGunFunctions(&mount);
  HumanAI* ai = Fighter(1, {}, "AITYPE_GUNNER");
  QTask* gun = QTask_New(Human_Task(Body(ai)), QTask_GetBaseType(), nullptr);
  Level_SetTaskID(70, gun);
  ai->gunnerId = 70;
  Human* enemy = Enemy({0, 10 * kM, 0});
  ASSERT_NE(StartCombat(ai), nullptr);
  // The body takes the use request and mans the gun; a new press leaves it.
  int mountedAt = -1, movedAt = -1, leftAt = -1;
  for (int i = 0; i < 120 && leftAt < 0; ++i) {
    Tick({ai});
    Human* body = Body(ai);
    if (mountedAt >= 0 && i == mountedAt + 5) {
      movedAt = i;
      Human_Position(enemy) = Vec3d{10 * kM, 0, -2048.0};  // out of the cone
    }
    if (mountedAt < 0 && ai->channels[24] == 70.0f) {
      mountedAt = i;
      body->bodyStates.currentState = 36;
      body->usedObject = QTaskHandle_New(gun);
    } else if (mountedAt >= 0 && ai->channels[24] == 1.0f) {
      leftAt = i;
      body->bodyStates.currentState = 0;
      QTaskHandle_Release(body->usedObject);
      body->usedObject = nullptr;
    }
  }
  EXPECT_GE(mountedAt, 25);
  EXPECT_LE(mountedAt, 31);
  EXPECT_GE(leftAt - movedAt, 29);
  EXPECT_LE(leftAt - movedAt, 32);
  AICombat_SetGunFunctions(nullptr);
}

// A soldier outside its node's square repositions: without a cell of its own it takes one on
// its current node and walks there, without a warning.
TEST_F(AICombatTest, ASoldierOffItsNodeRepositionsOntoIt) {
  HumanAI* ai = Fighter(1, {25 * kM, 0, 0});
  Enemy({25 * kM, 10 * kM, 0});
  AIAction* a = nullptr;
  for (int i = 0; i < 20 && !(a && a->run == AICombat_RePosition); ++i) {
    Tick({ai});
    a = HumanAI_GetTopAction(ai);
  }
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->run, AICombat_RePosition);
  Tick({ai});
  ASSERT_NE(ai->reservedGrid, nullptr);
  EXPECT_EQ(ai->reservedGrid->nodeId, 0);
  EXPECT_GT(ai->channels[4], 0.0f);  // walking
  EXPECT_TRUE(TakeWarnings().empty());
}

// A kneeling soldier whose target is beyond its follow distance lets go of the kneel, takes
// the stand state as the one to come back to and follows to a node on its way to the target.
TEST_F(AICombatTest, AKneelingSoldierStandsUpToFollow) {
  AddNode(graph_, 2, 0, 22 * kM, 0, 1.0f);
  AddNode(graph_, 1, 0, 25 * kM, 0, 1.0f);
  GraphLink_Create(&graph_->graph, 0, 2, 0);
  GraphLink_Create(&graph_->graph, 2, 1, 0);
  AddChain(graph_, {0, 2, 1});
  HumanAI* ai = Fighter(1);
  Body(ai)->crouching = 1;
  Body(ai)->bodyStates.currentState = 19;
  Enemy({0, 25 * kM, 0});
  AIAction* a = StartCombat(ai);
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 20 && a->run == AICombat_Kneel; ++i) {
    Tick({ai});
    if (a->run == AICombat_Kneel) {
      EXPECT_EQ(ai->channels[21], 1.0f);
    }
  }
  ASSERT_EQ(a->run, AICombat_Follow);
  EXPECT_EQ(ai->channels[21], 0.0f);
  EXPECT_EQ(a->saved, AICombat_EnterStand);
  EXPECT_EQ(ai->combat.reservedNode, 2);
}

// Shot at with a prone split of 0 the soldier drops prone, but never on a stair node, and the
// story character never evades.
TEST_F(AICombatTest, DroppingProneWhenShotAtExceptOnStairsAndForTheStoryCharacters) {
  struct Case {
    const char* type;
    bool stair;
    AIActionOp expected;
  } cases[] = {
      {"AITYPE_PATROL_AK", false, AICombat_LieDown},
      {"AITYPE_PATROL_AK", true, AICombat_Stand},
      {"AITYPE_DROMM", false, AICombat_FemaleStand},
  };
  GraphNodeData* node = Graph_GetNode(&graph_->graph, 0);
  i32 id = 1;
  for (const Case& c : cases) {
    node->criteria = c.stair ? AIGraph_GetStairCriteria() : 0u;
    HumanAI* ai = Fighter(id++, {}, c.type);
    Human* enemy = Enemy({0, 10 * kM, 0});
    AIAction* a = StartCombat(ai);
    ASSERT_NE(a, nullptr) << c.type;
    SetSetting(ai, 5, 1.0f);  // always evade
    SetSetting(ai, 6, 0.0f);  // always prone
    for (int i = 0; i < 12; ++i) {
      AIWorldEvent miss{AIEVENT_GUNSHOTMISS, 0, 0, 0, nullptr, nullptr, nullptr};
      HumanAI_SendWorldEvent(&ai->header, &miss);
      Tick({ai});
    }
    EXPECT_EQ(a->run, c.expected) << c.type << " " << c.stair;
    DeleteBody(Body(ai));
    DeleteBody(enemy);
  }
  node->criteria = 0;
}

// With a grenade and a target in throwing range the standard soldier throws; the story
// character never does.
TEST_F(AICombatTest, OnlyTheStandardSoldierThrowsGrenades) {
  struct Case {
    const char* type;
    bool throws;
  } cases[] = {{"AITYPE_PATROL_AK", true}, {"AITYPE_VESKA", false}};
  i32 id = 1;
  for (const Case& c : cases) {
    HumanAI* ai = Fighter(id++, {}, c.type);
    ai->hasGrenade = 1;
    SetSetting(ai, 19, 1.0f);
    Human* enemy = Enemy({0, 20 * kM, 0});
    bool threw = false;
    for (int i = 0; i < 30; ++i) {
      Tick({ai});
      const i32 channel = AIAction_GetFrameChannel(ai->aiType, AIChannel_Throw);
      threw |= channel >= 0 && ai->channels[channel] == 1.0f;
      if (AIAction* a = HumanAI_GetTopAction(ai)) threw |= a->stateWord == AICombat_StandGrenade;
    }
    EXPECT_EQ(threw, c.throws) << c.type;
    DeleteBody(Body(ai));
    DeleteBody(enemy);
  }
}

}  // namespace
