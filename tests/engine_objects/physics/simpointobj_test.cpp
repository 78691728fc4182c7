// Simulated point objects: the group's motion under drag and gravity, the shared tumbling, the
// orientation made orthonormal again, lifetimes and the container's end.
#include "engine_objects/physics/simpointobj.h"

#include <cmath>

#include "level/level.h"
#include "tests/engine_objects/physics/physics_fixture.h"

namespace {

// The fixture drives debris groups through the level's task tree. A group holds the motion
// settings its pieces share, each piece keeps its own velocity and orientation, and one Run event
// to the group advances them all by a tick.
class SimpointObjTest : public PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    ParamTypes_Init();
    Level_Init();
    level_ = Level_New(nullptr);
    // Groups hang under the level's dynamic root, so this task must exist before the first call to
    // Group.
    QTask_New(level_, QTaskType_FindByName("Dynamic"), nullptr);
    SimpointObj_Init();
  }
  void TearDown() override {
    // The level goes first: it takes the groups and pieces with it while their task types are
    // still registered.
    QTask_Delete(level_);
    SimpointObj_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    PhysicsTest::TearDown();
  }
  QTask* Group(f32 drag, f32 gravityScale, Vec3f tumble, i32 lifetime = 100, u8 deleteWhenEmpty = 1) {
    return SimpointObjContainer_Create(lifetime, "Crate", nullptr, drag, 0.5f, kPhysicsGravity, gravityScale, tumble,
                                       deleteWhenEmpty);
  }
  SimpointObj* Piece(QTask* group, Vec3f velocity = {0, 0, 0}) {
    Mat3 m;
    Mat3_Identity(m);
    // Starting at the origin with an identity matrix makes the later position and angle the whole
    // motion since creation.
    return QTask_As<SimpointObj>(SimpointObj_Create(group, SimpointObj_GetTypeId(), {0, 0, 0}, m, velocity));
  }
  static void Tick(QTask* group) { QTask_Call(group, QTaskEvent_Run, nullptr); }
  QTask* level_ = nullptr;
};

TEST_F(SimpointObjTest, PiecesFallUnderGravityAndSlowByDrag) {
  QTask* g = Group(1.0f, 1.0f, {0, 0, 0});
  SimpointObj* p = Piece(g);
  EXPECT_EQ(QTask_As<QTask>(g)->parent, Level_GetDynamicRoot());
  EXPECT_EQ(p->rigid.model, VirModel_Find("Crate"));
  EXPECT_EQ(p->rigid.dyn.node, nullptr);  // drawn from the list, never filed
  Tick(g);
  EXPECT_FLOAT_EQ(f32(p->rigid.dyn.qobj.position.z), -kPhysicsGravity);
  Tick(g);
  // Velocity changes before position: the speeds are g and then 2g, so the fall after two ticks is
  // g + 2g = 3g.
  EXPECT_FLOAT_EQ(f32(p->rigid.dyn.qobj.position.z), -3.0f * kPhysicsGravity);
  // Drag 0.5 without gravity halves the speed each tick.
  QTask* h = Group(0.5f, 0.0f, {0, 0, 0});
  SimpointObj* q = Piece(h, {64, -32, 16});
  for (f32 want : {32.0f, 16.0f, 8.0f}) {
    Tick(h);
    EXPECT_EQ(q->velocity.x, want);
    EXPECT_EQ(q->velocity.y, -want / 2);
    EXPECT_EQ(q->velocity.z, want / 4);
  }
  // Drag also acts before the move: 32 + 16 + 8 = 56, where moving first would give 64 + 32 + 16 =
  // 112.
  EXPECT_EQ(q->rigid.dyn.qobj.position.x, 32.0 + 16.0 + 8.0);
}

TEST_F(SimpointObjTest, EveryPieceTumblesByTheSameDecayingRotation) {
  QTask* g = Group(1.0f, 0.0f, {0, 0, 0.1f});
  SimpointObj* a = Piece(g);
  SimpointObj* b = Piece(g);
  f32 angle = 0.0f;
  // The shared rate loses one percent before each turn: 0.1 * 0.99 = 0.099, then 0.099 * 0.99 =
  // 0.09801.
  for (f32 step : {0.099f, 0.09801f}) {
    Tick(g);
    angle += step;
    for (SimpointObj* p : {a, b}) {
      EXPECT_NEAR(p->rigid.orientation.m[1][0], std::sin(angle), 1e-6f);
      EXPECT_NEAR(p->rigid.orientation.m[0][0], std::cos(angle), 1e-6f);
    }
  }
  EXPECT_EQ(a->rigid.orientation.counter, 2u);
}

TEST_F(SimpointObjTest, TheThousandAndFirstTurnLeavesTheOrientationOrthonormal) {
  // The lifetime of 5000 keeps the piece alive through all 1001 turns.
  QTask* g = Group(1.0f, 0.0f, {0.3f, 0.2f, 0.1f}, 5000);
  SimpointObj* p = Piece(g);
  // The rate decays towards zero; keep it turning by giving it back each tick.
  for (int i = 1; i <= 1001; ++i) {
    QTask_As<SimpointObjContainer>(g)->tumbling = {0.3f, 0.2f, 0.1f};
    Tick(g);
    if (i == 1000) {
      EXPECT_EQ(p->rigid.orientation.counter, 1000u);
    }
  }
  const Mat3& m = p->rigid.orientation;
  // The counter numbers the turns since the last clean-up; turn 1001 makes the rows unit and
  // perpendicular again and restarts it at 0.
  EXPECT_EQ(m.counter, 0u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(Vec3f_Length(Mat3_Row(m, r)), 1.0f, 1e-6f);
    EXPECT_NEAR(Vec3f_Dot(Mat3_Row(m, r), Mat3_Row(m, (r + 1) % 3)), 0.0f, 1e-6f);
  }
  Tick(g);
  EXPECT_EQ(p->rigid.orientation.counter, 1u);
}

TEST_F(SimpointObjTest, PiecesLiveTheirLifetimeAndAnEmptyGroupEnds) {
  QTask* g = Group(1.0f, 0.0f, {0, 0, 0}, 2);
  Piece(g);
  for (int i = 0; i < 2; ++i) {
    Tick(g);
    EXPECT_EQ(QTask_ChildCount(g), 1u) << i;
  }
  Tick(g);  // deleted at tick n + 1
  EXPECT_EQ(QTask_ChildCount(g), 0u);
  QTask* keep = Group(1.0f, 0.0f, {0, 0, 0}, 2, 0);
  Tick(keep);
  // Both groups are still here: g outlives the tick that removed its last piece, and keep stays
  // although it ran empty, because its flag is 0.
  EXPECT_EQ(QTask_ChildCount(Level_GetDynamicRoot()), 2u);
  Tick(g);  // empty with the flag set: gone
  EXPECT_EQ(QTask_ChildCount(Level_GetDynamicRoot()), 1u);
  // A piece of a model nobody loaded is a fatal error.
  QTask* bad = SimpointObjContainer_Create(1, "", nullptr, 1, 1, 1, 1, {0, 0, 0}, 1);
  Mat3 m;
  Mat3_Identity(m);
  EXPECT_EQ(CatchFatal([&] { SimpointObj_Create(bad, SimpointObj_GetTypeId(), {0, 0, 0}, m, {0, 0, 0}); }),
            "VirModel is null");
  // Nothing traces against debris.
  SimpointObj* p = Piece(keep);
  // The answer starts at 1, so the 0 below must have been written by the piece's handler.
  TraceFilterRecord f{1, nullptr};
  QTask_Call(&p->rigid.dyn.qobj.task, QTaskEvent_TraceExclude, &f);
  EXPECT_EQ(f.answer, 0);
}

}  // namespace
