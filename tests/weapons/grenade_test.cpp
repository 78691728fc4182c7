// Thrown grenades: the fuse at 30 ticks a second, held ticks, the explosion and the flash bang
// by physics type, being set off by a bullet or a blast in reach, the bounce sound's rule and
// the tuning values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ai/aievent.h"
#include "core/memory.h"
#include "core/tasklist.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "engine_objects/physicsobjtype.h"
#include "game/game.h"
#include "game/weapons/config_weapon.h"
#include "game/weapons/weapondef.h"
#include "humans/human.h"
#include "render/effects/particles.h"
#include "tests/weapons/weapons_fixture.h"
#include "weapons/flashbang.h"
#include "weapons/explosion.h"
#include "weapons/grenade.h"

namespace {

// Supplies a fragmentation and a stun grenade that differ only in model name. The name leads to
// the physics type, which holds the fuse time and the kind of explosion.
class GrenadeTest : public WeaponsTest {
 protected:
  void SetUp() override {
    WeaponsTest::SetUp();
    Start("FlashBang", FlashBang_Init, FlashBang_Shutdown);
    Start("Grenade", Grenade_Init, Grenade_Shutdown);
    // The number before the explosion type is the fuse in seconds: 2.5 gives 75 ticks for the
    // fragmentation grenade and 1.0 gives 30 for the stun grenade.
    RunScript(
        "DefinePhysicsObjType(TASKTYPE_GRENADE, 0, 0.5, 0.1, 0.1, 0.1, \"frag\", \"A grenade\", \"frag_1\", 0,"
        " 100.0, 0.001, 2.5, GRENADE_EXPLOSIONTYPE_NORMAL);\n"
        "DefinePhysicsObjType(TASKTYPE_GRENADE, 0, 0.5, 0.1, 0.1, 0.1, \"flash\", \"A stun grenade\", \"flash_1\", 0,"
        " 100.0, 0.001, 1.0, GRENADE_EXPLOSIONTYPE_FLASHBANG);\n");
    // Everything but the model name stays zero, shotArgs included, so these grenades explode with
    // the built-in values instead of tuned ones.
    std::memset(&frag_, 0, sizeof frag_);
    std::strcpy(frag_.modelName, "frag_1");
    std::memset(&flash_, 0, sizeof flash_);
    std::strcpy(flash_.modelName, "flash_1");
  }
  void TearDown() override {
    // The level goes first, taking the grenades under its dynamic root with it, before the physics
    // types they were made from are unloaded. The pointer is cleared so that the base fixture does
    // not delete the level again.
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    PhysicsObjType_UnloadAll();
    WeaponsTest::TearDown();
  }
  // Spawns a grenade at rest, high above the origin; x sets how far apart grenades are. The
  // dynamic root owns it and it goes when it explodes, so the pointer may not be read after that.
  Grenade* Throw(const WeaponType& d, f64 x = 0, i32 held = 0) {
    const f64 at[3] = {x, 0, 100000};
    Mat3 m;
    Mat3_Identity(m);
    const f32 still[3] = {0, 0, 0};
    return QTask_As<Grenade>(Grenade_Spawn(Level_GetDynamicRoot(), nullptr, at, &m, still, &d, held));
  }
  // Compares addresses and loads nothing from the grenade, so the tests can ask about one that has
  // already gone off.
  static bool InOrdnance(const Grenade* g) {
    const QTaskList* l = Game_GetOrdnanceList();
    for (u32 i = 0; i < l->count; ++i)
      if (l->tasks[i] == &g->physics.rigid.dyn.qobj.task) return true;
    return false;
  }
  WeaponType frag_{}, flash_{};
};

TEST_F(GrenadeTest, AFuseOfTwoAndAHalfSecondsFlies75TicksAndExplodesOnThe76thRun) {
  Grenade* g = Throw(frag_);
  EXPECT_EQ(g->fuse, 75);
  EXPECT_TRUE(InOrdnance(g));
  // The fuse counts from 75 to 0 in these runs; the grenade goes off on the run that finds it at
  // 0.
  Tick(75);
  ASSERT_TRUE(InOrdnance(g));
  EXPECT_TRUE(Dynamic(FireBall_GetTypeId()).empty());
  Tick();
  EXPECT_EQ(Game_GetOrdnanceList()->count, 0u);
  Tick();  // the explosion bursts on its first run
  EXPECT_EQ(Dynamic(FireBall_GetTypeId()).size(), 1u);
  EXPECT_EQ(Dynamic(ExplosionSmoke_GetTypeId()).size(), 1u);
  EXPECT_TRUE(Dynamic(FlashBang_GetTypeId()).empty());
}

TEST_F(GrenadeTest, HeldTicksShortenTheFuseAndAGrenadeHeldTooLongGoesOffOnItsFirstRun) {
  EXPECT_EQ(Throw(frag_, 0, 30)->fuse, 45);
  // 75 - 200 would be negative, so the fuse stops at 0. The distance keeps its blast away from the
  // first grenade, whose 45 ticks are far from over when the single fireball is counted.
  Grenade* late = Throw(frag_, 1e6, 200);
  EXPECT_EQ(late->fuse, 0);
  Tick();
  EXPECT_FALSE(InOrdnance(late));
  Tick();
  EXPECT_EQ(Dynamic(FireBall_GetTypeId()).size(), 1u);
}

TEST_F(GrenadeTest, AStunGrenadeBurstsAsAFlashBangWithoutFireOrDamage) {
  Grenade* g = Throw(flash_);
  EXPECT_EQ(g->fuse, 30);
  // One metre away, well within reach of a normal blast, so it would be set off if the stun
  // grenade did damage. After 31 ticks it still has 44 left.
  Grenade* near = Throw(frag_, 4096);
  Tick(31);
  EXPECT_FALSE(InOrdnance(g));
  EXPECT_TRUE(Dynamic(FireBall_GetTypeId()).empty());
  EXPECT_TRUE(Dynamic(FlashBang_GetTypeId()).empty());  // its one tick is over
  EXPECT_EQ(Dynamic(Particle2D_GetTypeId()).size(), 1u);  // the white cloud
  EXPECT_TRUE(InOrdnance(near));
  EXPECT_GT(near->fuse, 0);
}

TEST_F(GrenadeTest, ABulletOrABlastInReachSetsItOffOnItsNextRun) {
  Grenade* shot = Throw(frag_, -1e6);
  // The bullet only sets the fuse to 0; the grenade itself explodes on its next run. The handler
  // does not need a hit record.
  Grenade_BulletHit(&shot->physics.rigid.dyn.qobj.task, nullptr);
  EXPECT_EQ(shot->fuse, 0);
  // The first goes off early; its blast (5 m, no falloff, without tuning) reaches the one 3 m
  // away and not the one 50 m away.
  Grenade* first = Throw(frag_, 0, 70);
  Grenade* close = Throw(frag_, 3 * 4096.0);
  Grenade* far = Throw(frag_, 50 * 4096.0);
  Tick(6);  // off on the 6th run; the blast comes later in the same pass
  EXPECT_FALSE(InOrdnance(shot));
  EXPECT_FALSE(InOrdnance(first));
  ASSERT_TRUE(InOrdnance(close));
  // Its fuse is already 0 but it is still in the list: a blast sets a grenade off through its
  // fuse, so a chain of grenades advances from tick to tick.
  EXPECT_EQ(close->fuse, 0);
  EXPECT_GT(far->fuse, 0);
  Tick();
  EXPECT_FALSE(InOrdnance(close));
  EXPECT_TRUE(InOrdnance(far));
}

TEST_F(GrenadeTest, ContactSoundsOnceAndAgainOnlyAfterMoreThanTenTicksInTheAir) {
  Grenade* g = Throw(frag_);
  PhysicsObj& o = g->physics;
  // Fakes a landing. The speed is worked out again after the velocity is cleared, because the body
  // keeps it separately and would otherwise still seem to move.
  auto land = [&] {
    o.body.velocity = {0, 0, 0};
    RigidBody_UpdateSpeed(&o.body);
    o.groundContacts = 1;  // at rest on the ground: not simulated, so the contact stays
  };
  Tick(2);
  EXPECT_EQ(g->bounced, 0);
  land();
  Tick();
  EXPECT_EQ(g->bounced, 1);
  const u32 first = g->lastBounceTick;
  Tick(5);  // rolling on: no new sound
  EXPECT_EQ(g->lastBounceTick, first);
  o.groundContacts = 0;  // in the air (nothing to touch in this world)
  const i32 airborne = Level_GetTick();
  while (g->bounced) {
    Tick();
    // Ends the test if the flag is not cleared, where the loop would otherwise run for ever.
    ASSERT_LE(Level_GetTick() - airborne, 20);
  }
  // The ten ticks count from the last sound, not from leaving the ground: five were spent rolling,
  // so about six in the air are enough. The upper bound would fail if the count began at take-off.
  EXPECT_GT(u32(Level_GetTick()) - first, 10u);
  EXPECT_LE(u32(Level_GetTick()) - first, 12u);
  land();
  Tick();
  EXPECT_EQ(g->bounced, 1);
  EXPECT_GT(g->lastBounceTick, first);
}

// The AI world events a grenade raises, as every human hears them: thrown (for the listeners
// that see where it is), landed (within 5 m), its blast (within 10 m) and a stun grenade's flash
// (in view and within 10 m); none of them from a human.
struct HeardEvent {
  u32 type;
  i32 parameter;
  u32 flags;
  f32 range;
  // Copied by value, as the event only points to its position and that may not outlast the call.
  Vec3d position;
  // The type is kept instead of the task, because the grenade, explosion or flash may be gone when
  // the events are checked.
  u16 sourceType;
  bool fromHuman;
};
// Global because the handler is a plain function pointer, so its lambda cannot capture anything.
std::vector<HeardEvent> g_heard;

TEST_F(GrenadeTest, ItsFlightLandingBlastAndFlashAreToldToTheHumans) {
  const u16 listenerType = QTaskType_Define("Listener", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(listenerType, HumanAI_GetWorldEventId(), [](QTask*, void* param) {
    const auto* e = static_cast<const AIWorldEvent*>(param);
    g_heard.push_back({e->type, e->parameter, e->flags, e->range, e->position ? *e->position : Vec3d{},
                       e->sourceObject ? e->sourceObject->type : kQTaskTypeUndefined, e->sourceHuman != nullptr});
  });
  QTask* listener = QTask_New(nullptr, listenerType, nullptr);
  // Events go out to the tasks in this list, so a plain task placed here receives them as a human
  // would.
  QTaskList_Add(Human_GetAll(), listener);
  // The list outlives a test, so events left from an earlier run in the same process are dropped.
  g_heard.clear();

  // The two grenades lie on opposite sides of the origin, so the sign of x tells whose event was
  // heard.
  Grenade* g = Throw(frag_, 4096);
  PhysicsObj& o = g->physics;
  o.body.velocity = {0, 0, 0};
  RigidBody_UpdateSpeed(&o.body);
  o.groundContacts = 1;
  Tick(80);  // lands at once, goes off after its 75 ticks
  Grenade* flash = Throw(flash_, -4096);
  // Covers the fuse of 30, the run on which it goes off and the flash bang's own single tick.
  Tick(32);

  // In the order in which they must arrive. The ranges are 5 m (5 x 4096 = 20480) and 10 m
  // (40960); -1 goes with the events that are filtered by view alone.
  struct Expected {
    u32 type;
    i32 parameter;
    u32 flags;
    f32 range;
    u16 source;
    f64 x;
  } expected[] = {
      {AIEVENT_GRENADETHROWN, -1, AIEventFilter_InView, -1.0f, Grenade_GetTypeId(), 4096},
      {AIEVENT_GRENADELAND, -1, AIEventFilter_InRange, 20480.0f, Grenade_GetTypeId(), 4096},
      {AIEVENT_EXPLOSION, 1, AIEventFilter_InRange, 40960.0f, Explosion0_GetTypeId(), 4096},
      {AIEVENT_GRENADETHROWN, -1, AIEventFilter_InView, -1.0f, Grenade_GetTypeId(), -4096},
      {AIEVENT_FLASHBANG, -1, AIEventFilter_InView | AIEventFilter_InRange, 40960.0f, FlashBang_GetTypeId(), -4096},
  };
  // The exact count also catches repeats, such as a second landing event while the grenade lies
  // still.
  ASSERT_EQ(g_heard.size(), std::size(expected));
  for (size_t i = 0; i < g_heard.size(); ++i) {
    const HeardEvent& h = g_heard[i];
    const Expected& e = expected[i];
    EXPECT_EQ(h.type, e.type) << i;
    EXPECT_EQ(h.parameter, e.parameter) << i;
    EXPECT_EQ(h.flags, e.flags) << i;
    EXPECT_EQ(h.range, e.range) << i;
    EXPECT_EQ(h.sourceType, e.source) << i;
    EXPECT_FALSE(h.fromHuman) << i;
    EXPECT_NEAR(h.position.x, e.x, 1.0) << i;
    EXPECT_NEAR(h.position.y, 0.0, 1.0) << i;  // the flash grenade has fallen meanwhile
  }
  EXPECT_FALSE(InOrdnance(flash));
  // The listener has no delete handler to take it out of the list, so it must be removed first or
  // the list would keep a dangling pointer.
  QTaskList_Remove(Human_GetAll(), listener);
  QTask_Delete(listener);
  QTaskType_Undefine(listenerType);
}

TEST_F(GrenadeTest, TheTuningValuesAreReadOrMadeWithTheirDefaults) {
  const u16 holderType = QTaskType_Define("TweakHolder", sizeof(WeaponConfigTask), QTask_GetBaseType(), 0);
  QTask* holder = QTask_New(nullptr, holderType, nullptr);
  // Only the radius exists beforehand, so it must be read as 2 while the damage factor and the
  // falloff are created with their defaults.
  TagItemReal32_Create(holder, "Grenade - Explosion radius (meters)", 2.0f);
  WeaponType d{};
  d.shotArgs = Mem_Alloc(4, 4);  // a block from before is freed
  WeaponConfigEventRecord r{QTask_As<WeaponConfigTask>(holder), &d};
  Grenade_DefineTweaks(nullptr, &r);
  ASSERT_NE(d.shotArgs, nullptr);
  const GrenadeTuning* t = static_cast<const GrenadeTuning*>(d.shotArgs);
  EXPECT_EQ(t->radiusMetres, 2.0f);
  EXPECT_EQ(t->damage, 1.0f);
  EXPECT_EQ(t->falloffMetres, 0.0f);
  // The default must also be stored as an item under the holder, not just copied into the tuning
  // block.
  const TagItem* made = TagItem_Find(holder, "Grenade - Explosion damage factor");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(reinterpret_cast<const TagItemReal32*>(made)->value, 1.0f);
  EXPECT_NE(TagItem_Find(holder, "Grenade - Explosion falloff (meters)"), nullptr);
  // The block belongs to the weapon type; this one is a local, so the test frees it.
  Mem_Free(d.shotArgs);
  QTask_Delete(holder);
  QTaskType_Undefine(holderType);
}

// Answers the question by writing the tick count through the parameter, the way a holder reports
// how long the grenade was held.
void HeldThirtyTicks(QTask*, void* out) { *static_cast<i32*>(out) = 30; }

TEST_F(GrenadeTest, ALaunchThrowsItFromTheMuzzleWithTheTicksTheHolderHeldIt) {
  EXPECT_EQ(QTask_GetHandler(Grenade_GetTypeId(), WeaponTypeEvent_LaunchShot()), &Grenade_OnLaunch);
  const u16 holderType = QTaskType_Define("GrenadeHolder", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(holderType, GrenadeEvent_GetHeldTicks(), HeldThirtyTicks);
  QTask* holder = QTask_New(nullptr, holderType, nullptr);
  // The firer is a child of the holder, so the test can tell which of the two is asked for the
  // held ticks and becomes the thrower.
  QTask* hand = QTask_New(holder, QTask_GetBaseType(), nullptr);
  const f64 muzzle[3] = {100, 200, 300};
  const f32 velocity[3] = {10, 0, 5};
  Mat3 m;
  // A turn of one radian makes m[0][1] non-zero, so the check below would notice an orientation
  // left at identity.
  Mat3_RotationZ(m, 1.0f);
  ShotRecord r{};
  r.firer = hand;
  r.holder = holder;
  r.muzzlePoint = muzzle;
  r.firerOrientation = &m;
  r.holderVelocity = velocity;
  r.definition = &frag_;
  // Called through the type's handler with a null task, because the launch is what creates the
  // grenade.
  QTask_GetHandler(Grenade_GetTypeId(), WeaponTypeEvent_LaunchShot())(nullptr, &r);
  const std::vector<QTask*> thrown = Dynamic(Grenade_GetTypeId());
  ASSERT_EQ(thrown.size(), 1u);
  const Grenade* g = QTask_As<Grenade>(thrown[0]);
  // No tick has run since the launch, so the fuse, position and velocity are still exactly those
  // given.
  EXPECT_EQ(g->fuse, 75 - 30);
  EXPECT_EQ(QTaskHandle_Get(g->thrower), holder);
  EXPECT_EQ(g->definition, &frag_);
  EXPECT_EQ(g->physics.rigid.dyn.qobj.position.y, 200);
  EXPECT_EQ(g->physics.body.velocity.x, 10);
  EXPECT_EQ(g->physics.rigid.orientation.m[0][1], m.m[0][1]);
  // The thrower's handle is weak: the holder may go first.
  QTask_Delete(holder);
  EXPECT_EQ(QTaskHandle_Get(g->thrower), nullptr);
  QTaskType_Undefine(holderType);
}

TEST_F(GrenadeTest, AFuseTimeThatIsNoTickCountGoesOffAtOnce) {
  RunScript(
      "DefinePhysicsObjType(TASKTYPE_GRENADE, 0, 0.5, 0.1, 0.1, 0.1, \"a\", \"\", \"neg_1\", 0, 100.0, 0.001, -2.0, 0);\n"
      "DefinePhysicsObjType(TASKTYPE_GRENADE, 0, 0.5, 0.1, 0.1, 0.1, \"b\", \"\", \"huge_1\", 0, 100.0, 0.001, 1e30, 0);\n");
  // -2.0 s would be -60 ticks and 1e30 s is far beyond a 32-bit count; both must end as 0 and not
  // as a negative or wrapped fuse.
  for (const char* model : {"neg_1", "huge_1"}) {
    SCOPED_TRACE(model);
    WeaponType d{};
    std::strcpy(d.modelName, model);
    EXPECT_EQ(Throw(d)->fuse, 0);
  }
}

TEST_F(GrenadeTest, AGrenadeWeaponWithoutAModelNameIsFatal) {
  WeaponType none{};
  const f64 at[3] = {0, 0, 0};
  const f32 v[3] = {0, 0, 0};
  // No tick follows, so the error has to come from the spawning itself.
  EXPECT_EQ(CatchFatalAbandoning([&] { Grenade_Spawn(Level_GetDynamicRoot(), nullptr, at, nullptr, v, &none, 0); }),
            "VirModel is null");
}

}  // namespace
