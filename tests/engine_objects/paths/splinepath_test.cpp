#include "engine_objects/paths/splinepath.h"

#include <cmath>
#include <string>

#include "tests/engine_objects/level_objects/levelobj_fixture.h"

namespace {

class SplinePathTest : public LevelObjTest {
 protected:
  void SetUp() override {
    LevelObjTest::SetUp();
    SplinePathNodeQTask_Init();
    SplinePathDynCubeObj_Init();
    SplinePathGuideQTask_Init();
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    SplinePathGuideQTask_Shutdown();
    SplinePathDynCubeObj_Shutdown();
    SplinePathNodeQTask_Shutdown();
    LevelObjTest::TearDown();
  }

  // A node line: position, orientation angles, speed, time, tangent, auto tangent.
  static std::string Node(i32 id, f64 x, f64 y, f64 speed, bool autoTangent = true, f64 tx = 0, f64 ty = 0) {
    char line[400];
    std::snprintf(line, sizeof line,
                  "    Task_New(%d, \"SplinePathNodeQTask\", \"n\", %g, %g, 0, 0.0, 0.0, 0.0, %.3f, 0.0, "
                  "%g, %g, 0, %d)",
                  id, x, y, speed, tx, ty, autoTangent ? 1 : 0);
    return line;
  }
  // The path 30 with its nodes, the crate 41 and the guide 50 on them.
  void LoadPath(const std::string& nodes, i32 repeat, i32 running, f64 start) {
    char guide[200];
    std::snprintf(guide, sizeof guide, "  Task_New(50, \"SplinePathGuideQTask\", \"g\", 30, 41, %d, %d, %g));\n", repeat,
                  running, start);
    Load("Task_New(2, \"Dynamic\", \"d\",\n"
         "  Task_New(30, \"SplinePathDynCubeObj\", \"p\",\n" +
         nodes +
         "),\n"
         "  Task_New(41, \"EditRigidObjAttachedToBone\", \"b\", 0, 0, 0, 0, 0, 0, 0, \"crate_1\"),\n" +
         guide);
  }
  SplinePathDynCubeObj* Path() { return Get<SplinePathDynCubeObj>(30); }
  SplinePathGuideQTask* Guide() { return Get<SplinePathGuideQTask>(50); }
  Vec3d Crate() { return reinterpret_cast<QObj*>(Level_GetTaskByID(41))->position; }
  void Run(int ticks) {
    for (int i = 0; i < ticks; ++i) SplinePathGuide_Run(&Guide()->header, nullptr);
  }
};

constexpr f64 kTenMetres = 40960.0;

TEST_F(SplinePathTest, AFourNodePathHasItsLengthsAndTimesAndTheGuideKeepsTheNodeSpeed) {
  std::string nodes;
  for (int i = 0; i < 4; ++i) nodes += (i ? ",\n" : "") + Node(31 + i, i * kTenMetres, 0, 36.0);
  LoadPath(nodes, 0, 1, 0.0);
  SplinePathDynCubeObj* p = Path();
  ASSERT_EQ(p->nodeCount, 4);
  // Evenly spaced nodes in a line with automatic tangents: each curve is the straight chord.
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(p->nodes[i]->length, kTenMetres, 0.5) << i;
    f32 tenths = 0;
    for (f32 l : p->nodes[i]->tenthLengths) tenths += l;
    EXPECT_NEAR(tenths, p->nodes[i]->length, 1.0) << i;
  }
  EXPECT_EQ(p->nodes[3]->length, 0.0f);
  // 36 km/h is 10 m/s: one second per ten metres.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p->nodes[i]->time, f32(i), 0.001) << i;
  // About 37.93 units per tick per km/h.
  Run(1);
  EXPECT_NEAR(Crate().x, 36.0 * 37.93, 36.0 * 0.05);
  Run(9);
  EXPECT_NEAR(Crate().x, 10 * 36.0 * 37.93, 10 * 36.0 * 0.05);
  EXPECT_NEAR(Crate().y, 0.0, 1e-6);
  // The crate faces along the path: its y axis runs along +x.
  const Mat3& m = reinterpret_cast<RigidDynCubeObj*>(Level_GetTaskByID(41))->orientation;
  EXPECT_NEAR(m.m[0][1], 1.0f, 1e-5);
  EXPECT_NEAR(m.m[2][2], 1.0f, 1e-5);
  // Without repeat the crate stays on the last node and the guide stops.
  Run(200);
  EXPECT_NEAR(Crate().x, 3 * kTenMetres, 1e-3);
  EXPECT_FALSE(Guide()->flags & kSplinePathGuideRunning);
  EXPECT_EQ(Guide()->segment, 2);
  EXPECT_EQ(Guide()->t, 1.0f);
}

TEST_F(SplinePathTest, WithRepeatTheEndPutsTheObjectBackOnTheFirstNodeTheSameTick) {
  std::string nodes;
  for (int i = 0; i < 3; ++i) nodes += (i ? ",\n" : "") + Node(31 + i, i * kTenMetres, 0, 360.0);
  LoadPath(nodes, 1, 1, 0.0);
  f64 lastX = 0;
  bool wrapped = false;
  for (int tick = 0; tick < 30 && !wrapped; ++tick) {
    Run(1);
    if (Crate().x < lastX) wrapped = true;
    lastX = Crate().x;
  }
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(Guide()->segment, 0);
  EXPECT_NEAR(Crate().x, 0.0, 1e-6);
  EXPECT_TRUE(Guide()->flags & kSplinePathGuideRunning);
}

TEST_F(SplinePathTest, StartFractionAndStandingCurves) {
  // Half of two equal curves: the end of the first one.
  std::string nodes;
  for (int i = 0; i < 3; ++i) nodes += (i ? ",\n" : "") + Node(31 + i, i * kTenMetres, 0, 0.0);
  LoadPath(nodes, 0, 1, 0.5);
  // The two lengths are sampled apart and may differ in their last bits: the end of the first
  // curve or the start of the second, the same point.
  const SplinePathGuideQTask* g = Guide();
  EXPECT_TRUE((g->segment == 0 && g->t == 1.0f) || (g->segment == 1 && g->t < 1e-4f)) << g->segment << " " << g->t;
  // Node speeds of 0 at both ends stand the object still; times after them are 0.
  EXPECT_EQ(Path()->nodes[1]->time, 0.0f);
  Run(1);  // the end of a curve rolls over to the start of the next, the same point
  const i32 segment = g->segment;
  const f32 t = g->t;
  EXPECT_NEAR(Crate().x, kTenMetres, 1.0);
  Run(5);
  EXPECT_EQ(Guide()->segment, segment);
  EXPECT_EQ(Guide()->t, t);
  EXPECT_NEAR(Crate().x, kTenMetres, 1.0);
}

TEST_F(SplinePathTest, CoincidentNodesWithoutTangentsNeverGiveNaN) {
  // The first curve has no length at all; the last node lies on the one before it too.
  LoadPath(Node(31, 0, 0, 50.0, false) + ",\n" + Node(32, 0, 0, 50.0, false) + ",\n" +
               Node(33, kTenMetres, 0, 50.0, false) + ",\n" + Node(34, kTenMetres, 0, 50.0, false),
           0, 1, 0.3);
  EXPECT_EQ(Path()->nodes[0]->length, 0.0f);
  for (int tick = 0; tick < 400; ++tick) {
    Run(1);
    const Vec3d c = Crate();
    ASSERT_TRUE(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z)) << tick;
    ASSERT_TRUE(std::isfinite(Guide()->t)) << tick;
  }
  EXPECT_NEAR(Crate().x, kTenMetres, 1e-3);
  EXPECT_FALSE(Guide()->flags & kSplinePathGuideRunning);
}

TEST_F(SplinePathTest, FramesFromTangentsAreOrthonormalAlsoAlongTheUpAxis) {
  SplinePathNodeQTask n{};
  const Vec3d tangents[] = {{1, 0, 0}, {0, 0, 5}, {0, 0, -2}, {3, 4, 0}, {1, 1, 1}};
  for (const Vec3d& t : tangents) {
    Mat3_Identity(n.orientation);
    n.tangent = t;
    SplinePathNode_FrameFromTangent(&n);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        f32 dot = 0;
        for (int r = 0; r < 3; ++r) dot += n.orientation.m[r][a] * n.orientation.m[r][b];
        EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5) << t.x << " " << t.y << " " << t.z;
      }
  }
  n.tangent = {};
  SplinePathNode_FrameFromTangent(&n);
  EXPECT_EQ(n.orientation.m[0][0], 1.0f);
}

TEST_F(SplinePathTest, NodesOutsideAPathAreWarnedAboutAndGuidesOnNoWorldObjectDoNothing) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n" + Node(31, 0, 0, 10.0) +
       ",\n"
       "  Task_New(40, \"TagItemInt32\", \"t\", \"Count\", 7),\n"
       "  Task_New(50, \"SplinePathGuideQTask\", \"g\", 2, 40, 0, 1, 0));\n");
  const std::vector<std::string> w = catcher_.Warnings();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NE(w[0].find("Parent must be of type SplinePathDynCubeObj"), std::string::npos);
  catcher_.ClearWarnings();
  Run(3);  // the "path" is a group and the object a tag: nothing moves, nothing breaks
  EXPECT_EQ(Guide()->segment, 0);
  EXPECT_EQ(Guide()->t, 0.0f);
}

TEST_F(SplinePathTest, TheHundredAndFirstGuideIsFatal) {
  for (u32 i = 0; i < kSplinePathMaxGuides; ++i) QTask_New(level_, SplinePathGuideQTask_GetTypeId(), nullptr);
  EXPECT_EQ(CatchFatal([&] { QTask_New(level_, SplinePathGuideQTask_GetTypeId(), nullptr); }),
            "Too many SplinePathGuideQTasks (at most 100)");
  abortedLoad_ = true;
}

}  // namespace
