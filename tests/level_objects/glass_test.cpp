// Glass panes: bullet damage up to the pane's threshold, any blast, a physics object's touch,
// sight through them; the shatter's shards, fine around a shot's hole and at most 1.2 m
// elsewhere, thrown from the hole, falling and gone after 30 ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ai/aidetection.h"
#include "engine_objects/physics/physicsobj.h"
#include "game/game.h"
#include "game/hitrecord.h"
#include "level/level.h"
#include "level_objects/glass.h"
#include "tests/level_objects/usables_fixture.h"
#include "world/trace.h"

namespace {

// "pane": a square of 2 m (or "bigpane": 8 m) upright in the x-z plane, its lower edge on the
// ground, both triangles facing +y.
MeshDesc PaneMesh(f32 half) {
  MeshDesc m;
  m.modelRadius = half * 1.5f;
  // The sphere is centred at half the height, from where a corner is 1.414 times `half` away, so a
  // factor of 1.5 encloses the whole square.
  m.sphereRadius = half * 1.5f;
  m.sphereCentre[2] = half;
  MeshRenderDesc r;
  // The vertices run along x first and then up: 0 and 1 are the lower corners, 2 and 3 the upper
  // ones. The indices below depend on this order.
  for (f32 z : {0.0f, 2 * half})
    for (f32 x : {-half, half}) {
      MeshVertex v;
      v.position[0] = x;
      v.position[2] = z;
      r.vertices.push_back(v);
    }
  MeshPart part;
  part.vertexCount = 4;
  // With this winding the cross product of two edges of either triangle points along +y. Swapping
  // two indices would turn that triangle's face around.
  part.indices = {0, 2, 1, 1, 2, 3};
  r.parts = {part};
  m.render = r;
  return m;
}

ModelPack* LoadPanes() {
  ModelPackFiles f;
  f.meshes["pane"] = MeshFile_Write(PaneMesh(4096.0f));
  f.meshes["bigpane"] = MeshFile_Write(PaneMesh(16384.0f));
  f.pack.meshes = {"pane", "bigpane"};
  // The number in each instance is the mesh's position in the list above, so both lists have to
  // keep the same order.
  f.pack.instances = {{"pane", 0, {}}, {"bigpane", 1, {}}};
  // The write returns a non-empty result when it fails. Null is then passed on, and SetUp stops on
  // it.
  if (!ModelPackFiles_Write("", "panes", f).empty()) return nullptr;
  Models_SetPath("LOCAL:");
  return ModelPack_Load("panes");
}

// Taking the points as references to arrays of three lets the compiler reject an array of any
// other length.
f32 Edge(const f32 (&a)[3], const f32 (&b)[3]) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
f32 LongestEdge(const GlassShard& s) { return std::max({Edge(s.a, s.b), Edge(s.b, s.c), Edge(s.c, s.a)}); }
// The shard covers the hole at (0, 0, 4096), seen along y.
bool HoldsHole(const GlassShard& s) {
  // The sign tells on which side of the edge from p to q the hole lies. Leaving y out is enough
  // because the pane stands in the plane y = 0.
  auto side = [](const f32 (&p)[3], const f32 (&q)[3]) { return (q[0] - p[0]) * (4096.0f - p[2]) - (q[2] - p[2]) * (0.0f - p[0]); };
  const f32 d1 = side(s.a, s.b), d2 = side(s.b, s.c), d3 = side(s.c, s.a);
  // Both windings are accepted. Zero counts as inside, so a hole that lies exactly on a shared
  // edge belongs to both shards.
  return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

class GlassTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    Start("GlassShatter", GlassShatter_Init, GlassShatter_Shutdown);
    Start("Glass", Glass_Init, Glass_Shutdown);
    panes_ = LoadPanes();
    ASSERT_NE(panes_, nullptr);
    Load("Task_New(2, \"Dynamic\", \"d\");\n");
    ASSERT_NE(Level_GetDynamicRoot(), nullptr);
  }
  void TearDown() override {
    // The panes in the level use models from the pack, so the level has to be deleted before the
    // pack is freed.
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    if (panes_) ModelPack_Free(panes_);
    UsablesTest::TearDown();
  }
  // A pane at the origin, as a model's magic point makes it, under the level's dynamic root.
  Glass* NewPane(const char* model = "pane") {
    MagicObjCreateRecord r{};
    r.modelName = model;
    r.world = world_;
    Mat3_Identity(r.orientation);
    Mat3_Identity(r.localOrientation);
    return QTask_As<Glass>(QTask_New(Level_GetDynamicRoot(), Glass_GetTypeId(), &r));
  }
  static QTask* T(Glass* g) { return &g->magic.rigid.dyn.qobj.task; }
  // A shot along +y through the pane's point (x, 0, z) seen from its -y side.
  static void Shoot(Glass* g, f32 damage, f64 x = 0.0, f64 z = 4096.0) {
    // The hit record only points at this trace, and both live on the stack. That is enough because
    // the event is handled within the call.
    TraceResult t{};
    t.task = T(g);
    t.hitPoint = Vec3d{x, 0.0, z};
    t.worldNormal = Vec3f{0.0f, -1.0f, 0.0f};
    t.hit = 1;
    HitRecord h{};
    h.trace = &t;
    h.damage = damage;
    h.segment = Vec3f{0.0f, 40960.0f, 0.0f};
    QTask_Call(T(g), GameEvent_BulletHit(), &h);
  }
  std::vector<GlassShatter*> Shatters() {
    std::vector<GlassShatter*> out;
    // Shatters are siblings of the panes under the dynamic root, so they are picked out by type.
    // The pointers are good only until a tick or a delete removes the shatter.
    for (QTask* t = QTask_FirstChild(Level_GetDynamicRoot()); t; t = QTask_NextSibling(t))
      if (t->type == GlassShatter_GetTypeId()) out.push_back(QTask_As<GlassShatter>(t));
    return out;
  }

  ModelPack* panes_ = nullptr;
};

TEST_F(GlassTest, APaneBreaksWhenItsBulletDamageReachesItsThresholdAndIsGoneInItsNextTick) {
  Glass* g = NewPane();
  ASSERT_NE(g, nullptr);
  EXPECT_GE(g->threshold, 0.75f);
  EXPECT_LT(g->threshold, 1.5f);
  EXPECT_EQ(Read("TASKTYPE_GLASS"), i32(Glass_GetTypeId()));
  // The threshold may lie anywhere from 0.75 up to 1.5, so the test fixes it. At 1.2 one shot of
  // 1.0 is too weak, and the second brings the sum to 2.0.
  g->threshold = 1.2f;
  Shoot(g, 1.0f);
  EXPECT_EQ(g->broken, 0);
  EXPECT_TRUE(Shatters().empty());
  Shoot(g, 1.0f);
  EXPECT_EQ(g->broken, 1);
  ASSERT_EQ(Shatters().size(), 1u);
  // The pane frees itself, so its own pointer cannot be asked afterwards. The handle can, and
  // reads null.
  QTaskHandle h = QTaskHandle_New(T(g));
  Tick();
  EXPECT_EQ(QTaskHandle_Get(h), nullptr) << "deleted in its next tick";
  QTaskHandle_Release(h);
}

TEST_F(GlassTest, AShotCutsFineShardsAroundItsHoleAndNoneOverOnePointTwoMetres) {
  for (const char* model : {"pane", "bigpane"}) {
    SCOPED_TRACE(model);
    Glass* g = NewPane(model);
    ASSERT_NE(g, nullptr);
    // A damage of 10 is above any threshold a pane can have, so one shot is enough.
    Shoot(g, 10.0f);
    const std::vector<GlassShatter*> all = Shatters();
    ASSERT_EQ(all.size(), 1u);
    const GlassShatter* s = all[0];
    EXPECT_GT(s->shardCount, 50);
    EXPECT_LE(s->shardCount, kGlassMaxShards);
    f32 nearHole = 0.0f, longest = 0.0f;
    for (i32 i = 0; i < s->shardCount; ++i) {
      const GlassShard& sh = s->shards[i];
      // Only shards that cover the hole count towards the fine limit of 409.6 units. The limit of
      // 4915.2 holds for all of them.
      if (HoldsHole(sh)) nearHole = std::max(nearHole, LongestEdge(sh));
      longest = std::max(longest, LongestEdge(sh));
      EXPECT_EQ(sh.active, 1);
      // Away from the hole at 10 units a tick, scattered by at most 68.27 on each axis.
      const f32 g0[3] = {sh.centre[0], sh.centre[1], sh.centre[2] - 4096.0f};
      const f32 len = std::sqrt(g0[0] * g0[0] + g0[1] * g0[1] + g0[2] * g0[2]);
      // The expected velocity is the direction from the hole to the shard's centre, scaled to
      // length 10. The rest may differ by the scatter of 2048 / 30, about 68.27, on each axis.
      for (int k = 0; k < 3; ++k) EXPECT_LE(std::fabs(sh.velocity[k] - 10.0f * g0[k] / len), 2048.0f / 30.0f + 1e-3f);
    }
    EXPECT_GT(nearHole, 0.0f);
    EXPECT_LE(nearHole, 409.6f + 1e-2f) << "0.1 m edges where the hole is";
    EXPECT_LE(longest, 4915.2f + 1e-2f) << "1.2 m at most anywhere";
    EXPECT_GT(longest, 1000.0f) << "bigger away from the hole";
    // The shatter is removed by hand and the broken pane by the tick, so the next model starts
    // with no shatter and the count of one holds again.
    QTask_Delete(&all[0]->task);
    Tick();
  }
}

TEST_F(GlassTest, ShardsFallFasterEachTickAndAreGoneAfterThirtyTicks) {
  Glass* g = NewPane();
  ASSERT_NE(g, nullptr);
  Shoot(g, 10.0f);
  ASSERT_EQ(Shatters().size(), 1u);
  GlassShatter* s = Shatters()[0];
  ASSERT_NE(QTaskHandle_Get(s->polygonObject), nullptr);
  // Height and speed are read before the first tick. That tick moves the shard by the old speed
  // and only then takes gravity off, so the height changes by exactly vz.
  const f32 vz = s->shards[0].velocity[2];
  const f32 z = s->shards[0].centre[2];
  Tick();
  EXPECT_NEAR(s->shards[0].centre[2], z + vz, 1e-2f);
  EXPECT_NEAR(s->shards[0].velocity[2], vz - kGlassGravity, 1e-3f);
  EXPECT_FLOAT_EQ(s->polygons[0].alpha[0], 1.0f) << "full in the first tick";
  Tick();
  EXPECT_NEAR(s->shards[0].velocity[2], vz - 2 * kGlassGravity, 1e-3f);
  EXPECT_NEAR(s->polygons[0].alpha[1], 29.0f / 30.0f, 1e-6f);
  // These make 29 ticks, the last in which the shatter exists. The next one deletes it, and `s`
  // must not be used after that.
  Tick(27);
  EXPECT_EQ(Shatters().size(), 1u);
  Tick();
  EXPECT_TRUE(Shatters().empty()) << "30 ticks";
}

TEST_F(GlassTest, AnyBlastThatReachesItBreaksItAndAPhysicsObjectsTouchPassesThrough) {
  Glass* g = NewPane();
  ASSERT_NE(g, nullptr);
  const f64 far[3] = {0.0, -400000.0, 4096.0};
  BlastRecord away{nullptr, far, 100.0f, 4096.0f, 4096.0f, kBlastShakeTicks, nullptr};
  QTask_Call(T(g), GameEvent_Explosion(), &away);
  EXPECT_EQ(g->broken, 0) << "out of reach";
  const f64 near[3] = {0.0, -8192.0, 4096.0};
  // The damage of 0.001 is far below the smallest threshold of 0.75, so the pane breaks because
  // the blast reaches it, not because of its strength.
  BlastRecord faint{nullptr, near, 0.001f, 4096.0f, 4096.0f, kBlastShakeTicks, nullptr};
  QTask_Call(T(g), GameEvent_Explosion(), &faint);
  EXPECT_EQ(g->broken, 1);
  EXPECT_EQ(Shatters().size(), 1u);

  Glass* h = NewPane();
  ASSERT_NE(h, nullptr);
  // The answer starts at 0 and the pane sets it to 1, so the check below cannot pass on an event
  // that was not handled.
  PhysicsContactEvent touch{nullptr, nullptr, 0};
  QTask_Call(T(h), PhysicsObjEvent_Contact(), &touch);
  EXPECT_EQ(touch.answer, 1u);
  EXPECT_EQ(h->broken, 1);
  EXPECT_EQ(h->damage, h->threshold);
  // No tick has run since the blast, so the first pane's shatter is still there beside this one.
  EXPECT_EQ(Shatters().size(), 2u);
  // The record starts out as blocking, so the glass has to clear the flag itself.
  SightRayRecord ray{1, nullptr, nullptr, nullptr};
  QTask_Call(T(h), AIDetection_GetSightRayEventId(), &ray);
  EXPECT_EQ(ray.blocks, 0) << "soldiers see through glass";
}

TEST_F(GlassTest, TheSpinTableStartsStillAndTurnsFasterWithItsIndex) {
  const Mat3& r0 = GlassShatter_GetSpin(0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(r0.m[i][j], i == j ? 1.0f : 0.0f);
  // The diagonal of a rotation matrix sums to 1 + 2 cos(angle), which gives the angle from 0 to
  // half a turn. Rounding can push the value just past 1, where acos returns NaN, hence the clamp.
  auto turn = [](const Mat3& m) { return std::acos(std::clamp((m.m[0][0] + m.m[1][1] + m.m[2][2] - 1.0f) / 2.0f, -1.0f, 1.0f)); };
  EXPECT_GT(turn(GlassShatter_GetSpin(29)), turn(GlassShatter_GetSpin(2)));
}

}  // namespace
