// Bullets: their flight through the cube trees to what they hit with the hit record, passing,
// stopping and ricocheting by material, the impact effects they leave, the humans they pass
// near and the GunShot's life after its gun.
#include <gtest/gtest.h>

#include <cmath>

#include "ai/aidetection.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "render/effects/polylist.h"
#include "tests/weapons/gun_fixture.h"

namespace {

// World units in one metre; the plates' distances and the traced segments are all expressed
// through it.
constexpr f64 kMetre = 4096.0;
constexpr f32 kDeg = 0.017453292f;

// Adds plates that keep separate hit lists to the gun fixture. hard_ has hardness 100, which stops
// the rifle's bullet, and a ricochet angle of 0, which rules out ricochets. The huge clip lets a
// test fire hundreds of bullets without reloading.
class GunShotTest : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    hard_ = Material(100.0f, 0.0f);
    rifle_->clipSize = 100000;
  }
  // Fires one bullet along the direction at angle `degrees` from +x towards +y and flies it.
  void FireAndFly(Gun* g, f32 degrees = 0.0f) {
    Aim aim;
    // At 0 degrees the columns become right (0, -1, 0), forward (1, 0, 0) and up (0, 0, 1), so the
    // bullet flies along +x. At 75 degrees forward is about (0.26, 0.97, 0).
    const f32 a = degrees * kDeg;
    // Forward (second column) along (cos a, sin a, 0).
    aim.orientation = Mat3{{{std::sin(a), std::cos(a), 0}, {-std::cos(a), std::sin(a), 0}, {0, 0, 1}}, 0};
    WeaponTrigger t = Trigger(aim, 1);
    // Clearing the cooldown lets every call fire at once, with no ticks in between.
    g->cooldown = 0;
    QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
    // The trigger is released again so that the next call counts as a new pull. The bullet is
    // already waiting in the GunShot and moves only in FlyBullets.
    QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &(t = Trigger(aim, 0)));
    FlyBullets(g);
  }
  // The default normal faces -x, towards a muzzle at the origin. Passing null for front and a
  // material for back makes a surface with only a secondary material. Each plate reports to the
  // list it is given, so a test can tell which plate was hit.
  Plate* PlateWith(f64 x, GameMaterialRecord* front, GameMaterialRecord* back, std::vector<HitRecord>* hits,
                   f64 y = 0.0, f64 half = 40960.0, Vec3f normal = {-1, 0, 0}) {
    Plate* p = NewPlate({x, y, 0}, front, back, normal, half);
    p->hits = hits;
    return p;
  }
  GameMaterialRecord hard_;
  std::vector<HitRecord> first_, second_, third_;
};

TEST_F(GunShotTest, ABulletThatHitsNothingFliesItsRangeAndLeavesNothing) {
  Gun* g = Arm(NewShooter());
  FireAndFly(g);
  // A bullet is used up by its flight whether or not it met something, so the list is empty again.
  EXPECT_EQ(ShotOf(g)->bulletCount, 0);
  EXPECT_TRUE(hits_.empty());
  EXPECT_TRUE(g_impacts.empty());
}

TEST_F(GunShotTest, AHitObjectReceivesTheHitRecordAndTheMaterialsEffect) {
  Shooter* s = NewShooter();
  Gun* g = Arm(s);
  int block = 0;
  GameMaterialRecord m = hard_;
  m.effect1Type = effect_;
  // The address of a local serves as the effect's arguments; finding the same pointer in the
  // impact proves which material's effect ran.
  m.effect1Args = &block;
  // Made without a hit list of its own, this plate reports to the fixture's hits_ and points_.
  NewPlate({10 * kMetre, 0, 0}, &m);
  FireAndFly(g);
  ASSERT_EQ(hits_.size(), 1u);
  const HitRecord& h = hits_[0];
  EXPECT_EQ(h.damage, 25.0f);
  EXPECT_FLOAT_EQ(h.segment.x, f32(100 * kMetre)) << "the whole traced segment";
  EXPECT_EQ(h.segment.y, 0.0f);
  EXPECT_EQ(h.shooter, &s->body.bone.dyn.qobj.task);
  EXPECT_EQ(h.definition, rifle_);
  EXPECT_EQ(h.ammoType, g->ammoType);
  ASSERT_NE(h.ammoType, nullptr);
  // The hit point lies at the plate, 40960 units out, while the segment above keeps its full
  // length of 409600.
  EXPECT_EQ(points_[0].x, 10 * kMetre);
  ASSERT_EQ(g_impacts.size(), 1u);
  EXPECT_EQ(g_impacts[0].block, &block);
  // Head on the reflected vector points out of the surface: the last impact's flag is 0.
  EXPECT_FLOAT_EQ(g_impacts[0].vector.x, f32(-100 * kMetre));
  EXPECT_EQ(g_impacts[0].flag, 0u);
}

TEST_F(GunShotTest, PenetrationAgainstHardnessDecidesWhetherTheBulletPasses) {
  struct Case {
    f32 penetration, hardness;
    int passedOf100Low, passedOf100High;
  };
  // Penetration minus hardness decides: 3.0 - 2.0 = 1 passes every time, 2.9 - 2.0 = 0.9 never,
  // and equal values pass by chance. For that chance 100 shots should give about 60 passes, and
  // the bounds allow 12 either way.
  const Case cases[] = {
      {3.0f, 2.0f, 100, 100},  // exceeds by 1: always
      {2.9f, 2.0f, 0, 0},      // by less than 1: never
      {2.0f, 2.0f, 48, 72},    // equal: 60 %
      {1.0f, 2.0f, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.penetration << " against " << c.hardness);
    rifle_->penetration = c.penetration;
    GameMaterialRecord soft = Material(c.hardness, 0.0f);
    first_.clear();
    second_.clear();
    // The first plate is told of every bullet, passed or not. The hard plate behind it is reached
    // only by those that passed, so the size of second_ is the number of passes.
    Plate* a = PlateWith(10 * kMetre, &soft, nullptr, &first_);
    Plate* b = PlateWith(20 * kMetre, &hard_, nullptr, &second_);
    Gun* g = Arm(NewShooter());
    for (int i = 0; i < 100; ++i) FireAndFly(g);
    EXPECT_EQ(first_.size(), 100u);
    EXPECT_GE(int(second_.size()), c.passedOf100Low);
    EXPECT_LE(int(second_.size()), c.passedOf100High);
    // The plates must leave the world before the next case, or its bullets would meet the old ones
    // at the same distances. The soft material also lives only for this turn of the loop.
    for (Plate* p : {a, b}) DynCubeTree_Remove(world_, &p->dyn);
  }
}

TEST_F(GunShotTest, APassingBulletStopsAtTheGround) {
  // Ten against a hardness of 1 would carry the bullet through any ordinary plate, so only the
  // ground mark can be what stops it.
  rifle_->penetration = 10.0f;
  GameMaterialRecord soft = Material(1.0f, 0.0f);
  Plate* ground = PlateWith(10 * kMetre, &soft, nullptr, &first_);
  ground->ground = 1;
  PlateWith(20 * kMetre, &hard_, nullptr, &second_);
  Gun* g = Arm(NewShooter());
  FireAndFly(g);
  EXPECT_TRUE(first_.empty()) << "the ground is no object to tell";
  EXPECT_TRUE(second_.empty());
}

// The terrain answers its face's material and the other side's: the bullet meets the face.
TEST_F(GunShotTest, TheGroundStopsABulletWithTheEffectOfTheFaceItHit) {
  int block = 0;
  // Both sides are equally hard and only the front one has an effect, so a single impact carrying
  // the block shows that the front material was chosen.
  GameMaterialRecord meadow = hard_, underside = hard_;
  meadow.effect1Type = effect_;
  meadow.effect1Args = &block;
  Plate* ground = PlateWith(10 * kMetre, &meadow, &underside, &first_);
  ground->ground = 1;
  PlateWith(20 * kMetre, &hard_, nullptr, &second_);
  Gun* g = Arm(NewShooter());
  FireAndFly(g);
  EXPECT_TRUE(second_.empty()) << "the bullet went on through the ground";
  ASSERT_EQ(g_impacts.size(), 1u);
  EXPECT_EQ(g_impacts[0].block, &block);
}

TEST_F(GunShotTest, AfterASecondaryMaterialTheNextPrimaryHitStopsTheBullet) {
  rifle_->penetration = 10.0f;
  int block2 = 0;
  GameMaterialRecord foliage = Material(0.0f, 0.0f);
  foliage.effect2Type = effect_;
  foliage.effect2Args = &block2;
  GameMaterialRecord soft = Material(1.0f, 0.0f);
  // No primary material here: the bullet goes through, leaves the secondary effect, and from then
  // on is stopped by the next primary surface it meets.
  PlateWith(10 * kMetre, nullptr, &foliage, &first_);
  // By penetration alone the bullet would pass, since 10 exceeds 1 by far more than the margin of
  // 1. The foliage in front is what makes it stop here.
  PlateWith(20 * kMetre, &soft, nullptr, &second_);
  PlateWith(30 * kMetre, &hard_, nullptr, &third_);
  Gun* g = Arm(NewShooter());
  FireAndFly(g);
  EXPECT_TRUE(first_.empty()) << "a surface passed is not told";
  EXPECT_EQ(second_.size(), 1u);
  EXPECT_TRUE(third_.empty()) << "it would have passed the soft plate otherwise";
  ASSERT_EQ(g_impacts.size(), 1u);
  // The block comes from effect2, the secondary pair of fields; the primary pair of this material
  // was never set.
  EXPECT_EQ(g_impacts[0].block, &block2);
  // Going through, the vector keeps the direction of flight, +409600, where a head-on stop gives
  // the reflected -409600.
  EXPECT_FLOAT_EQ(g_impacts[0].vector.x, f32(100 * kMetre)) << "the segment itself";
}

// A plate at 10 m facing -x; a bullet reaching it at 75 degrees from its normal comes back
// towards -x, where a catcher stands at x = -1 m; a witness far out would see a second ricochet.
class RicochetTest : public GunShotTest {
 protected:
  // Fires the bullets at the given incidence and counts those that come back to the catcher.
  // Incidence is measured from the wall's normal, so 0 is head on and 75 is grazing. The count is
  // exact because a bullet can reach the catcher only by bouncing off the wall.
  int Ricochets(f32 ricochetDegrees, f32 incidence, int bullets) {
    // At 75 degrees the way to the wall is 10 / cos 75 = 38.6 m, back to the catcher 42.5 m, and
    // on to the witness 23.2 m. That makes about 104 m, more than the rifle's usual 100.
    rifle_->range = 300.0f;
    GameMaterialRecord wall = Material(100.0f, ricochetDegrees);
    // The catcher would itself turn a bullet arriving at 75 degrees with a chance of (90 - 15) /
    // 90 = 0.83, so a second ricochet would show up quickly if it were allowed.
    GameMaterialRecord back = Material(100.0f, 90.0f);
    first_.clear();
    second_.clear();
    // The witness covers y from 350000 to 850000 at x = 5 m. At 75 degrees the outward path
    // crosses that plane near 76000 and the returning one near 229000, both below it. A second
    // ricochet from the catcher would cross near 413000 and strike it.
    Plate* plates[] = {PlateWith(10 * kMetre, &wall, nullptr, &first_, 0.0, 1e6),
                       PlateWith(-1 * kMetre, &back, nullptr, &second_, 0.0, 1e6, {1, 0, 0}),
                       PlateWith(5 * kMetre, &hard_, nullptr, &third_, 600000.0, 250000.0, {-1, 0, 0})};
    Gun* g = Arm(NewShooter());
    for (int i = 0; i < bullets; ++i) FireAndFly(g, incidence);
    EXPECT_EQ(int(first_.size()), bullets);
    EXPECT_TRUE(third_.empty()) << "a bullet ricochets at most once";
    // wall and back are locals of this call, so the plates using them must be out of the world
    // before it returns; a test may also call this twice.
    for (Plate* p : plates) DynCubeTree_Remove(world_, &p->dyn);
    return int(second_.size());
  }
};

TEST_F(RicochetTest, AGrazingHitRicochetsWithTheMaterialsChance) {
  // (30 - (90 - 75)) / 30 = 0.5.
  const int n = Ricochets(30.0f, 75.0f, 200);
  // Half of 200 is 100, and the bounds leave 20 either way for chance.
  EXPECT_GE(n, 80);
  EXPECT_LE(n, 120);
}

TEST_F(RicochetTest, AHeadOnHitOrAMaterialWithoutAngleNeverRicochets) {
  // Head on the bullet meets the surface at 90 degrees, far beyond the material's 30, so the
  // chance is nil. In the next call the bullet grazes, but the material's angle is 0.
  EXPECT_EQ(Ricochets(30.0f, 0.0f, 50), 0);
  EXPECT_EQ(Ricochets(0.0f, 75.0f, 50), 0);
}

TEST_F(GunShotTest, ABulletPassingNearAHumanOfAnotherTeamRaisesOneEventPerPoint) {
  // CaptureRaise stores the raised events in g_raised, where the test can read them.
  HumanWeapon_SetWorldEventRaise(CaptureRaise);
  Shooter* s = NewShooter({}, HUMAN_TEAM_BAD);
  // Two metres beside the path and on the other team, this is the only human who meets all the
  // conditions. Each of the three below fails exactly one: team, distance, or being ahead of the
  // muzzle.
  Shooter* near = NewShooter({20 * kMetre, 2 * kMetre, 0}, HUMAN_TEAM_GOOD);
  NewShooter({20 * kMetre, 1 * kMetre, 0}, HUMAN_TEAM_BAD);   // a team mate
  NewShooter({20 * kMetre, 5 * kMetre, 0}, HUMAN_TEAM_GOOD);  // 5 m away
  NewShooter({-2 * kMetre, 0, 0}, HUMAN_TEAM_GOOD);           // behind the muzzle
  Gun* g = Arm(s);
  Aim aim;
  // The shooter's body goes into the trigger here, unlike in FireAndFly, and the event is expected
  // to name it as the actor.
  WeaponTrigger t = Trigger(aim, 1, &s->body);
  QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  FlyBullets(g);
  ASSERT_EQ(g_raised.size(), 1u);
  const RaisedEvent& e = g_raised[0];
  EXPECT_EQ(e.type, kHumanNearMissEvent);
  // The parameter is the shooter's team, not that of the human who was nearly hit.
  EXPECT_EQ(e.param, HUMAN_TEAM_BAD);
  EXPECT_EQ(e.filter, 0x46u);
  EXPECT_EQ(e.source, &ShotOf(g)->task);
  EXPECT_EQ(e.actor, &s->body.bone.dyn.qobj.task);
  EXPECT_DOUBLE_EQ(e.position.x, 20 * kMetre) << "the point of the path nearest the body";
  EXPECT_DOUBLE_EQ(e.position.y, 0.0);
  (void)near;
}

TEST_F(GunShotTest, TheNearestPointCountsOnlyOnThePathAndWithinFourMetres) {
  Gun* g = Arm(NewShooter());
  GunShot* shot = ShotOf(g);
  // Two bullets leave the origin, one along +x and one along +y, each with a path of 100 m. They
  // are added directly and not flown, so they stay in the list while the points are tested.
  GunShot_AddBullet(shot, {0, 0, 0}, {1, 0, 0}, rifle_, nullptr, 1.0f);
  GunShot_AddBullet(shot, {0, 0, 0}, {0, 1, 0}, rifle_, nullptr, 1.0f);
  struct Case {
    Vec3d at;
    u32 points;
  };
  // At (50, 3.9) the x path is 3.9 m away and the y path 50 m, which gives one point. At exactly
  // 4.0 m there is none, because the limit is exclusive. At (101, 0) the nearest point of the line
  // lies beyond the 100 m path. At (2, 2) both paths are 2 m away and both count.
  const Case cases[] = {
      {{50 * kMetre, 3.9 * kMetre, 0}, 1},
      {{50 * kMetre, 4.0 * kMetre, 0}, 0},
      {{-1 * kMetre, -1 * kMetre, 0}, 0},  // behind both starts
      {{101 * kMetre, 0, 0}, 0},    // past the end
      {{2 * kMetre, 2 * kMetre, 0}, 2},
  };
  for (const Case& c : cases) {
    Vec3d points[4];
    EXPECT_EQ(GunShot_TestBulletsNear(points, 4, &shot->task, &c.at), c.points) << c.at.x << " " << c.at.y;
  }
  // Neither bullet may enter the list: one has a direction that is not a number, the other an
  // infinite start. The count stays at the two added above.
  GunShot_AddBullet(shot, {0, 0, 0}, {std::nanf(""), 0, 0}, rifle_, nullptr, 1.0f);
  GunShot_AddBullet(shot, {INFINITY, 0, 0}, {1, 0, 0}, rifle_, nullptr, 1.0f);
  EXPECT_EQ(shot->bulletCount, 2) << "a bullet that is not a finite number is dropped";
  // Both paths are near enough here, but the array holds one point, so the function has to stop at
  // the maximum it is given.
  Vec3d one[1];
  const Vec3d both{2 * kMetre, 2 * kMetre, 0};
  EXPECT_EQ(GunShot_TestBulletsNear(one, 1, &shot->task, &both), 1u) << "at most the maximum";
}

TEST_F(GunShotTest, TheGunShotOutlivesItsGunUntilItsBulletsHaveFlown) {
  Shooter* s = NewShooter();
  Gun* g = Arm(s);
  Aim aim;
  WeaponTrigger t = Trigger(aim, 1);
  // The bullet is only queued by the trigger. FlyBullets is deliberately not called, so the
  // GunShot still has work to do when its gun goes.
  QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  GunShot* shot = ShotOf(g);
  QTaskHandle handle = QTaskHandle_New(&shot->task);
  // The slot is emptied first so that the shooter doesn't keep a gun that is about to be deleted.
  ItemSlot_Set(&s->body.items, 0, nullptr);
  QTask_Delete(Gun_Task(g));
  ASSERT_NE(QTaskHandle_Get(handle), nullptr);
  EXPECT_EQ(shot->deleteWhenDone, 1);
  // This tick flies the last bullet and then deletes the GunShot, so shot must not be read after
  // it; only the handle can be asked.
  QTask_Call(&shot->task, QTaskEvent_Run, nullptr);
  EXPECT_EQ(QTaskHandle_Get(handle), nullptr);
  QTaskHandle_Release(handle);

  Gun* idle = Arm(NewShooter());
  QTaskHandle idleShot = QTaskHandle_New(&ShotOf(idle)->task);
  QTask_Delete(Gun_Task(idle));
  EXPECT_EQ(QTaskHandle_Get(idleShot), nullptr) << "without bullets it goes with its gun";
  QTaskHandle_Release(idleShot);
}

}  // namespace

namespace {

TEST_F(GunShotTest, OneInElevenPlainSegmentsDrawsATracerAndEveryRicochetDoes) {
  AmmoType* ammo = AmmoType_Find(kRifleAmmo);
  ASSERT_NE(ammo, nullptr);
  // Turns tracers on for this ammunition; with 0 no shot draws any.
  ammo->tracers = 1;
  Gun* g = Arm(NewShooter());
  GunShot* shot = ShotOf(g);
  // Ten shots run the countdown without a tracer and the eleventh makes one. The next eleven make
  // the second while the first is still within its 30 ticks, hence the count of 2 further down.
  for (int i = 0; i < 10; ++i) FireAndFly(g);
  EXPECT_EQ(shot->tracerCount, 0);
  FireAndFly(g);
  ASSERT_EQ(shot->tracerCount, 1);
  const Tracer* t = shot->activeTracers[0];
  EXPECT_EQ(t->end.x, 100 * kMetre) << "the whole segment";
  EXPECT_EQ(t->travelledStart, 0.0f);
  EXPECT_EQ(t->travelledEnd, f32(100 * kMetre));
  for (int i = 0; i < 11; ++i) FireAndFly(g);
  EXPECT_EQ(shot->tracerCount, 2);
  // Forty ticks without a shot outlast both tracers.
  for (int i = 0; i < 40; ++i) FlyBullets(g);
  EXPECT_EQ(shot->tracerCount, 0) << "a tracer lives 30 ticks";

  // A ricochet's segments draw one each: the bullet's two segments after the countdown.
  rifle_->range = 300.0f;
  // At 80 degrees from the normal the chance is (90 - (90 - 80)) / 90, about 0.89. Since it is
  // still a chance, the loop allows up to 40 shots and ends at the first that leaves two tracers.
  GameMaterialRecord wall = Material(100.0f, 90.0f);
  PlateWith(10 * kMetre, &wall, nullptr, &first_, 0.0, 1e6);
  int made = 0;
  for (int i = 0; i < 40 && made == 0; ++i) {
    FireAndFly(g, 80.0f);
    if (shot->tracerCount == 2) made = 1;
  }
  EXPECT_EQ(made, 1) << "a ricochet makes a tracer of its segment too";
}

}  // namespace

namespace {

TEST_F(GunShotTest, ATracerFadesFromTheStartColourTowardsTheEndColourAlongTheRange) {
  const AmmoType* ammo = AmmoType_Find(kRifleAmmo);
  ASSERT_NE(ammo, nullptr);
  Tracer t{};
  t.range = 1000.0f;
  t.travelledStart = 0.0f;
  t.travelledEnd = 500.0f;
  f32 c[3], a;
  GunShot_TracerColour(&t, ammo, 0, c, &a);
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_FLOAT_EQ(c[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(c[2], 0.0f);
  EXPECT_EQ(a, 0.0f);
  // The tracer's end has travelled 500 of 1000, a fraction of 0.5, which is also the alpha. Red is
  // half way from 255 to 10, so 132.5; blue is half way from 0 to 30, so 15.
  GunShot_TracerColour(&t, ammo, 1, c, &a);
  EXPECT_FLOAT_EQ(c[0], 132.5f / 255.0f);
  EXPECT_FLOAT_EQ(c[2], 15.0f / 255.0f);
  EXPECT_FLOAT_EQ(a, 0.5f);
  // The fraction is now 4. The alpha is cut to 1, but the colour runs on past the end colour
  // before it is cut: 255 - 4 * 245 = -725 gives a red of 0, not 10 / 255.
  t.travelledEnd = 4000.0f;
  GunShot_TracerColour(&t, ammo, 1, c, &a);
  EXPECT_EQ(a, 1.0f) << "clamped";
  EXPECT_FLOAT_EQ(c[0], 0.0f);

  // The drawer stands in the world's main draw list while its GunShot lives.
  Gun* g = Arm(NewShooter());
  QTask* drawer = ShotOf(g)->drawer;
  ASSERT_NE(drawer, nullptr);
  bool listed = false;
  // The list links world objects, so the drawer is recognised by the address of the task inside
  // each of them.
  for (DynCubeObj* o = World_GetDrawList(world_, 0); o; o = o->next) listed |= &o->qobj.task == drawer;
  EXPECT_TRUE(listed);
}

}  // namespace

namespace {

TEST_F(GunShotTest, EveryImpactButTheLastIsFlaggedAndARicochetFlagsNone) {
  // Against a hardness of 1 the bullet passes both soft plates and ends at the wall of hardness
  // 100, leaving three impacts in order of distance.
  rifle_->penetration = 10.0f;
  int block = 0;
  GameMaterialRecord soft = Material(1.0f, 0.0f);
  soft.effect1Type = effect_;
  soft.effect1Args = &block;
  PlateWith(10 * kMetre, &soft, nullptr, &first_);
  PlateWith(20 * kMetre, &soft, nullptr, &second_);
  GameMaterialRecord wall = hard_;
  wall.effect1Type = effect_;
  wall.effect1Args = &block;
  PlateWith(30 * kMetre, &wall, nullptr, &third_);
  Gun* g = Arm(NewShooter());
  FireAndFly(g);
  ASSERT_EQ(g_impacts.size(), 3u);
  EXPECT_EQ(g_impacts[0].flag, 1u);
  EXPECT_EQ(g_impacts[1].flag, 1u);
  EXPECT_EQ(g_impacts[2].flag, 0u) << "the last: its vector leaves the surface";
  EXPECT_EQ(first_.size() + second_.size() + third_.size(), 3u) << "each plate told once";
}

TEST_F(GunShotTest, SightRaysPassTheGunAndItsHolderButNoOtherObserver) {
  Shooter* s = NewShooter();
  Gun* g = Arm(s);
  Shooter* other = NewShooter();
  const struct {
    QTask* first;
    QTask* second;
    u8 blocks;
  } cases[] = {{Gun_Task(g), nullptr, 0},
               {nullptr, &s->body.bone.dyn.qobj.task, 0},
               {&other->body.bone.dyn.qobj.task, nullptr, 1}};
  const int sight = AIDetection_GetSightRayEventId();
  for (const auto& c : cases) {
    if (sight < 0 || sight >= kQTaskMaxEvents) break;  // detection not started: no sight rays
    SightRayRecord ray{9, c.first, c.second, nullptr};
    QTask_Call(Gun_Task(g), AIDetection_GetSightRayEventId(), &ray);
    EXPECT_EQ(ray.blocks, c.blocks);
  }
  for (int event : {GameEvent_ShotTraceFilter(), GameEvent_SightTraceFilter(), GameEvent_CollisionTraceFilter()}) {
    // The first byte starts at 1, so a handler that wrote nothing would fail the check. The buffer
    // is oversized because one array serves three different events and only its first byte is
    // read.
    u8 answer[32] = {1};
    QTask_Call(Gun_Task(g), event, answer);
    EXPECT_EQ(answer[0], 0) << "bullets, sight lines and movement pass through guns";
  }
}

}  // namespace

namespace {

TEST_F(GunShotTest, ATracerIsDrawnInOneRenderAndRemovedAtTheNextTick) {
  AmmoType* ammo = AmmoType_Find(kRifleAmmo);
  ASSERT_NE(ammo, nullptr);
  ammo->tracers = 1;
  Gun* g = Arm(NewShooter());
  GunShot* shot = ShotOf(g);
  // The eleventh shot is the one that makes a tracer.
  for (int i = 0; i < 11; ++i) FireAndFly(g);
  ASSERT_EQ(shot->tracerCount, 1);
  // Drawing uses up whatever is left of the tracer's life. The tracer itself stays in the list
  // until the next tick removes it; undrawn it would last its 30 ticks.
  QTask_Call(shot->drawer, QTaskEvent_Draw, nullptr);
  EXPECT_EQ(shot->activeTracers[0]->ticksLeft, 0);
  FlyBullets(g);
  EXPECT_EQ(shot->tracerCount, 0);

  ammo->tracers = 0;
  for (int i = 0; i < 11; ++i) FireAndFly(g);
  EXPECT_EQ(shot->tracerCount, 0) << "ammunition without tracers draws none";
}

}  // namespace

namespace {

// A camera at the point along +x, looking along +x (the view matrix's columns: right, down,
// forward).
TransContext CameraAlongX(f64 x) {
  Mat3 m{};
  // Right is -y, down is -z and forward is +x. The matrix starts zeroed, so these three entries
  // are the whole rotation.
  m.m[1][0] = -1;
  m.m[2][1] = -1;
  m.m[0][2] = 1;
  TransContext c{};
  const f64 at[3] = {x, 0, 0};
  TransContext_Build(&c, m, at, 1.0f);
  return c;
}

// A tracer that runs past the camera cannot be a line: it is drawn as a thin triangle of its two
// ends and a point 7 cm beside the end behind the camera, across it in the horizontal plane; a
// tracer wholly ahead is a line again, and the triangle goes with its tracer.
TEST_F(GunShotTest, ATracerRunningPastTheCameraIsATriangleBesideIt) {
  // The polygon list's type has to be running before the gun is armed, because the GunShot is
  // expected to have its tracerPolygons from the start.
  Start("PolyListDynCubeObj", PolyListDynCubeObj_Init, PolyListDynCubeObj_Shutdown);
  AmmoType* ammo = AmmoType_Find(kRifleAmmo);
  ASSERT_NE(ammo, nullptr);
  ammo->tracers = 1;
  Gun* g = Arm(NewShooter());
  GunShot* shot = ShotOf(g);
  ASSERT_NE(shot->tracerPolygons, nullptr);
  const TransContext* before = TransContext_GetActive();
  // The active context is shared by the whole program, so a copy is kept and put back at the end;
  // if there was none, it is cleared again.
  const TransContext saved = before ? *before : TransContext{};
  // The draws queue into a viewport of their own.
  Viewport viewport;
  Viewport_Create(&viewport, 256);
  const f32 rect[4] = {0, 0, 640, 480};
  Viewport_SetRect(&viewport, rect);
  Viewport_Activate(&viewport, false);
  const struct {
    f64 cameraX;
    // From 1 m along the path the tracer starts behind the camera and needs the triangle. From 1 m
    // behind the muzzle all of it lies ahead, so it stays a line and adds no polygon.
    i32 polygons;
  } cases[] = {{4096.0, 1}, {-4096.0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cameraX);
    // The previous case removed its tracer, so eleven more shots bring the count back to exactly
    // one.
    for (int i = 0; i < 11; ++i) FireAndFly(g);
    ASSERT_EQ(shot->tracerCount, 1);
    const TransContext camera = CameraAlongX(c.cameraX);
    TransContext_SetActive(&camera);
    QTask_Call(shot->drawer, QTaskEvent_Draw, nullptr);
    EXPECT_EQ(shot->polygonCount, c.polygons);
    EXPECT_EQ(shot->tracerPolygons->count, c.polygons);
    if (c.polygons) {
      const Tracer* t = shot->activeTracers[0];
      const PolyListPolygon& p = shot->polygons[0];
      // Corners are stored relative to the start of the first slot, whichever slot the active
      // tracer uses, so that start is subtracted from each expected point.
      const Vec3d& origin = shot->tracerSlots[0].start;
      // Corners from the first slot's start: the start, the end and the point beside the start.
      EXPECT_NEAR(p.vertices[0][0], t->start.x - origin.x, 0.01);
      EXPECT_NEAR(p.vertices[1][0], t->end.x - origin.x, 0.01);
      EXPECT_NEAR(p.vertices[2][0], t->start.x - origin.x, 0.01);
      // 7 cm is 0.07 * 4096 = 286.72 units. The tracer runs along x, so sideways in the horizontal
      // plane is y; the absolute value accepts either side.
      EXPECT_NEAR(std::fabs(p.vertices[2][1] - (t->start.y - origin.y)), 286.72, 0.01);
      EXPECT_NEAR(p.vertices[2][2], t->start.z - origin.z, 0.01);
      EXPECT_EQ(p.texture, nullptr);
    }
    FlyBullets(g);
    EXPECT_EQ(shot->tracerCount, 0);
    EXPECT_EQ(shot->polygonCount, 0) << "the triangle leaves with its tracer";
  }
  FrameMemory_Reset();
  Viewport_Free(&viewport);
  if (before) TransContext_SetActive(&saved);
  else TransContext_ClearActive();
}

}  // namespace
