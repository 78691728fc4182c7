// Destructible level objects: damage from bullets and blasts up to the limit, the fuse that
// every further blast starts again, the trigger expression, the published "isExploded" that
// another object's trigger reads, one explosion only, and an object out of the world.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "core/level/loader.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "tests/weapons/weapons_fixture.h"
#include "weapons/destructible.h"
#include "world/dyncubetree.h"
#include "world/trace.h"

namespace {

class DestructibleTest : public WeaponsTest {
 protected:
  void SetUp() override {
    WeaponsTest::SetUp();
    Start("ExplodeObject", ExplodeObject_Init, ExplodeObject_Shutdown);
  }
  // An ExplodeObject's Task_New with every parameter at its default but those given.
  static std::string Call(i32 id, std::map<std::string, std::string> set) {
    std::map<std::string, std::string> d = {
        {"x", "0"},         {"y", "0"},          {"z", "0"},        {"model", "\"box_1\""},
        {"wreck", "\"wreck_1\""}, {"health", "10"}, {"radius", "2"}, {"falloff", "1.5"},
        {"damage", "1"},    {"fuse", "1"},       {"fragments", "3"}, {"fireballs", "3"},
        {"trigger", "\"\""}, {"sound", "\"\""}};
    for (auto& [k, v] : set) d[k] = v;
    std::string s = "Task_New(" + std::to_string(id) + ", \"ExplodeObject\", \"box\", " + d["x"] + ", " + d["y"] +
                    ", " + d["z"] + ", 0, 0, 0";
    for (const char* n : {"model", "wreck", "health", "radius", "falloff", "damage", "fuse", "fragments", "fireballs",
                          "trigger", "sound"})
      s += std::string(", ") + d[n];
    return s + ")";
  }
  std::vector<ExplodeObject*> LoadObjects(const std::vector<std::string>& calls) {
    std::string text = "Task_New(" + std::to_string(next_++) + ", \"Dynamic\", \"objects\"";
    for (const std::string& c : calls) text += ",\n  " + c;
    Load(text + ");\n");
    std::vector<ExplodeObject*> out;
    for (QTask* t = QTask_FirstChild(Level_GetDynamicRoot()); t; t = QTask_NextSibling(t))
      if (t->type == ExplodeObject_GetTypeId()) out.push_back(QTask_As<ExplodeObject>(t));
    EXPECT_EQ(out.size(), calls.size()) << text;
    return out;
  }
  static void Shoot(ExplodeObject* o, f32 damage) {
    HitRecord hit{};
    hit.damage = damage;
    QTask_Call(&o->object.rigid.dyn.qobj.task, GameEvent_BulletHit(), &hit);
  }
  static void Blast(ExplodeObject* o, f32 damage) {
    const f64 at[3] = {o->position.x, o->position.y, o->position.z};
    BlastRecord b{nullptr, at, damage, 4096, 0, kBlastShakeTicks, nullptr};
    QTask_Call(&o->object.rigid.dyn.qobj.task, GameEvent_Explosion(), &b);
  }
  // Explosions made so far: each leaves its smoke column for 150 ticks and more.
  static size_t Explosions() { return Dynamic(Explosion0_GetTypeId()).size(); }
  i32 next_ = 3;
};

TEST_F(DestructibleTest, BulletsUpToTheLimitExplodeItOnItsNextRunWhateverTheFuse) {
  ExplodeObject* o = LoadObjects({Call(10, {{"fuse", "5"}, {"sound", "\"bang\""}})})[0];
  EXPECT_EQ(o->damageLimit, 10);
  EXPECT_EQ(o->fuseTicks, -1);
  // A hole in the intact model.
  TraceResult t{};
  t.task = &o->object.rigid.dyn.qobj.task;
  t.modelNormal = t.worldNormal = {0, 0, 1};
  ASSERT_EQ(BulletHole_Request(&t, nullptr, 100), 1);
  EXPECT_NE(BulletHole_FindHolder(t.task), nullptr);
  Shoot(o, 6);
  Tick();
  EXPECT_EQ(o->isExploded, 0);
  Shoot(o, 4);
  EXPECT_EQ(o->fuseTicks, 0);
  EXPECT_EQ(Explosions(), 0u);
  Tick();
  EXPECT_EQ(o->isExploded, 1);
  EXPECT_EQ(BulletHole_FindHolder(t.task), nullptr);  // the wreck shows none of them
  const std::vector<QTask*> e = Dynamic(Explosion0_GetTypeId());
  ASSERT_EQ(e.size(), 1u);
  const Explosion0* x = QTask_As<Explosion0>(e[0]);
  EXPECT_EQ(x->innerRadius, 2 * 4096);
  EXPECT_EQ(x->falloffRange, 1.5f * 4096);
  EXPECT_EQ(x->fireballCount, 3);
  EXPECT_STREQ(x->soundName, "bang");
  // The wreck takes no more damage and makes no second explosion.
  Shoot(o, 100);
  Blast(o, 100);
  Tick(3);
  EXPECT_TRUE(Dynamic(Explosion0_GetTypeId()).empty());
  EXPECT_EQ(Dynamic(FireBall_GetTypeId()).size(), 3u);
}

TEST_F(DestructibleTest, ABlastOverTheLimitStartsTheFuseAndEveryFurtherOneStartsItAgain) {
  const struct {
    const char* fuse;
    i32 ticks;
  } cases[] = {{"0", 0}, {"0.5", 15}, {"1.5", 45}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fuse);
    ExplodeObject* o = LoadObjects({Call(20 + next_, {{"fuse", c.fuse}})})[0];
    Blast(o, 5);
    EXPECT_EQ(o->fuseTicks, -1);
    Blast(o, 5);
    EXPECT_EQ(o->fuseTicks, c.ticks);
    // The explosion on the (n + 1)-th run after the blast.
    Tick(c.ticks);
    EXPECT_EQ(o->isExploded, 0);
    Tick();
    EXPECT_EQ(o->isExploded, 1);
  }
  // Two blasts a second apart with a fuse of 1.5 s: 1.5 s after the second.
  ExplodeObject* o = LoadObjects({Call(90, {{"fuse", "1.5"}})})[0];
  Blast(o, 20);
  Tick(30);
  Blast(o, 20);
  Tick(45);
  EXPECT_EQ(o->isExploded, 0);
  Tick();
  EXPECT_EQ(o->isExploded, 1);
}

TEST_F(DestructibleTest, ATrueTriggerExplodesItUndamagedAndItsStateIsPublished) {
  // The second goes off when the first is published as exploded.
  std::vector<ExplodeObject*> objects =
      LoadObjects({Call(40, {{"trigger", "\"1\""}}),
                   Call(41, {{"x", "100000"}, {"trigger", "\"ExplodeObject_40.isExploded\""}})});
  ASSERT_EQ(objects.size(), 2u);
  ExplodeObject* first = objects[0];
  ExplodeObject* second = objects[1];
  i32 ticks = 0;
  while (!first->isExploded && ticks < 20) {
    Tick();
    ++ticks;
  }
  EXPECT_EQ(first->isExploded, 1);
  EXPECT_EQ(first->damageTaken, 0);
  Tick();
  EXPECT_EQ(second->isExploded, 1);
  Tick(5);  // the triggers stay true: nothing more happens
  EXPECT_EQ(Dynamic(FireBall_GetTypeId()).size(), 6u);
}

TEST_F(DestructibleTest, OutOfTheWorldItIgnoresBlastsButNotBullets) {
  ExplodeObject* o = LoadObjects({Call(50, {{"fuse", "0"}})})[0];
  DynCubeTreeRemoveParam remove{world_};
  QTask_Call(&o->object.rigid.dyn.qobj.task, DynCubeTreeEvent_WorldRemove(), &remove);
  EXPECT_EQ(o->inWorld, 0);
  Blast(o, 50);
  EXPECT_EQ(o->damageTaken, 0);
  Shoot(o, 50);
  Tick();
  EXPECT_EQ(o->isExploded, 1);
  DynCubeTreeInsertParam insert{0, world_, kDynCubeCategoryObject};
  QTask_Call(&o->object.rigid.dyn.qobj.task, DynCubeTreeEvent_WorldInsert(), &insert);
  EXPECT_EQ(o->inWorld, 1);
}

TEST_F(DestructibleTest, OnAMovingCarrierItKeepsItsPlaceInTheCarriersFrame) {
  Load("Task_New(" + std::to_string(next_++) +
       ", \"Dynamic\", \"carriers\",\n"
       "  Task_New(70, \"EditRigidObj\", \"crate\", 4096, 0, 0,  0, 0, 0,  \"\", 1, 1, 1, 0, 0, 0,\n    " +
       Call(71, {{"x", "4096"}, {"y", "8192"}}) + "));\n");
  ExplodeObject* o = Get<ExplodeObject>(71);
  ASSERT_NE(o, nullptr);
  EXPECT_DOUBLE_EQ(o->localOffset.y, 8192);
  EXPECT_DOUBLE_EQ(o->localOffset.x, 0);
  // The carrier turns a quarter to the left and moves 1 m up.
  Vec3d at{4096, 0, 4096};
  Mat3 m;
  Mat3_RotationZ(m, f32(kMathHalfPi));
  RigidParentMovedParam moved{&at, &m};
  QTask_Call(&o->object.rigid.dyn.qobj.task, RigidDynCubeObjEvent_ParentMoved(), &moved);
  EXPECT_NEAR(o->position.x, 4096 - 8192, 1e-2);
  EXPECT_NEAR(o->position.y, 0, 1e-2);
  EXPECT_NEAR(o->position.z, 4096, 1e-2);
  EXPECT_NEAR(o->object.rigid.orientation.m[0][0], 0, 1e-6);
  EXPECT_EQ(o->object.rigid.dyn.qobj.position.x, o->position.x);
}

TEST_F(DestructibleTest, ValuesOffTheirRangesTakeTheDefaults) {
  ExplodeObject* o =
      LoadObjects({Call(60, {{"health", "-5"}, {"fuse", "1e30"}, {"fireballs", "100000"}, {"fragments", "-1"}})})[0];
  EXPECT_EQ(o->damageLimit, 1.0f);
  EXPECT_EQ(o->fuseTime, 1.0f);
  EXPECT_EQ(o->fireballs, 3);
  EXPECT_EQ(o->fragments, 3);
}

TEST_F(DestructibleTest, ItExplodesAtItsModelsPointZeroTurnedWithIt) {
  // A model whose reference point 0 lies 2 m above and 1 m ahead of its origin.
  ModelPackFiles f;
  f.pack.meshes.push_back("p0");
  MeshDesc d;
  d.modelRadius = 4096.0f;
  d.points = {{{0.0f, 4096.0f, 8192.0f}, 0}};
  f.meshes["p0"] = MeshFile_Write(d);
  f.pack.instances.push_back({"pointed_1", 0, {}});
  ASSERT_EQ(ModelPackFiles_Write("", "pointed", f), "");
  ModelPack* pack = ModelPack_Load("pointed");
  ASSERT_NE(pack, nullptr);
  // Turned a quarter to the left: ahead is -x.
  ExplodeObject* o = LoadObjects({"Task_New(95, \"ExplodeObject\", \"box\", 4096, 0, 0, 0, 0, 1.5707964, "
                                  "\"pointed_1\", \"\", 10, 2, 1.5, 1, 1, 3, 3, \"\", \"\")"})[0];
  Shoot(o, 10);
  Tick();
  ASSERT_EQ(o->isExploded, 1);
  const std::vector<QTask*> e = Dynamic(Explosion0_GetTypeId());
  ASSERT_EQ(e.size(), 1u);
  const Explosion0* x = QTask_As<Explosion0>(e[0]);
  EXPECT_NEAR(x->centre[0], 4096.0 - 4096.0, 1e-2);
  EXPECT_NEAR(x->centre[1], 0.0, 1e-2);
  EXPECT_NEAR(x->centre[2], 8192.0, 1e-2);
  if (level_) QTask_Delete(level_);
  level_ = nullptr;
  ModelPack_Free(pack);
}

}  // namespace
