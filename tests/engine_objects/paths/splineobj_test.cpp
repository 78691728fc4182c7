/*
 * Checks spline paths built from waypoint tasks: sampling by distance, wagons trailing at fixed
 * chords, turning the whole path, and the models and colours of the segments between waypoints.
 * The helpers write a level text in which spline 30 holds waypoints numbered from 31, load it, and
 * then query the spline by its id. Edits are made by changing a field and sending the level-loaded
 * event again.
 */
#include "engine_objects/paths/splineobj.h"

#include <cmath>
#include <string>

#include "tests/engine_objects/level_objects/levelobj_fixture.h"
#include "world/spline/splineobjsegment.h"

namespace {

// There are 4096 world units to a metre.
constexpr f64 kTenMetres = 40960.0;

class SplineObjTest : public LevelObjTest {
 protected:
  void SetUp() override {
    LevelObjTest::SetUp();
    SplineObjSegment_DefineType();
    SplineObj_Init();
  }
  void TearDown() override {
    // Waypoints and segments must be gone before their types are, and the null pointer tells the
    // base tear-down that the level is already deleted.
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    SplineObj_Shutdown();
    SplineObjSegment_UndefineType();
    LevelObjTest::TearDown();
  }

  // A waypoint line: orientation angles, position, models, subdivisions, straight, mode, auto orient.
  static std::string Waypoint(i32 id, f64 x, f64 y, const char* model = "", bool straight = false) {
    // The buffer bounds the line: a longer text would be cut short and the level would no longer
    // parse, so model names must stay brief.
    char line[300];
    std::snprintf(line, sizeof line,
                  "    Task_New(%d, \"SplineObjWaypoint\", \"w\", 0.0, 0.0, 0.0, %.1f, %.1f, 0.0, \"%s\", \"\", 20, %d, 0, 0)",
                  id, x, y, model, straight ? 1 : 0);
    return line;
  }
  // The spline 30: straight, collidable, fit, auto orient, subdivisions, setting, offset, angle,
  // colour A, colour B.
  void LoadSpline(const std::string& waypoints, bool straight, bool autoOrient, f64 angle = 3.14159265358979,
                  const char* colours = "1.0, 1.0, 1.0, 0.0, 0.0, 0.0") {
    char head[300];
    std::snprintf(head, sizeof head, "  Task_New(30, \"SplineObj\", \"s\", %d, 0, 0, %d, 20, 0, 0.0, 0.0, 0.0, %.9f, %s,\n",
                  straight ? 1 : 0, autoOrient ? 1 : 0, angle, colours);
    // The head leaves its bracket open so that the waypoints become children of the spline; the
    // closing text ends both the spline and the group around it.
    Load("Task_New(2, \"Dynamic\", \"d\",\n" + std::string(head) + waypoints + "));\n");
  }
  // Waypoint index i is task 31 + i, at x = i * step, so index 2 is task 33.
  static std::string Line(int count, f64 step) {
    std::string s;
    for (int i = 0; i < count; ++i) s += (i ? ",\n" : "") + Waypoint(31 + i, i * step, 0);
    return s;
  }
  // Samples a single point with no wagons. A caller that expects a refusal looks at ok and ignores
  // the returned point.
  static Vec3d At(f32 d, u8* ok = nullptr) {
    Vec3d p[1];
    u8 good = 0;
    SplineObj_Evaluate(30, nullptr, p, &good, d, 0, nullptr, nullptr);
    if (ok) *ok = good;
    return p[0];
  }
};

TEST_F(SplineObjTest, DistancesAlongAStraightPathWrapAndAnswerTheQueries) {
  LoadSpline(Line(3, kTenMetres), true, false);
  const f32 total = SplineObj_GetTotalLength(30);
  EXPECT_NEAR(total, 2 * kTenMetres, 1.0);
  EXPECT_EQ(SplineObj_GetWaypointCount(30), 3);
  EXPECT_NEAR(SplineObj_GetLengthToWaypoint(30, 1), kTenMetres, 1.0);
  Vec3d w{};
  ASSERT_TRUE(SplineObj_GetWaypointPosition(&w, 30, 2));
  EXPECT_EQ(w.x, 2 * kTenMetres);
  EXPECT_FALSE(SplineObj_GetWaypointPosition(&w, 30, 3));
  // The total is about 81920, and distances outside it wrap both ways: total + 5 gives 5, -5 gives
  // total - 5, and 3 * total + 100 gives 100.
  const struct {
    f32 d;
    f64 x;
  } cases[] = {{0.0f, 0.0},       {5000.0f, 5000.0},         {f32(kTenMetres), kTenMetres}, {60000.0f, 60000.0},
               {total + 5.0f, 5.0}, {-5.0f, f64(total) - 5.0}, {3 * total + 100.0f, 100.0}};
  for (const auto& c : cases) {
    u8 ok = 0;
    const Vec3d p = At(c.d, &ok);
    EXPECT_EQ(ok, 1) << c.d;
    EXPECT_NEAR(p.x, c.x, 2.0) << c.d;
    EXPECT_NEAR(p.y, 0.0, 1e-3) << c.d;
  }
  // The wrap is arithmetic: an absurd distance comes back at once; NaN is refused.
  u8 ok = 0;
  At(1e30f, &ok);
  EXPECT_EQ(ok, 1);
  At(std::nanf(""), &ok);
  EXPECT_EQ(ok, 0);
  // Unknown ids.
  EXPECT_EQ(SplineObj_GetTotalLength(99), 0.0f);
  EXPECT_EQ(SplineObj_GetWaypointCount(99), 0);
  Vec3d p[1];
  SplineObj_Evaluate(99, nullptr, p, &ok, 5.0f, 0, nullptr, nullptr);
  EXPECT_EQ(ok, 0);
}

TEST_F(SplineObjTest, AOneWaypointPathPlacesOnlyDistanceZero) {
  LoadSpline(Waypoint(31, 100, 200), false, false);
  u8 ok = 0;
  const Vec3d p = At(0.0f, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(p.x, 100.0);
  // A path of one waypoint has no length to wrap by, so a distance other than 0 is refused.
  At(10.0f, &ok);
  EXPECT_EQ(ok, 0);
}

TEST_F(SplineObjTest, TrainWagonsKeepTheirChordOnACurve) {
  // A quarter circle of radius 20 m through five waypoints, oriented from their neighbours.
  std::string ws;
  for (int i = 0; i < 5; ++i) {
    const f64 a = i * 3.14159265358979 / 8.0;
    ws += (i ? ",\n" : "") + Waypoint(31 + i, 2 * kTenMetres * std::sin(a), 2 * kTenMetres * (1 - std::cos(a)));
  }
  LoadSpline(ws, false, true);
  const f32 total = SplineObj_GetTotalLength(30);
  ASSERT_GT(total, 0.0f);
  // Entry 0 is the leading point and each chord adds one entry, so three wagons need four.
  Vec3d p[4];
  Mat3 m[4];
  u8 ok = 0;
  // Chords are straight distances between neighbouring wagons, not lengths along the path. On this
  // radius of 81920 units, stepping 10000 along the arc would leave the points about 6 units too
  // close, well outside the tolerance of 1.
  const f32 chords[3] = {10000.0f, 10000.0f, 10000.0f};
  SplineObj_Evaluate(30, m, p, &ok, total * 0.2f, 3, chords, nullptr);
  ASSERT_EQ(ok, 1);
  for (int i = 1; i <= 3; ++i) {
    const f64 dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y, dz = p[i].z - p[i - 1].z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 10000.0, 1.0) << i;
  }
  // Behind: the same distances back from a point further on.
  const f32 back[2] = {-10000.0f, -10000.0f};
  SplineObj_Evaluate(30, m, p, &ok, total * 0.8f, 2, back, nullptr);
  ASSERT_EQ(ok, 1);
  for (int i = 1; i <= 2; ++i) {
    const f64 dx = p[i].x - p[i - 1].x, dy = p[i].y - p[i - 1].y;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 10000.0, 1.0) << i;
  }
  // Past the end the wagon waits on the last sample.
  const f32 far[1] = {1e7f};
  SplineObj_Evaluate(30, nullptr, p, &ok, total * 0.9f, 1, far, nullptr);
  EXPECT_NEAR(p[1].x, 2 * kTenMetres, 2.0);
}

TEST_F(SplineObjTest, TurningTheSplineTurnsItsWaypointsAboutTheFirstOnce) {
  // A level's stored poses are final: the angle loaded with them is taken as applied.
  LoadSpline(Line(3, kTenMetres), true, false, 3.14159265358979 + 1.0);
  Vec3d w{};
  ASSERT_TRUE(SplineObj_GetWaypointPosition(&w, 30, 2));
  EXPECT_EQ(w.x, 2 * kTenMetres);
  // An edit of the angle turns every waypoint about the first, and their orientations.
  auto* s = Get<SplineObj>(30);
  // The turn is the change since the angle last applied, here a quarter turn, not the full stored
  // angle: the third waypoint goes from (81920, 0) to (0, 81920).
  s->angle += 3.14159265358979f / 2;
  QTask_Call(&s->header, ParamEvent_LevelLoaded(), nullptr);
  ASSERT_TRUE(SplineObj_GetWaypointPosition(&w, 30, 2));
  EXPECT_NEAR(w.x, 0.0, 1.0);
  EXPECT_NEAR(w.y, 2 * kTenMetres, 1.0);
  // Column 0 is the waypoint's x axis, which now points along +y. Automatic orientation is off, so
  // this comes from the turn itself.
  EXPECT_NEAR(Get<SplineObjWaypoint>(33)->orientation.m[1][0], 1.0f, 1e-4);
  EXPECT_NEAR(SplineObj_GetTotalLength(30), 2 * kTenMetres, 1.0);
  // Applying the same parameters again changes nothing.
  QTask_Call(&s->header, ParamEvent_LevelLoaded(), nullptr);
  Vec3d again{};
  SplineObj_GetWaypointPosition(&again, 30, 2);
  EXPECT_EQ(again.x, w.x);
  EXPECT_EQ(again.y, w.y);
}

TEST_F(SplineObjTest, AModelThatCannotBeFoundIsMarkedAndNotLookedUpAgain) {
  LoadSpline(Waypoint(31, 0, 0, "nosuchmodel") + ",\n" + Waypoint(32, kTenMetres, 0, "crate_1"), false, false);
  auto* a = Get<SplineObjWaypoint>(31);
  // The asterisk marks the failed name. Applying the parameters again must neither add a second
  // one nor search for the model anew.
  EXPECT_STREQ(a->model, "*nosuchmodel");
  EXPECT_EQ(a->rigid.model, nullptr);
  QTask_Call(&a->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_STREQ(a->model, "*nosuchmodel");
  EXPECT_NE(Get<SplineObjWaypoint>(32)->rigid.model, nullptr);
  // Deleting the first waypoint makes the second the first: its segment goes.
  ASSERT_NE(Get<SplineObjWaypoint>(32)->segment, nullptr);
  // A segment belongs to the waypoint at its far end, so the first waypoint has none. The pointer
  // to the deleted waypoint must not be used after this.
  QTask_Delete(&a->rigid.dyn.qobj.task);
  EXPECT_EQ(Get<SplineObjWaypoint>(32)->segment, nullptr);
}

TEST_F(SplineObjTest, EverySegmentTakesTheSplinesTwoColours) {
  LoadSpline(Waypoint(31, 0, 0, "crate_1") + ",\n" + Waypoint(32, kTenMetres, 0, "crate_1") + ",\n" +
                 Waypoint(33, 2 * kTenMetres, 0, "crate_1"),
             false, false, 3.14159265358979, "0.5, 0.25, 2.0, 0.125, 0.0, 1.5");
  // Waypoint 31 is the first and has no segment. The first three numbers of the text are colour A
  // and the last three colour B; values above 1, such as 2.0 and 1.5, arrive unclamped.
  for (i32 id : {32, 33}) {
    SplineObjSegment* seg = Get<SplineObjWaypoint>(id)->segment;
    ASSERT_NE(seg, nullptr) << id;
    EXPECT_EQ(seg->rigid.colourA[0], 0.5f);
    EXPECT_EQ(seg->rigid.colourA[1], 0.25f);
    EXPECT_EQ(seg->rigid.colourA[2], 2.0f);
    EXPECT_EQ(seg->rigid.colourB[0], 0.125f);
    EXPECT_EQ(seg->rigid.colourB[2], 1.5f);
  }
}

}  // namespace
