// Explosions: the burst's timing, its fireballs, smoke column and debris, the blast record that
// each explosion target receives once, and the damage rule that receivers apply to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/tasklist.h"
#include "engine_objects/physics/simpointobj.h"
#include "game/game.h"
#include "render/effects/particles.h"
#include "tests/weapons/weapons_fixture.h"
#include "world/trace.h"

namespace {

struct Probe {
  QTask task;
  f64 position[3];
  f32 radius;
  // Counts the blast events received, so being told twice shows up as well as being missed.
  i32 told;
  // AddProbe sets it to -1, which tells a probe that was never told from one that was told and
  // took 0.
  f32 damage;
  // A copy of the record, but its pointers still lead to things the probe does not own. The tests
  // read through the source only right after the burst, while the fireball lives.
  BlastRecord last;
  u8 leaveList;  // leaves the list when told
};

// Holds a valid type only between SetUp and TearDown, as each test defines and undefines it anew.
u16 g_probeType = kQTaskTypeUndefined;

// The explosion sends only its record; the receiver works out its own damage from its position and
// radius, as this handler does.
void ProbeExplosion(QTask* task, void* param) {
  Probe* p = QTask_As<Probe>(task);
  const BlastRecord* b = static_cast<const BlastRecord*>(param);
  ++p->told;
  p->last = *b;
  p->damage = Game_GetExplosionDamage(b, task, p->position, p->radius);
  // Done last and in the middle of the sender's walk through the list, so it checks that the walk
  // copes with a list that shrinks under it.
  if (p->leaveList) QTaskList_Remove(Game_GetExplosionTargetList(), task);
}

// Searches before removing, because a probe with leaveList set may have left the list already. It
// returns at once after the removal, since the count and the order of the list have then changed.
void ProbeDelete(QTask* task, void*) {
  QTaskList* list = Game_GetExplosionTargetList();
  for (u32 i = 0; i < list->count; ++i)
    if (list->tasks[i] == task) return QTaskList_Remove(list, task);
}

class ExplosionTest : public WeaponsTest {
 protected:
  void SetUp() override {
    WeaponsTest::SetUp();
    g_probeType = QTaskType_Define("BlastProbe", sizeof(Probe), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(g_probeType, QTaskEvent_Delete, ProbeDelete);
    QTaskType_SetHandler(g_probeType, GameEvent_Explosion(), ProbeExplosion);
  }
  void TearDown() override {
    // Deleting a probe calls ProbeDelete, which needs the type's handler and the target list. The
    // probes therefore go before the type is undefined and before the base fixture shuts down.
    for (Probe* p : probes_) QTask_Delete(&p->task);
    probes_.clear();
    QTaskType_Undefine(g_probeType);
    WeaponsTest::TearDown();
  }
  // Puts a probe on the x axis, so its distance from an explosion at the origin is simply x.
  // Lengths are in world units, 4096 to the metre. The fixture keeps the probe and deletes it in
  // TearDown.
  Probe* AddProbe(f64 x, f32 radius, u8 leave = 0) {
    QTask* t = QTask_New(nullptr, g_probeType, nullptr);
    Probe* p = QTask_As<Probe>(t);
    p->position[0] = x;
    p->position[1] = p->position[2] = 0;
    p->radius = radius;
    p->told = 0;
    p->damage = -1;
    p->leaveList = leave;
    QTaskList_Add(Game_GetExplosionTargetList(), t);
    probes_.push_back(p);
    return p;
  }
  // A grenade-like explosion at the origin, as every caller but the bullet impact makes one.
  QTask* Spawn(f32 damage, f32 inner, f32 falloff, i32 fireballs, i32 fragments = 3, i32 interval = 1) {
    // One pulse, so a single burst ends the explosion. The null after the fireball count is the
    // trace hit: there is no surface to mark.
    const f64 at[3] = {0, 0, 0};
    return Explosion_Spawn(at, 1, interval, damage, inner, falloff, 6144, fragments, fireballs, nullptr, "1009_01_1",
                           "", kExplosionNoAIEvent, 2, 40960, nullptr);
  }
  std::vector<Probe*> probes_;
};

// The damage falls linearly with d = (distance - own radius - inner radius) / falloff. At x =
// 10240 with radius 0, d = (10240 - 4096) / 8192 = 0.75, which leaves 10 x 0.25 = 2.5.
TEST_F(ExplosionTest, EveryTargetInTheListIsToldOnceAndTakesTheDamageOfItsDistance) {
  // Inner radius 1 m, falloff 2 m, damage 10.
  const struct {
    f64 x;
    f32 radius;
    f32 damage;
  } cases[] = {
      {0, 0, 10},                // at the centre
      {4096, 0, 10},             // exactly at the inner radius: d = 0 is inside the fall-off at its full value
      {8192, 4096, 10},          // its own radius reaches the inner radius
      {4096 + 4096, 0, 5},       // half-way through the fall-off
      {4096 + 6144, 0, 2.5f},    // three quarters
      {4096 + 8192, 0, 0},       // the end of the fall-off
      {1e6, 100, 0},             // far away
  };
  std::vector<Probe*> probes;
  for (const auto& c : cases) probes.push_back(AddProbe(c.x, c.radius));
  // One that leaves the list as it is told: the one swapped into its place is still told.
  probes.push_back(AddProbe(0, 0, 1));
  // The leaving probe was added eighth, at index 7. Moved to index 0 it is told first, and its
  // removal brings the last entry, probes[0], into the slot just visited. A walk that simply
  // stepped on would miss that one.
  std::swap(Game_GetExplosionTargetList()->tasks[0], Game_GetExplosionTargetList()->tasks[7]);
  Spawn(10, 4096, 8192, 1);
  Tick();
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Exactly one: a target must be neither skipped nor told again when the list changes during
    // the walk.
    EXPECT_EQ(probes[i]->told, 1) << cases[i].x;
    EXPECT_FLOAT_EQ(probes[i]->damage, cases[i].damage) << cases[i].x;
  }
  EXPECT_EQ(probes.back()->told, 1);
  const BlastRecord& b = probes[0]->last;
  EXPECT_EQ(b.damage, 10);
  EXPECT_EQ(b.innerRadius, 4096);
  EXPECT_EQ(b.falloffRange, 8192);
  EXPECT_EQ(b.shakeTicks, 90u);
  EXPECT_EQ(b.weapon, nullptr);
  // With at least one fireball the blast names a fireball task as its source, not the explosion,
  // which ends with its last burst.
  ASSERT_NE(b.source, nullptr);
  EXPECT_EQ(b.source->type, FireBall_GetTypeId());
}

// Calls the damage rule directly with a record made by hand. Without a falloff the edge itself is
// outside: at 2048 the damage is 0, whereas with a falloff a target exactly at the inner radius
// takes the full damage.
TEST_F(ExplosionTest, WithoutFalloffATargetJustBeyondTheInnerRadiusTakesNothing) {
  const f64 centre[3] = {0, 0, 0};
  const BlastRecord blast{nullptr, centre, 7, 2048, 0, kBlastShakeTicks, nullptr};
  const f64 inside[3] = {2047.5, 0, 0}, at[3] = {2048, 0, 0}, beyond[3] = {2048.5, 0, 0};
  EXPECT_EQ(Game_GetExplosionDamage(&blast, nullptr, inside, 0), 7);
  EXPECT_EQ(Game_GetExplosionDamage(&blast, nullptr, at, 0), 0);
  EXPECT_EQ(Game_GetExplosionDamage(&blast, nullptr, beyond, 0), 0);
}

TEST_F(ExplosionTest, TheBurstComesOnTheTickOfItsIntervalAndEndsTheExplosion) {
  for (i32 interval : {0, 1, 2, 5}) {
    SCOPED_TRACE(interval);
    // Probes of earlier rounds stay in the list and are told again; only the new one is checked.
    Probe* p = AddProbe(0, 0);
    QTask* e = Spawn(1, 4096, 0, 1, 0, interval);
    // The explosion deletes itself on its last burst, so the test watches it through a handle,
    // which then gives null.
    const QTaskHandle h = QTaskHandle_New(e);
    // Intervals 0 and 1 both burst on the first tick; 2 bursts on the second and 5 on the fifth.
    const i32 burstTick = interval > 1 ? interval : 1;
    for (i32 t = 1; t <= burstTick; ++t) {
      EXPECT_EQ(p->told, 0) << "before tick " << t;
      ASSERT_NE(QTaskHandle_Get(h), nullptr);
      Tick();
    }
    EXPECT_EQ(p->told, 1);
    EXPECT_EQ(QTaskHandle_Get(h), nullptr);
    QTaskHandle_Release(h);
    Tick(3);
    EXPECT_EQ(p->told, 1);
  }
}

TEST_F(ExplosionTest, LaterPulsesOutliveTheDebrisContainerOfTheFirst) {
  // Without debris the container deletes itself after the first burst; the second burst finds
  // it gone instead of using it.
  Probe* p = AddProbe(0, 0);
  // Two pulses three ticks apart, with no fragments, so the debris container has nothing to keep
  // it alive between them.
  const f64 at[3] = {0, 0, 0};
  QTask* e = Explosion_Spawn(at, 2, 3, 1, 4096, 0, 0, 0, 1, nullptr, "1009_01_1", "", kExplosionNoAIEvent, 2, 40960,
                             nullptr);
  const QTaskHandle h = QTaskHandle_New(e);
  // The limit of ten ticks leaves room for both pulses and makes an explosion that does not end
  // fail the next check instead of hanging the test.
  for (int t = 0; t < 10 && QTaskHandle_Get(h); ++t) Tick();
  EXPECT_EQ(QTaskHandle_Get(h), nullptr);
  QTaskHandle_Release(h);
  EXPECT_EQ(p->told, 2);
  Tick();
  EXPECT_TRUE(Dynamic(SimpointObjContainer_GetTypeId()).empty());
}

TEST_F(ExplosionTest, FireballsAndTheSmokeColumnFollowTheFireballCount) {
  const struct {
    i32 fireballs;
    f32 mainSize;  // of the inner radius
    i32 smokeTicks;
  } cases[] = {{0, 0, 0}, {1, 1.0f, 150}, {2, 0.75f, 224}, {5, 0.75f, 269}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fireballs);
    Probe* p = AddProbe(0, 0);
    Spawn(1, 8192, 0, c.fireballs, 0);
    Tick();
    const std::vector<QTask*> balls = Dynamic(FireBall_GetTypeId());
    const std::vector<QTask*> smoke = Dynamic(ExplosionSmoke_GetTypeId());
    ASSERT_EQ(balls.size(), size_t(c.fireballs));
    ASSERT_EQ(smoke.size(), c.fireballs ? 1u : 0u);
    EXPECT_EQ(p->told, 1);
    if (c.fireballs == 0) {
      // Without fireballs the target is still told, but there is no task to name as the source.
      EXPECT_EQ(p->last.source, nullptr);
    } else {
      EXPECT_EQ(p->last.source, balls[0]);
      const FireBall* main = QTask_As<FireBall>(balls[0]);
      // Scale 1 stands for 2048 units. One fireball gives 8192 / 2048 = 4; with more of them the
      // main one shrinks to 0.75 x 4 = 3.
      EXPECT_FLOAT_EQ(main->scale, c.mainSize * 8192 / 2048);
      EXPECT_EQ(main->delay, 0);
      EXPECT_EQ(main->lifeTotal, 75);
      // The others appear staggered over about 75 ticks, each within a half radius of the centre.
      for (size_t i = 1; i < balls.size(); ++i) {
        const FireBall* f = QTask_As<FireBall>(balls[i]);
        // The division comes first and drops the remainder: with two fireballs the second has slot
        // 37, with five the slots are 15, 30, 45 and 60. The delay may lie up to 14 ticks beyond
        // its slot.
        const i32 slot = 75 / c.fireballs * i32(i);
        // It ran once in the tick of the burst.
        EXPECT_GE(f->delay + 1, slot);
        EXPECT_LT(f->delay + 1, slot + 15);
        // The secondary fireballs live between half of the main one's 75 ticks, rounded down, and
        // all of them.
        EXPECT_GE(f->lifeTotal, 37);
        EXPECT_LE(f->lifeTotal, 75);
        for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(f->rigid.dyn.qobj.position.x), 4096.0);
      }
      const ExplosionSmoke* s = QTask_As<ExplosionSmoke>(smoke[0]);
      EXPECT_EQ(s->ticksTotal, c.smokeTicks);
      EXPECT_FLOAT_EQ(s->size, 8192 * 0.9f);
    }
    // Clears this round's effects, so that the next round counts only its own fireballs and smoke.
    QTask_DeleteChildren(Level_GetDynamicRoot());
  }
}

TEST_F(ExplosionTest, AFireballShowsForItsLifeAndOneTickAfterItsDelay) {
  const f64 at[3] = {0, 0, 0};
  QTask* f = FireBall_Spawn(at, kExplosionFireballModel, 4096, 10, 4, 10);
  const QTaskHandle h = QTaskHandle_New(f);
  // With a delay of 4 and a life of 10 it is still there after 14 ticks and goes on the 15th.
  Tick(4 + 10);
  EXPECT_NE(QTaskHandle_Get(h), nullptr);
  Tick();
  EXPECT_EQ(QTaskHandle_Get(h), nullptr);
  QTaskHandle_Release(h);
}

TEST_F(ExplosionTest, AFireballGrowsAlongItsAxisAndIsNotDrawnDuringItsDelay) {
  const f64 at[3] = {0, 0, 0};
  FireBall* f = QTask_As<FireBall>(FireBall_Spawn(at, kExplosionFireballModel, 4096, 10, 1, 10));
  EXPECT_FLOAT_EQ(f->rigid.scale[0], 0.001f);
  QTask_Call(&f->rigid.dyn.qobj.task, QTaskEvent_Draw, nullptr);
  EXPECT_FLOAT_EQ(f->rigid.scale[0], 0.001f);  // still waiting
  // One tick uses up the delay and five more bring the fireball to the middle of its life of ten.
  Tick(1 + 5);
  QTask_Call(&f->rigid.dyn.qobj.task, QTaskEvent_Draw, nullptr);
  EXPECT_FLOAT_EQ(f->rigid.scale[0], 2.0f);
  EXPECT_FLOAT_EQ(f->rigid.scale[1], 2.0f);
  // The first two axes already have the full scale, 4096 / 2048 = 2, while the third is at 2 x 0.5
  // + 0.01 = 1.01. The added 0.01 keeps the third scale above zero when the fraction is 0.
  EXPECT_FLOAT_EQ(f->rigid.scale[2], 2.0f * (1.0f - 5.0f / 10.0f) + 0.01f);
  // Without a camera its axis lies along x; its frame stays a rotation.
  const Mat3& m = f->rigid.orientation;
  EXPECT_FLOAT_EQ(m.m[0][2], 1.0f);
  // A determinant of +1 rules out a mirrored or stretched frame, which the check of the axis alone
  // would not notice.
  const f32 det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
                  m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
                  m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
  EXPECT_NEAR(det, 1.0f, 1e-5f);
}

TEST_F(ExplosionTest, ZeroDamageReachesNoTargetButMakesTheEffects) {
  Probe* p = AddProbe(0, 0);
  Spawn(0, 4096, 4096, 1, 3);
  Tick();
  EXPECT_EQ(p->told, 0);
  EXPECT_EQ(Dynamic(FireBall_GetTypeId()).size(), 1u);
  EXPECT_EQ(Dynamic(ExplosionSmoke_GetTypeId()).size(), 1u);
  const std::vector<QTask*> debris = Dynamic(SimpointObjContainer_GetTypeId());
  ASSERT_EQ(debris.size(), 1u);
  // The fragments are children of the container, so its child count is the number of pieces in
  // flight.
  EXPECT_EQ(QTask_ChildCount(debris[0]), 3u);
}

TEST_F(ExplosionTest, AZeroInnerRadiusMakesAnEmptyBurstWhoseDebrisContainerGoes) {
  Probe* p = AddProbe(0, 0);
  // Damage, falloff, fireballs and fragments are all asked for, so the zero radius alone must
  // suppress them.
  Spawn(100, 0, 4096, 3, 3);
  Tick();
  EXPECT_EQ(p->told, 0);
  EXPECT_TRUE(Dynamic(FireBall_GetTypeId()).empty());
  EXPECT_TRUE(Dynamic(ExplosionSmoke_GetTypeId()).empty());
  EXPECT_TRUE(Dynamic(Explosion0_GetTypeId()).empty());
  // The container finds itself empty only on its own next run, one tick after the explosion has
  // ended.
  Tick();
  EXPECT_TRUE(Dynamic(SimpointObjContainer_GetTypeId()).empty());
}

TEST_F(ExplosionTest, DebrisAlongANormalLeavesWithinItsConeOnOneSide) {
  const f64 at[3] = {0, 0, 0};
  const f32 normal[3] = {0, 0, 2};  // normalised on spawning
  // Asks for forty fragments within 0.5235988 radians (30 degrees) of the normal, at speeds from
  // 340 to 680.
  Explosion0* e = QTask_As<Explosion0>(Explosion0_Spawn(at, 1, 0, 0, 2048, 0, 0, 40, 0, nullptr, "1009_01_1", "",
                                                        kExplosionNoAIEvent, 2, 20480, normal, 0.5235988f, 340,
                                                        680, nullptr));
  EXPECT_FLOAT_EQ(e->direction[2], 1.0f);
  // The container is fetched before the tick, because the explosion ends with its only burst and
  // its handle field must not be read after that.
  QTask* debris = QTaskHandle_Get(e->debris);
  Tick();
  ASSERT_EQ(QTask_ChildCount(debris), 40u);
  Vec3f b, c;
  // Takes the side vectors from the same function as the explosion, so that b is the direction
  // from which its angle around the normal is measured.
  Explosion_NormalFrame(Vec3f{0, 0, 1}, b, c);
  for (QTask* t = QTask_FirstChild(debris); t; t = QTask_NextSibling(t)) {
    const Fragment* f = QTask_As<Fragment>(t);
    // The container moved it once: undo its drag and gravity.
    const SimpointObjContainer* k = QTask_As<SimpointObjContainer>(debris);
    // The container's step turned z into (z - gravityScale x gravity) x drag. Adding G and
    // dividing by the drag gives back the launch speed; x and y need only the division.
    const f32 G = k->gravityScale * k->gravity * k->drag;
    const Vec3f v{f->simpoint.velocity.x / k->drag, f->simpoint.velocity.y / k->drag,
                  (f->simpoint.velocity.z + G) / k->drag};
    const f32 speed = Vec3f_Length(v);
    EXPECT_GE(speed, 339.9f);
    EXPECT_LE(speed, 680.1f);
    EXPECT_GE(v.z / speed, std::cos(0.5235988f) - 1e-4f);
    EXPECT_GE(Vec3f_Dot(v, b), -1e-3f);  // phi covers half a turn
    EXPECT_EQ(f->lifeTotal, 45);
    EXPECT_FLOAT_EQ(f->scale, 0.1f);
  }
}

TEST_F(ExplosionTest, TheSmokeColumnEmitsItsLightPuffFirstAndItsDarkPuffAtNineTenths) {
  const f64 at[3] = {0, 0, 0};
  // The smoke lives for 20 ticks, and its first run leaves the count at 20, so after n runs 21 - n
  // are left. It therefore goes on its 21st run.
  ExplosionSmoke* s = QTask_As<ExplosionSmoke>(ExplosionSmoke_Spawn(at, 4096, 20));
  Tick();
  EXPECT_EQ(Dynamic(Particle2D_GetTypeId()).size(), 1u);
  EXPECT_EQ(s->darkSmoke, nullptr);
  Tick();  // 19 left
  EXPECT_EQ(s->darkSmoke, nullptr);
  Tick();  // 18 = 20 x 0.9 left: the dark puff
  ASSERT_NE(s->darkSmoke, nullptr);
  EXPECT_EQ(Dynamic(Particle2D_GetTypeId()).size(), 2u);
  EXPECT_EQ(s->darkSmoke->drawFlags & 0x10u, 0x10u);
  const QTaskHandle h = QTaskHandle_New(&s->task);
  Tick(17);  // its 20th tick, with 1 left
  EXPECT_NE(QTaskHandle_Get(h), nullptr);
  Tick();
  EXPECT_EQ(QTaskHandle_Get(h), nullptr);
  QTaskHandle_Release(h);
}

TEST_F(ExplosionTest, AnEmptyDebrisModelIsFatal) {
  const f64 at[3] = {0, 0, 0};
  // Spawning and ticking are both inside the call, so the fatal error is caught whichever of them
  // raises it.
  EXPECT_EQ(CatchFatalAbandoning([&] {
              Explosion_Spawn(at, 1, 1, 1, 4096, 0, 0, 1, 0, nullptr, "", "", kExplosionNoAIEvent, 2, 1, nullptr);
              Tick();
            }),
            "VirModel is null");
}

TEST_F(ExplosionTest, TheSurfaceUnderTheExplosionIsAskedForABurnMarkWhenItTakesDecals) {
  // The handler below is set under this id, so the test stops here if the event has not been
  // defined.
  ASSERT_GE(BulletHole_GetEventId(), 0);
  const u16 type = QTaskType_Define("BurnSurface", sizeof(DecalSurface), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(type, BulletHole_GetEventId(), DecalSurface_OnHole);
  // Has the same size as the other type but no handler for the event, which is how a surface
  // refuses decals.
  const u16 plain = QTaskType_Define("PlainSurface", sizeof(DecalSurface), QTask_GetBaseType(), 0);
  QTask* takes = QTask_New(nullptr, type, nullptr);
  QTask* refuses = QTask_New(nullptr, plain, nullptr);
  QTask_As<DecalSurface>(takes)->requests = 0;
  TraceResult hit{};
  hit.task = takes;
  const f64 at[3] = {0, 0, 0};
  Explosion_Spawn(at, 1, 1, 1, 4096, 0, 6144, 0, 1, &hit, "1009_01_1", "", kExplosionNoAIEvent, 2, 1, nullptr);
  // Checked before any tick: the mark is requested on spawning, not with the burst.
  EXPECT_EQ(QTask_As<DecalSurface>(takes)->requests, 1);
  // The request carries the caller's own trace pointer, so a receiver that needs the hit later
  // must copy it, as the trace may be a local like this one.
  EXPECT_EQ(QTask_As<DecalSurface>(takes)->last.trace, &hit);
  EXPECT_EQ(QTask_As<DecalSurface>(takes)->last.texture, Explosion_GetBurnTexture());
  EXPECT_EQ(QTask_As<DecalSurface>(takes)->last.halfSize, 6144);
  hit.task = refuses;  // no handler: nothing is sent
  Explosion_Spawn(at, 1, 1, 1, 4096, 0, 6144, 0, 1, &hit, "1009_01_1", "", kExplosionNoAIEvent, 2, 1, nullptr);
  Tick();
  // Both surfaces go before their types are undefined.
  QTask_Delete(takes);
  QTask_Delete(refuses);
  QTaskType_Undefine(type);
  QTaskType_Undefine(plain);
}

}  // namespace
