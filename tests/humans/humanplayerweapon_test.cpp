// The player's weapon states: firing and the dry click, reloading, changing weapons, peeking,
// the knife and the binoculars.
#include "humans/humanplayerweapon.h"

#include <gtest/gtest.h>

#include "core/script/symbols.h"
#include "tests/humans/humanplayer_fixture.h"

namespace {

class PlayerWeaponTest : public PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    HumanPlayer_ResetTables();
  }
  // A player standing with a weapon of the kind in its hand, at rest.
  HumanPlayer* Armed(i32 id, i32 kind, i32 rounds, i32 pouch = 0) {
    HumanPlayer* p = NewPlayer();
    definitions_[id].kind = kind;
    weapon_ = GiveWeapon(p, id, rounds, pouch);
    ItemSlot_Set(&p->human.items, 0, &weapon_->header);
    Step(p);
    return p;
  }
  static i32 WeaponState(HumanPlayer* p) { return p->weaponStates.currentState; }
  TestWeapon* weapon_ = nullptr;
};

TEST_F(PlayerWeaponTest, HoldingFireShootsEachTickAndAnEmptyGunClicksUntilReleased) {
  HumanPlayer* p = Armed(1, WEAPONTYPE_GUN, 3);
  Step(p, {InputChannel_Fire});
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Fire);
  Step(p, {InputChannel_Fire}, 3);
  EXPECT_EQ(weapon_->triggers, 3);
  EXPECT_EQ(weapon_->rounds, 0);
  EXPECT_EQ(p->weaponAnimation, 6);  // a shot left
  // The last shot's animation has ended (no hands skeleton here plays one): the click.
  Step(p, {InputChannel_Fire});
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_DryFire);
  Step(p, {InputChannel_Fire}, 3);
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_DryFire);
  EXPECT_EQ(weapon_->triggers, 3);
  Step(p);
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Rest);
}

TEST_F(PlayerWeaponTest, AnEmptyGunReloadsFromThePouchAndAFullClipDoesNot) {
  HumanPlayer* p = Armed(1, WEAPONTYPE_GUN, 10, 30);
  Step(p, {InputChannel_Reload}, 2);
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Rest);  // full clip
  weapon_->rounds = 0;
  Step(p);
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Reload);
  Step(p);
  EXPECT_EQ(p->human.weaponRaised, 0);
  Step(p, {}, 2);
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Rest);
  EXPECT_EQ(p->human.weaponRaised, 1);
  EXPECT_EQ(weapon_->rounds, 10);

  // Nothing in the pouch: no reload, unless the ammunition is unlimited.
  weapon_->rounds = 0;
  weapon_->pouchRounds = 0;
  weapon_->reloadTicks = 0;
  Step(p, {}, 2);
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Rest);
  HumanPlayer_GetTables()->unlimitedAmmo = 1;
  Step(p);
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Reload);
}

TEST_F(PlayerWeaponTest, AChangeLowersTheWeaponSwapsItAndRaisesTheNext) {
  HumanPlayer* p = Armed(1, WEAPONTYPE_GUN, 5);
  TestWeapon* second = GiveWeapon(p, 2, 5);
  p->requestedWeapon = 2;
  Step(p);
  ASSERT_EQ(WeaponState(p), PlayerWeaponState_Change);
  EXPECT_EQ(p->human.weaponRaised, 0);
  int ticks = 0;
  while (ItemSlot_Get(&p->human.items, 0) != &second->header && ticks < 60) {
    Step(p);
    ++ticks;
  }
  EXPECT_LT(ticks, 60);  // without hands in the world the pose is reached at once
  EXPECT_EQ(p->requestedWeapon, -1);
  EXPECT_EQ(p->weaponAnimation, 10);
  // Another request while raising starts another change.
  p->requestedWeapon = 1;
  Step(p);
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Change);
  EXPECT_EQ(p->weaponStates.previousState, PlayerWeaponState_Change);
  for (ticks = 0; WeaponState(p) != PlayerWeaponState_Rest && ticks < 90; ++ticks) Step(p);
  EXPECT_EQ(ItemSlot_Get(&p->human.items, 0), &weapon_->header);
  EXPECT_EQ(p->human.weaponRaised, 1);
}

TEST_F(PlayerWeaponTest, PeekingNeedsAWeaponAndGroundAndEndsWithDeath) {
  HumanPlayer* bare = NewPlayer();
  Step(bare);
  Step(bare, {InputChannel_Peek}, 2);
  EXPECT_EQ(WeaponState(bare), PlayerWeaponState_Rest);

  HumanPlayer* p = Armed(1, WEAPONTYPE_GUN, 5);
  Step(p, {InputChannel_Peek});
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Peek);
  EXPECT_EQ(State(p), PlayerBodyState_Peek);
  EXPECT_EQ(p->human.busy, 1);
  p->human.damage.damageTaken = p->human.damage.damageLimit;
  Step(p, {InputChannel_Peek});
  EXPECT_EQ(p->human.busy, 0);
  EXPECT_NE(WeaponState(p), PlayerWeaponState_Peek);
}

TEST_F(PlayerWeaponTest, TheKnifeStabsAtMostThreeTimesAPress) {
  HumanPlayer* p = Armed(3, WEAPONTYPE_KNIFE, 0);
  Step(p, {InputChannel_Fire});
  ASSERT_EQ(WeaponState(p), PlayerWeaponState_Knife);
  // The stab animation kept running (no hands skeleton plays it here): the knife's tick runs
  // with the fire key held and the weapon answers between ticks.
  QTask* body = Human_Task(&p->human);
  for (int i = 0; i < 20; ++i) {
    p->weaponStates.word = PlayerCondition_Fire;
    p->human.currentFrame.channels[InputChannel_Fire] = 1.0f;
    p->weaponStates.current(&p->weaponStates, body);
    Human_UpdateWeapon(&p->human);
  }
  EXPECT_EQ(weapon_->shots, 3);
  EXPECT_EQ(p->human.throwState.knifeStabs, 3);
}

TEST_F(PlayerWeaponTest, APlacedMineIsFollowedByTheNextAndTheLastChangesWeapon) {
  HumanPlayerTables* t = HumanPlayer_GetTables();
  t->weaponCycleCount = 2;
  t->weaponCycle[0] = 7;
  t->weaponCycle[1] = 1;
  HumanPlayer* p = Armed(7, WEAPONTYPE_PROXIMITYMINE, 1, 1);
  TestWeapon* gun = GiveWeapon(p, 1, 5);
  Step(p, {}, 2);
  p->requestedWeapon = -1;  // the first tick's cycle step asked for the mine in the hand
  Step(p, {InputChannel_Fire});
  ASSERT_EQ(WeaponState(p), PlayerWeaponState_Mine);
  Step(p);
  EXPECT_EQ(weapon_->shots, 1);
  EXPECT_EQ(weapon_->rounds, 1);  // the next mine came from the pouch
  EXPECT_EQ(weapon_->pouchRounds, 0);
  Step(p, {}, 2);
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Rest);
  Step(p, {InputChannel_Fire});
  Step(p, {}, 4);
  EXPECT_EQ(weapon_->shots, 2);
  EXPECT_EQ(ItemSlot_Get(&p->human.items, 0), &gun->header);  // none left: the cycle's next
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Rest);
}

TEST_F(PlayerWeaponTest, TheBinocularsRememberTheGunAndGiveItBack) {
  Script_RegisterIntConstant("WEAPON_ID_BINOCULARS", 5);
  HumanPlayerTables* t = HumanPlayer_GetTables();
  t->weaponCycleCount = 1;
  t->weaponCycle[0] = 1;
  HumanPlayer* p = Armed(1, WEAPONTYPE_GUN, 5);
  definitions_[5].kind = WEAPONTYPE_BINOCULAR;
  TestWeapon* glasses = GiveWeapon(p, 5, 0);
  Step(p, {InputChannel_Binoculars});
  EXPECT_EQ(ItemSlot_Get(&p->human.items, 0), &glasses->header);
  EXPECT_EQ(QTaskHandle_Get(p->heldBeforeBinoculars), &weapon_->header);
  Step(p, {InputChannel_Fire, InputChannel_Reload}, 3);  // up: fire and reload do nothing
  EXPECT_EQ(WeaponState(p), PlayerWeaponState_Rest);
  EXPECT_EQ(glasses->triggers, 0);
  Step(p);
  Step(p, {InputChannel_Binoculars});
  EXPECT_EQ(glasses->deselects, 1);
  EXPECT_EQ(p->heldBeforeBinoculars, nullptr);
  EXPECT_EQ(p->requestedWeapon, 1);
  Script_UnregisterSymbol("WEAPON_ID_BINOCULARS");
}

}  // namespace
