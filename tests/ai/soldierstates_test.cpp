/*
 * Drives a soldier body through its state machine one step at a time and checks which state,
 * animation number and side effects come out. Most tests make a body, feed it channel values with
 * Hold or Step, then read the state; a hit is placed with Shoot and shows at the next step. Two
 * tests run the body's task itself, so that the brain and its type take part. Channels count only
 * for the steps they are passed to, so a key kept down has to be named again in each call, and the
 * order of calls is part of each case.
 */
#include <gtest/gtest.h>

#include "ai/humansoldier.h"
#include "tests/ai/soldier_fixture.h"
#include "tests/support/need.h"

namespace {

constexpr i32 kDone = kSoldierAnimTicks + 1;  // ticks after which any animation has finished

TEST_F(SoldierTest, ForwardWalksOrRunsByTheWalkModeAndATogglingGaitKeepsItsStepCycle) {
  HumanSoldier* s = NewSoldierBody();
  Hold(s, {SoldierChannel_Forward}, 10);
  EXPECT_EQ(State(s), SoldierState_Walk);
  EXPECT_EQ(Playing(s), 57u);
  const f32 phase = BoneObj_GetAnimPhase(&s->human.bone.bones, 0);
  // The lower bound gives the later phase check its force: a run that restarted its cycle would
  // sit near 0, more than 0.05 away from a phase above 0.2.
  EXPECT_GT(phase, 0.2f);
  Hold(s, {SoldierChannel_Forward, SoldierChannel_ToggleWalk});  // the step still sees walk mode
  EXPECT_EQ(State(s), SoldierState_Walk);
  EXPECT_EQ(s->walkMode, 0);
  Hold(s, {SoldierChannel_Forward});
  EXPECT_EQ(State(s), SoldierState_Run);
  EXPECT_EQ(Playing(s), 3u);
  // The run starts where the walk's cycle was (two ticks on).
  EXPECT_NEAR(BoneObj_GetAnimPhase(&s->human.bone.bones, 0), phase + 2.0f / kSoldierAnimTicks, 0.05f);
  // Walk mode outlives the stop: walkMode stays 0 through Stand, which is why the next forward
  // step gives Run without passing through Walk.
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierState_Stand);
  // From standing, forward with run mode runs at once.
  Hold(s, {SoldierChannel_Forward});
  EXPECT_EQ(State(s), SoldierState_Run);
  // Panic changes the gait only in steps that carry it; the next step with forward alone is back
  // in Run.
  Hold(s, {SoldierChannel_Forward, SoldierChannel_Panic});
  EXPECT_EQ(State(s), SoldierState_PanicRun);
  Hold(s, {SoldierChannel_Forward});
  EXPECT_EQ(State(s), SoldierState_Run);
}

TEST_F(SoldierTest, KneelingGoesDownThenHoldsAndAReleaseStandsStraightUp) {
  HumanSoldier* s = NewSoldierBody();
  Hold(s, {SoldierChannel_Forward}, 3);
  // Kneel wins although forward is still held, and it starts from a moving state without a stop in
  // Stand.
  Hold(s, {SoldierChannel_Forward, SoldierChannel_Kneel});
  EXPECT_EQ(State(s), SoldierState_KneelDown);
  Hold(s, {SoldierChannel_Kneel}, kDone);
  EXPECT_EQ(State(s), SoldierState_Kneel);
  EXPECT_TRUE(s->human.crouching);
  // Going down takes an animation but getting up takes none: one step without the channel reaches
  // Stand and clears the crouching flag.
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierState_Stand);
  EXPECT_FALSE(s->human.crouching);

  // A low roof kneels a standing soldier and keeps it down.
  g_ceilingHeight = 1.5 * 4096.0;
  // No kneel channel is held, so the roof alone must bring the soldier down. The steps beyond the
  // animation's length show that it stays in Kneel instead of trying to rise again.
  Hold(s, {}, kDone + 5);
  EXPECT_EQ(State(s), SoldierState_Kneel);
  g_ceilingHeight = 1e12;
  Hold(s, {}, 2);
  EXPECT_EQ(State(s), SoldierState_Stand);
}

TEST_F(SoldierTest, FireNeedsTheRaisedWeaponAndPullsTheTriggerWhileHeld) {
  HumanSoldier* s = NewSoldierBody();
  TestWeapon* w = GiveWeapon(s, 1);
  // The channel's value is the weapon number, here the 1 given to GiveWeapon.
  Step(s, {{SoldierChannel_ChangeWeapon, 1.0f}});
  // Fire without aim is ignored: five steps leave the soldier in Stand with no trigger pulled.
  Hold(s, {SoldierChannel_Fire}, 5);
  EXPECT_EQ(State(s), SoldierState_Stand);
  EXPECT_EQ(w->triggers, 0);

  Hold(s, {SoldierChannel_Aim});
  EXPECT_EQ(State(s), SoldierState_RaiseWeapon);
  Hold(s, {SoldierChannel_Aim}, kDone);
  EXPECT_EQ(State(s), SoldierState_Aim);
  Hold(s, {SoldierChannel_Aim, SoldierChannel_Fire});
  EXPECT_EQ(State(s), SoldierState_Fire);
  // Five steps have carried fire by now, one that entered the state and four inside it, and the
  // count is 4: changing state costs a step without a pull.
  Hold(s, {SoldierChannel_Aim, SoldierChannel_Fire}, 4);
  EXPECT_EQ(w->triggers, 4);
  // Letting go of fire stops the pulls at once, while the state returns to Aim within the length
  // of an animation. Aim has to stay held, since without it the weapon would be lowered.
  Hold(s, {SoldierChannel_Aim}, kDone);
  EXPECT_EQ(State(s), SoldierState_Aim);
  EXPECT_EQ(w->triggers, 4);
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierState_LowerWeapon);
  Hold(s, {}, kDone);
  EXPECT_EQ(State(s), SoldierState_Stand);
}

TEST_F(SoldierTest, AReloadFillsTheClipAtItsEndAndAdvanceFiringKeepsItFull) {
  HumanSoldier* s = NewSoldierBody();
  // The last argument is the number of rounds in the clip, so the weapon starts with 2.
  TestWeapon* w = GiveWeapon(s, 1, 2);
  Step(s, {{SoldierChannel_ChangeWeapon, 1.0f}});
  Hold(s, {SoldierChannel_Reload});
  EXPECT_EQ(State(s), SoldierState_Reload);
  // The reload goes on with its channel released. Five steps short of the animation's length the
  // clip still holds 2, and the ten steps that follow cross the end, where it becomes 10.
  Hold(s, {}, kSoldierAnimTicks - 5);
  EXPECT_EQ(w->rounds, 2);
  Hold(s, {}, 10);
  EXPECT_EQ(w->rounds, 10);
  EXPECT_EQ(State(s), SoldierState_Stand);

  Hold(s, {SoldierChannel_Forward, SoldierChannel_AdvanceAiming});
  EXPECT_EQ(State(s), SoldierState_AdvanceAiming);
  Hold(s, {SoldierChannel_Forward, SoldierChannel_AdvanceAiming, SoldierChannel_Fire});
  EXPECT_EQ(State(s), SoldierState_AdvanceFiring);
  // Fifteen shots are more than the ten rounds of a full clip, so the count could not be reached
  // without refilling. Each shot takes a full clip from 10 to 9, which is where it stands after
  // the last.
  Hold(s, {SoldierChannel_Forward, SoldierChannel_AdvanceAiming, SoldierChannel_Fire}, 15);
  EXPECT_EQ(w->shots, 15);
  EXPECT_EQ(w->rounds, 9);  // filled before each shot
  // Walk mode was not toggled in this test, so dropping the aim with forward still held gives Walk
  // and not Run.
  Hold(s, {SoldierChannel_Forward});
  EXPECT_EQ(State(s), SoldierState_Walk);
}

TEST_F(SoldierTest, AThrowWithoutAnAttackGroupPlaysButReleasesNoGrenade) {
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 20);
  // One step with the channel is enough to start the throw, which then plays to its end with
  // nothing held. No squad was joined here, unlike in the kick and throw test below, where the
  // same input releases a grenade.
  Hold(s, {SoldierChannel_Grenade});
  EXPECT_EQ(State(s), SoldierState_Grenade);
  EXPECT_EQ(Playing(s), 58u);
  Hold(s, {}, kDone);
  EXPECT_EQ(State(s), SoldierState_Stand);
  EXPECT_EQ(g_hooks.grenades, 0);
  EXPECT_EQ(s->grenadeReleased, 0);
}

TEST_F(SoldierTest, AHitWhileProneFlinchesOnceForItsFirstTwentyTicks) {
  HumanSoldier* s = NewSoldierBody();
  Hold(s, {SoldierChannel_LieDown});
  EXPECT_EQ(State(s), SoldierState_LieDown);
  Hold(s, {SoldierChannel_LieDown}, kDone);
  EXPECT_EQ(State(s), SoldierState_Prone);
  Shoot(s, 0.4f, 0, {0, -4096.0f, 0});
  Hold(s, {SoldierChannel_LieDown});
  EXPECT_EQ(State(s), SoldierState_ProneFlinch);
  Hold(s, {SoldierChannel_LieDown}, 5);
  // Read while the first flinch is running. The counter gains one per step, so count + 1 after the
  // second hit means that the flinch went on; a restart would have put it back to a low value.
  const i32 count = s->proneHitCount;
  Shoot(s, 0.4f, 0, {0, -4096.0f, 0});
  Hold(s, {SoldierChannel_LieDown});
  EXPECT_EQ(State(s), SoldierState_ProneFlinch);
  EXPECT_EQ(s->proneHitCount, count + 1);  // not restarted
  Hold(s, {SoldierChannel_LieDown}, kDone);
  EXPECT_EQ(State(s), SoldierState_Prone);
  EXPECT_TRUE(s->human.aimBonesEnabled);
}

TEST_F(SoldierTest, APlayedAnimationEndsAtOnceWhenAnActionChannelIsSet) {
  HumanSoldier* s = NewSoldierBody();
  // The value is the animation number itself, so 42.0f plays animation 42.
  Step(s, {{SoldierChannel_PlayAnimation, 42.0f}});
  EXPECT_EQ(State(s), SoldierState_PlayAnimation);
  EXPECT_EQ(Playing(s), 42u);
  EXPECT_FALSE(s->human.aimBonesEnabled);
  Step(s, {{SoldierChannel_PlayAnimation, 42.0f}}, 5);
  EXPECT_EQ(State(s), SoldierState_PlayAnimation);
  // Forward ends the animation even though its own channel is still set, and the step goes to
  // Stand; walking could begin only in a later step.
  Step(s, {{SoldierChannel_PlayAnimation, 42.0f}, {SoldierChannel_Forward, 1.0f}});
  EXPECT_EQ(State(s), SoldierState_Stand);
  EXPECT_TRUE(s->human.aimBonesEnabled);

  // One the skeleton lacks warns and plays the fallback slot.
  Step(s, {{SoldierChannel_PlayAnimation, 300.0f}});
  EXPECT_EQ(State(s), SoldierState_PlayAnimation);
  EXPECT_EQ(TakeWarnings(), std::vector<std::string>{"Animation #300 not found"});
  EXPECT_EQ(Playing(s), 3u);
}

// The shipped common scripts' idle animation is one the soldier bodies play: an idle soldier
// given its animation event plays it in the play-animation state of its body.
TEST_F(SoldierTest, TheShippedIdleAnimationIsPlayed) {
  if (!UseShippedCommonScripts()) SKIP_MISSING("TOLVAR_SOURCE_DIR is not set");
  struct Case {
    const char* type;
    u16 body;
    // The number of the play-animation state differs between bodies, as the variants number their
    // states in their own way.
    i32 playState;
  } cases[] = {
      {"AITYPE_RPG", HumanSoldierRPG_GetTypeId(), 14},
      {"AITYPE_GUNNER", HumanSoldier_GetTypeId(), SoldierState_PlayAnimation},
      {"AITYPE_SNIPER", HumanSoldier_GetTypeId(), SoldierState_PlayAnimation},
      {"AITYPE_VESKA", HumanSoldierFemale_GetTypeId(), 11},
      {"AITYPE_DROMM", HumanSoldierFemale_GetTypeId(), 11},
      {"AITYPE_KASTEL", HumanSoldier_GetTypeId(), SoldierState_PlayAnimation},
      {"AITYPE_CIVILIAN", HumanSoldier_GetTypeId(), SoldierState_PlayAnimation},
      {"AITYPE_PATROL_AK", HumanSoldier_GetTypeId(), SoldierState_PlayAnimation},
      {"AITYPE_GUARD_PISTOL", HumanSoldierPistol_GetTypeId(), SoldierState_PlayAnimation},
  };
  i32 id = 1;
  for (const Case& c : cases) {
    HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, id++, c.type, c.body, "AIFunction_DefaultHandler();\n");
    HumanAI* ai = BrainOf(s);
    // Exactly one entry is required before the first is read, so a type whose script registers
    // none stops here.
    ASSERT_EQ(ai->animationEntryCount, 1) << c.type;
    const i32 animation = ai->animationEntries[0].animation;
    EXPECT_GT(animation, 0) << c.type << ": 0 reads as no animation";
    HumanAI_SendSimpleEvent(&ai->header, AIEVENT_ANIMATION, 0);
    bool played = false;
    // The event has to pass through the brain before the body acts on it, so up to ten ticks are
    // allowed and the loop stops at the first one that shows both the state and the animation.
    for (int i = 0; i < 10 && !played; ++i) {
      SetTick(Now() + 1);
      // Runs the whole task instead of feeding channels by hand, because here the brain must be
      // the one that asks for the animation.
      QTask_Call(Human_Task(&s->human), QTaskEvent_Run, nullptr);
      played = State(s) == c.playState && Playing(s) == u32(animation);
    }
    EXPECT_TRUE(played) << c.type;
    EXPECT_TRUE(TakeWarnings().empty()) << c.type;
    DeleteBody(&s->human);
  }
}

TEST_F(SoldierTest, KilledKneelingOrProneTheBodyFallsByThatPosturesDeath) {
  struct Case {
    u32 posture;
    i32 state;
    i32 death;
    u32 animation;
  };
  for (const Case& c : {Case{SoldierChannel_Kneel, SoldierState_Kneel, SoldierState_KneelingDeath, 24u},
                        Case{SoldierChannel_LieDown, SoldierState_Prone, SoldierState_ProneDeath, 25u}}) {
    HumanSoldier* s = NewSoldierBody();
    // One step enters the going-down state and kDone more finish it, which leaves the soldier
    // settled in the posture.
    Hold(s, {c.posture}, kDone + 1);
    ASSERT_EQ(State(s), c.state);
    Shoot(s, 5.0f, 0, {0, -4096.0f, 0});
    // The posture's channel is still held, and death takes precedence over it.
    Hold(s, {c.posture});
    EXPECT_EQ(State(s), c.death);
    EXPECT_EQ(Playing(s), c.animation);
    EXPECT_TRUE(s->human.turnLocked);
    EXPECT_EQ(s->human.cameraMode, 3);
    Hold(s, {}, kDone);
    EXPECT_TRUE(s->human.deathFinished);
    DeleteBody(&s->human);
  }
}

TEST_F(SoldierTest, ASoldierOffTheGroundFallsAndStandsAgainWhenItLands) {
  HumanSoldier* s = NewSoldierBody();
  Hold(s, {});
  // Clears only the ground bit and leaves the other conditions as they were; the downward
  // displacement below goes with it.
  s->human.bodyStates.word &= ~SoldierCondition_OnGround;
  s->human.displacement = {0, 0, -10.0f};
  Hold(s, {});
  ASSERT_EQ(State(s), SoldierState_Falling);
  s->human.bodyStates.word |= SoldierCondition_OnGround;
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierState_Stand);
  // Landing must also clear the vertical speed, or the fall would carry over into Stand.
  EXPECT_EQ(s->human.velocity.z, 0.0f);
}

TEST_F(SoldierTest, TheBrainsAITypeChoosesTheSlotTableItsFramesPlayOut) {
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 20, "AITYPE_KASTEL");
  QTask_Call(Human_Task(&s->human), QTaskEvent_Run, nullptr);
  Hold(s, {SoldierChannel_Forward});  // a move away and back re-enters the stand state
  Hold(s, {});
  EXPECT_EQ(State(s), SoldierState_Stand);
  EXPECT_EQ(Playing(s), 64u);
  EXPECT_EQ(HumanSoldier_SlotsForAIType(AITYPE_SPETNAZ_GUARD_AK)[SoldierState_Stand].animation, 62u);
  EXPECT_EQ(HumanSoldier_SlotsForAIType(AITYPE_CIVILIAN)[SoldierState_KneelDown].animation, 93u);
  EXPECT_EQ(HumanSoldier_SlotsForAIType(AITYPE_PATROL_AK), kSoldierSlotsDefault);
  // A type of -1 gets the default table and is not used as an index.
  EXPECT_EQ(HumanSoldier_SlotsForAIType(-1), kSoldierSlotsDefault);
}

}  // namespace

namespace {

TEST_F(SoldierTest, WithAnAttackGroupTheKickLandsOnceAndTheThrowReleasesOneGrenade) {
  HumanSoldier* s = NewSoldierBody({0, 0, kSoldierRoot}, 20);
  HumanSoldier* target = NewSoldierBody({0, 4096.0, kSoldierRoot});
  HumanAI* ai = BrainOf(s);
  ai->squad = AISquad_Join(ai, Human_Task(&target->human));
  ASSERT_NE(ai->squad, nullptr);
  ASSERT_TRUE(HumanAI_HasTarget(ai));
  // With the next setting at 0 nothing is added to this minimum, so the throw must report exactly
  // 10 held ticks.
  ai->settings.settings22to27[2] = 10.0f;  // held ticks minimum, as stored
  ai->settings.settings22to27[3] = 0.0f;
  ai->settings.settings22to27[4] = 1.0f;  // the kick always hits
  ai->settings.settings22to27[5] = 0.3f;

  Hold(s, {SoldierChannel_Kick});
  ASSERT_EQ(State(s), SoldierState_Kick);
  Hold(s, {SoldierChannel_Kick}, kDone);
  // The kick lands once in its animation: 0.3 is the damage of a single hit, and the repeat that
  // has just begun has not landed yet.
  EXPECT_FLOAT_EQ(target->human.damage.damageTaken, 0.3f);
  EXPECT_EQ(target->human.damage.lastHitZone, kHumanZoneTorsoBack);  // kicked from behind
  EXPECT_EQ(State(s), SoldierState_Kick);  // the kick held starts again after its end
  Hold(s, {}, kDone);
  EXPECT_EQ(State(s), SoldierState_Stand);

  Hold(s, {SoldierChannel_Grenade});
  ASSERT_EQ(State(s), SoldierState_Grenade);
  Hold(s, {}, kDone);
  EXPECT_EQ(g_hooks.grenades, 1);
  EXPECT_EQ(g_hooks.lastHeldTicks, 10);
  EXPECT_EQ(State(s), SoldierState_Stand);
}

}  // namespace
