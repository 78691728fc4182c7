// The train on a straight route of the level: its thrust and speed, the chain of wagons placed
// on the route's points, a reversed train, the wrap of the route, coincident points, its
// channels, the wagon count and the ground motion it gives riders.
#include "level_objects/vehicles/train.h"

#include <cmath>
#include <string>

#include "engine_objects/animation/animtask.h"
#include "engine_objects/paths/splineobj.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physicsobjtype.h"
#include "engine_objects/sound/soundsys.h"
#include "humans/humanmove.h"
#include "tests/engine_objects/level_objects/levelobj_fixture.h"
#include "world/spline/splineobjsegment.h"

namespace {

constexpr f64 kRoute = 4 * 40960.0;  // 40 m along +x, straight
constexpr f32 kLocoBogies = 16384.0f;  // points at x = +-2 m: ratio 0.5
constexpr f32 kWagonBogies = 16384.0f; // points at x = +1 m and -3 m: ratio 0.25

ModelPackFiles TrainPack() {
  ModelPackFiles f;
  auto add = [&f](const std::string& instance, std::vector<MeshPoint> points) {
    const std::string mesh = "t" + std::to_string(f.pack.meshes.size());
    MeshDesc d;
    d.modelRadius = 12000.0f;
    d.points = std::move(points);
    f.pack.meshes.push_back(mesh);
    f.meshes[mesh] = MeshFile_Write(d);
    f.pack.instances.push_back({instance, u32(f.pack.instances.size()), {}});
  };
  add("Loco", {{{8192.0f, 0, 0}, 0}, {{-8192.0f, 0, 0}, 0}});
  add("Wagon", {{{4096.0f, 0, 0}, 0}, {{-12288.0f, 0, 0}, 0}});
  add("Flat", {{{0, 0, 0}, 0}, {{0, 0, 0}, 0}});
  return f;
}

class TrainTest : public LevelObjTest {
 protected:
  void SetUp() override {
    LevelObjTest::SetUp();
    SoundSys_Init();
    PhysicsObjType_Init();
    PhysicsObj_Init();
    Vehicle_Init();
    SplineObjSegment_DefineType();
    SplineObj_Init();
    Train_Init();
    PutPack("", "train", TrainPack());
    ASSERT_NE(ModelPack_Load("train"), nullptr);
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    Train_Shutdown();
    SplineObj_Shutdown();
    SplineObjSegment_UndefineType();
    Vehicle_Shutdown();
    PhysicsObj_Shutdown();
    PhysicsObjType_Shutdown();
    SoundSys_Shutdown();
    LevelObjTest::TearDown();
  }
  static std::string Waypoint(i32 id, f64 x) {
    char line[300];
    std::snprintf(line, sizeof line,
                  "    Task_New(%d, \"SplineObjWaypoint\", \"w\", 0.0, 0.0, 0.0, %.1f, 0.0, 0.0, \"\", \"\", 20, 1, 0, 0)",
                  id, x);
    return line;
  }
  struct TrainSetup {
    f32 routeStart = 81920.0f;  // 20 m
    f32 startThrust = 0.0f;
    const char* model = "Loco";
    f32 thrustStep = 1.0f;
    f32 maxSpeed = 200.0f;
    int reversed = 0;
    f32 lateral = 0.0f, vertical = 0.0f;
    int wagons = 0;
    i32 spline = 30;
  };
  static std::string TrainLine(i32 id, const TrainSetup& s, const std::string& children) {
    char line[400];
    std::snprintf(line, sizeof line, "  Task_New(%d, \"Train\", \"t\", %.1f, %.2f, %d, \"%s\", %.3f, %.1f, %d, %.2f, %.2f, \"\"",
                  id, s.routeStart, s.startThrust, s.spline, s.model, s.thrustStep, s.maxSpeed, s.reversed, s.lateral,
                  s.vertical);
    return std::string(line) + children + ")";
  }
  // The route 30 (0 to 40 m along x) and the train 40 with its wagons 41, 42, ...
  Train* LoadTrain(const TrainSetup& s) {
    std::string wagons;
    for (int i = 0; i < s.wagons; ++i) {
      TrainSetup w = s;
      w.model = "Wagon";
      wagons += ",\n" + TrainLine(41 + i, w, "");
    }
    Load("Task_New(2, \"Dynamic\", \"d\",\n  Task_New(30, \"SplineObj\", \"s\", 1, 0, 0, 0, 20, 0, 0.0, 0.0, 0.0, 0.0, "
         "1.0, 1.0, 1.0, 0.0, 0.0, 0.0,\n" +
         Waypoint(31, 0.0) + ",\n" + Waypoint(32, kRoute / 2) + ",\n" + Waypoint(33, kRoute) + "),\n" +
         TrainLine(40, s, wagons) + ");\n");
    return Get<Train>(40);
  }
  static QTask* T(Train* t) { return &t->vehicle.physics.rigid.dyn.qobj.task; }
  static const Vec3d& Pos(Train* t) { return t->vehicle.physics.rigid.dyn.qobj.position; }
  void Drive(Train* t, i32 tick, f32 thrust) {
    f32 v[kTrainChannelCount] = {thrust, 0.0f};
    AnimChannelRecord rec{tick, v};
    Train_DriveStep(T(t), &rec);
  }
};

TEST_F(TrainTest, ThrustStepsToTheCommandAndTheSpeedFollowsIt) {
  const struct {
    f32 step;
    i32 ticksToFull;
  } cases[] = {{0.05f, 20}, {1.0f, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TrainSetup s;
    s.thrustStep = c.step;
    s.routeStart = 20480.0f;  // the rear point on the route, and room to run up to speed before its end
    Train* t = LoadTrain(s);
    ASSERT_NE(t, nullptr);
    Drive(t, 0, -1.0f);
    EXPECT_EQ(t->speed, 0.0f);
    for (i32 i = 1; i <= c.ticksToFull; ++i) {
      Drive(t, i, 1.0f);
      if (i < c.ticksToFull) {
        EXPECT_LT(t->vehicle.current[kTrainThrust], 1.0f) << i;
      }
    }
    EXPECT_FLOAT_EQ(t->vehicle.current[kTrainThrust], 1.0f);
    // 200 km/h: about 1.85 m a tick, and the velocity the death zones read.
    EXPECT_NEAR(t->speed, 200.0f * 37.925926f, 0.01f);
    EXPECT_NEAR(t->speed / 4096.0f, 1.85f, 0.01f);
    EXPECT_EQ(t->vehicle.physics.body.velocity.x, t->speed);
    EXPECT_EQ(t->vehicle.physics.body.velocity.y, 0.0f);
    const f64 x = Pos(t).x;
    Drive(t, c.ticksToFull + 1, -1.0f);  // -1 keeps the command
    EXPECT_NEAR(Pos(t).x - x, t->speed, 1.0);
    QTask_Delete(level_);
    level_ = Level_New(nullptr);
  }
}

TEST_F(TrainTest, TheWagonsHangOnTheRearPointOfTheBodyBeforeThem) {
  const struct {
    int reversed;
    f64 sign;  // where the wagons trail: -1 toward lower distance
  } cases[] = {{0, -1.0}, {1, 1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reversed);
    TrainSetup s;
    s.wagons = 2;
    s.reversed = c.reversed;
    s.routeStart = 81920.0f;
    Train* t = LoadTrain(s);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->wagonCount, 2);
    Train* w1 = Get<Train>(41);
    Train* w2 = Get<Train>(42);
    const f64 D = 81920.0;
    EXPECT_NEAR(Pos(t).x, D + c.sign * kLocoBogies * 0.5, 2.0);
    EXPECT_NEAR(Pos(w1).x, D + c.sign * (kLocoBogies + kWagonBogies * 0.25), 2.0);
    EXPECT_NEAR(Pos(w2).x, D + c.sign * (kLocoBogies + kWagonBogies * 1.25), 2.0);
    // The x axis points away from the wagons.
    EXPECT_NEAR(t->vehicle.physics.rigid.orientation.m[0][0], -c.sign, 1e-5);
    EXPECT_NEAR(w2->vehicle.physics.rigid.orientation.m[2][2], 1.0, 1e-5);  // up stays up
    // Driving: a reversed train runs toward lower distance.
    Drive(t, 0, 1.0f);
    const f64 before = Pos(t).x;
    Drive(t, 1, 1.0f);
    EXPECT_NEAR(Pos(t).x - before, -c.sign * t->speed, 2.0);
    EXPECT_NEAR(Pos(w1).x - Pos(t).x, c.sign * (kLocoBogies * 0.5 + kWagonBogies * 0.25), 2.0);
    QTask_Delete(level_);
    level_ = Level_New(nullptr);
  }
}

TEST_F(TrainTest, TheRouteWrapsAndTheOffsetsShiftTheBody) {
  TrainSetup s;
  s.routeStart = f32(kRoute + 40960.0);  // 10 m past the end: 10 m from the start
  s.lateral = 1.0f;
  s.vertical = 0.5f;
  Train* t = LoadTrain(s);
  ASSERT_NE(t, nullptr);
  EXPECT_NEAR(Pos(t).x, 40960.0 - kLocoBogies * 0.5, 2.0);
  // Sideways along the body's y axis, which is +y for a train heading +x.
  EXPECT_NEAR(Pos(t).y, 4096.0, 1.0);
  EXPECT_NEAR(Pos(t).z, 2048.0, 1.0);
}

TEST_F(TrainTest, CoincidentRoutePointsGiveTheIdentityAndTheBodySitsOnThePoint) {
  TrainSetup s;
  s.model = "Flat";
  Train* t = LoadTrain(s);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->bogieDistance, 0.0f);
  EXPECT_NEAR(Pos(t).x, 81920.0, 1.0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t->vehicle.physics.rigid.orientation.m[r][c], r == c ? 1.0f : 0.0f);
}

TEST_F(TrainTest, ANamelessRouteLeavesItWhereItIs) {
  TrainSetup s;
  s.spline = 99;
  Train* t = LoadTrain(s);
  ASSERT_NE(t, nullptr);
  const Vec3d at = Pos(t);
  Drive(t, 0, 1.0f);
  Drive(t, 1, 1.0f);
  EXPECT_EQ(Pos(t).x, at.x);
  EXPECT_GT(t->routePosition, s.routeStart);  // it still counts along
}

TEST_F(TrainTest, AtStandstillItAnswersTheGroundMotionWithNoChangeAndMovingWithItsStep) {
  Train* t = LoadTrain(TrainSetup{});
  ASSERT_NE(t, nullptr);
  Drive(t, 0, 0.0f);
  Drive(t, 1, 0.0f);
  HumanGroundMotionQuery q{};
  Train_GetGroundMotion(T(t), &q);
  ASSERT_NE(q.translation, nullptr);
  EXPECT_EQ(q.translation->x, 0.0);
  EXPECT_EQ(q.rotation->m[0][0], 1.0f);
  Drive(t, 2, 1.0f);
  Train_GetGroundMotion(T(t), &q);
  EXPECT_NEAR(q.translation->x, t->speed, 1.0);
  EXPECT_EQ(q.position, &Pos(t));
}

TEST_F(TrainTest, WagonsCountThemselvesInAndOutAndTheChannelsAreTwo) {
  TrainSetup s;
  s.wagons = 3;
  Train* t = LoadTrain(s);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->wagonCount, 3);
  QTask_Delete(T(Get<Train>(42)));
  EXPECT_EQ(t->wagonCount, 2);
  const struct {
    i32 index;
    const char* name;
    f32 max;
  } rows[] = {{0, "Thrust", 1.0f}, {1, "PilotAnim", 16.0f}, {2, nullptr, 0}, {-1, nullptr, 0}};
  for (const auto& r : rows) {
    AnimChannelInfoQuery q{r.index, nullptr};
    Train_GetChannelInfo(T(t), &q);
    if (!r.name) {
      EXPECT_EQ(q.out, nullptr) << r.index;
      continue;
    }
    ASSERT_NE(q.out, nullptr);
    EXPECT_STREQ(q.out->name, r.name);
    EXPECT_EQ(q.out->max, r.max);
  }
  // A reset frame marks the sender's second value.
  f32 v[kTrainChannelCount] = {-1.0f, 0.0f};
  AnimChannelRecord rec{0, v};
  Train_DriveStep(T(t), &rec);
  EXPECT_EQ(v[1], -2.0f);
}

}  // namespace

namespace {

i32 g_riderMoves = 0;
void RiderMoved(QTask*, void*) { ++g_riderMoves; }

TEST_F(TrainTest, RidersMoveWithItsStepsButNotWithAResetAndItsBoundsLieAlongItsLength) {
  TrainSetup s;
  s.wagons = 1;
  Train* t = LoadTrain(s);
  ASSERT_NE(t, nullptr);
  const u16 rider = QTaskType_Define("Rider", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(rider, RigidDynCubeObjEvent_ParentMoved(), RiderMoved);
  QTask_New(T(Get<Train>(41)), rider, nullptr);  // on the wagon: the locomotive's event passes through it
  g_riderMoves = 0;
  Drive(t, 0, 1.0f);
  EXPECT_EQ(g_riderMoves, 0);
  Drive(t, 1, 1.0f);
  EXPECT_EQ(g_riderMoves, 2);  // from the locomotive through the wagon, and from the wagon's own placing
  char label[16] = {};
  QObjBounds b{};
  b.label = label;
  QTask_Call(T(t), QTaskEvent_GetBounds, &b);
  EXPECT_STREQ(label, "Train");
  EXPECT_EQ(b.position.x, Pos(t).x);
  // The second axis of the bounds is the train's forward x axis.
  EXPECT_NEAR(b.orientation.m[0][1], 1.0f, 1e-5f);
  EXPECT_GT(b.radius, 0.0f);
  QTask_Delete(level_);
  level_ = nullptr;
  QTaskType_Undefine(rider);
}

}  // namespace
