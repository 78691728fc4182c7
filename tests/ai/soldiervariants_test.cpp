/*
 * Checks where the pistol, rocket and story-character bodies differ from the ordinary soldier,
 * using the same fixture and the same step-by-step channel input. The body's type, passed last to
 * NewSoldierBody, selects the skeleton, the state numbers, the channel numbers and the animations.
 * A state or channel constant therefore holds only for the body it belongs to, and the tests
 * switch to the variant's own names wherever the numbering differs. Several tests run two types
 * through identical input, so that the type alone can explain a different result.
 */
#include "ai/soldiervariants.h"

#include <gtest/gtest.h>

#include "humans/humanplayer.h"
#include "tests/ai/soldier_fixture.h"

namespace {

constexpr i32 kDone = kSoldierAnimTicks + 1;
// Points along -y, against the way a fresh body faces, so the shot meets its front.
const Vec3f kFromFront{0, -4096.0f, 0};

TEST_F(SoldierTest, EachVariantStartsWithItsOwnSkeletonAndAnimation) {
  struct Case {
    u16 type;
    i32 hierarchy;
    i32 levelAnimation;
    u32 playing;
    i32 states;
  };
  for (const Case& c : {Case{HumanSoldierPistol_GetTypeId(), 3, -1, 2u, kHumanSoldierStates},
                        Case{HumanSoldierRPG_GetTypeId(), 2, 2, 2u, kSoldierRPGStates},
                        Case{HumanSoldierFemale_GetTypeId(), 6, -1, 6u, kSoldierFemaleStates}}) {
    HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 0, "", c.type);
    // Adds the variant's name to a failure, which would otherwise not say which turn of the loop
    // it came from.
    SCOPED_TRACE(HumanSoldier_GetKind(Human_Task(&s->human))->name);
    EXPECT_EQ(s->hierarchyType, c.hierarchy);
    EXPECT_EQ(s->levelAnimation, c.levelAnimation);
    // The skeleton in use must match the type noted on the soldier, not just the field checked
    // above.
    EXPECT_EQ(s->human.bone.bones.type, u32(c.hierarchy));
    EXPECT_EQ(Playing(s), c.playing);
    EXPECT_EQ(HumanSoldier_GetKind(Human_Task(&s->human))->stateCount, c.states);
    EXPECT_TRUE(HumanSoldier_IsSoldier(Human_Task(&s->human)));
    EXPECT_EQ(HumanSoldier_GetWalkMode(Human_Task(&s->human)), 1);
    DeleteBody(&s->human);
  }
}

TEST_F(SoldierTest, APistolSoldierHitWhileRollingFlinchesWhereASoldierFinishesTheRoll) {
  for (const auto& [type, flinches] :
       {std::pair{HumanSoldier_GetTypeId(), false}, std::pair{HumanSoldierPistol_GetTypeId(), true}}) {
    HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 0, "", type);
    Hold(s, {SoldierChannel_RollLeft});
    ASSERT_EQ(State(s), SoldierState_RollLeft);
    Shoot(s, 0.5f, 0, kFromFront);
    // The roll needs no channel to continue, so only the hit can take the body out of it.
    Hold(s, {});
    EXPECT_EQ(State(s), flinches ? SoldierState_Flinch : SoldierState_RollLeft);
    DeleteBody(&s->human);
  }
}

TEST_F(SoldierTest, APistolSoldierFallsByItsOwnDeathsAndMansAGunWithItsOwnAnimation) {
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 0, "", HumanSoldierPistol_GetTypeId());
  Hold(s, {SoldierChannel_Kneel}, kDone + 1);
  ASSERT_EQ(State(s), SoldierState_Kneel);
  Shoot(s, 5.0f, 0, kFromFront);
  Hold(s, {SoldierChannel_Kneel});
  EXPECT_EQ(State(s), SoldierState_KneelingDeath);
  // The ordinary soldier plays 24 for the same death in the same state; only the animation
  // differs.
  EXPECT_EQ(Playing(s), 29u);

  HumanSoldier* gunner = NewSoldierBody({0, 0, kSoldierRoot}, 0, "", HumanSoldierPistol_GetTypeId());
  NewUsable(42, UseAction_StationaryGun);
  // The channel's value is the task number of the object to use, 42 for the gun made above.
  Step(gunner, {{SoldierChannel_UseObject, 42.0f}});
  EXPECT_EQ(State(gunner), SoldierState_MountedGun);
  EXPECT_EQ(Playing(gunner), 39u);
}

TEST_F(SoldierTest, ARocketSoldierFlinchesAtEveryHitAndKneelsToReload) {
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 0, "", HumanSoldierRPG_GetTypeId());
  // A hit as small as 0.01 is enough, as this body has no lower limit that the shot would have to
  // pass.
  Shoot(s, 0.01f, 0, kFromFront);
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierRPGState_Flinch);
  EXPECT_EQ(Playing(s), 13u);
  Hold(s, {}, kDone);
  EXPECT_EQ(State(s), SoldierRPGState_Stand);

  TestWeapon* w = GiveWeapon(s, 1, 0);
  ItemSlot_Set(&s->human.items, 0, &w->header);
  // A standing rocket soldier cannot reload at once: the request first takes it down, and the
  // reload starts when the kneeling animation is over. The channel stays held until then.
  Hold(s, {SoldierChannel_Reload});
  EXPECT_EQ(State(s), SoldierRPGState_KneelDown);
  Hold(s, {SoldierChannel_Reload}, kDone);
  EXPECT_EQ(State(s), SoldierRPGState_KneelReload);
  EXPECT_TRUE(s->human.crouching);
  // Kneel is held through the reload so that the soldier ends in Kneel with a full clip of 10.
  Hold(s, {SoldierRPGChannel_Kneel}, kDone);
  EXPECT_EQ(w->rounds, 10);
  EXPECT_EQ(State(s), SoldierRPGState_Kneel);
  Hold(s, {});  // kneel released: up at once
  EXPECT_EQ(State(s), SoldierRPGState_Stand);

  // Its channel 22 plays an animation (the soldier's lie-down channel).
  Step(s, {{SoldierRPGChannel_PlayAnimation, 44.0f}});
  EXPECT_EQ(State(s), SoldierRPGState_PlayAnimation);
  EXPECT_EQ(Playing(s), 44u);
  // Kneel ends the played animation but is not acted on in the same step, so the result is Stand
  // and not KneelDown.
  Step(s, {{SoldierRPGChannel_PlayAnimation, 44.0f}, {SoldierRPGChannel_Kneel, 1.0f}});
  EXPECT_EQ(State(s), SoldierRPGState_Stand);
}

TEST_F(SoldierTest, AStoryCharacterDiesByItsZoneRowUnlessItsBrainNamesAnotherFall) {
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 0, "", HumanSoldierFemale_GetTypeId());
  Shoot(s, 5.0f, 27, kFromFront);  // a foot
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierFemaleState_Death);
  EXPECT_EQ(Playing(s), 13u);

  HumanSoldier* named = NewSoldierBody({0, 0, kSoldierRoot}, 21, "AITYPE_VESKA", HumanSoldierFemale_GetTypeId());
  // Set before the shot, since the fall is chosen when the soldier dies. The same foot hit gave
  // animation 13 above; here the brain's 50 replaces it.
  BrainOf(named)->deathAnimation = 50;
  Shoot(named, 5.0f, 27, kFromFront);
  Hold(named, {});
  EXPECT_EQ(Playing(named), 50u);
}

TEST_F(SoldierTest, AStoryCharacterReadsItsOwnChannels) {
  UseDummy* door = NewUsable(41, UseAction_Door);
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 0, "", HumanSoldierFemale_GetTypeId());
  // Gives the body the number that the warning at the end of this test prints as #31.
  Level_SetTaskID(31, Human_Task(&s->human));
  Step(s, {{SoldierFemaleChannel_UseObject, 41.0f}});
  EXPECT_EQ(g_hooks.doors, 1);
  EXPECT_EQ(door->useTicks, 1);
  EXPECT_EQ(State(s), SoldierFemaleState_OpenDoor);
  Hold(s, {}, kDone);
  EXPECT_EQ(State(s), SoldierFemaleState_Stand);

  Hold(s, {SoldierFemaleChannel_Aim});
  EXPECT_EQ(State(s), SoldierFemaleState_RaiseWeapon);
  Hold(s, {SoldierFemaleChannel_Aim}, kDone);
  EXPECT_EQ(State(s), SoldierFemaleState_Aim);
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierFemaleState_LowerWeapon);
  // Lets the weapon come all the way down, so that the animation below starts from Stand.
  Hold(s, {}, kDone);

  Step(s, {{SoldierFemaleChannel_PlayAnimation, 45.0f}});
  EXPECT_EQ(State(s), SoldierFemaleState_PlayAnimation);
  EXPECT_EQ(Playing(s), 45u);
  Hold(s, {SoldierFemaleChannel_Aim});  // aim ends a played animation
  EXPECT_EQ(State(s), SoldierFemaleState_Stand);

  // The body has no weapon 7, so the request ends in a warning that names both the body and the
  // number.
  Step(s, {{SoldierFemaleChannel_ChangeWeapon, 7.0f}});
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"#31 is trying to change to invalid weapon #7"});
}

}  // namespace

namespace {

TEST_F(SoldierTest, OnlyTheRocketSoldiersFootstepsAreHeard) {
  for (const auto& [type, heard] :
       {std::pair{HumanSoldier_GetTypeId(), 0}, std::pair{HumanSoldierRPG_GetTypeId(), 1}}) {
    // The counter is global and would otherwise carry the steps of one body into the check of the
    // next.
    g_walkEvents = 0;
    HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 0, "", type);
    // A fresh body starts in walk mode, 1; one toggle makes it 0, so the forward steps below run.
    Hold(s, {SoldierChannel_ToggleWalk});
    ASSERT_EQ(s->walkMode, 0);
    // The run (animation 3) steps once in its middle.
    Hold(s, {SoldierChannel_Forward}, kSoldierAnimTicks);
    ASSERT_EQ(Playing(s), 3u);
    // Both bodies take the step. The index advances for each of them, and only the event that
    // makes it heard depends on the type.
    EXPECT_EQ(s->human.footstepIndex, 1);
    EXPECT_EQ(g_walkEvents, heard);
    DeleteBody(&s->human);
  }
}

}  // namespace

namespace {

TEST_F(SoldierTest, TheStoryCharacterWithTheDrommBrainWalksAtThePlayersPace) {
  HumanPlayer_GetTables()->walkSpeedFactor = 0.5f;
  f64 moved[2];
  const char* types[2] = {"AITYPE_VESKA", "AITYPE_DROMM"};
  for (int i = 0; i < 2; ++i) {
    HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 22 + i, types[i], HumanSoldierFemale_GetTypeId());
    // Travel is measured from the body's own start, so the two distances can be compared directly.
    const f64 start = Human_Position(&s->human).y;
    // The slide animation carries the root 2 m forward over its second.
    Step(s, {{SoldierFemaleChannel_PlayAnimation, f32(kSlideAnimation)}}, 15);
    ASSERT_EQ(State(s), SoldierFemaleState_PlayAnimation);
    moved[i] = Human_Position(&s->human).y - start;
  }
  // The tables are shared by the whole process, and the factor of 0.5 would otherwise slow the
  // bodies of later tests.
  HumanPlayer_ResetTables();
  // Rules out a body that never moved, for which the ratio below would hold as 0 against 0.
  EXPECT_GT(moved[0], 1000.0);
  // The margin is a tenth of the expected distance: if the first body moved 2000, the second must
  // have moved 1000, give or take 100.
  EXPECT_NEAR(moved[1], moved[0] * 0.5, moved[0] * 0.05);
}

}  // namespace
