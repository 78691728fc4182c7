// Weapons derived from the gun: the shotgun's shell by shell reload, the sniper rifle's and the
// submachine gun's zooms and the sniper's reduced recoil, the launcher's muzzle velocity, the
// weapon arguments of DefineWeaponType and the weapon configuration's tuning values.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/weapons/config_weapon.h"
#include "humans/humanview.h"
#include "tests/weapons/gun_fixture.h"
#include "weapons/gunweapons.h"

namespace {

constexpr f32 kDeg = 0.017453292f;

// Starts the gun types under test. They all share the fixture's rifle definition, whose type and
// values each test changes to suit.
class GunWeaponsTest : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    Start("GunMP5SD", GunMP5SD_Init, GunMP5SD_Shutdown);
    Start("GunM16A2", GunM16A2_Init, GunM16A2_Shutdown);
    Start("GunDRAGUNOV", GunDRAGUNOV_Init, GunDRAGUNOV_Shutdown);
    Start("GunSPAS12", GunSPAS12_Init, GunSPAS12_Shutdown);
    Start("Medipack", Medipack_Init, Medipack_Shutdown);
  }
  // The rifle's definition made a weapon of the type, in the shooter's hand.
  Gun* ArmWith(Shooter* s, u16 type, i32 rounds) {
    // Gun_Create picks the class from the definition, so the type must be written before the call.
    // The weapon keeps the rifle's ammunition, clip size and recoil.
    rifle_->weaponTaskType = type;
    QTask* t = Gun_Create(&s->body.bone.dyn.qobj.task, 0, kRifle, rounds, 1);
    EXPECT_EQ(t->type, type);
    ItemSlot_Set(&s->body.items, 0, t);
    return Gun_Of(t);
  }
  // Sets the channel in both frames, since the weapons compare them: down now but not before is a
  // fresh press, down in both is a held button.
  static void Press(Human* h, u32 channel, bool now, bool before) {
    h->previousFrame.channels[channel] = before ? 1.0f : 0.0f;
    h->currentFrame.channels[channel] = now ? 1.0f : 0.0f;
  }
  // A weapon configuration item (its tuning values are its children).
  QTask* Item() {
    // A plain base task is enough to act as a configuration item, because the tuning values are
    // looked up among its children.
    QTask* t = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
    tasks_.push_back(t);
    return t;
  }
  static void Configure(u16 type, QTask* item, WeaponType* def) {
    WeaponConfigEventRecord r{reinterpret_cast<WeaponConfigTask*>(item), def};
    // The handler is fetched from the type and called with no task: it works on the definition in
    // the record, so no weapon has to exist.
    QTask_GetHandler(type, WeaponConfig_GetEvent())(nullptr, &r);
  }
};

TEST_F(GunWeaponsTest, EachTypeNamesItsOwnWeaponId) {
  const struct {
    u16 type;
    const char* name;
  } cases[] = {{Medipack_GetTypeId(), "WEAPON_ID_MEDIPACK"},
               {GunSPAS12_GetTypeId(), "WEAPON_ID_SPAS12"},
               {GunDRAGUNOV_GetTypeId(), "WEAPON_ID_DRAGUNOV"},
               {GunM16A2_GetTypeId(), "WEAPON_ID_M16A2"},
               {GunMP5SD_GetTypeId(), "WEAPON_ID_MP5SD"}};
  for (const auto& c : cases) {
    // Created without a definition or owner, so the id can only come from the type itself.
    QTask* t = QTask_New(nullptr, c.type, nullptr);
    EXPECT_STREQ(Gun_Of(t)->weaponIdText, c.name);
    EXPECT_TRUE(Gun_IsGun(t));
    QTask_Delete(t);
  }
}

TEST_F(GunWeaponsTest, TheShotgunLoadsShellByShellUntilThePouchIsEmpty) {
  rifle_->clipSize = 8;
  Shooter* s = NewShooter();
  // Five rounds in the clip and two in the pouch make 7, one short of the clip's 8, so the reload
  // ends because the pouch is empty and not because the clip is full.
  AmmoPouch_Add(&s->pouch, kRifleAmmo, 2);
  Gun* g = ArmWith(s, GunSPAS12_GetTypeId(), 5);
  WeaponReloadRequest r{&s->body.bone.dyn.qobj.task, 0, 0, 0};
  std::vector<i32> played;
  // Each call is one step of the reload, and the limit of 10 keeps a reload that never finishes
  // from hanging the test. Animation 61 opens, 62 plays once for each of the two shells, 63
  // closes, and the fifth call reports done.
  for (int i = 0; i < 10 && !r.done; ++i) {
    QTask_Call(Gun_Task(g), HumanEvent_Reload(), &r);
    if (!r.done) played.push_back(QTask_As<GunShotgun>(Gun_Task(g))->handsAnimation);
  }
  EXPECT_EQ(played, (std::vector<i32>{61, 62, 62, 63}));
  EXPECT_EQ(g->clipRounds, 7);
  EXPECT_EQ(AmmoPouch_Find(&s->pouch, kRifleAmmo)->rounds, 0);

  r.done = 0;
  QTask_Call(Gun_Task(g), HumanEvent_Reload(), &r);
  EXPECT_EQ(r.done, 1) << "an empty pouch finishes at once";
  EXPECT_EQ(g->reloadPhase, 0);
}

TEST_F(GunWeaponsTest, TheSnipersZoomedRecoilIsFivePercentAndAlternateFireZooms) {
  rifle_->recoilBase1 = 2.0f;
  Shooter* s = NewShooter();
  Human* h = &s->body;
  if (!h->view) GTEST_SKIP() << "no eye";
  Gun* g = ArmWith(s, GunDRAGUNOV_GetTypeId(), 10);
  Aim aim;
  WeaponTrigger t = Trigger(aim, 1, h);
  // One call both fires and zooms. The kick follows the zoomed flag of the request, still 0 here,
  // so this shot has full recoil although the view is zoomed afterwards.
  Press(h, InputChannel_AlternateFire, true, false);
  QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  EXPECT_FLOAT_EQ(t.kickPitch, 2.0f * kDeg) << "not zoomed yet: the full kick";
  EXPECT_EQ(h->view->zoomed, 1) << "a fresh press zooms";

  g->cooldown = 0;
  t = Trigger(aim, 1, h);
  // A call with the trigger up comes between the shots, so that the next one is a new pull.
  t.trigger = 0;
  QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  t = Trigger(aim, 1, h);
  t.zoomed = 1;
  Press(h, InputChannel_AlternateFire, true, true);  // held: zooms in
  const f32 before = h->view->tanHalfWidth;
  QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  // Five percent of 2 degrees is 0.1 degree, expressed in radians.
  EXPECT_FLOAT_EQ(t.kickPitch, 2.0f * kDeg * 0.05f);
  // A held button narrows the view by 4 percent in each call.
  EXPECT_FLOAT_EQ(h->view->tanHalfWidth, before * 0.96f);

  t = Trigger(aim, 0, h);
  // The request's flag has to be set by hand each time, as a new Trigger starts without it; with
  // it set, a fresh press means leaving the sight.
  t.zoomed = 1;
  Press(h, InputChannel_AlternateFire, true, false);
  QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  EXPECT_EQ(h->view->zoomed, 0) << "a second press leaves the sight";
  EXPECT_FLOAT_EQ(h->view->tanHalfWidth, kHumanViewTanHalfWidth);
}

TEST_F(GunWeaponsTest, TheSubmachineGunZoomsSmoothlyToItsMinimumAndBack) {
  Shooter* s = NewShooter();
  Human* h = &s->body;
  if (!h->view) GTEST_SKIP() << "no eye";
  Gun* g = ArmWith(s, GunMP5SD_GetTypeId(), 10);
  QTask* item = Item();
  // The item has no values of its own, so the default minimum applies: a field of 50 degrees,
  // whose half angle gives the tan 25 below.
  Configure(GunMP5SD_GetTypeId(), item, rifle_);
  const f32 minimum = std::tan(25.0f * kDeg);
  Aim aim;
  // One tick with the trigger up; the zoom moves in the trigger handler even when nothing is
  // fired. The previous frame is always up, so a tick with press set is always a fresh press.
  auto tick = [&](bool press) {
    Press(h, InputChannel_AlternateFire, press, false);
    WeaponTrigger t = Trigger(aim, 0, h);
    QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  };
  tick(true);
  EXPECT_EQ(QTask_As<GunZoom>(Gun_Task(g))->zoomed, 1);
  f32 w = h->view->tanHalfWidth;
  int steps = 0;
  // Each tick multiplies the width by 0.8. After three it is 0.512, still above the minimum of
  // 0.466; after four it is 0.41. The zoom stops there and isn't pulled back up to the minimum.
  for (; steps < 20 && h->view->tanHalfWidth > minimum; ++steps) {
    tick(false);
    EXPECT_FLOAT_EQ(h->view->tanHalfWidth, w * 0.8f);
    w = h->view->tanHalfWidth;
  }
  EXPECT_EQ(steps, 4) << "1.0 to 0.41, below tan 25 degrees";
  tick(false);
  EXPECT_FLOAT_EQ(h->view->tanHalfWidth, w) << "held at the minimum";
  tick(true);
  EXPECT_EQ(QTask_As<GunZoom>(Gun_Task(g))->zoomed, 0);
  // Four divisions by 0.8 lead from 0.41 back to 1.0, and the fifth tick shows that the width goes
  // no further.
  for (int i = 0; i < 5; ++i) tick(false);
  EXPECT_FLOAT_EQ(h->view->tanHalfWidth, kHumanViewTanHalfWidth);
  EXPECT_NEAR(h->view->tanHalfHeight, kHumanViewTanHalfHeight, 1e-5f);
}

TEST_F(GunWeaponsTest, TheLauncherRoundLeavesAtItsMuzzleVelocity) {
  Gun* g = ArmWith(NewShooter(), GunM16A2_GetTypeId(), 10);
  g->fireDirection = {0, 1, 0};
  M203Tuning t{};
  t.muzzleVelocity = 270.0f;
  // The speed is laid along fireDirection, so all of it is in y: 270 * 4096 / 108 = 10240 units,
  // which is 2.5 m.
  EXPECT_NEAR(GunM16A2_LaunchVelocity(g, &t).y, 10240.0f, 1e-2f);
}

TEST_F(GunWeaponsTest, WeaponArgumentsAndTuningValuesFillTheBlocks) {
  // Starts with a spread so that the zeros below prove the sniper's configuration clears both
  // values.
  rifle_->spreadFirst = rifle_->spreadLater = 3.0f;
  QTask* item = Item();
  // The value is the full field of view, so the stored tangent is that of its half: 10 degrees
  // give tan 5.
  TagItemReal32_Create(item, "Zoom - Min FOV (degrees)", 10.0f);
  Configure(GunDRAGUNOV_GetTypeId(), item, rifle_);
  ASSERT_NE(rifle_->weaponArgs, nullptr);
  EXPECT_FLOAT_EQ(*static_cast<f32*>(rifle_->weaponArgs), std::tan(5.0f * kDeg)) << "the item's value";
  EXPECT_EQ(rifle_->spreadFirst, 0.0f);
  EXPECT_EQ(rifle_->spreadLater, 0.0f);

  QTask* fresh = Item();
  Configure(GunM16A2_GetTypeId(), fresh, rifle_);
  // weaponArgs has no type of its own: its layout is that of the weapon last configured, so each
  // cast here must match the Configure call just before it.
  const auto* m = static_cast<const M203Tuning*>(rifle_->weaponArgs);
  EXPECT_EQ(m->muzzleVelocity, 270.0f);
  EXPECT_EQ(m->explosionRadius, 5.0f);
  EXPECT_EQ(m->activateRadius, 1.0f);
  EXPECT_STREQ(m->model, "108_05_1");
  EXPECT_NE(TagItem_Find(fresh, "M203 - Model"), nullptr) << "the defaults are created in the item";
  Configure(Medipack_GetTypeId(), Item(), rifle_);
  EXPECT_FLOAT_EQ(*static_cast<f32*>(rifle_->weaponArgs), 0.01f);

  // DefineWeaponType: the sniper's integer N gives tan(N / 2 degrees), N / 2 in integers.
  RunScript(Definition(9, "WEAPON_ID_TESTSNIPER", std::to_string(GunDRAGUNOV_GetTypeId()) + ", 11"));
  const WeaponType* sniper = WeaponType_Find(9);
  ASSERT_NE(sniper, nullptr);
  ASSERT_NE(sniper->weaponArgs, nullptr);
  EXPECT_FLOAT_EQ(*static_cast<const f32*>(sniper->weaponArgs), std::tan(5.0f * kDeg));
}

}  // namespace
