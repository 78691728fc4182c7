// The knife's stab: the three rays in their order and the first object that takes hits, the
// hit record it gets, the unaware soldier's one-stab death, and the holder and his team mates
// that the stab passes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ai/aisquad.h"
#include "ai/humanai.h"
#include "tests/weapons/gun_fixture.h"
#include "weapons/knife.h"

namespace {

// Each stab is launched from the origin along +x by Stab, and the tests judge it by what the
// targets recorded: hits_ and points_ of the fixture for plates, or a list the test owns for a
// Dummy. Across and NewDummy put targets into the world, their trace handlers answer the knife's
// rays, and a hit handler copies the record it is sent. SetUp therefore defines the target types
// before a target is made, and TearDown deletes the targets before it undefines those types.
// Distances are in units of 4096 to the metre.
constexpr f64 kMetre = 4096.0;
constexpr f64 kDeg = 0.017453292519943295;

// A body that is a wall across the x axis at its position (half a metre each way) and keeps the
// hits it is sent.
struct Dummy {
  // The record of the parent type comes first, so that what the type inherits from shooter_ finds
  // its fields at the start of the task.
  Shooter shooter;
  // Owned by the test. DummyHit appends without a null check, so it must be set before a stab and
  // outlive the last one.
  std::vector<HitRecord>* hits;
};
// Answers each ray with the point where it crosses the plane x = at.x. A ray from x = 0 to x =
// 8192 meets a wall at 4096 at the fraction 0.5 of its length.
void DummyTrace(QTask* t, void* p) {
  auto* q = static_cast<TraceQuery*>(p);
  // A body the query's filter refuses leaves the results untouched, so the ray goes on to what
  // stands behind it. The holder and his team mates are passed this way.
  if (!Collision_PassesFilter(t, q->filterEvent, q->filterParam)) return;
  const Vec3d at = QTask_As<Dummy>(t)->shooter.body.bone.dyn.qobj.position;
  for (i32 i = 0; i < q->count; ++i) {
    const Vec3d s = q->starts[i], e = q->ends[i];
    // A positive product means that both ends lie on one side of the wall. The second test keeps a
    // ray that runs within the plane from dividing by zero below.
    if ((s.x - at.x) * (e.x - at.x) > 0 || s.x == e.x) continue;
    const Vec3d hit = s + (e - s) * ((at.x - s.x) / (e.x - s.x));
    if (std::fabs(hit.y - at.y) > 2048.0 || std::fabs(hit.z - at.z) > 2048.0) continue;
    const f64 dist = Vec3d_Length(hit - s);
    TraceResult& r = q->results[i];
    // The results are shared with the other objects traced, so a nearer hit stays; at equal
    // distance the earlier answer is kept.
    if (r.hit && r.distance <= dist) continue;
    r = TraceResult{};
    r.task = t;
    r.hitPoint = hit;
    r.hit = 1;
    r.distance = dist;
  }
}
void DummyHit(QTask* t, void* p) {
  HitRecord r = *static_cast<const HitRecord*>(p);
  // The copy outlives this call, so it must not keep a pointer to the sender's trace.
  r.trace = nullptr;
  QTask_As<Dummy>(t)->hits->push_back(r);
}
// A brain that is only its record: in an attack group when its squad is set.
void Quiet(QTask*, void*) {}

class KnifeTest : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    Start("KnifeStab", KnifeStab_Init, KnifeStab_Shutdown);
    // The test rifle now launches a stab as its shot, which is why the hit records are expected to
    // name rifle_ as their definition.
    rifle_->shotTaskType = KnifeStab_GetTypeId();
    screen_ = QTaskType_Define("Screen", sizeof(Plate), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(screen_, QTaskEvent_TraceBatch, PlateTrace);
    QTaskType_SetClassFlags(screen_, kRigidDynCubeObjClassFlag);
    dummy_ = QTaskType_Define("Dummy", sizeof(Dummy), shooter_, 0);
    QTaskType_SetHandler(dummy_, QTaskEvent_TraceBatch, DummyTrace);
    QTaskType_SetClassFlags(dummy_, kRigidDynCubeObjClassFlag);
    QTaskType_SetHandler(dummy_, GameEvent_BulletHit(), DummyHit);
    brain_ = QTaskType_Define("TestBrain", sizeof(HumanAI), HumanAI_GetTypeId(), 0);
    // HumanAI's own handlers for these events are replaced, so no thinking disturbs a test.
    // Nothing fills the record at creation either, which leaves that to GiveBrain.
    for (int e : {int(QTaskEvent_Create), int(QTaskEvent_Delete), int(QTaskEvent_Run)})
      QTaskType_SetHandler(brain_, e, Quiet);
  }
  void TearDown() override {
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) QTask_Delete(*it);
    tasks_.clear();
    QTaskType_Undefine(brain_);
    QTaskType_Undefine(dummy_);
    QTaskType_Undefine(screen_);
    GunTest::TearDown();
  }
  // A small wall across the ray at `degrees` one metre ahead: a plate that takes hits, the
  // ground (no object) or a screen without a hit handler.
  enum Kind { kTakesHits, kGround, kScreen };
  // The plate's centre is at y = ahead * tan(degrees): for -15 degrees at one metre, y is about
  // -1097. With a half size of 200 it meets one of the knife's rays, since those at -5 and 5
  // degrees pass at about -358 and 358.
  void Across(f64 degrees, Kind kind, f64 ahead = kMetre) {
    const Vec3d at{ahead, ahead * std::tan(degrees * kDeg), 0};
    // Built by hand because NewPlate makes plates that record their hits. The record pointers stay
    // null, so a screen leaves no trace in hits_ or points_.
    if (kind == kScreen) {
      QTask* t = QTask_New(nullptr, screen_, nullptr);
      tasks_.push_back(t);
      Plate* p = QTask_As<Plate>(t);
      *p = Plate{p->dyn, nullptr, nullptr, {-1, 0, 0}, 200.0, 0, nullptr, nullptr};
      DynCubeTree_Insert(world_, &p->dyn, &at, 300.0f, kDynCubeCategoryObject);
      return;
    }
    Plate* p = NewPlate(at, nullptr, nullptr, {-1, 0, 0}, 200.0);
    p->ground = kind == kGround;
  }
  Dummy* NewDummy(Vec3d at, i32 team, std::vector<HitRecord>* hits) {
    QTask* t = QTask_New(nullptr, dummy_, nullptr);
    tasks_.push_back(t);
    Dummy* d = QTask_As<Dummy>(t);
    d->hits = hits;
    d->shooter.body.startPosition = at;
    d->shooter.body.team = team;
    // The start position and team are written before this event, which brings the body to the live
    // position that DummyTrace reads.
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
    return d;
  }
  HumanAI* GiveBrain(Dummy* d) {
    QTask* body = &d->shooter.body.bone.dyn.qobj.task;
    QTask* t = QTask_New(body, brain_, nullptr);
    HumanAI* ai = HumanAI_Of(t);
    // The brain's create handler does nothing, so the squad is cleared here; otherwise the
    // soldier's awareness would depend on whatever the field held.
    ai->squad = nullptr;
    Human_SetAI(&d->shooter.body, t);
    return ai;
  }
  // Stabs from the origin along +x.
  void Stab(QTask* knife = nullptr, QTask* holder = nullptr) {
    const f64 muzzle[3] = {0, 0, 0};
    // The second column is the forward axis, here (1, 0, 0).
    const Mat3 forward{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, 0};
    WeaponType_LaunchShot(knife, holder, muzzle, &forward, nullptr, &forward, rifle_, nullptr, 1.0f);
  }
  u16 screen_ = kQTaskTypeUndefined, dummy_ = kQTaskTypeUndefined, brain_ = kQTaskTypeUndefined;
};

// Walls stand in the way of one ray each, so the y of the recorded point tells which ray delivered
// the stab.
TEST_F(KnifeTest, TheFirstOfTheThreeRaysThatMeetsAnObjectTakingHitsDeliversTheStab) {
  struct Case {
    const char* what;
    std::vector<std::pair<f64, Kind>> walls;
    f64 expectedDegrees;  // NAN: nothing is stabbed
  };
  const Case cases[] = {
      {"the first ray hits", {{-15, kTakesHits}, {-5, kTakesHits}}, -15},
      {"terrain on the first", {{-15, kGround}, {-5, kTakesHits}, {5, kTakesHits}}, -5},
      {"no hit handler on two", {{-15, kScreen}, {-5, kScreen}, {5, kTakesHits}}, 5},
      {"nothing that takes hits", {{-15, kScreen}, {-5, kGround}}, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hits_.clear();
    points_.clear();
    for (const auto& [degrees, kind] : c.walls) Across(degrees, kind);
    Stab();
    // NAN compares unequal even to itself, so the case without a stab is told by isnan.
    if (std::isnan(c.expectedDegrees)) {
      EXPECT_TRUE(hits_.empty());
    } else {
      ASSERT_EQ(hits_.size(), 1u);
      EXPECT_NEAR(points_[0].y, kMetre * std::tan(c.expectedDegrees * kDeg), 1.0);
      const HitRecord& h = hits_[0];
      EXPECT_EQ(h.damage, 25.0f);
      EXPECT_NEAR(h.segment.x, std::cos(c.expectedDegrees * kDeg), 1e-5) << "the unit stab direction";
      EXPECT_NEAR(h.segment.y, std::sin(c.expectedDegrees * kDeg), 1e-5);
      EXPECT_EQ(h.shooter, nullptr);
      EXPECT_EQ(h.definition, rifle_);
    }
    // The walls of one case must be gone before the next, or a plate left at -15 degrees would
    // take the next stab too.
    for (QTask* t : tasks_) QTask_Delete(t);
    tasks_.clear();
  }
}

TEST_F(KnifeTest, NothingWithinTwoMetresIsNotStabbed) {
  // 2.1 m is 8601.6 units, just past the knife's reach of 2 m (8192 units).
  Across(-15, kTakesHits, 2.1 * kMetre);
  Across(5, kTakesHits, 2.1 * kMetre);
  Stab();
  EXPECT_TRUE(hits_.empty());
}

// One body takes three stabs in a row, and the order of its records tells them apart: without a
// brain, with a brain outside a squad, and with a squad.
TEST_F(KnifeTest, AnUnawareSoldierTakesAThousandOneInAnAttackGroupTheKnifesDamage) {
  std::vector<HitRecord> hits;
  Dummy* d = NewDummy({kMetre, 0, 0}, HUMAN_TEAM_BAD, &hits);
  Stab();
  HumanAI* ai = GiveBrain(d);
  Stab();
  AISquad squad{};
  ai->squad = &squad;
  Stab();
  // The squad is a local that ends before TearDown deletes the body, so the brain must not keep
  // its address.
  ai->squad = nullptr;
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].damage, 25.0f) << "a body without a brain";
  EXPECT_EQ(hits[1].damage, kKnifeUnawareDamage);
  EXPECT_EQ(hits[2].damage, 25.0f);
}

// The three stand in line at 0.25, 1 and 1.5 m, so the enemy can be hit only if the stab passes
// both bodies before him. At 1.5 m the ray at -15 degrees is about 1646 units off the axis, still
// within his 2048.
TEST_F(KnifeTest, TheHolderAndHisTeamMatesAreNeverStabbed) {
  std::vector<HitRecord> holderHits, mateHits, enemyHits;
  Dummy* holder = NewDummy({0.25 * kMetre, 0, 0}, HUMAN_TEAM_BAD, &holderHits);
  NewDummy({kMetre, 0, 0}, HUMAN_TEAM_BAD, &mateHits);
  NewDummy({1.5 * kMetre, 0, 0}, HUMAN_TEAM_GOOD, &enemyHits);
  QTask* body = &holder->shooter.body.bone.dyn.qobj.task;
  Gun* knife = Arm(&holder->shooter, 1);
  Stab(Gun_Task(knife), body);
  EXPECT_TRUE(holderHits.empty());
  EXPECT_TRUE(mateHits.empty());
  EXPECT_EQ(enemyHits.size(), 1u);
}

}  // namespace
