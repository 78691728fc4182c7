// The player's body states: the gaits and their directions, crouching under a roof, jumps and
// falls with their landing damage, peeking and death.
#include "humans/humanplayerstates.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "game/game.h"
#include "tests/humans/humanplayer_fixture.h"
#include "world/bones/boneplay.h"

namespace {

// Steps a player body with chosen keys held and checks the body state it reaches, the damage it
// takes and the events it raises. SetUp resets the shared tuning tables and installs Raise, so
// events collect in g_raised; TearDown removes the hook again. Hold steps and returns the
// resulting state, and since a player keeps its state between calls, the order of the steps inside
// a test matters. The tests of landing damage and air control call HumanPlayer_UpdateFall
// directly, with velocity, ground flag or input frame set by hand.
struct Raised {
  i32 type;
  i32 param;
  u32 filter;
  f32 range;
};
std::vector<Raised> g_raised;
void Raise(i32 type, i32 param, u32 filter, f32 range, const Vec3d*, QTask*, QTask*) {
  g_raised.push_back({type, param, filter, range});
}

class PlayerStatesTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    HumanPlayer_ResetTables();
    HumanPlayer_SetWorldEventRaise(Raise);
    g_raised.clear();
  }
  void TearDown() override {
    HumanPlayer_SetWorldEventRaise(nullptr);
    PlayerTest::TearDown();
  }
  // Steps until the body rests in the state the keys lead to, at most a few ticks.
  static i32 Hold(HumanPlayer* p, std::initializer_list<u32> on, int ticks = 1) {
    Step(p, on, ticks);
    return State(p);
  }
};

TEST_F(PlayerStatesTest, RunningDirectionsFollowTheHeldKeys) {
  HumanPlayer* p = NewPlayer();
  Step(p);
  EXPECT_EQ(p->posture, 1);
  const struct {
    std::initializer_list<u32> keys;
    i32 state;
  } road[] = {
      {{InputChannel_MoveUp}, 1},
      {{InputChannel_MoveUp, InputChannel_MoveRight}, 2},
      {{InputChannel_MoveRight}, 7},  // forward released
      {{}, 0},                        // right released
      {{InputChannel_MoveDown}, 4},
      {{InputChannel_MoveDown, InputChannel_MoveLeft}, 6},
      {{InputChannel_MoveLeft}, 8},
      {{InputChannel_MoveLeft, InputChannel_MoveUp}, 3},
      {{InputChannel_MoveUp}, 1},
  };
  // Each row gets one tick on the same player, so it starts from the state of the row above.
  // Moving a row may change the ticks it needs: from rest, backward right passes through 4 first.
  for (const auto& s : road) EXPECT_EQ(Hold(p, s.keys), s.state);
  EXPECT_EQ(p->posture, 3);
  EXPECT_EQ(p->human.crouching, 0);
}

TEST_F(PlayerStatesTest, TheWalkToggleChangesGaitInTheSameDirectionAndKeepsItsStep) {
  HumanPlayer* p = NewPlayer();
  Step(p);
  Step(p, {InputChannel_MoveDown, InputChannel_MoveRight}, 2);
  ASSERT_EQ(State(p), 5);  // run backward, then backward right
  // Nine ticks carry the animation well past its start, so a gait change that restarted it would
  // miss the phase compared below.
  Step(p, {InputChannel_MoveDown, InputChannel_MoveRight}, 9);
  BoneObj* bones = &p->human.bone.bones;
  const f32 phase = BoneObj_GetAnimPhase(bones, 0);
  ASSERT_GT(phase, 0.1f);
  Step(p, {InputChannel_MoveDown, InputChannel_MoveRight, InputChannel_ToggleWalkRun});
  Step(p, {InputChannel_MoveDown, InputChannel_MoveRight});
  // Walk states lie 8 above the run state of the same direction: 5 becomes 13 and 7 becomes 15.
  // Crouched ones lie 19 above it: 5 becomes 24 and 1 becomes 20.
  EXPECT_EQ(State(p), 13);  // walk backward right, carried from 5
  EXPECT_NEAR(BoneObj_GetAnimPhase(bones, 0), phase, 0.1f);
  EXPECT_EQ(p->posture, 2);
  EXPECT_EQ(Hold(p, {InputChannel_MoveRight}), 15);  // backward released: walk right
  EXPECT_EQ(Hold(p, {InputChannel_MoveRight, InputChannel_MoveDown}), 13);
  EXPECT_EQ(Hold(p, {InputChannel_MoveRight, InputChannel_MoveDown, InputChannel_Crouch}), 24);
  EXPECT_EQ(p->human.crouching, 1);
  EXPECT_EQ(p->posture, 5);
}

TEST_F(PlayerStatesTest, ACrouchedBodyStaysDownUnderARoofAndStandsIntoItsGait) {
  HumanPlayer* p = NewPlayer();
  EXPECT_EQ(Hold(p, {InputChannel_Crouch}, 2), 19);
  EXPECT_EQ(Hold(p, {InputChannel_Crouch, InputChannel_MoveUp}), 20);
  // Crouch released under a low ceiling (its underside 1.5 m up): the body stays down.
  g_ceilingHeight = 6144.0;
  // Crouch stays held for this tick because standing up goes by an earlier probe; releasing it now
  // could let the body rise before the ceiling is known.
  Step(p, {InputChannel_MoveUp, InputChannel_Crouch});  // this tick's probe finds the ceiling
  EXPECT_EQ(Hold(p, {InputChannel_MoveUp}, 3), 20);
  EXPECT_TRUE(p->human.bodyStates.word & HumanCondition_RoofAbove);
  g_ceilingHeight = 1e12;
  Step(p, {InputChannel_MoveUp});  // the probe of this tick finds the ceiling gone
  EXPECT_EQ(Hold(p, {InputChannel_MoveUp}), 1);  // run forward
  EXPECT_EQ(Hold(p, {InputChannel_MoveUp, InputChannel_Crouch}), 20);
  p->walkMode = 1;
  EXPECT_EQ(Hold(p, {InputChannel_MoveUp}), 9);  // walk forward
}

TEST_F(PlayerStatesTest, AHeldDirectionWinsOverTheJumpAndAJumpFromAnElevatorIsRefused) {
  HumanPlayer_GetTables()->jumpLift = 400.0f;
  HumanPlayer* p = NewPlayer();
  Step(p);
  // MoveUp and Jump arrive in the same tick and the run wins; the empty steps after it release
  // both keys before Jump is tried alone.
  EXPECT_EQ(Hold(p, {InputChannel_MoveUp, InputChannel_Jump}), 1);
  Step(p);
  EXPECT_EQ(Hold(p, {}), 0);
  EXPECT_EQ(Hold(p, {InputChannel_Jump}), PlayerBodyState_Jump);
  EXPECT_GT(p->human.velocity.z, 0.0f);

  HumanPlayer* q = NewPlayer({8192, 0, kPlayerRoot});
  const u16 elevator = QTaskType_Define("Elevator", sizeof(QObj), QObj_GetTypeId(), 0);
  QTask* lift = QTask_New(nullptr, elevator, nullptr);
  Step(q);
  Human_SetGroundTask(&q->human, lift);
  q->human.groundCheck = 0;
  EXPECT_EQ(Hold(q, {InputChannel_Jump}), PlayerBodyState_Stand);
  // The previous state shows that the jump was entered and left again within the tick, not merely
  // ignored.
  EXPECT_EQ(q->human.bodyStates.previousState, PlayerBodyState_Jump);
  QTask_Delete(lift);
  QTaskType_Undefine(elevator);
}

TEST_F(PlayerStatesTest, AJumpLandsIntoTheHeldDirection) {
  HumanPlayerTables* t = HumanPlayer_GetTables();
  t->jumpLift = 400.0f;
  HumanPlayer* p = NewPlayer();
  Step(p);
  Step(p, {InputChannel_Jump});
  ASSERT_EQ(State(p), PlayerBodyState_Jump);
  int ticks = 0;
  // Forward is held through the whole flight so that landing goes straight to the run. The limit
  // of 60 ends the loop if the body does not come down.
  while (State(p) == PlayerBodyState_Jump && ticks < 60) {
    Step(p, {InputChannel_MoveUp});
    ++ticks;
  }
  EXPECT_EQ(State(p), 1);
  EXPECT_GT(ticks, 5);
  EXPECT_EQ(p->human.velocity.z, 0.0f);
  ASSERT_FALSE(g_raised.empty());
  EXPECT_EQ(g_raised.back().type, kPlayerGroundImpactEvent);
  EXPECT_EQ(g_raised.back().filter, 0x46u);
  EXPECT_EQ(g_raised.back().range, kPlayerLandingNoise);
}

TEST_F(PlayerStatesTest, HardLandingsCostDamageByTheirSpeed) {
  const struct {
    // Speed at impact. With 4096 units to the metre and 30 ticks to the second, 15 m/s is 2048
    // units per tick. The start velocity is set one tick of gravity slower because UpdateFall adds
    // that tick before it judges the landing.
    f32 metresPerSecond;
    // Fraction of damageLimit, which follows (speed - 14) / 13 in these rows. With the limit of 2
    // used here, 17 m/s costs 3/13 x 2, about 0.46.
    f32 damage;
    f32 noise;
  } cases[] = {{14.0f, 0.0f, kPlayerLandingNoise},
               {15.0f, 1.0f / 13.0f, kPlayerHurtLandingNoise},
               {17.0f, 3.0f / 13.0f, kPlayerHurtLandingNoise}};
  for (const auto& c : cases) {
    HumanPlayer* p = NewPlayer();
    Human* h = &p->human;
    p->human.damage.damageLimit = 2.0f;
    // On the ground at the fall's next step, after one more tick of gravity.
    h->velocity.z = -(c.metresPerSecond * 4096.0f / 30.0f) + kPlayerFallGravity;
    h->bodyStates.word |= HumanCondition_OnGround;
    g_raised.clear();
    HumanPlayer_UpdateFall(p);
    EXPECT_NEAR(p->human.damage.damageTaken, c.damage * 2.0f, 1e-4) << c.metresPerSecond;
    EXPECT_NEAR(p->human.damage.zones[13].zoneDamage, c.damage * 2.0f, 1e-4) << c.metresPerSecond;
    if (c.damage > 0.0f) {
      EXPECT_EQ(p->human.damage.lastHitZone, 13);
    }
    ASSERT_EQ(g_raised.size(), 1u);
    EXPECT_EQ(g_raised[0].range, c.noise) << c.metresPerSecond;
  }
}

TEST_F(PlayerStatesTest, AirControlSteersAlongTheBodysAxesOnlyWhileAirborne) {
  HumanPlayerTables* t = HumanPlayer_GetTables();
  t->airControl = 10.0f;
  HumanPlayer* p = NewPlayer();
  Human* h = &p->human;
  h->bodyStates.word &= ~u32(HumanCondition_OnGround);
  h->currentFrame = InputFrame{};
  h->currentFrame.channels[InputChannel_MoveUp] = 1.0f;
  h->currentFrame.channels[InputChannel_MoveLeft] = 1.0f;
  HumanPlayer_UpdateFall(p);
  // Each held key adds the full airControl of 10 on its own axis, so a diagonal is not scaled
  // down.
  EXPECT_NEAR(h->velocity.x, -10.0f, 1e-5);
  EXPECT_NEAR(h->velocity.y, 10.0f, 1e-5);
  EXPECT_NEAR(h->velocity.z, -kPlayerFallGravity, 1e-5);
  EXPECT_TRUE(g_raised.empty());
}

TEST_F(PlayerStatesTest, PeekingLeansAndRisesAtTheTablesRate) {
  HumanPlayerTables* t = HumanPlayer_GetTables();
  t->leanDistance = 2048.0f;
  t->peekHeight = 1024.0f;
  t->peekTicks = 4;
  HumanPlayer* p = NewPlayer();
  ASSERT_NE(p->human.view, nullptr);
  Vec3f& offset = p->human.view->peekOffset;
  Step(p);
  HumanPlayer_EnterState(&p->human.bodyStates, PlayerBodyState_Peek, Human_Task(&p->human));
  Step(p, {InputChannel_MoveLeft});
  // 2048 of lean over 4 ticks is 512 a tick.
  EXPECT_FLOAT_EQ(offset.x, -512.0f);
  Step(p, {InputChannel_MoveLeft}, 5);
  EXPECT_FLOAT_EQ(offset.x, -2048.0f);  // stops at its target
  Step(p, {InputChannel_MoveLeft, InputChannel_MoveRight});
  // Left is applied first but is already at its limit of -2048, then right adds 512. The other
  // order would end at -2048 again.
  EXPECT_FLOAT_EQ(offset.x, -1536.0f);  // left first, then right
  Step(p, {}, 2);
  EXPECT_FLOAT_EQ(offset.x, -512.0f);
  Step(p, {InputChannel_MoveUp});
  EXPECT_FLOAT_EQ(offset.z, 0.0f);  // rising needs a crouch
  p->human.crouching = 1;
  Step(p, {InputChannel_MoveUp}, 2);
  // 1024 over 4 ticks is 256 a tick, so two ticks give 512.
  EXPECT_FLOAT_EQ(offset.z, 512.0f);
  EXPECT_EQ(State(p), PlayerBodyState_Peek);
}

TEST_F(PlayerStatesTest, DyingInTheAirDropsTheWeaponOnlyAfterLandingAndTheAnimation) {
  HumanPlayer* p = NewPlayer();
  Human* h = &p->human;
  TestWeapon* w = GiveWeapon(p, 1);
  ItemSlot_Set(&h->items, 0, &w->header);
  Step(p);
  h->damage.damageTaken = h->damage.damageLimit;
  Step(p);
  ASSERT_EQ(State(p), PlayerBodyState_Death);
  EXPECT_EQ(p->specialAction, 1);
  EXPECT_EQ(h->cameraMode, 5);
  EXPECT_EQ(h->aimBonesEnabled, 0);
  // The floor gives way 12 m down: the fall outlasts the second of the death animation.
  g_floorHeight = -12.0 * 4096.0;
  int ticks = 0;
  // The slot is checked before each step, so the weapon must stay in place until the body lands.
  // The limit of 90 ends a fall that finds no floor.
  do {
    EXPECT_EQ(ItemSlot_Get(&h->items, 0), &w->header) << ticks;
    Step(p);
  } while (!(h->bodyStates.word & HumanCondition_OnGround) && ++ticks < 90);
  ASSERT_LT(ticks, 90);
  // More than 30 ticks means the one-second animation ended in the air, so landing was the last
  // condition the drop waited for.
  EXPECT_GT(ticks, 30);
  Step(p);
  EXPECT_EQ(h->velocity.z, 0.0f);
  EXPECT_EQ(ItemSlot_Get(&h->items, 0), nullptr);
  EXPECT_EQ(WeaponType_FindChildTask(Human_Task(h), 1), nullptr);
  // The weapon table was sent to rest and the special action holds it down at once.
  EXPECT_EQ(p->weaponStates.previousState, 1);
  EXPECT_EQ(p->weaponStates.currentState, 0);
  Step(p);
  EXPECT_EQ(h->deathFinished, 1);
  EXPECT_EQ(State(p), PlayerBodyState_Death);
}

}  // namespace
