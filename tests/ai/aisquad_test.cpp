/*
 * Checks how soldiers' brains share a squad for each enemy. Joining finds the enemy's squad or
 * takes a free one, and returns it for the caller to store in the brain; the target queries then
 * work through that pointer. Leaving removes one member, and the last to leave frees the squad.
 * Squads and their members are limited in number, so joining can also return null.
 */
#include "tests/ai/ainav_fixture.h"

namespace {

class AISquadTest : public AINavTest {};

TEST_F(AISquadTest, SoldiersAttackingOneEnemyShareASquad) {
  AIGraph* g = NewGraph();
  AddNode(g, 0, 0, 0);
  HumanAI* s[3];
  for (int i = 0; i < 3; ++i) s[i] = NewBrain(g, {i * 4096.0, 0, 0});
  Human* player = NewBody({0, 40960, 0}, HUMAN_TEAM_GOOD);
  Human_Position(player) = {0, 40960, 0};
  for (HumanAI* b : s) b->squad = AISquad_Join(b, Human_Task(player));
  AISquad* squad = s[0]->squad;
  ASSERT_NE(squad, nullptr);
  EXPECT_EQ(s[1]->squad, squad);
  EXPECT_EQ(s[2]->squad, squad);
  EXPECT_EQ(squad->memberCount, 3);
  EXPECT_EQ(AISquad_GetUsedCount(), 1u);
  EXPECT_DOUBLE_EQ(squad->targetPoint[1], 40960);
  EXPECT_TRUE(HumanAI_HasTarget(s[0]));
  EXPECT_EQ(HumanAI_GetSquadTarget(s[2]), Human_Task(player));
  // A new member has no state yet, which reads as -1. A brain that is not a member reads the same,
  // as s[0] does after leaving.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(AISquad_GetMemberState(squad, s[i]), -1);
  AISquad_SetMemberState(squad, s[0], 0);
  AISquad_SetMemberState(squad, s[1], 2);
  AISquad_SetMemberState(squad, s[2], 0);
  EXPECT_EQ(AISquad_CountMembersInState(squad, 0), 2);
  // A member joining again stays one member.
  EXPECT_EQ(AISquad_Join(s[1], Human_Task(player)), squad);
  EXPECT_EQ(squad->memberCount, 3);
  // The first dies and leaves: the others keep their states.
  AISquad_Leave(squad, s[0], 1);
  s[0]->squad = nullptr;
  EXPECT_EQ(squad->memberCount, 2);
  EXPECT_EQ(squad->lostMembers, 1);
  EXPECT_EQ(AISquad_GetMemberState(squad, s[0]), -1);
  // Removing the first member must not shift the states onto the wrong brains: s[1] keeps 2 and
  // s[2] keeps 0.
  EXPECT_EQ(AISquad_GetMemberState(squad, s[1]), 2);
  EXPECT_EQ(AISquad_GetMemberState(squad, s[2]), 0);
  EXPECT_FALSE(HumanAI_HasTarget(s[0]));
  // One leaves alive, the last one frees the squad whatever its lost flag says.
  AISquad_Leave(squad, s[1], 0);
  // Only a leave with the flag set counts as a loss, so the count stays at 1.
  EXPECT_EQ(squad->lostMembers, 1);
  AISquad_Leave(squad, s[2], 0);
  EXPECT_EQ(squad->inUse, 0);
  EXPECT_EQ(AISquad_GetUsedCount(), 0u);
  EXPECT_EQ(squad->target, nullptr);
}

TEST_F(AISquadTest, ADeletedEnemyLeavesTheSquadWithoutATarget) {
  HumanAI* a = NewBrain(nullptr, {0, 0, 0});
  HumanAI* b = NewBrain(nullptr, {4096, 0, 0});
  Human* enemy = NewBody({}, HUMAN_TEAM_GOOD);
  a->squad = AISquad_Join(a, Human_Task(enemy));
  b->squad = AISquad_Join(b, Human_Task(enemy));
  DeleteBody(enemy);
  // Each brain's next tick sees no target and leaves; the squad goes with the last one.
  for (HumanAI* x : {a, b}) {
    // The squad outlives its enemy and simply reports no target, also for b after a has left.
    EXPECT_EQ(HumanAI_GetSquadTarget(x), nullptr);
    EXPECT_EQ(HumanAI_GetSquadTargetSlot(x), nullptr);
    AISquad_Leave(x->squad, x, 0);
  }
  EXPECT_EQ(AISquad_GetUsedCount(), 0u);
}

TEST_F(AISquadTest, EightSquadsAtMostAndThirtyTwoMembersEach) {
  std::vector<Human*> enemies;
  HumanAI* b = NewBrain(nullptr, {0, 0, 0});
  // One enemy more than there are squads, so that the last join finds none free.
  for (u32 i = 0; i <= kAISquadCount; ++i) enemies.push_back(NewBody({}, HUMAN_TEAM_GOOD));
  // One brain may join several squads here, because joining does not make it leave an earlier one.
  for (u32 i = 0; i < kAISquadCount; ++i) EXPECT_NE(AISquad_Join(b, Human_Task(enemies[i])), nullptr);
  EXPECT_EQ(AISquad_Join(b, Human_Task(enemies.back())), nullptr);
  EXPECT_EQ(AISquad_Join(b, nullptr), nullptr);
  AISquad_Shutdown();  // releases every target
  AISquad_Init();
  EXPECT_EQ(AISquad_GetUsedCount(), 0u);

  std::vector<HumanAI*> brains;
  for (u32 i = 0; i < kAISquadMembers; ++i) brains.push_back(NewBrain(nullptr, {0, 0, 0}));
  AISquad* squad = nullptr;
  for (HumanAI* x : brains) squad = AISquad_Join(x, Human_Task(enemies[0]));
  ASSERT_NE(squad, nullptr);
  EXPECT_EQ(squad->memberCount, i32(kAISquadMembers));
  // Free squads remain, but a full one is not doubled: the 33rd soldier gets null and the count
  // stays at 32.
  EXPECT_EQ(AISquad_Join(b, Human_Task(enemies[0])), nullptr);
  EXPECT_EQ(squad->memberCount, i32(kAISquadMembers));
}

TEST_F(AISquadTest, TheTargetSlotIsTheBrainsDetectionSlotOfTheEnemy) {
  SetTick(0);
  HumanAI* b = NewBrain(nullptr, {0, 0, 0});
  while (b->detection.scanGroup != 0) AIDetection_Setup(&b->detection, HUMAN_TEAM_BAD, 6, AIDetection_GetHumanMask(), 4, 8);
  Human* enemy = NewBody({}, HUMAN_TEAM_GOOD);
  Human_Position(enemy) = {0, 20480, 0};
  enemy->inWorld = 1;
  DetectionEye eye{};
  // The zeroed eye stands at the origin and the identity matrix faces it along +y, where the enemy
  // waits 5 m away, within the 30 m range.
  Mat3_Identity(eye.matrix);
  eye.primaryAlpha = eye.primaryGamma = 1.0;
  eye.primaryLength = 122880;
  // The scan has to come first: it fills the detection slot that the squad's target is looked up
  // in.
  AIDetection_Scan(&b->detection, &eye, Human_Task(BodyOf(b)), HUMAN_TEAM_BAD);
  b->squad = AISquad_Join(b, Human_Task(enemy));
  DetectionSlot* slot = HumanAI_GetSquadTargetSlot(b);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(QTaskHandle_Get(slot->target), Human_Task(enemy));
  f64 eyePoint[3];
  HumanAI_GetTargetEyePoint(eyePoint, b);
  EXPECT_DOUBLE_EQ(eyePoint[2], 2048);
  // No new scan follows, yet the height drops from 2048 to 1024: the eye point follows the enemy's
  // present posture.
  enemy->crouching = 1;
  HumanAI_GetTargetEyePoint(eyePoint, b);
  EXPECT_DOUBLE_EQ(eyePoint[2], 1024);
  EXPECT_DOUBLE_EQ(eyePoint[1], 20480);
}

}  // namespace
