// The climbable objects: a wire spans its two ends and offers its point nearest the asker,
// never past its ends, is in use for good from its first use and lets rays and bullets by; a
// fence hums and shocks while electrified and can be climbed only while not; a ladder counts
// its rungs and is mounted from below by an asker facing it or from the top.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/script/symbols.h"
#include "game/game.h"
#include "humans/humanmove.h"
#include "humans/humanplayer.h"
#include "level_objects/soundobjects.h"
#include "level_objects/wire.h"
#include "tests/level_objects/usables_fixture.h"
#include "weapons/bullethole.h"
#include "world/trace.h"

namespace {

// "wire": one metre along its y axis, centred; "fence": four metres along x, centred;
// "ladder": three metres high, its top as point 1 and its rails' ends as points 2 and 3.
ModelPack* LoadClimbablesPack() {
  ModelPackFiles f;
  MeshDesc wire;
  wire.modelRadius = 2048.0f;
  wire.points = {{{0.0f, -2048.0f, 0.0f}, 0}, {{0.0f, 2048.0f, 0.0f}, 0}};
  f.meshes["wire"] = MeshFile_Write(wire);
  MeshDesc fence;
  fence.modelRadius = 8192.0f;
  fence.points = {{{-8192.0f, 0.0f, 0.0f}, 0}, {{8192.0f, 0.0f, 0.0f}, 0}};
  f.meshes["fence"] = MeshFile_Write(fence);
  MeshDesc ladder;
  ladder.modelRadius = 12288.0f;
  ladder.points = {{{0.0f, 0.0f, 0.0f}, 0}, {{0.0f, 0.0f, 12288.0f}, 0}, {{0.0f, 0.0f, 0.0f}, 0},
                   {{0.0f, 0.0f, 12288.0f}, 0}};
  f.meshes["ladder"] = MeshFile_Write(ladder);
  f.pack.meshes = {"wire", "fence", "ladder"};
  f.pack.instances = {{"wire", 0, {}}, {"fence", 1, {}}, {"ladder", 2, {}}};
  if (!ModelPackFiles_Write("", "climbables", f).empty()) return nullptr;
  Models_SetPath("LOCAL:");
  return ModelPack_Load("climbables");
}

// A stand-in for a human that counts the shocks it receives.
struct ShockProbe {
  QTask task;
  i32 shocks;
};
void CountShock(QTask* t, void*) { ++QTask_As<ShockProbe>(t)->shocks; }

class ClimbablesTest : public UsablesTest {
 protected:
  void SetUp() override {
    UsablesTest::SetUp();
    Start("Wire", Wire_Init, Wire_Shutdown);
    Start("Fence", Fence_Init, Fence_Shutdown);
    Start("Ladder", Ladder_Init, Ladder_Shutdown);
    climbables_ = LoadClimbablesPack();
    ASSERT_NE(climbables_, nullptr);
    Script_BindInt("test_on", &on_);
    probeType_ = QTaskType_Define("ShockProbe", sizeof(ShockProbe), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(probeType_, GameEvent_ElectricShock(), CountShock);
    probe_ = QTask_As<ShockProbe>(QTask_New(nullptr, probeType_, nullptr));
    probe_->shocks = 0;
  }
  void TearDown() override {
    for (QTask* t : loose_) QTask_Delete(t);
    QTask_Delete(&probe_->task);
    QTaskType_Undefine(probeType_);
    Script_Unbind("test_on");
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    if (climbables_) ModelPack_Free(climbables_);
    UsablesTest::TearDown();
  }
  static std::string Pos(Vec3d p) {
    return std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z);
  }
  Wire* LoadWire(i32 id, Vec3d a, Vec3d b) {
    Load("Task_New(" + std::to_string(id + 1000) + ", \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) +
         ", \"Wire\", \"w\", " + Pos(a) + ", " + Pos(b) + ", \"wire\"));\n");
    return Get<Wire>(id);
  }
  Fence* LoadFence(i32 id, const std::string& electric) {
    Load("Task_New(" + std::to_string(id + 1000) + ", \"Dynamic\", \"d\",\n  Task_New(" + std::to_string(id) +
         ", \"Fence\", \"f\", 0, 0, 0, 0, \"fence\", \"" + electric + "\"));\n");
    return Get<Fence>(id);
  }
  // A ladder at the origin facing +y, as a model's part makes it.
  Ladder* NewLadder(const char* model = "ladder") {
    MagicObjCreateRecord r{};
    r.modelName = model;
    r.world = world_;
    Mat3_Identity(r.orientation);
    Mat3_Identity(r.localOrientation);
    QTask* t = QTask_New(nullptr, Ladder_GetTypeId(), &r);
    loose_.push_back(t);
    return QTask_As<Ladder>(t);
  }
  // A use offer from `eye` whose view is turned by `heading` about z from +y.
  static UseOffer OfferLooking(Vec3d eye, f32 heading) {
    UseOffer o = OfferFrom(eye);
    Mat3 m;
    Mat3_RotationZ(m, heading);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) o.query.orientation[r * 3 + c] = m.m[r][c];
    return o;
  }
  static QTask* Ask(QTask* object, UseOffer& o) {
    QTask_Call(object, GameEvent_UseOffer(), &o);
    return o.query.candidate;
  }
  void Near(Fence* f, Vec3d at) {
    HumanProximityRecord r{&probe_->task, at, 1024.0f};
    QTask_Call(&f->rigid.dyn.qobj.task, GameEvent_HumanProximity(), &r);
  }
  static QTask* T(void* o) { return static_cast<QTask*>(o); }

  ModelPack* climbables_ = nullptr;
  i32 on_ = 0;
  u16 probeType_ = kQTaskTypeUndefined;
  ShockProbe* probe_ = nullptr;
  std::vector<QTask*> loose_;
};

TEST_F(ClimbablesTest, AWireSpansItsEndsAndOffersItsNearestPointButNonePastItsEnds) {
  Wire* w = LoadWire(60, {0, 0, 4096}, {16384, 0, 4096});
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->rigid.scale[1], 4.0f) << "the one-metre model stretched to 4 m";
  EXPECT_NEAR(w->rigid.dyn.qobj.position.x, 8192.0, 1e-9);
  Mat3 m;
  Wire_GetDirection(&m, T(w));
  EXPECT_NEAR(m.m[0][1], 1.0, 1e-6) << "forward along the wire";
  EXPECT_EQ(Wire_IsSloped(T(w)), 0);
  // Straight ahead of an asker 1 m beside the wire, level with it.
  UseOffer beside = OfferLooking({6000, -4096, 4096}, 0.0f);
  EXPECT_EQ(Ask(T(w), beside), T(w));
  EXPECT_LT(beside.query.bestHeading, 1e-4f);
  // 1.37 m past the end: the end is 54 degrees to the left, a point past it would be ahead.
  UseOffer past = OfferLooking({16384 + 5616, -4096, 4096}, 0.0f);
  EXPECT_EQ(Ask(T(w), past), nullptr);
  UseOffer atEnd = OfferLooking({16384 + 5616, -4096, 4096}, f32(std::atan2(5616.0, 4096.0)));
  EXPECT_EQ(Ask(T(w), atEnd), T(w));
  EXPECT_LT(atEnd.query.bestHeading, 1e-3f) << "looking at the end point";
  EXPECT_EQ(Human_GetUseAction(T(w)), UseAction_Wire);
}

TEST_F(ClimbablesTest, AWireIsSlopedBeyondTwoDegreesEitherWay) {
  const struct {
    f64 degrees;
    u8 sloped;
  } cases[] = {{0, 0}, {1.5, 0}, {-1.5, 0}, {3, 1}, {-3, 1}, {30, 1}};
  i32 id = 61;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.degrees);
    const f64 r = c.degrees * kMathPi / 180.0;
    Wire* w = LoadWire(id++, {0, 0, 0}, {0, 16384 * std::cos(r), 16384 * std::sin(r)});
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(Wire_IsSloped(T(w)), c.sloped);
  }
}

TEST_F(ClimbablesTest, AWireStaysInUseFromItsFirstUseAndLetsRaysAndBulletsBy) {
  Wire* w = LoadWire(70, {0, 0, 4096}, {16384, 0, 4096});
  ASSERT_NE(w, nullptr);
  Tick();
  EXPECT_EQ(Read("Wire_70.isInUse"), 0);
  UseStart s{};
  QTask_Call(T(w), GameEvent_UseStart(), &s);
  EXPECT_EQ(Read("Wire_70.isInUse"), 1);
  EXPECT_EQ(Read("Wire_70.isLastInUse"), 0);
  Tick(10);
  EXPECT_EQ(Read("Wire_70.isInUse"), 1);
  EXPECT_EQ(Read("Wire_70.isLastInUse"), 1);
  u8 answer = 1;
  QTask_Call(T(w), GameEvent_SightTraceFilter(), &answer);
  EXPECT_EQ(answer, 0);
  TraceResult hit{};
  hit.task = T(w);
  hit.modelNormal = hit.worldNormal = {0, 0, 1};
  BulletHole_Request(&hit, nullptr, 100);
  EXPECT_EQ(BulletHole_FindHolder(T(w)), nullptr) << "no hole on a wire";
}

TEST_F(ClimbablesTest, AWireWithBothEndsTogetherIsReportedAndStaysFinite) {
  Wire* w = LoadWire(71, {4096, 4096, 4096}, {4096, 4096, 4096});
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(catcher_->Warnings().size(), 1u);
  EXPECT_NE(catcher_->Warnings()[0].find("Wire Wire_71: both ends at the same point"), std::string::npos);
  catcher_->ClearWarnings();
  EXPECT_EQ(w->rigid.scale[1], 0.0f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(std::isfinite(w->rigid.orientation.m[r][c]));
  UseOffer o = OfferLooking({4096, 0, 4096}, 0.0f);
  EXPECT_EQ(Ask(T(w), o), T(w)) << "offered at its one point";
  EXPECT_EQ(Wire_IsSloped(T(w)), 0);
}

TEST_F(ClimbablesTest, AFenceWithoutAnExpressionNeverHumsOrShocksAndCanBeClimbedFacingIt) {
  Fence* f = LoadFence(80, "");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Read("TASKTYPE_FENCE"), i32(Fence_GetTypeId()));
  Tick(3);
  EXPECT_EQ(f->electrified, 0);
  EXPECT_EQ(QTaskHandle_Get(f->humArea), nullptr);
  Near(f, {0, 819.2, 4096});
  EXPECT_EQ(probe_->shocks, 0);
  // From 1 m before it (-y side) looking at it; at 50 and 70 degrees off; from behind, turned.
  const struct {
    Vec3d eye;
    f32 heading;
    bool taken;
  } cases[] = {{{0, -4096, 4096}, 0.0f, true},
               {{0, -4096, 4096}, 0.87f, true},
               {{0, -4096, 4096}, 1.22f, false},
               {{0, 4096, 4096}, f32(kMathPi), true},
               {{0, 4096, 4096}, 0.0f, false},
               {{9000, -4096, 4096}, 0.0f, false}};  // past its end
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eye.y + c.heading);
    UseOffer o = OfferLooking(c.eye, c.heading);
    EXPECT_EQ(Ask(T(f), o) == T(f), c.taken);
    if (c.taken) {
      EXPECT_EQ(o.query.bestPitch + o.query.bestHeading, 0.0f);
    }
  }
  EXPECT_EQ(Human_GetUseAction(T(f)), UseAction_Fence);
}

TEST_F(ClimbablesTest, AnElectrifiedFenceHumsShocksWhoeverTouchesItAndCannotBeClimbed) {
  Fence* f = LoadFence(81, "test_on");
  ASSERT_NE(f, nullptr);
  on_ = 1;
  Tick();
  EXPECT_EQ(f->electrified, 1);
  QTask* hum = QTaskHandle_Get(f->humArea);
  ASSERT_NE(hum, nullptr);
  EXPECT_EQ(hum->parent, T(f));
  const AmbientArea* area = QTask_As<AmbientArea>(hum);
  EXPECT_NEAR(area->centre.z, 8192.0, 1e-6);
  EXPECT_NEAR(area->halfSize[0], 16384.0 / 8192.0 + 1.5, 1e-9);
  EXPECT_STREQ(area->soundList, "elfence_loop");
  UseOffer o = OfferLooking({0, -4096, 4096}, 0.0f);
  EXPECT_EQ(Ask(T(f), o), nullptr);
  // 0.2 m from it at 1 m height, every tick; 3.5 m up, or 0.4 m off, never.
  for (int i = 0; i < 3; ++i) Near(f, {2000, -819.2, 4096});
  EXPECT_EQ(probe_->shocks, 3);
  Near(f, {2000, -819.2, 14336});
  Near(f, {2000, -1638.4, 4096});
  Near(f, {8192 + 1100, 0, 4096});  // just past its end: still touching
  EXPECT_EQ(probe_->shocks, 4);
  Tick(2);
  EXPECT_EQ(QTaskHandle_Get(f->humArea), hum) << "one hum area";
  on_ = 0;
  Tick();
  EXPECT_EQ(QTaskHandle_Get(f->humArea), nullptr);
  EXPECT_EQ(QTask_FirstChild(T(f)), nullptr) << "the hum area is gone";
  Near(f, {2000, -819.2, 4096});
  EXPECT_EQ(probe_->shocks, 4);
}

TEST_F(ClimbablesTest, ALadderCountsItsRungs) {
  Ladder* l = NewLadder();
  EXPECT_EQ(l->rungCount, 10) << "3 m, one rung per 0.3 m";
  EXPECT_EQ(Ladder_GetRungCount(T(l)), 10);
  EXPECT_EQ(Read("TASKTYPE_LADDER"), i32(Ladder_GetTypeId()));
  EXPECT_EQ(Human_GetUseAction(T(l)), UseAction_Ladder);
}

TEST_F(ClimbablesTest, ALadderIsMountedFromBelowFacingItAndFromTheTop) {
  Ladder* l = NewLadder();
  // A player's record and nothing of its behaviour.
  const u16 fake = QTaskType_Define("LadderTestPlayer", sizeof(HumanPlayer), HumanPlayer_GetTypeId(), 0);
  QTaskType_SilenceInherited(fake);
  QTask* player = QTask_New(nullptr, fake, nullptr);
  HumanPlayer* p = HumanPlayer_Of(player);
  const struct {
    const char* what;
    Vec3d eye;
    f32 heading;
    bool taken;
    u8 fromTop;
  } cases[] = {
      {"before it, facing it", {0, -2048, 6000}, 0.0f, true, 0},
      {"behind it, facing it", {0, 2048, 6000}, f32(kMathPi), true, 0},
      {"before it, 40 degrees off", {0, -2048, 6000}, 0.7f, true, 0},
      {"before it, 50 degrees off", {0, -2048, 6000}, 0.87f, false, 0},
      {"0.8 m aside", {3276.8, -2048, 6000}, 0.0f, false, 0},
      {"below its base", {0, -2048, -100}, 0.0f, false, 0},
      {"above its top, behind the top point, facing it", {0, -4096, 14000}, 0.0f, true, 1},
      {"above its top on its other side", {0, 4096, 14000}, f32(kMathPi), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    p->ladderFromTop = 7;
    UseOffer o = OfferLooking(c.eye, c.heading);
    o.user = Human_Of(player);
    EXPECT_EQ(Ask(T(l), o) == T(l), c.taken);
    EXPECT_EQ(p->ladderFromTop, c.taken ? c.fromTop : 7);
    if (c.taken && !c.fromTop) {
      EXPECT_EQ(o.query.bestPitch + o.query.bestHeading, 0.0f);
    }
  }
  QTask_Delete(player);
  QTaskType_Undefine(fake);
}

}  // namespace
