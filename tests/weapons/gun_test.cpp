// The gun: its rate of fire and bursts at 30 ticks a second, the pellets and their spread,
// the clip, dry fire and reloads from the holder's pouch, the recoil it answers, and the
// definition values that are outside input.
#include <gtest/gtest.h>

#include <cmath>

#include "ai/aievent.h"
#include "core/tasklist.h"
#include "humans/humanplayer.h"
#include "humans/pickup.h"
#include "tests/weapons/gun_fixture.h"

namespace {

// Radians in one degree. The definition's spread and recoil values are compared in degrees, while
// the directions and kicks the gun answers are in radians, so expected values are multiplied by
// this and measured ones divided by it.
constexpr f32 kDeg = 0.017453292f;

// The helpers chain together: Held builds a trigger pattern with one entry per tick, Shots pulls
// the trigger once per entry and keeps the 0 or 1 answered, and Count sums those flags. An index
// into the result is therefore a tick number, which lets tests check when a shot left as well as
// how many did.
class GunFireTest : public GunTest {
 protected:
  // Whether a shot left in each tick of a held (1) or released (0) trigger.
  std::vector<int> Shots(Gun* g, const std::vector<u8>& held) {
    Aim aim;
    std::vector<int> out;
    for (u8 h : held) out.push_back(Pull(g, aim, h).shotFired);
    return out;
  }
  static std::vector<u8> Held(int ticks) { return std::vector<u8>(size_t(ticks), 1); }
  static int Count(const std::vector<int>& v) {
    int n = 0;
    for (int x : v) n += x;
    return n;
  }
  static Vec3f Direction(const Bullet* b) { return b->direction; }
};

// At 30 ticks a second the gap is 1800 / rpm with the fraction dropped: 600 gives 3, 700 gives
// 2.57 and so 2, 200 gives 9. The first shot leaves at tick 0, so 200 rpm fires at ticks 0, 9, 18
// and 27, four shots. Zero and negative rates fire every tick.
TEST_F(GunFireTest, RoundsPerMinuteGiveTheTicksBetweenShots) {
  struct Case {
    i32 rpm;
    int shotsInASecond;
    int firstGap;  // ticks from the first shot to the second
  };
  const Case cases[] = {{600, 10, 3}, {700, 15, 2}, {200, 4, 9}, {0, 30, 1}, {-120, 30, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rpm);
    rifle_->roundsPerMinute = c.rpm;
    // The clip must outlast the fastest case, 30 shots in 30 ticks, so that the rate alone limits
    // the count. The definition is set before Arm because the new gun fills its clip from it.
    rifle_->clipSize = 1000;
    Gun* g = Arm(NewShooter());
    const std::vector<int> shots = Shots(g, Held(30));
    EXPECT_EQ(Count(shots), c.shotsInASecond);
    EXPECT_EQ(shots[0], 1);
    // The search starts after the shot at tick 0 and is bounded by 30, so a gun that fires just
    // once reports a gap of 30 instead of reading past the vector.
    int second = 1;
    while (second < 30 && !shots[size_t(second)]) ++second;
    EXPECT_EQ(second, c.firstGap);
    FlyBullets(g);
  }
  EXPECT_EQ(Gun_CooldownTicks(nullptr), 0);
}

// The rifle fires every third tick here, so without a limit 20 held ticks would give shots at 0,
// 3, 6, 9 and on. With a limit of 3 the burst ends at tick 6 and the remaining held ticks stay
// silent.
TEST_F(GunFireTest, ABurstStopsAtItsLimitUntilTheTriggerIsReleased) {
  rifle_->burstLimit = 3;
  Gun* g = Arm(NewShooter());
  std::vector<u8> held = Held(20);
  // This single released tick has index 20, which is why the second burst is counted from index
  // 21. One tick of release is enough to start the burst count again, and the two bursts together
  // take 6 rounds from the clip of 30.
  held.push_back(0);
  for (int i = 0; i < 12; ++i) held.push_back(1);
  const std::vector<int> shots = Shots(g, held);
  EXPECT_EQ(Count(std::vector<int>(shots.begin(), shots.begin() + 20)), 3);
  EXPECT_EQ(shots[0] + shots[3] + shots[6], 3) << "three shots three ticks apart";
  EXPECT_EQ(Count(std::vector<int>(shots.begin() + 21, shots.end())), 3) << "a new burst after the release";
  EXPECT_EQ(g->clipRounds, 30 - 6);
}

// Twelve held ticks leave room for four shots at three ticks each, so a count of 2 shows that the
// clip ended the firing. The bullet count also stays at 2: a dry pull adds no bullet.
TEST_F(GunFireTest, AnEmptyClipDryFiresAndAGunWithoutAmmunitionNeverRunsOut) {
  rifle_->clipSize = 2;
  Gun* g = Arm(NewShooter());
  EXPECT_EQ(g->clipRounds, 2) << "filled at the first tick";
  const std::vector<int> shots = Shots(g, Held(12));
  EXPECT_EQ(Count(shots), 2);
  EXPECT_EQ(g->clipRounds, 0);
  EXPECT_EQ(ShotOf(g)->bulletCount, 2);

  // The kind is changed before the second gun is made, so that gun finds no ammunition type. It
  // then fires at its full rate, 10 shots in 30 ticks, and its clip still reads 2 because no round
  // is taken from it.
  rifle_->ammoKind = 99;  // no ammunition of that kind
  Gun* free = Arm(NewShooter());
  EXPECT_EQ(free->ammoType, nullptr);
  EXPECT_EQ(Count(Shots(free, Held(30))), 10);
  EXPECT_EQ(free->clipRounds, 2);
}

// Creating a gun for an id that has no definition still returns a task, after one warning. Code
// that works on a gun must therefore accept a null definition and a null ammunition type; pulling
// the trigger then fires nothing and leaves the 10 rounds untouched.
TEST_F(GunFireTest, AGunWithoutDefinitionWarnsAndNeverFires) {
  QTask* t = Gun_Create(&NewShooter()->body.bone.dyn.qobj.task, 0, 55, 10, 1);
  EXPECT_EQ(catcher_->Warnings(), std::vector<std::string>{"Warning:\n\nUnknown weapon type: 55"});
  catcher_->ClearWarnings();
  Gun* g = Gun_Of(t);
  EXPECT_EQ(g->definition, nullptr);
  EXPECT_EQ(g->ammoType, nullptr);
  EXPECT_EQ(Count(Shots(g, Held(10))), 0);
  EXPECT_EQ(g->clipRounds, 10);
}

// A reload moves the smaller of what the clip lacks and what the pouch holds. With 25 in a clip of
// 30 and 20 in the pouch, 5 move and 15 remain. A nonzero fill argument tops up the clip and
// leaves the pouch as it was.
TEST_F(GunFireTest, ReloadTakesWhatTheClipLacksFromThePouch) {
  struct Case {
    i32 clip, pouch;
    u8 fill;
    i32 clipAfter, pouchAfter;
  };
  const Case cases[] = {
      {25, 20, 0, 30, 15},  // takes the five it lacks
      {0, 12, 0, 12, 0},    // fewer than it lacks: all of them
      {30, 20, 0, 30, 20},  // full: nothing
      {3, 0, 0, 3, 0},      // an empty pouch
      {3, 20, 1, 30, 20},   // filled fully without the pouch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clip << " " << c.pouch << " " << int(c.fill));
    Shooter* s = NewShooter();
    AmmoPouch_Add(&s->pouch, kRifleAmmo, c.pouch);
    Gun* g = Arm(s, c.clip);
    ItemSlot_Reload(Gun_Task(g), c.fill);
    // The ammunition query writes two words, the rounds in the clip first and the rounds of that
    // kind in the holder's pouch second, so the buffer must have room for both.
    i32 state[2];
    ItemSlot_GetAmmo(Gun_Task(g), state);
    EXPECT_EQ(state[0], c.clipAfter);
    EXPECT_EQ(state[1], c.pouchAfter);
  }
}

// The same request record is sent twice, and the gun keeps its progress in reloadPhase between the
// calls. The first call moves no rounds; the second sets done and moves 20, taking the clip from
// 10 to 30 and the pouch from 50 to 30. The phase returns to 0, ready for another reload.
TEST_F(GunFireTest, TheReloadRequestFinishesOnItsSecondTickAndReloads) {
  Shooter* s = NewShooter();
  AmmoPouch_Add(&s->pouch, kRifleAmmo, 50);
  Gun* g = Arm(s, 10);
  WeaponReloadRequest r{&s->body.bone.dyn.qobj.task, 1, 0, 0};
  QTask_Call(Gun_Task(g), HumanEvent_Reload(), &r);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(g->clipRounds, 10);
  QTask_Call(Gun_Task(g), HumanEvent_Reload(), &r);
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(g->clipRounds, 30);
  EXPECT_EQ(AmmoPouch_Find(&s->pouch, kRifleAmmo)->rounds, 30);
  EXPECT_EQ(g->reloadPhase, 0);
}

// Pellets multiply the bullets, not the shots: one pull with 8 pellets adds 8 bullets and answers
// a single shot. The pellet count comes from outside input, so the bullets made must be bounded at
// both ends.
TEST_F(GunFireTest, PelletsWithoutSpreadShareOneDirectionAndAbsurdCountsAreBounded) {
  rifle_->pellets = 8;
  Gun* g = Arm(NewShooter());
  Aim aim;
  Pull(g, aim, 1);
  GunShot* shot = ShotOf(g);
  ASSERT_EQ(shot->bulletCount, 8);
  for (i32 i = 0; i < 8; ++i) {
    const Vec3f d = Direction(shot->activeBullets[i]);
    EXPECT_FLOAT_EQ(d.x, 1.0f);
    EXPECT_FLOAT_EQ(d.y, 0.0f);
    EXPECT_FLOAT_EQ(d.z, 0.0f);
    EXPECT_EQ(shot->activeBullets[i]->rangeLeft, 100.0f * 4096.0f);
  }
  FlyBullets(g);

  // Two billion pellets must neither overrun the fixed bullet array nor keep the tick busy; the
  // count stops at kGunShotBullets.
  rifle_->pellets = 2000000000;
  Gun* many = Arm(NewShooter());
  Pull(many, aim, 1);
  EXPECT_EQ(ShotOf(many)->bulletCount, kGunShotBullets) << "a sixteenth bullet in one tick is dropped";
  // A negative count makes no bullet, yet the pull still answers that a shot was fired, so
  // shotFired does not promise that a bullet exists.
  rifle_->pellets = -5;
  Gun* none = Arm(NewShooter());
  EXPECT_EQ(Pull(none, aim, 1).shotFired, 1);
  EXPECT_EQ(ShotOf(none)->bulletCount, 0);
}

TEST_F(GunFireTest, TheFifthShotOfABurstTakesTheLaterSpreadFromThreeDraws) {
  rifle_->spreadFirst = 0.0f;
  rifle_->spreadLater = 6.0f;
  // A rate of 0 fires on every tick, so five consecutive held pulls are exactly the first five
  // shots of one burst. With the first spread at 0, the four before the fifth must point straight
  // along x.
  rifle_->roundsPerMinute = 0;
  Gun* g = Arm(NewShooter());
  Aim aim;
  for (int i = 0; i < 4; ++i) Pull(g, aim, 1);
  GunShot* shot = ShotOf(g);
  ASSERT_EQ(shot->bulletCount, 4);
  for (i32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(shot->activeBullets[i]->direction.x, 1.0f);
  // The fifth: three floats make the deflection and one the azimuth about the shot's forward
  // axis (an automatic weapon draws nothing for its sound).
  RandState r = *Gun_GetRandom();
  // The draws come from a copy of the generator, so predicting them does not advance the gun's own
  // state. Their order is part of what is tested: three for the deflection, then one for the
  // azimuth. An extra or reordered draw in the gun would change the expected direction.
  const f32 f1 = f32(Rand_Float(r)), f2 = f32(Rand_Float(r)), f3 = f32(Rand_Float(r));
  // Multiplying three draws crowds the pellets towards the middle while 6 degrees stays the limit:
  // three draws of 0.5 give 6 x 0.125 = 0.75 degrees.
  const f32 deflection = 6.0f * kDeg * f1 * f2 * f3;
  const f32 azimuth = 6.2831853f * f32(Rand_Float(r));
  Pull(g, aim, 1);
  ASSERT_EQ(shot->bulletCount, 5);
  const Vec3f d = shot->activeBullets[4]->direction;
  EXPECT_NEAR(d.x, std::cos(deflection), 1e-5f);
  EXPECT_NEAR(d.y, -std::sin(azimuth) * std::sin(deflection), 1e-5f);
  EXPECT_NEAR(d.z, std::cos(azimuth) * std::sin(deflection), 1e-5f);
  // Rounding can leave d.x slightly above 1, for which acos gives NaN and the comparison would
  // fail; fmin keeps the argument in range.
  EXPECT_LE(std::acos(std::fmin(d.x, 1.0f)), 6.0f * kDeg);
}

TEST_F(GunFireTest, TheRecoilAnsweredIsTheBasePlusADrawInTheUnitDisc) {
  rifle_->recoilBase1 = 2.0f;
  rifle_->recoilBase2 = -1.0f;
  Gun* g = Arm(NewShooter());
  Aim aim;
  WeaponTrigger t = Pull(g, aim, 1);
  EXPECT_FLOAT_EQ(t.kickPitch, 2.0f * kDeg);
  EXPECT_FLOAT_EQ(t.kickYaw, -1.0f * kDeg);
  // This pull falls in the cooldown after the first shot. Both kicks must be answered as zero, or
  // a held trigger would go on pushing the view between shots.
  t = Pull(g, aim, 1);
  EXPECT_EQ(t.shotFired, 0) << "cooling down";
  EXPECT_EQ(t.kickPitch, 0.0f);
  EXPECT_EQ(t.kickYaw, 0.0f);

  rifle_->recoilRandom1 = 3.0f;
  rifle_->recoilRandom2 = 0.5f;
  for (int i = 0; i < 40; ++i) {
    t = Pull(g, aim, 1);
    // A tick without a shot answers zero kick, which the formula below would turn into x = -2/3
    // and y = 2, outside the disc, so such ticks are skipped.
    if (!t.shotFired) continue;
    // This undoes base + random x draw to recover the point drawn. A pitch kick of 5 degrees gives
    // (5 - 2) / 3 = 1, on the rim of the disc, which leaves room only for y = 0, a yaw kick of
    // exactly -1 degree.
    const f32 x = (t.kickPitch / kDeg - 2.0f) / 3.0f, y = (t.kickYaw / kDeg + 1.0f) / 0.5f;
    EXPECT_LE(x * x + y * y, 1.0f + 1e-4f);
  }
}

TEST_F(GunFireTest, TheBodySendsOneTriggerPerRequestAndFadesTheKickIntoItsEye) {
  rifle_->recoilBase1 = 1.0f;
  rifle_->roundsPerMinute = 0;
  rifle_->clipSize = 1000;
  Shooter* s = NewShooter();
  Gun* g = Arm(s);
  Human* h = &s->body;
  h->trigger = 1;
  Human_UpdateWeapon(h);
  EXPECT_EQ(h->shotFired, 1);
  EXPECT_EQ(h->trigger, 0) << "a request lasts one tick";
  // No new request was made, so the update sends a released trigger. Although a rate of 0 would
  // allow a shot every tick, the gun still holds one bullet afterwards.
  Human_UpdateWeapon(h);
  EXPECT_EQ(h->shotFired, 0);
  EXPECT_EQ(ShotOf(g)->bulletCount, 1);
  if (!h->view) GTEST_SKIP() << "no eye to take the kick";
  // The first shot has already kicked the eye, so the sum is started again from zero.
  h->view->pitchRecoil = 0.0f;
  for (int i = 0; i < 200; ++i) {
    h->trigger = 1;
    Human_UpdateWeapon(h);
    FlyBullets(g);
  }
  // Each tick adds the kick k and keeps 0.9 of the sum: p = (p + k) x 0.9, which settles where p =
  // 9k. With k at 1 degree that is 9 degrees, and after 200 ticks the remaining difference, 0.9 to
  // the power 200, is far below the tolerance.
  EXPECT_NEAR(h->view->pitchRecoil, 9.0f * kDeg, 1e-4f) << "k x 0.9 / (1 - 0.9)";
}

// Both expected values fit (50 x ticks)^0.7 + ticks / 10: 3 ticks give about 33.7 and 60 ticks
// about 277.6. Holding for less than 3 or more than 60 ticks changes nothing.
TEST_F(GunFireTest, AGrenadeIsThrownWithTheHeldTicksClampedToThreeAndSixty) {
  EXPECT_FLOAT_EQ(Human_GrenadeThrowSpeed(1), Human_GrenadeThrowSpeed(3));
  EXPECT_FLOAT_EQ(Human_GrenadeThrowSpeed(90), Human_GrenadeThrowSpeed(60));
  EXPECT_NEAR(Human_GrenadeThrowSpeed(3), std::pow(150.0f, 0.7f) + 0.3f, 1e-4f);
  EXPECT_NEAR(Human_GrenadeThrowSpeed(60), std::pow(3000.0f, 0.7f) + 6.0f, 1e-3f);
}

TEST_F(GunFireTest, SelectionFilesTheShownGunInTheWorldAndDeselectionTakesItOut) {
  Shooter* s = NewShooter();
  QTask* t = Gun_Create(&s->body.bone.dyn.qobj.task, 0, kRifle, 5, 0);
  Gun* g = Gun_Of(t);
  // Selecting the gun files it in its world, so the world has to be set before the gun goes into
  // the slot.
  g->rigid.world = world_;
  ItemSlot_Set(&s->body.items, 0, t);
  EXPECT_EQ(g->item.selected, 1);
  EXPECT_EQ(g->inWorld, 1);
  EXPECT_NE(g->rigid.dyn.node, nullptr);
  // Emptying the slot deselects the gun but does not delete its task, which is why g can still be
  // read below.
  ItemSlot_Set(&s->body.items, 0, nullptr);
  EXPECT_EQ(g->inWorld, 0);
  EXPECT_EQ(g->rigid.dyn.node, nullptr);
  EXPECT_EQ(g->clipRounds, 5) << "the clip survives";
}

TEST_F(GunFireTest, ADroppedGunBecomesAPickupOfItsClipThatAnotherBodyTakesUnlessThePickupListIsFull) {
  Start("GunPickup", GunPickup_Init, GunPickup_Shutdown);
  Shooter* s = NewShooter();
  QTask* t = Gun_Create(&s->body.bone.dyn.qobj.task, 0, kRifle, 5, 0);
  // The handle outlives the task and answers null once it is gone, so the deletion can be checked
  // later without touching a dead pointer.
  QTaskHandle gun = QTaskHandle_New(t);
  QTaskList* list = Game_GetPickupList();
  QTask* filler = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  const u32 room = list->capacity - list->count;
  for (u32 i = 0; i < room; ++i) QTaskList_Add(list, filler);
  // The answer starts as a valid pointer, so the null found after the refused drop must have been
  // written by the gun.
  QTask* answer = t;
  QTask_Call(t, ItemSlotEvent_Drop(), &answer);
  EXPECT_EQ(answer, nullptr) << "a full list keeps the gun";
  EXPECT_EQ(Gun_Of(t)->item.disabled, 0);
  // The same filler was added once for each free entry, so it has to be removed as many times
  // before it is deleted, or the list would keep pointers to a dead task.
  for (u32 i = 0; i < room; ++i) QTaskList_Remove(list, filler);
  QTask_Delete(filler);

  QTask_Call(t, ItemSlotEvent_Drop(), &answer);
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(answer->type, GunPickup_GetTypeId());
  const GunPickup* p = QTask_As<GunPickup>(answer);
  EXPECT_EQ(p->weaponId, kRifle);
  EXPECT_EQ(p->rounds, 5) << "the clip's rounds";
  EXPECT_EQ(Gun_Of(t)->item.disabled, 1);
  // The drop only marks the gun disabled; the deletion waits for this run. From here on t is dead,
  // and the remaining checks go through the pickup and the handle.
  QTask_Call(t, QTaskEvent_Run, nullptr);
  EXPECT_EQ(QTaskHandle_Get(gun), nullptr) << "the dropped gun goes at its next tick";
  QTaskHandle_Release(gun);

  Shooter* other = NewShooter({0, 0, 0}, HUMAN_TEAM_GOOD);
  PickupTouchRecord touch{&other->body.bone.dyn.qobj.task, p->position};
  QTask_Call(answer, GameEvent_PickupTouch(), &touch);
  QTask* taken = WeaponType_FindChildTask(&other->body.bone.dyn.qobj.task, kRifle);
  ASSERT_NE(taken, nullptr) << "a new gun of the weapon";
  EXPECT_EQ(Gun_Of(taken)->clipRounds, 5);
  QTask_Delete(answer);

  // A gun dropped before its first tick filled it leaves a full clip, not the fill marker.
  QTask* unfilled = Gun_Create(&s->body.bone.dyn.qobj.task, 0, kRifle, kGunFillAtFirstTick, 0);
  QTask_Call(unfilled, ItemSlotEvent_Drop(), &answer);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(QTask_As<GunPickup>(answer)->rounds, 30);
  QTask_Delete(answer);
}

}  // namespace

namespace {

std::vector<AIWorldEvent> g_heard;
// The copy is shallow: its position still points at the sender's data, so the test checks that
// pointer for null and does not read through it after the call.
void Hear(QTask*, void* p) { g_heard.push_back(*static_cast<const AIWorldEvent*>(p)); }

TEST_F(GunTest, AShotRaisesTheGunshotEventOfTheShootersTeamAtTheMuzzle) {
  // The handler belongs to the shooter type, so both bodies record the event, including the one
  // that fires. That is why two entries are expected.
  QTaskType_SetHandler(shooter_, HumanAI_GetWorldEventId(), Hear);
  g_heard.clear();
  Shooter* s = NewShooter({}, HUMAN_TEAM_GOOD);
  NewShooter({4096, 0, 0}, HUMAN_TEAM_BAD);
  Gun* g = Arm(s);
  Aim aim;
  aim.position = {10, 20, 30};
  Pull(g, aim, 1, &s->body);
  ASSERT_EQ(g_heard.size(), 2u) << "every human hears it";
  const AIWorldEvent& e = g_heard[0];
  EXPECT_EQ(e.type, u32(AIEVENT_GUNSHOT));
  // The team is the shooter's, not the listener's, so a body can tell friendly from hostile fire
  // by comparing it with its own.
  EXPECT_EQ(e.parameter, HUMAN_TEAM_GOOD);
  EXPECT_EQ(e.flags, 0x46u);
  EXPECT_EQ(e.range, rifle_->aiNoiseRange);
  ASSERT_NE(e.position, nullptr);
  EXPECT_EQ(e.sourceObject, Gun_Task(g));
  EXPECT_EQ(e.sourceHuman, &s->body.bone.dyn.qobj.task);
  g_heard.clear();
  Pull(g, aim, 1, &s->body);
  EXPECT_TRUE(g_heard.empty()) << "no shot, no event";
  FlyBullets(g);
}

}  // namespace

namespace {

// A hand item that keeps the trigger record it is sent and answers a definition.
WeaponTrigger g_sent;
Vec3f g_sentVelocity;
Vec3d g_sentPosition;
WeaponType* g_itemDefinition = nullptr;
// The record is copied before the kick is written, so g_sent holds what the body sent while the
// body reads the kick from its own record. Velocity and position are copied through their pointers
// here, during the call, because the tests read them after it has returned.
void ItemTrigger(QTask*, void* p) {
  g_sent = *static_cast<WeaponTrigger*>(p);
  g_sentVelocity = *g_sent.carrierVelocity;
  g_sentPosition = *g_sent.firePosition;
  static_cast<WeaponTrigger*>(p)->kickYaw = 0.5f;
}
void ItemDefinition(QTask*, void* p) { *static_cast<WeaponType**>(p) = g_itemDefinition; }

TEST_F(GunTest, TheBodyFillsTheTriggerRecordAndThrowsAGrenadeAlongItsEye) {
  const u16 item = QTaskType_Define("TestHandItem", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(item, HumanEvent_Trigger(), ItemTrigger);
  QTaskType_SetHandler(item, WeaponTypeEvent_GetDefinition(), ItemDefinition);
  Shooter* s = NewShooter({100, 200, 300});
  Human* h = &s->body;
  QTask* t = QTask_New(&h->bone.dyn.qobj.task, item, nullptr);
  // The item is written straight into the array, without the selection that ItemSlot_Set performs.
  // For the same reason the test clears the entry by hand before deleting the task, and undefines
  // the type only after that.
  h->items.items[0] = t;
  g_itemDefinition = rifle_;
  h->weaponRaised = -1;
  h->secondaryTrigger = 1;
  h->accuracy = 0.25f;
  h->displacement = {1, 2, 3};
  Human_UpdateWeapon(h);
  EXPECT_EQ(g_sent.trigger, 0);
  EXPECT_EQ(g_sent.weaponRaised, -1) << "sign-extended";
  EXPECT_EQ(g_sent.secondaryTrigger, 1);
  EXPECT_EQ(h->secondaryTrigger, 0) << "a request lasts one tick";
  EXPECT_EQ(g_sent.accuracy, 0.25f);
  EXPECT_EQ(g_sent.shooter, h);
  EXPECT_EQ(g_sent.reserved, 0);
  EXPECT_EQ(g_sentVelocity.z, 3.0f) << "a copy of the displacement";
  if (h->view) {
    EXPECT_NEAR(h->view->yawRecoil, 0.45f, 1e-6f) << "the kick answered, faded";
  }

  rifle_->kind = WEAPONTYPE_GRENADE;
  rifle_->throwSpeed = 2.0f;
  h->throwState.grenadeHeldTicks = 90;
  Human_UpdateWeapon(h);
  Mat3 eye = h->bone.orientation;
  if (h->view) HumanView_GetOrientation(&eye, h->view);
  // The 90 held ticks count as 60, about 277.6, and the definition's factor of 2 doubles that to
  // about 555. The direction is the second column of the orientation, the forward axis, taken from
  // the eye when there is one and from the body otherwise.
  const f32 speed = Human_GrenadeThrowSpeed(60) * 2.0f;
  EXPECT_NEAR(g_sentVelocity.x, speed * eye.m[0][1], 1e-3f);
  EXPECT_NEAR(g_sentVelocity.y, speed * eye.m[1][1], 1e-3f);
  EXPECT_NEAR(g_sentVelocity.z, speed * eye.m[2][1], 1e-3f);
  h->items.items[0] = nullptr;
  QTask_Delete(t);
  QTaskType_Undefine(item);
}

}  // namespace

namespace {

TEST_F(GunTest, WithoutHandsInTheWorldTheBodyAnswersItsOwnPoseAndNoFirstPersonView) {
  Shooter* s = NewShooter({100, 200, 300});
  QTask* body = &s->body.bone.dyn.qobj.task;
  GunHandPose hand{};
  // The flag starts at 1 so that the 0 read afterwards must have been written by the body. The
  // first-person word further down starts at 1 for the same reason.
  hand.firstPerson = 1;
  QTask_Call(body, GunEvent_GetHandPose(), &hand);
  EXPECT_EQ(hand.firstPerson, 0) << "the body answered";
  if (!s->body.bone.bones.bones) {
    EXPECT_EQ(hand.position.x, Human_Position(&s->body).x) << "no skeleton: the root";
  }
  GunAttachPose second{{7, 8, 9}, {}};
  QTask_Call(body, GunEvent_GetSecondAttachPose(), &second);
  QTask_Call(body, GunEvent_GetThirdAttachPose(), &second);
  EXPECT_EQ(second.position.x, 7.0) << "left as it was";
  i32 word = 1;
  QTask_Call(body, GunEvent_IsFirstPersonView(), &word);
  EXPECT_EQ(word, 0);
  Gun* g = Arm(s);
  QTask* held = nullptr;
  QTask_Call(body, GunEvent_GetHeldWeapon(), &held);
  EXPECT_EQ(held, Gun_Task(g));
  QTask_Call(Gun_Task(g), QObjEvent_ViewChanged(), body);
  EXPECT_EQ(g->rigid.normalView, 1u) << "drawn as a world object outside the holder's eyes";
}

}  // namespace
