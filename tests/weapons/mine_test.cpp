// Mines: the placed mine arms, clicks for a human in front of it within its radius and explodes
// after its countdown, never for one behind it or when marked on the map, and at once for a
// bullet; the carried mine is placed on a fresh press where the aim meets a surface, never on a
// body; its weapon arguments and tuning values.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/computer/markers.h"
#include "game/weapons/config_weapon.h"
#include "humans/humanmove.h"
#include "tests/weapons/gun_fixture.h"
#include "tests/weapons/weapons_fixture.h"
#include "weapons/mine.h"

namespace {

constexpr f64 kMetre = 4096.0;
constexpr i32 kMineWeapon = 16;

class MineTest : public GunTest {
 protected:
  void SetUp() override {
    GunTest::SetUp();
    Start("Mine", Mine_Init, Mine_Shutdown);
    Start("ProximityMine", ProximityMine_Init, ProximityMine_Shutdown);
    Start("Explosion0", Explosion_Init, Explosion_Shutdown);
    Start("BulletHole", BulletHole_Init, BulletHole_Shutdown);
    pack_ = LoadMissingModelPack();
    ASSERT_NE(pack_, nullptr);
    // Arm 2 s, countdown 0.5 s, activate within 1.5 m, explode 3 m.
    RunScript(Definition(kMineWeapon, "WEAPON_ID_PROXIMITYMINE",
                         std::to_string(ProximityMine_GetTypeId()) + ", 2.0, 0.5, 1.5, 3.0"));
    WeaponType* d = WeaponType_Find(kMineWeapon);
    d->range = 10.0f;
    d->ammoKind = kRifleKind;
    std::snprintf(d->modelName, sizeof d->modelName, "%s", "136_01_1");
  }
  void TearDown() override {
    for (QTaskHandle h : watched_) QTaskHandle_Release(h);
    // The explosions' models go before the modules stop, after what uses them.
    for (auto it = tasks_.rbegin(); it != tasks_.rend(); ++it) QTask_Delete(*it);
    tasks_.clear();
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    if (pack_) ModelPack_Free(pack_);
    pack_ = nullptr;
    GunTest::TearDown();
  }
  // A mine at the origin facing +y, as the weapon places it with the default tuning values.
  Mine* Place(u8 marked = 0) {
    Mat3 m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0};
    QTask* t = Mine_Spawn(Level_GetDynamicRoot(), {0, 0, 0}, m, "136_01_1", 60, 0.5f, 1.5f, 3.0f, marked);
    watched_.push_back(QTaskHandle_New(t));
    return QTask_As<Mine>(t);
  }
  bool Alive(size_t i) const { return QTaskHandle_Get(watched_[i]) != nullptr; }
  static void Near(Mine* m, Vec3d at, f32 radius = 0.25f * 4096.0f) {
    HumanProximityRecord r{nullptr, at, radius};
    QTask_Call(&m->base.object.rigid.dyn.qobj.task, GameEvent_HumanProximity(), &r);
  }
  static void Run(Mine* m) { QTask_Call(&m->base.object.rigid.dyn.qobj.task, QTaskEvent_Run, nullptr); }

  ModelPack* pack_ = nullptr;
  std::vector<QTaskHandle> watched_;
};

TEST_F(MineTest, AnArmedMineClicksForAHumanInFrontAndExplodesOnTheSeventeenthRun) {
  Mine* m = Place();
  EXPECT_EQ(m->countdownTicks, 15);
  const Vec3d front{0, 1.2 * kMetre, 0};
  for (int i = 0; i < 60; ++i) {
    Near(m, front);
    ASSERT_EQ(m->triggered, 0) << "still arming at run " << i;
    Run(m);
  }
  Near(m, front);
  EXPECT_EQ(m->triggered, 1);
  int runs = 0;
  while (Alive(0) && runs < 40) Run(m), ++runs;
  EXPECT_EQ(runs, 17);
  EXPECT_EQ(Mine_GetList()->count, 0u);
}

TEST_F(MineTest, NoClickBehindTheSurfaceOutOfReachOrWhenMarkedOnTheMap) {
  const struct {
    u8 marked;
    Vec3d at;
  } cases[] = {{0, {0, -0.5 * kMetre, 0}},   // behind, however close
               {0, {0, 1.76 * kMetre, 0}},   // 1.76 m less its 0.25 m radius is past 1.5 m
               {1, {0, 0.5 * kMetre, 0}}};   // marked: ignores passers-by
  for (const auto& c : cases) {
    Mine* m = Place(c.marked);
    m->armTicks = 0;
    Near(m, c.at);
    EXPECT_EQ(m->triggered, 0) << c.at.y;
  }
  EXPECT_EQ(Mine_GetList()->count, 3u);
  // Just inside the reach it clicks.
  Mine* m = Place();
  m->armTicks = 0;
  Near(m, {0, 1.74 * kMetre, 0});
  EXPECT_EQ(m->triggered, 1);
}

TEST_F(MineTest, ABulletSetsItOffOnItsNextRunAlsoBeforeItIsArmed) {
  Mine* m = Place();
  HitRecord hit{};
  hit.damage = 1.0f;
  QTask_Call(&m->base.object.rigid.dyn.qobj.task, GameEvent_BulletHit(), &hit);
  EXPECT_TRUE(Alive(0));
  Run(m);
  EXPECT_FALSE(Alive(0));
}

TEST_F(MineTest, AFreshPressPlacesOneMineOnTheSurfaceAimedAt) {
  GameMaterialRecord stone = Material(1.0f, 0.0f);
  NewPlate({3 * kMetre, 0, 0}, &stone);
  Shooter* s = NewShooter();
  QTask* t = Gun_Create(Human_Task(&s->body), 0, kMineWeapon, 3, 1);
  ItemSlot_Set(&s->body.items, 0, t);
  ASSERT_EQ(t->type, ProximityMine_GetTypeId());
  Aim aim;
  const u8 held[] = {1, 1, 1, 0, 1};
  std::vector<u8> fired;
  for (u8 h : held) {
    WeaponTrigger w = Trigger(aim, h, &s->body);
    QTask_Call(t, HumanEvent_Trigger(), &w);
    fired.push_back(w.shotFired);
  }
  EXPECT_EQ(fired, (std::vector<u8>{1, 0, 0, 0, 1}));
  EXPECT_EQ(Gun_Of(t)->clipRounds, 1);
  ASSERT_EQ(Mine_GetList()->count, 2u);
  Mine* m = QTask_As<Mine>(Mine_GetList()->tasks[0]);
  EXPECT_NEAR(m->base.position.x, 3 * kMetre, 1e-6);
  // Its second axis out of the surface, towards the one who placed it.
  EXPECT_NEAR(m->base.orientation.m[0][1], -1.0f, 1e-6);
  EXPECT_EQ(m->armTicks, 60);
  EXPECT_EQ(m->countdownTicks, 15);
  EXPECT_FLOAT_EQ(m->activateRadius, 1.5f);
  EXPECT_FLOAT_EQ(m->base.blastRadius, 3.0f);
  EXPECT_EQ(m->markedOnMap, 0);

  // The secondary trigger marks it on the map.
  WeaponTrigger w = Trigger(aim, 0, &s->body);
  QTask_Call(t, HumanEvent_Trigger(), &w);
  w = Trigger(aim, 1, &s->body);
  w.secondaryTrigger = 1;
  QTask_Call(t, HumanEvent_Trigger(), &w);
  ASSERT_EQ(Mine_GetList()->count, 3u);
  EXPECT_EQ(QTask_As<Mine>(Mine_GetList()->tasks[2])->markedOnMap, 1);
}

TEST_F(MineTest, NothingIsPlacedOnABodyOrWhenTheAimMeetsNothing) {
  Shooter* s = NewShooter();
  QTask* t = Gun_Create(Human_Task(&s->body), 0, kMineWeapon, 3, 1);
  Aim aim;
  WeaponTrigger w = Trigger(aim, 1, &s->body);
  QTask_Call(t, HumanEvent_Trigger(), &w);
  EXPECT_EQ(w.shotFired, 0);
  EXPECT_EQ(Mine_GetList()->count, 0u);

  // A part of a body (a plate that is a child of a human) carries none either.
  GameMaterialRecord cloth = Material(1.0f, 0.0f);
  Shooter* other = NewShooter({5 * kMetre, 0, 0});
  QTask* part = QTask_New(Human_Task(&other->body), plate_, nullptr);
  Plate* p = QTask_As<Plate>(part);
  p->front = &cloth;
  p->normal = {-1, 0, 0};
  p->halfSize = 40960.0;
  p->back = nullptr;
  p->ground = 0;
  p->hits = nullptr;
  p->points = nullptr;
  const Vec3d at{5 * kMetre, 0, 0};
  DynCubeTree_Insert(world_, &p->dyn, &at, 61440.0f, kDynCubeCategoryObject);
  w = Trigger(aim, 0, &s->body);
  QTask_Call(t, HumanEvent_Trigger(), &w);
  w = Trigger(aim, 1, &s->body);
  QTask_Call(t, HumanEvent_Trigger(), &w);
  EXPECT_EQ(w.shotFired, 0);
  EXPECT_EQ(Mine_GetList()->count, 0u);
  EXPECT_EQ(Gun_Of(t)->clipRounds, 3);
}

TEST_F(MineTest, CountsFromFileValuesThatCouldNeverRunOutStartAtZero) {
  Mat3 m{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0};
  const struct {
    i32 arm;
    f32 countdown;
    i32 armTicks, countdownTicks;
  } cases[] = {{-5, -1.0f, 0, 0}, {0, std::nanf(""), 0, 0}, {3, 1e30f, 3, 1000000000}, {60, 0.5f, 60, 15}};
  for (const auto& c : cases) {
    Mine* mine = QTask_As<Mine>(Mine_Spawn(Level_GetDynamicRoot(), {0, 0, 0}, m, "136_01_1", c.arm, c.countdown, 1.5f,
                                           3.0f, 0));
    EXPECT_EQ(mine->armTicks, c.armTicks) << c.arm;
    EXPECT_EQ(mine->countdownTicks, c.countdownTicks) << c.countdown;
  }
}

TEST_F(MineTest, TheMapComputerFindsEveryMineWhereItIs) {
  for (u8 marked : {0, 1}) {
    Mine* m = Place(marked);
    MapMarkerRecord r{};
    MapMarkerRecord_Reset(&r);
    QTask_Call(&m->base.object.rigid.dyn.qobj.task, ComputerObject_GetDrawEventId(), &r);
    EXPECT_EQ(r.objectPosition, &m->base.position.x) << int(marked);
    EXPECT_EQ(r.objectOrientation, &m->base.orientation) << int(marked);
  }
}

TEST_F(MineTest, TheWeaponConfigurationReplacesTheArguments) {
  const WeaponType* d = WeaponType_Find(kMineWeapon);
  auto* a = static_cast<const ProximityMineArgs*>(d->weaponArgs);
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->armSeconds, 2.0f);
  EXPECT_FLOAT_EQ(a->explosionRadius, 3.0f);
  QTask* item = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  tasks_.push_back(item);
  TagItemReal32_Create(item, "Proximitymine - Countdown time (seconds)", 1.0f);
  WeaponConfigEventRecord r{reinterpret_cast<WeaponConfigTask*>(item), WeaponType_Find(kMineWeapon)};
  QTask_GetHandler(ProximityMine_GetTypeId(), WeaponConfig_GetEvent())(nullptr, &r);
  a = static_cast<const ProximityMineArgs*>(d->weaponArgs);
  EXPECT_FLOAT_EQ(a->countdownSeconds, 1.0f);
  EXPECT_FLOAT_EQ(a->armSeconds, 2.0f);
  EXPECT_FLOAT_EQ(a->activateRadius, 1.5f);
  EXPECT_NE(TagItem_Find(item, "Proximitymine - Explosion radius (meters)"), nullptr);
}

}  // namespace
