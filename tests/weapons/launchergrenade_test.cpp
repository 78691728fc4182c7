// The launcher's round: its drag and gravity, the explosion where its path first meets
// something, the firing gun and holder it passes through, the bullets that may hit it, the
// rifle's launch and the smoke trail that outlives it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/tasklist.h"
#include "game/weapons/config_weapon.h"
#include "render/effects/particles.h"
#include "tests/weapons/gun_fixture.h"
#include "tests/weapons/weapons_fixture.h"
#include "weapons/explosion.h"
#include "weapons/gunweapons.h"
#include "weapons/launchergrenade.h"

namespace {

// Rounds are spawned under the level's dynamic root, directly by Fire or through the rifle's
// trigger, and are judged by their own fields, the ordnance list and the Explosion0 they leave.
// Tick advances the round together with its trail, while FlyOut calls the round's run handler
// alone, so the explosion can still be read with its starting values. A round deletes itself when
// it explodes, so a pointer to it is good only until then and the tests hold handles for what they
// check afterwards. Positions are in units of 4096 to the metre and velocities in units per tick.
constexpr f64 kMetre = 4096.0;

// The ground: the plane z = position.z, hit from above and from below as the terrain is (no object).
struct Floor {
  DynCubeObj dyn;
};
// Finds where each ray crosses the height h: from z = 1000 to z = -3000 with h = 0 the fraction is
// 1000 / 4000 = 0.25. Unlike a wall it asks no filter, so a filter record can't let a round
// through the ground.
void FloorTrace(QTask* t, void* p) {
  auto* q = static_cast<TraceQuery*>(p);
  const f64 h = QTask_As<Floor>(t)->dyn.qobj.position.z;
  for (i32 i = 0; i < q->count; ++i) {
    const Vec3d s = q->starts[i], e = q->ends[i];
    // Skips rays that stay on one side, and level rays, for which the fraction below would divide
    // by zero.
    if ((s.z - h) * (e.z - h) > 0 || s.z == e.z) continue;
    const f64 f = (s.z - h) / (s.z - e.z);
    const Vec3d hit = s + (e - s) * f;
    const f64 dist = Vec3d_Length(hit - s);
    TraceResult& r = q->results[i];
    if (r.hit && r.distance <= dist) continue;
    // Clearing the whole result also clears the task of a farther object that answered before,
    // which would otherwise be taken for what was hit.
    r = TraceResult{};
    r.hitPoint = hit;
    r.worldNormal = {0, 0, 1};
    r.hit = 1;
    r.front = 1;
    r.distance = dist;
  }
}

class M203Test : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    Start("M203", M203_Init, M203_Shutdown);
    Start("GunM16A2", GunM16A2_Init, GunM16A2_Shutdown);
    // Fire names the model "missing", so the pack is loaded before the first round and freed in
    // TearDown after the level that holds the rounds.
    pack_ = LoadMissingModelPack();
    ASSERT_NE(pack_, nullptr);
    // Walls let the round pass only when the filter record lists them.
    QTaskType_SetHandler(plate_, GameEvent_ShotTraceFilter(), Game_ShotFilterHitUnlessExcluded);
    floor_ = QTaskType_Define("Floor", sizeof(Floor), DynCubeObj_GetTypeId(), 0);
    QTaskType_SetHandler(floor_, QTaskEvent_TraceBatch, FloorTrace);
    // The same handler serves both kinds of query, since the plane is met the same way by vertical
    // rays.
    QTaskType_SetHandler(floor_, QTaskEvent_TraceVerticalBatch, FloorTrace);
    QTaskType_SetClassFlags(floor_, kRigidDynCubeObjClassFlag);
  }
  // Also runs when the assertion in SetUp has failed, hence the null checks. Tasks and level go
  // first, while the floor type and the model pack they use still exist; level_ is nulled because
  // the base class owns the pointer and its TearDown comes later.
  void TearDown() override {
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) QTask_Delete(*it);
    tasks_.clear();
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    QTaskType_Undefine(floor_);
    if (pack_) ModelPack_Free(pack_);
    pack_ = nullptr;
    GunTest::TearDown();
  }
  void NewFloor(f64 z) {
    QTask* t = QTask_New(nullptr, floor_, nullptr);
    tasks_.push_back(t);
    const Vec3d at{0, 0, z};
    DynCubeTree_Insert(world_, &QTask_As<Floor>(t)->dyn, &at, 65536.0f, kDynCubeCategoryObject);
  }
  // Spawns a round with an unturned orientation, a radius of 5 m and a damage of 2, the values the
  // explosion is checked against.
  M203* Fire(Vec3d at, Vec3f velocity, QTask* firer = nullptr, QTask* holder = nullptr) {
    const f64 p[3] = {at.x, at.y, at.z};
    const f32 v[3] = {velocity.x, velocity.y, velocity.z};
    Mat3 m;
    Mat3_Identity(m);
    return QTask_As<M203>(M203_Spawn(Level_GetDynamicRoot(), firer, holder, p, &m, v, "missing", 5.0f, 2.0f));
  }
  // Looks at the direct children of the dynamic root and compares the exact type, so deeper tasks
  // and derived types are not listed.
  static std::vector<QTask*> Dynamic(u16 type) {
    std::vector<QTask*> out;
    for (QTask* t = QTask_FirstChild(Level_GetDynamicRoot()); t; t = QTask_NextSibling(t))
      if (t->type == type) out.push_back(t);
    return out;
  }
  // Runs the round alone until it is gone (at most the limit), so that its explosion has not
  // burst yet; the runs it took.
  int FlyOut(M203* m, int limit = 2000) {
    // The run that explodes the round deletes it, after which m dangles. The handle then answers
    // null, which ends the loop; callers must not read m after this method.
    QTaskHandle h = QTaskHandle_New(&m->rigid.dyn.qobj.task);
    int n = 0;
    while (QTaskHandle_Get(h) && n < limit) QTask_Call(QTaskHandle_Get(h), QTaskEvent_Run, nullptr), ++n;
    // Read before the release, because the handle can't be asked afterwards. A round still flying
    // at the limit fails the test.
    const bool gone = !QTaskHandle_Get(h);
    QTaskHandle_Release(h);
    EXPECT_TRUE(gone);
    return n;
  }
  // Expects exactly one explosion. With none it returns null, so callers assert before reading;
  // one left from an earlier round would make the count fail.
  static Explosion0* TheExplosion() {
    std::vector<QTask*> e = Dynamic(Explosion0_GetTypeId());
    EXPECT_EQ(e.size(), 1u);
    return e.empty() ? nullptr : QTask_As<Explosion0>(e[0]);
  }
  u16 floor_ = kQTaskTypeUndefined;
  ModelPack* pack_ = nullptr;
};

TEST_F(M203Test, FiredStraightUpItSlowsTurnsAndExplodesWhereItsPathMeetsTheGround) {
  NewFloor(0.0);
  M203* m = Fire({0, 0, kMetre}, {0, 0, 2000.0f});
  ASSERT_EQ(Game_GetOrdnanceList()->count, 1u);
  Tick();
  // Gravity first, then the drag on the whole vertical speed.
  const f32 vz = (2000.0f - kM203Gravity) * kM203Drag;
  EXPECT_FLOAT_EQ(m->velocity[2], vz);
  // The speed just reduced is the one that moves the round, so the first tick adds vz and not the
  // 2000 it was fired with.
  EXPECT_NEAR(m->flightPosition[2], kMetre + f64(vz), 1e-2);
  EXPECT_DOUBLE_EQ(m->rigid.dyn.qobj.position.z, m->flightPosition[2]) << "the object follows";
  f64 highest = 0;
  // Ticks until the vertical speed is no longer positive, so highest ends as the height at the
  // turn. The bound of 200 keeps a round that never turns from hanging the test.
  for (int i = 0; i < 200 && m->velocity[2] > 0; ++i) Tick(), highest = m->flightPosition[2];
  EXPECT_LT(m->velocity[2], 0.0f) << "it turned";
  EXPECT_GT(highest, 10 * kMetre);
  FlyOut(m);
  EXPECT_EQ(Game_GetOrdnanceList()->count, 0u);
  Explosion0* e = TheExplosion();
  ASSERT_NE(e, nullptr);
  EXPECT_NEAR(e->centre[2], 0.0, 1e-6) << "at the ground";
  EXPECT_EQ(e->damage, 2.0f);
  // The radius is given in metres and kept in units: 5 * 4096 = 20480.
  EXPECT_EQ(e->innerRadius, f32(5 * kMetre));
  EXPECT_EQ(e->falloffRange, 0.0f) << "beyond the inner radius nothing is damaged";
  EXPECT_STREQ(e->soundName, "explo_proxy");
  EXPECT_EQ(e->fragmentCount, 3);
  EXPECT_EQ(e->fireballCount, 1);
}

// Three plates stand in the path at 10, 20 and 30 m. With firer and holder given, the round must
// reach the third; without them the same first plate stops it, which shows that the listing let it
// through and not a plate that can't be hit.
TEST_F(M203Test, TheFiringGunAndItsHolderNeverStopItAnotherObjectDoes) {
  GameMaterialRecord hard = Material(100.0f, 0.0f);
  for (bool listed : {true, false}) {
    SCOPED_TRACE(listed ? "firer and holder given" : "no firer or holder");
    Plate* gun = NewPlate({10 * kMetre, 0, 0}, &hard);
    Plate* holder = NewPlate({20 * kMetre, 0, 0}, &hard);
    Plate* other = NewPlate({30 * kMetre, 0, 0}, &hard);
    M203* m = listed ? Fire({0, 0, 0}, {10240.0f, 0, 0}, &gun->dyn.qobj.task, &holder->dyn.qobj.task)
                     : Fire({0, 0, 0}, {10240.0f, 0, 0});
    FlyOut(m, 100);
    Explosion0* e = TheExplosion();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->centre[0], listed ? 30 * kMetre : 10 * kMetre);
    // TheExplosion expects a single one, so this pass's explosion goes before the next round
    // flies.
    QTask_Delete(&e->task);
    // The next pass puts its plates at the same places, so these must leave the world first.
    for (Plate* p : {gun, holder, other}) DynCubeTree_Remove(world_, &p->dyn);
  }
}

TEST_F(M203Test, ABulletMayHitItUnlessTheBulletsRecordListsIt) {
  QTask* round = &Fire({0, 0, 0}, {0, 0, 0})->rigid.dyn.qobj.task;
  QTask* other = &NewShooter()->body.bone.dyn.qobj.task;
  // The answer starts at 0 here and at 1 in the listed records, the opposite of what is expected,
  // so a handler that wrote nothing would fail both checks.
  BulletFilterRecord free{{0, {nullptr, other, nullptr}}, 1.0f};
  QTask_Call(round, GameEvent_ShotTraceFilter(), &free);
  EXPECT_EQ(free.filter.answer, 1);
  for (int slot = 0; slot < 3; ++slot) {
    BulletFilterRecord listed{{1, {nullptr, nullptr, nullptr}}, 1.0f};
    listed.filter.excluded[slot] = round;
    QTask_Call(round, GameEvent_ShotTraceFilter(), &listed);
    EXPECT_EQ(listed.filter.answer, 0) << "listed in word " << slot;
  }
}

TEST_F(M203Test, TheRifleLaunchesItFromTheMuzzleWithItsTuning) {
  rifle_->weaponTaskType = GunM16A2_GetTypeId();
  QTask* item = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  tasks_.push_back(item);
  WeaponConfigEventRecord config{reinterpret_cast<WeaponConfigTask*>(item), rifle_};
  // Called without a weapon task: the handler works from the record alone and sets up the
  // definition's weaponArgs, so the tuning can be read only after it.
  QTask_GetHandler(GunM16A2_GetTypeId(), WeaponConfig_GetEvent())(nullptr, &config);
  auto* tuning = static_cast<M203Tuning*>(rifle_->weaponArgs);
  tuning->explosionRadius = 7.0f;
  tuning->activateRadius = 3.0f;
  Shooter* s = NewShooter();
  Gun* g = Arm(s, 10);
  Aim aim;
  aim.position = {kMetre, 2 * kMetre, 3 * kMetre};
  WeaponTrigger t = Trigger(aim, 0, &s->body);
  QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  // The first trigger has both fire flags off, so a round found later comes from the secondary
  // trigger.
  EXPECT_TRUE(Dynamic(M203_GetTypeId()).empty()) << "no launch without the launch flag";
  t.secondaryTrigger = 1;
  QTask_Call(Gun_Task(g), HumanEvent_Trigger(), &t);
  const std::vector<QTask*> rounds = Dynamic(M203_GetTypeId());
  ASSERT_EQ(rounds.size(), 1u);
  M203* m = QTask_As<M203>(rounds[0]);
  EXPECT_EQ(QTaskHandle_Get(m->firer), Gun_Task(g));
  EXPECT_EQ(QTaskHandle_Get(m->holder), &s->body.bone.dyn.qobj.task);
  // The round has not run since its launch, so its position is still the muzzle point and can be
  // compared exactly.
  EXPECT_EQ(m->flightPosition[0], g->muzzlePoint.x);
  EXPECT_EQ(m->flightPosition[1], g->muzzlePoint.y);
  EXPECT_EQ(m->flightPosition[2], g->muzzlePoint.z);
  const Vec3f v = GunM16A2_LaunchVelocity(g, tuning);
  // 10240 units per tick is 2.5 m per tick.
  EXPECT_NEAR(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 10240.0f, 1e-2f);
  EXPECT_EQ(m->velocity[0], v.x);
  EXPECT_EQ(m->velocity[1], v.y);
  EXPECT_EQ(m->velocity[2], v.z);
  const Vec3f forward = Mat3_Column(m->rigid.orientation, 1);
  // Both are unit vectors, so a dot product of 1 means that they point the same way.
  EXPECT_NEAR(forward.x * g->fireDirection.x + forward.y * g->fireDirection.y + forward.z * g->fireDirection.z, 1.0f,
              1e-5f)
      << "it points where it flies";
  EXPECT_EQ(m->radiusMetres, 7.0f);
  EXPECT_EQ(m->damage, 3.0f) << "the activate radius is its damage";
}

TEST_F(M203Test, TheTrailPuffsEachTickFromTheFirstAndOutlivesTheRound) {
  Plate* wall = NewPlate({40 * kMetre, 0, 0}, nullptr);
  M203* m = Fire({0, 0, 0}, {4096.0f, 0, 0});
  QTaskHandle trail = m->trail;
  ASSERT_NE(QTaskHandle_Get(trail), nullptr);
  // The copy above is the round's own handle, which can't be relied on once the round is gone.
  // This second one belongs to the test and is released at its end.
  QTaskHandle kept = QTaskHandle_New(QTaskHandle_Get(trail));
  // Asks the handle anew at each use, since the trail deletes itself once it is empty.
  auto system = [&] { return reinterpret_cast<Particle2DDynCubeObjTask*>(QTaskHandle_Get(kept)); };
  Tick();
  ASSERT_NE(system(), nullptr) << "an empty trail waits for the first puff";
  EXPECT_EQ(system()->count, 1);
  Tick(2);
  // One puff from the first tick and two from the next two. None has faded yet, so the count
  // equals the ticks flown.
  EXPECT_EQ(system()->count, 3);
  FlyOut(m, 100);
  ASSERT_NE(system(), nullptr) << "the trail stays while its puffs fade";
  Tick(20);
  EXPECT_EQ(system(), nullptr) << "and goes once they have";
  QTaskHandle_Release(kept);
  DynCubeTree_Remove(world_, &wall->dyn);
}

}  // namespace
