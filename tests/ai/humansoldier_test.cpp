/*
 * Sends a soldier body the events it answers to, such as level load, input frames, bullets, kicks
 * and blasts, and checks the state, animation and damage that follow. Step and Hold each deliver
 * one input frame per tick, and State and Playing read back the result. A hit sets its condition
 * bits and damage at once, but the body changes state only in the next frame, so a shot needs a
 * Hold before the state is checked. A body given a brain id also has a HumanAI whose settings and
 * event queue take part; without one it follows the same damage rules. Distances are in world
 * units, 4096 to the metre.
 */
#include "ai/humansoldier.h"

#include <gtest/gtest.h>

#include "ai/ainav.h"
#include "ai/aistates.h"
#include "core/level/loader.h"
#include "tests/ai/soldier_fixture.h"

namespace {

const Vec3f kFromFront{0, -4096.0f, 0};   // a shot flying along -y: the shooter stands ahead
// The fixture's bodies face +y, so a shot travelling along +y strikes them in the back.
const Vec3f kFromBehind{0, 4096.0f, 0};
constexpr i32 kTorsoBone = 0;  // zone 12, turned to 13 or 14 by the shot's side
constexpr i32 kHeadBone = 4;   // zone 16
constexpr i32 kFootBone = 27;  // zone 0, factor 0.5

TEST_F(SoldierTest, LevelTextPlacesASoldierWithItsBrainThatDrivesIt) {
  // The HumanAI task is nested in the soldier's argument list, which makes it the soldier's child;
  // loading alone must then link it as human.ai. The last argument before it, -1, comes back as
  // levelAnimation and names no animation, so the default one plays.
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(7, \"HumanSoldier\", \"soldier\", 0.0, 0.0, 4096.0, 0.0, \"\", 1, 1, -1,\n"
       "    Task_New(8, \"HumanAI\", \"brain\", \"AITYPE_PATROL_AK\", 900, \"\")\n"
       "  )\n);\n");
  QTask* body = Level_GetTaskByID(7);
  ASSERT_NE(body, nullptr);
  HumanSoldier* s = HumanSoldier_Of(body);
  EXPECT_EQ(body->type, HumanSoldier_GetTypeId());
  EXPECT_EQ(s->hierarchyType, 1);
  EXPECT_EQ(s->levelAnimation, -1);
  EXPECT_TRUE(s->bonesPlaced);
  EXPECT_NE(s->human.bone.dyn.node, nullptr);
  ASSERT_EQ(s->human.ai, Level_GetTaskByID(8));
  EXPECT_EQ(s->walkMode, 1);
  EXPECT_FLOAT_EQ(*HumanSoldier_GetHitCryThreshold(body), s->flinchThreshold);
  EXPECT_EQ(Human_GetDamageLimit(body), &s->human.damage.damageLimit);
  EXPECT_EQ(HumanSoldier_GetWalkMode(body), 1);
  // Not a soldier: no threshold, no walk mode.
  QTask* brain = Level_GetTaskByID(8);
  EXPECT_EQ(HumanSoldier_GetHitCryThreshold(brain), nullptr);
  EXPECT_EQ(HumanSoldier_GetWalkMode(brain), -1);
  EXPECT_EQ(Human_GetDamageLimit(brain), nullptr);

  s->human.bodyStates.word |= HumanCondition_OnGround;
  // Only the level is run: the event has to go down to the brain, whose frame then steps the body.
  // No frame is handed to the soldier directly as in the other tests.
  for (int i = 0; i < 3; ++i) QTask_Call(level_, QTaskEvent_Run, nullptr);
  // The brain's frames ran the body's machine: standing, playing the default stand animation.
  EXPECT_EQ(State(s), SoldierState_Stand);
  EXPECT_EQ(Playing(s), 2u);
  TakeWarnings();
}

// As many soldiers as the list of all humans holds, all setting off and stopping again (each
// change of gait blends two animations): their skeletons' records fit the shared pools.
TEST_F(SoldierTest, AsManySoldiersAsALevelHoldsBlendTheirGaitsTogether) {
  std::vector<HumanSoldier*> soldiers;
  for (u32 i = 0; i < kHumanListCapacity; ++i) soldiers.push_back(NewSoldierBody({f64(i) * 4096.0, 0, kSoldierRoot}));
  // Both changes of gait fall within four ticks, while an animation lasts 30, so the blends of all
  // the soldiers are under way together and load the pools at the same time.
  for (HumanSoldier* s : soldiers) Hold(s, {SoldierChannel_Forward}, 2);
  for (HumanSoldier* s : soldiers) Hold(s, {}, 2);
  for (HumanSoldier* s : soldiers) EXPECT_EQ(State(s), SoldierState_Stand);
  // More playback records than soldiers means that at least some bodies hold two animations at
  // once, which shows that the blending really took place.
  EXPECT_GT(BoneObj_PoolUsedCount(BonePool::Playback), kHumanListCapacity);
}

TEST_F(SoldierTest, ALevelAnimationThatTheSkeletonLacksWarnsAndStandsByDefault) {
  HumanSoldier* s = HumanSoldier_Of(QTask_New(nullptr, HumanSoldier_GetTypeId(), nullptr));
  loose_.push_back(Human_Task(&s->human));
  // The number has to be in place before the level-loaded event reads it, so the body is made by
  // hand here; NewSoldierBody sends that event itself. The skeleton has animations 0 to 95, so 500
  // is missing.
  s->levelAnimation = 500;
  QTask_Call(Human_Task(&s->human), ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"Animation #500 not found"});
  EXPECT_EQ(Playing(s), 2u);
  s->human.bodyStates.word |= HumanCondition_OnGround;
  // The first step asks for the level animation again and warns again. The warning from loading
  // was already taken above, so this list too holds exactly one entry.
  Hold(s, {});
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"Animation #500 not found"});
  EXPECT_EQ(State(s), SoldierState_Stand);
}

TEST_F(SoldierTest, ASkeletonTypeThatIsNotLoadedLeavesABodyWithoutBonesThatStillSteps) {
  HumanSoldier* s = HumanSoldier_Of(QTask_New(nullptr, HumanSoldier_GetTypeId(), nullptr));
  loose_.push_back(Human_Task(&s->human));
  // The fixture loads skeleton types 1, 2, 3 and 6 only. The body was given no level id, which is
  // why the warning names it as #-1.
  s->hierarchyType = 9;
  QTask_Call(Human_Task(&s->human), ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"HumanSoldier #-1: skeleton type 9 is not loaded"});
  EXPECT_EQ(s->human.bone.bones.bones, nullptr);
  s->human.bodyStates.word |= HumanCondition_OnGround;
  // Every animation is missing, so each state's animation counts as done at once.
  Hold(s, {SoldierChannel_Kneel}, 3);
  EXPECT_EQ(State(s), SoldierState_Kneel);
}

// One bullet and what it must leave behind. The same `taken` is expected for the zone and for the
// total, because each case strikes a new body once: 0.25 on the foot at factor 0.5 gives 0.125 in
// both.
struct HitCase {
  const char* what;
  i32 bone;
  Vec3f direction;
  f32 damage;
  u8 instantDeathOff;
  i32 zone;
  f32 taken;
  bool killed;
};

TEST_F(SoldierTest, BulletsDoDamageByZoneAndAHeadShotKillsUnlessInstantDeathIsOff) {
  // The two head rows differ only in instantDeathOff. With it at 0 a graze of 0.05 is recorded as
  // 5.0 and kills; with it at 1 the same 0.05 is recorded unchanged and the soldier lives.
  const HitCase cases[] = {
      {"front torso", kTorsoBone, kFromFront, 0.25f, 0, kHumanZoneTorsoFront, 0.25f, false},
      {"back torso", kTorsoBone, kFromBehind, 0.25f, 0, kHumanZoneTorsoBack, 0.25f, false},
      {"foot at half", kFootBone, kFromFront, 0.25f, 0, 0, 0.125f, false},
      {"head kills", kHeadBone, kFromFront, 0.05f, 0, kHumanZoneHead, 5.0f, true},
      {"head, instant death off", kHeadBone, kFromFront, 0.05f, 1, kHumanZoneHead, 0.05f, false},
  };
  for (const HitCase& c : cases) {
    SCOPED_TRACE(c.what);
    HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 20);
    BrainOf(s)->instantDeathOff = c.instantDeathOff;
    Shoot(s, c.damage, c.bone, c.direction);
    EXPECT_EQ(s->human.damage.lastHitZone, c.zone);
    EXPECT_FLOAT_EQ(s->human.damage.zones[c.zone].zoneDamage, c.taken);
    EXPECT_FLOAT_EQ(s->human.damage.damageTaken, c.taken);
    EXPECT_EQ(s->human.dead, c.killed);
    // No frame runs between the shot and this check: the killed bit is set while the bullet event
    // is handled.
    EXPECT_EQ((s->human.bodyStates.word & SoldierCondition_Killed) != 0, c.killed);
    // The brain is told of the hit in the fatal case as well.
    EXPECT_EQ(Queued(BrainOf(s), AIEVENT_TAKINGDAMAGE), 1u);
    if (c.killed) {
      EXPECT_EQ(s->deathKind, 2);
    }
    // Damage adds up on a body, so each case needs a new one, and the old body goes first because
    // the next brain takes level id 20 again.
    DeleteBody(&s->human);
  }
}

TEST_F(SoldierTest, AnInvulnerableSoldierTakesNoDamageYetItsBrainHearsBulletsAndKicks) {
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 20);
  HumanSoldier* kicker = NewSoldierBody({0, 8192.0, kSoldierRoot});
  // The flag belongs to the brain, not to the body. Each of the three attacks below carries 5.0
  // damage, well above the 2.0 that kills a soldier in other tests.
  BrainOf(s)->invulnerable = 1;
  Shoot(s, 5.0f, kHeadBone, kFromFront, nullptr, Human_Task(&kicker->human));
  HumanPunch punch{5.0f, Human_Task(&kicker->human)};
  QTask_Call(Human_Task(&s->human), HumanEvent_Punched(), &punch);
  const f64 centre[3] = {0, 0, kSoldierRoot};
  BlastRecord blast{nullptr, centre, 5.0f, 4096.0f, 4096.0f, 30, nullptr};
  QTask_Call(Human_Task(&s->human), GameEvent_Explosion(), &blast);
  EXPECT_EQ(s->human.damage.damageTaken, 0.0f);
  EXPECT_FALSE(s->human.dead);
  // Two events for three attacks: the bullet and the kick queue one each, the blast none.
  EXPECT_EQ(Queued(BrainOf(s), AIEVENT_TAKINGDAMAGE), 2u);
}

TEST_F(SoldierTest, AccumulatedDamageFlinchesOnceItPassesTheThresholdAndThenStartsAgain) {
  HumanSoldier* s = NewSoldierBody();  // no brain: the same rules, no event
  Hold(s, {});
  // The threshold lies between one shot and two: 0.2 leaves the hit bit clear, and the second shot
  // brings the sum to 0.4, sets the bit and puts flinchDamage back to 0. The quiet frame in
  // between does not clear the sum.
  Shoot(s, 0.2f, kTorsoBone, kFromFront);
  EXPECT_EQ(s->human.bodyStates.word & SoldierCondition_Hit, 0u);
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierState_Stand);
  Shoot(s, 0.2f, kTorsoBone, kFromFront);
  EXPECT_NE(s->human.bodyStates.word & SoldierCondition_Hit, 0u);
  EXPECT_FLOAT_EQ(s->flinchDamage, 0.0f);
  // This frame turns the hit bit into the flinch state and clears it, so one hit cannot start a
  // second flinch. Aiming by the bones stays off while the flinch plays.
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierState_Flinch);
  EXPECT_EQ(Playing(s), 27u);  // the torso's flinch
  EXPECT_FALSE(s->human.aimBonesEnabled);
  EXPECT_EQ(s->human.bodyStates.word & SoldierCondition_Hit, 0u);  // lived one step
  // The flinch animation takes 30 ticks; the extra one lets the body see that it is over and go
  // back to standing.
  Hold(s, {}, kSoldierAnimTicks + 1);
  EXPECT_EQ(State(s), SoldierState_Stand);
  EXPECT_TRUE(s->human.aimBonesEnabled);

  // A blast below the threshold does damage but no flinch.
  const f64 centre[3] = {0, 0, kSoldierRoot};
  // damageTaken keeps the earlier 0.4 and rises to 0.6, while the flinch sum restarted from 0 and
  // reaches only 0.2, too little for a new flinch.
  BlastRecord blast{nullptr, centre, 0.2f, 4096.0f, 4096.0f, 30, nullptr};
  QTask_Call(Human_Task(&s->human), GameEvent_Explosion(), &blast);
  EXPECT_FLOAT_EQ(s->human.damage.damageTaken, 0.6f);
  EXPECT_EQ(s->human.damage.lastHitZone, kHumanZoneTorsoFront);
  EXPECT_EQ(s->human.bodyStates.word & SoldierCondition_Hit, 0u);
}

TEST_F(SoldierTest, AKickHitsTheFrontOrTheBackByWhereTheAttackerStands) {
  // The soldier stands at the origin facing +y, so a kicker at y = 8192 is 2 m ahead and one at
  // -8192 is 2 m behind. A kick names no bone; the zone follows from the kicker's position.
  for (const auto& [y, zone] : {std::pair{8192.0, kHumanZoneTorsoFront}, std::pair{-8192.0, kHumanZoneTorsoBack}}) {
    HumanSoldier* s = NewSoldierBody();
    HumanSoldier* kicker = NewSoldierBody({0, y, kSoldierRoot});
    HumanPunch punch{0.5f, Human_Task(&kicker->human)};
    QTask_Call(Human_Task(&s->human), HumanEvent_Punched(), &punch);
    EXPECT_EQ(s->human.damage.lastHitZone, zone);
    EXPECT_FLOAT_EQ(s->human.damage.zones[zone].zoneDamage, 0.5f);
    // The second kick brings the total from 0.5 to 1.5, which kills. Its death kind is the same 2
    // as for a shot that is not from a shotgun.
    punch.damage = 1.0f;
    QTask_Call(Human_Task(&s->human), HumanEvent_Punched(), &punch);
    EXPECT_TRUE(s->human.dead);
    EXPECT_EQ(s->deathKind, 2);
    DeleteBody(&s->human);
    DeleteBody(&kicker->human);
  }
}

TEST_F(SoldierTest, AShotgunKillTurnsTheBodyToOrFromTheShooterAndChoosesItsFall) {
  // A copy is changed, so only the bullet counts as a shotgun's; the weapon given to the soldier
  // below still uses the unchanged definitions_[1].
  WeaponType shotgun = definitions_[1];
  shotgun.kind = WEAPONTYPE_SHOTGUN;
  // Both headings point along +y: a front shot leaves the body facing the shooter, a back shot
  // leaves it facing away. The first comes out as a full turn, 2 pi, and is not wrapped to 0.
  for (const auto& [direction, animation, heading] :
       {std::tuple{kFromFront, 28u, f32(2.0 * kMathPi)}, std::tuple{kFromBehind, 71u, 0.0f}}) {
    HumanSoldier* s = NewSoldierBody();
    GiveWeapon(s, 1);
    Step(s, {{SoldierChannel_ChangeWeapon, 1.0f}});
    ASSERT_NE(ItemSlot_Get(&s->human.items, 0), nullptr);
    Shoot(s, 2.0f, kTorsoBone, direction, &shotgun);
    EXPECT_EQ(s->deathKind, 1);
    Hold(s, {});
    EXPECT_EQ(State(s), SoldierState_StandingDeath);
    EXPECT_EQ(Playing(s), animation);
    EXPECT_NEAR(s->human.heading, heading, 1e-5);
    // The hand weapon was dropped and every item deleted.
    EXPECT_EQ(ItemSlot_Get(&s->human.items, 0), nullptr);
    EXPECT_EQ(WeaponType_FindChildTask(Human_Task(&s->human), 1), nullptr);
    // Once the fall has played through, deathFinished is set, but the state stays: a dead body
    // does not return to standing.
    Hold(s, {}, kSoldierAnimTicks + 1);
    EXPECT_TRUE(s->human.deathFinished);
    EXPECT_EQ(State(s), SoldierState_StandingDeath);
    DeleteBody(&s->human);
  }
}

TEST_F(SoldierTest, TheBrainsDeathAnimationIsTheOneTheBodyFallsBy) {
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 20);
  // Chosen before the shot, since the body looks for its fall when it dies. Number 41 exists in
  // the test skeleton, so Playing can report it.
  BrainOf(s)->deathAnimation = 41;
  Hold(s, {});
  Shoot(s, 2.0f, kTorsoBone, kFromFront);
  Hold(s, {});
  EXPECT_EQ(Playing(s), 41u);
}

TEST_F(SoldierTest, TheDeathSlideStopsTheCorpseAMetreShortOfAWall) {
  HumanSoldier* s = NewSoldierBody();
  // Starts at a value other than zero, so a zero result proves that the call wrote it.
  Vec3d slide{1, 1, 1};
  HumanSoldier_ComputeDeathSlide(&slide, &s->human, 1, kSlideAnimation);
  EXPECT_TRUE(Vec3d_IsZero(slide));  // nothing within reach: the animation's own motion

  g_wallY = 2.5 * 4096.0;  // the animation would carry it 2 m, the reach is 3 m
  HumanSoldier_ComputeDeathSlide(&slide, &s->human, 1, kSlideAnimation);
  // The reach is the animation's 2 m plus 1 m of clearance, 12288 units, and the wall is at 10240.
  // The missing sixth of the reach, 2048 units, is spread over 30 ticks, about -68.27 a tick along
  // y. The corpse then ends at 8192 - 2048 = 6144, which is 1.5 m, or 1 m before the wall.
  const f64 reach = (kSlideMetres + 1.0) * 4096.0;
  const f64 expected = -(1.0 - g_wallY / reach) * reach / kSoldierAnimTicks;
  EXPECT_NEAR(slide.y, expected, 1e-6);
  EXPECT_NEAR(slide.x, 0.0, 1e-6);
  // Over the animation: 2 m of root motion less the slide leaves it 1 m before the wall.
  EXPECT_NEAR(kSlideMetres * 4096.0 + slide.y * kSoldierAnimTicks, g_wallY - 4096.0, 1e-6);

  // An animation without root motion, or one the skeleton lacks, slides nowhere.
  HumanSoldier_ComputeDeathSlide(&slide, &s->human, 1, 0);
  EXPECT_TRUE(Vec3d_IsZero(slide));
  HumanSoldier_ComputeDeathSlide(&slide, &s->human, 1, 400);
  EXPECT_TRUE(Vec3d_IsZero(slide));
}

TEST_F(SoldierTest, TheWalkToggleFlipsInEveryTickItIsHeldAndTheBrainPressesItOnlyWhenNeeded) {
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 20);
  // The body starts with walkMode 1, so three held ticks give 0, 1, 0. Whoever drives the channel
  // must therefore hold it for one tick only.
  Hold(s, {SoldierChannel_ToggleWalk}, 3);
  EXPECT_EQ(s->walkMode, 0);
  Hold(s, {SoldierChannel_ToggleWalk});
  EXPECT_EQ(s->walkMode, 1);

  HumanAI* ai = BrainOf(s);
  const i32 toggle = AIAction_GetFrameChannel(ai->aiType, AIChannel_ToggleWalk);
  ASSERT_EQ(toggle, i32(SoldierChannel_ToggleWalk));
  // walkMode is 1 here, so a wish to walk needs no press and a wish to run does. With walkMode set
  // to 0 further down, the two change places.
  HumanAI_SetWalking(ai);
  EXPECT_EQ(ai->channels[toggle], 0.0f);
  HumanAI_SetRunning(ai);
  EXPECT_EQ(ai->channels[toggle], 1.0f);
  ai->channels[toggle] = 0.0f;
  s->walkMode = 0;
  HumanAI_SetRunning(ai);
  EXPECT_EQ(ai->channels[toggle], 0.0f);
  HumanAI_SetWalking(ai);
  EXPECT_EQ(ai->channels[toggle], 1.0f);
}

TEST_F(SoldierTest, AChangeToACarriedWeaponTakesItAndToOneNotCarriedWarnsEveryTick) {
  HumanSoldier* s = NewSoldierBody();
  // Gives the body a level id, which the warnings below quote as #30.
  Level_SetTaskID(30, Human_Task(&s->human));
  TestWeapon* one = GiveWeapon(s, 1);
  TestWeapon* three = GiveWeapon(s, 3);
  Hold(s, {});
  EXPECT_EQ(ItemSlot_Get(&s->human.items, 0), nullptr);  // no weapon type defined: no refill
  // The channel carries the id of the wanted weapon as its value, not a plain 1 for pressed.
  Step(s, {{SoldierChannel_ChangeWeapon, 3.0f}});
  EXPECT_EQ(ItemSlot_Get(&s->human.items, 0), &three->header);
  Step(s, {{SoldierChannel_ChangeWeapon, 1.0f}});
  EXPECT_EQ(ItemSlot_Get(&s->human.items, 0), &one->header);
  // Weapon 2 was never given. Each of the two ticks warns, and the weapon in hand stays where it
  // is.
  Step(s, {{SoldierChannel_ChangeWeapon, 2.0f}}, 2);
  EXPECT_EQ(TakeWarnings(), (std::vector<std::string>{"#30 is trying to change to invalid weapon #2",
                                                      "#30 is trying to change to invalid weapon #2"}));
  EXPECT_EQ(ItemSlot_Get(&s->human.items, 0), &one->header);
}

TEST_F(SoldierTest, AUseRequestPressesOpensOrMansTheObjectAndIsConsumed) {
  UseDummy* sw = NewUsable(40, UseAction_Switch);
  UseDummy* door = NewUsable(41, UseAction_Door);
  UseDummy* gun = NewUsable(42, UseAction_StationaryGun);
  HumanSoldier* s = NewSoldierBody();
  Hold(s, {});

  // The channel's value is the level id of the object to use. The body clears it in its current
  // frame once handled, and a switch leaves the soldier standing.
  Step(s, {{SoldierChannel_UseObject, 40.0f}});
  EXPECT_EQ(g_hooks.switches, 1);
  EXPECT_EQ(sw->useTicks, 1);
  EXPECT_EQ(s->human.currentFrame.channels[SoldierChannel_UseObject], 0.0f);
  EXPECT_EQ(State(s), SoldierState_Stand);
  EXPECT_EQ(s->human.useTicks, 1);

  Step(s, {{SoldierChannel_UseObject, 99.0f}});  // no such task: nothing
  EXPECT_EQ(s->human.useTicks, 1);

  Step(s, {{SoldierChannel_UseObject, 41.0f}});
  EXPECT_EQ(g_hooks.doors, 1);
  EXPECT_EQ(door->useTicks, 1);
  EXPECT_EQ(State(s), SoldierState_OpenDoor);
  // Opening a door holds the body in its own state for the 30 ticks of the animation, plus one to
  // leave it.
  Hold(s, {}, kSoldierAnimTicks + 1);
  EXPECT_EQ(State(s), SoldierState_Stand);

  Step(s, {{SoldierChannel_UseObject, 42.0f}});
  EXPECT_EQ(State(s), SoldierState_MountedGun);
  EXPECT_EQ(Human_GetUsedObject(&s->human), &gun->header.task);
  EXPECT_TRUE(s->human.turnLocked);
  // Stood 0.7 m behind the gun's use point along its axis, facing back along it.
  EXPECT_NEAR(Human_Position(&s->human).y, 8192.0 + 2867.2, 1.0);
  EXPECT_NEAR(std::cos(s->human.heading), -1.0, 1e-6);
  // Manning, the body starts no new use; a new press of the channel leaves the gun.
  Hold(s, {}, 3);
  EXPECT_EQ(State(s), SoldierState_MountedGun);
  EXPECT_EQ(gun->useTicks, 1);
  // The same id now means letting go: the gun receives no second use start, the release hook runs
  // once, and the used object and the turn lock are both cleared.
  Step(s, {{SoldierChannel_UseObject, 42.0f}});
  EXPECT_EQ(gun->useTicks, 1);
  EXPECT_EQ(State(s), SoldierState_Stand);
  EXPECT_EQ(g_hooks.released, 1);
  EXPECT_EQ(Human_GetUsedObject(&s->human), nullptr);
  EXPECT_FALSE(s->human.turnLocked);
}

}  // namespace
