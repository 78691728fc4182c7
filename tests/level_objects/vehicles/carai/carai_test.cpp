// The car's driver on flat ground: it drives a patrol path over the graph, slows for the turn
// and stops at the end; its speed plan through straight, square and reversing nodes and before
// a stop; waits braked; never moves off before a speed is set; chases what the car sees and
// returns to its path 20 s after losing it; and stays idle on a level that names no car.
#include "level_objects/vehicles/carai.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ai/aidetection.h"
#include "core/level/loader.h"
#include "engine_objects/graphs/aigraph.h"
#include "tests/level_objects/vehicles/car_fixture.h"

namespace {

constexpr f64 kStartZ = kGroundZ + 4096.0 + 600.0;
constexpr f64 kM = 4096.0;
constexpr i32 kCarId = 10, kGraphId = 20, kPathId = 50;

AIDetection* g_record = nullptr;

class CarAITest : public CarTest {
 protected:
  void SetUp() override {
    CarTest::SetUp();
    Graph_Init();
    GraphNode_Init();
    AIGraph_Init();
    AIDetection_Init();
    PatrolPathCommand_Init();
    PatrolPath_Init();
    CarAI_Init();
    // As at start-up, where the frames' event exists before the car's type.
    AnimTask_Init();
    QTaskType_SetHandler(Car_GetTypeId(), AnimTaskEvent_ApplyChannels(), Car_DriveStep);
    // The detection record the car answers: the test's own, filled by hand.
    QTaskType_SetHandler(Car_GetTypeId(), AIDetectionEvent_GetRecord(), [](QTask*, void* p) {
      static_cast<DetectionRecordQuery*>(p)->record = g_record;
    });
    // The jeep with five times the engine force, to reach town speeds, and front wheels that
    // turn up to 45 degrees.
    std::string jeep = JeepDefinition();
    const size_t engine = jeep.find(" 0.5, 300.0, 0.5,");
    ASSERT_NE(engine, std::string::npos);
    jeep.replace(engine, 17, " 0.5, 1500.0, 0.5,");
    for (const char* wheel : {", 30.0, 2, 0.25", ", 30.0, 3, 0.25"}) {
      const size_t at = jeep.find(wheel);
      ASSERT_NE(at, std::string::npos);
      jeep.replace(at, 6, ", 45.0");
    }
    Run(jeep);
    WideGround();
    catcher_.emplace();
  }
  void TearDown() override {
    if (slot_.target) QTaskHandle_Release(slot_.target);
    g_record = nullptr;
    for (QTask* t : own_) QTask_Delete(t);
    own_.clear();
    LevelIDs_Clear();
    catcher_.reset();
    CarAI_Shutdown();
    AnimTask_Shutdown();
    PatrolPath_Shutdown();
    PatrolPathCommand_Shutdown();
    AIDetection_Shutdown();
    AIGraph_Shutdown();
    GraphNode_Shutdown();
    Graph_Shutdown();
    CarTest::TearDown();
  }

  // The flat ground at kGroundZ, 120 m square from the origin, room to drive.
  void WideGround() {
    TerrainOctreeBuilder b;
    const u16 leaf = b.AddLeafNode(0);
    for (i32 x = 0; x < 15; ++x)
      for (i32 y = 0; y < 15; ++y) b.AddPath(x * 32768 + 100, y * 32768 + 100, 100, leaf);
    Put("terrain/wide.tex", TextureSetFile_Write(7, {}, 0, std::nullopt));
    Put("terrain/wide.bit", TerrainFile_ModifierTable({}, {}));
    Put("terrain/wide.cmd", TerrainFile_Leaf(TerrainFile_FlatLeaf(24)));
    Put("terrain/wide.ctr", b.Nodes());
    Put("terrain/wide.qsc", Bytes{});
    Terrain_Load(world, "LOCAL:terrain/wide");
  }
  // Nodes of radius 2 m on the ground (x, y in metres) with routes along the chain, both ways.
  AIGraph* NewGraph(const std::vector<std::pair<f64, f64>>& nodes, std::vector<i32> chain) {
    AIGraph* g = QTask_As<AIGraph>(QTask_New(nullptr, AIGraph_GetTypeId(), nullptr));
    own_.push_back(&g->graph.task);
    for (size_t i = 0; i < nodes.size(); ++i) {
      const f64 p[3] = {nodes[i].first * kM, nodes[i].second * kM, kGroundZ};
      GraphNode_Create(&g->graph, i32(i), p, 0.0f, 2.0f, nullptr, "");
    }
    RouteTable_Alloc(g);
    for (size_t a = 0; a < chain.size(); ++a)
      for (size_t b = 0; b < chain.size(); ++b)
        if (a != b) *RouteTable_Entry(g, chain[a], chain[b]) = RouteTableEntry{chain[b > a ? a + 1 : a - 1], 1.0f};
    Level_SetTaskID(kGraphId, &g->graph.task);
    return g;
  }
  void NewPath(const std::vector<std::pair<i32, i32>>& commands) {
    QTask* path = QTask_New(nullptr, PatrolPath_GetTypeId(), nullptr);
    own_.push_back(path);
    for (const auto& [command, parameter] : commands) {
      auto* c = QTask_As<PatrolPathCommand>(QTask_New(path, PatrolPathCommand_GetTypeId(), nullptr));
      c->command = command;
      c->parameter = parameter;
    }
    Level_SetTaskID(kPathId, path);
    QTask_Call(path, ParamEvent_LevelLoaded(), nullptr);
  }
  // The car at (x, y) metres facing +y, its driver loaded as a level would load it.
  CarAI* NewDriver(f64 x, f64 y, i32 carId = kCarId) {
    car_ = NewCar("Jeep", {x * kM, y * kM, kStartZ});
    Level_ClearTaskID(kCarId);
    Level_SetTaskID(kCarId, T(car_));
    QTask* t = QTask_New(nullptr, CarAI_GetTypeId(), nullptr);
    own_.insert(own_.begin(), t);  // deleted first
    CarAI* ai = QTask_As<CarAI>(t);
    EXPECT_EQ(ai->carId, -1);
    ai->carId = carId;
    ai->graphId = kGraphId;
    ai->pathId = kPathId;
    CarAI_Load(t, nullptr);
    return ai;
  }
  static void Tick(CarAI* ai, int n = 1) {
    for (int i = 0; i < n; ++i) QTask_Call(&ai->task, QTaskEvent_Run, nullptr);
  }
  f64 Kmh() const { return car_->vehicle.physics.body.speed * kCarAIKmhPerUnitTick; }
  f64 DistanceTo(f64 x, f64 y) const { return std::hypot(Pos(car_).x - x * kM, Pos(car_).y - y * kM) / kM; }
  // Places the car by hand (nothing drives it) facing +y.
  void Place(f64 x, f64 y) {
    car_->vehicle.physics.rigid.dyn.qobj.position = Vec3d{x * kM, y * kM, kGroundZ};
    Mat3_Identity(car_->vehicle.physics.rigid.orientation);
  }
  // A target the car's detection lists, seen or not.
  void See(QTask* target, bool visible) {
    if (!g_record) {
      record_ = AIDetection{};
      List_Init(&record_.enemies);
      List_Init(&record_.friends);
      slot_ = DetectionSlot{};
      slot_.target = QTaskHandle_New(target);
      List_AddTail(&record_.enemies, &slot_.node);
      g_record = &record_;
    }
    slot_.visible = visible ? 1 : 0;
  }
  std::vector<std::string> Warnings() {
    std::vector<std::string> w = catcher_->Warnings();
    catcher_->ClearWarnings();
    return w;
  }

  Car* car_ = nullptr;
  std::vector<QTask*> own_;
  AIDetection record_{};
  DetectionSlot slot_{};
  std::optional<ErrorCatcher> catcher_;
};

std::string W(const std::string& text) { return "Warning:\n\n" + text; }

TEST_F(CarAITest, ItDrivesThePathSlowsForTheTurnAndStopsAtTheEnd) {
  // Straight ahead 30 m to node 1, then a left turn 60 m to node 2.
  NewGraph({{100, 4}, {100, 34}, {40, 34}}, {0, 1, 2});
  NewPath({{PATROLPATHCOMMAND_SETSPEED, 30}, {PATROLPATHCOMMAND_WALKTO, 2}, {PATROLPATHCOMMAND_END, 0}});
  CarAI* ai = NewDriver(100, 4);
  f64 top = 0, atTurn = 1e9, nearTurn = 1e9;
  for (int i = 0; i < 900; ++i) {
    Tick(ai);
    top = std::max(top, Kmh());
    const f64 d = DistanceTo(100, 34);
    if (d < nearTurn) {
      nearTurn = d;
      atTurn = Kmh();
    }
  }
  EXPECT_EQ(ai->frameTick, 900);
  EXPECT_LT(nearTurn, 10.0);  // it cut the corner at node 1 (heading on once node 1 is nearest)
  EXPECT_GT(top, 20.0);                    // cruising on the straight
  EXPECT_LT(top, 36.0);
  EXPECT_LT(atTurn, top - 5.0);            // and slowed for the square turn
  EXPECT_LT(DistanceTo(40, 34), 4.0);     // it stands at the last node
  EXPECT_LT(Kmh(), 1.0);
  EXPECT_EQ(PatrolPath_GetCurrentCommand(&ai->path)->command, PATROLPATHCOMMAND_END);
  EXPECT_EQ(ai->braking, 1.0f);
  EXPECT_EQ(ai->steering, 0.0f);
  EXPECT_EQ(Warnings(), std::vector<std::string>{});
}

TEST_F(CarAITest, BeforeASpeedIsSetItDoesNotMoveOff) {
  NewGraph({{4, 4}, {4, 34}}, {0, 1});
  NewPath({{PATROLPATHCOMMAND_WALKTO, 1}});
  CarAI* ai = NewDriver(4, 4);
  Tick(ai, 150);
  EXPECT_LT(DistanceTo(4, 4), 0.25);
  EXPECT_EQ(ai->cruiseSpeed, 0.0f);
  EXPECT_NEAR(ai->desiredSpeed, 0.0f, 0.01f);
}

TEST_F(CarAITest, ThePlannedSpeedFollowsTheTurnAtTheNextNodeAndFallsBeforeAStop) {
  // The car 5 m short of node 1 heading +y; node 2 lies on from node 1 in the case's direction.
  struct Case {
    const char* name;
    f64 x2, y2;
    i32 following;  // command after the drive to node 1; -1: drive on to node 2
    f32 want;
  } cases[] = {
      {"straight on", 0, 60, -1, 40.0f},
      {"square turn", 30, 30, -1, 5.0f + 35.0f / 2},
      {"reversing", 0, 10, -1, 5.0f},
      {"end", 0, 60, PATROLPATHCOMMAND_END, 40.0f * 0.25f},  // (5 m / 10 m) squared
      {"quit", 0, 60, PATROLPATHCOMMAND_QUIT, 40.0f * 0.25f},
      {"wait", 0, 60, PATROLPATHCOMMAND_DELAY, 40.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (QTask* t : own_) QTask_Delete(t);
    own_.clear();
    LevelIDs_Clear();
    NewGraph({{0, 20}, {0, 30}, {k.x2, k.y2}}, {0, 1, 2});
    const bool last = k.following >= 0;
    if (last) NewPath({{PATROLPATHCOMMAND_WALKTO, 1}, {k.following, 1}});
    else NewPath({{PATROLPATHCOMMAND_WALKTO, 2}});
    CarAI* ai = NewDriver(0, 25);
    PatrolPath_StartCursor(&ai->path, kPathId, 0);
    ai->pathStarted = 1;
    Place(0, 25);
    ai->cruiseSpeed = 40.0f;
    ai->nextNode = Graph_GetNode(&CarAI_GetGraph(ai)->graph, 1);
    EXPECT_NEAR(CarAI_PlanSpeed(ai), k.want, 0.05f);
    // Farther than 10 m only the heading counts: full speed ahead, 5 km/h straight behind.
    Place(0, 15);
    EXPECT_NEAR(CarAI_PlanSpeed(ai), 40.0f, 0.05f);
    Place(0, 45);
    EXPECT_NEAR(CarAI_PlanSpeed(ai), 5.0f, 0.05f);
  }
}

TEST_F(CarAITest, AWaitStandsBrakedUntilTheCountedTicksExceedIt) {
  NewGraph({{4, 4}, {4, 34}}, {0, 1});
  NewPath({{PATROLPATHCOMMAND_SETSPEED, 20}, {PATROLPATHCOMMAND_DELAY, 3}, {PATROLPATHCOMMAND_WALKTO, 1}});
  CarAI* ai = NewDriver(4, 4);
  Tick(ai);  // the speed
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(PatrolPath_GetCurrentCommand(&ai->path)->command, PATROLPATHCOMMAND_DELAY) << i;
    Tick(ai);
    EXPECT_EQ(ai->braking, 1.0f) << i;
    EXPECT_EQ(ai->stopRequest, 1.0f) << i;
  }
  EXPECT_EQ(PatrolPath_GetCurrentCommand(&ai->path)->command, PATROLPATHCOMMAND_WALKTO);
  EXPECT_EQ(ai->waitCount, 0);
  Tick(ai, 90);
  EXPECT_GT(DistanceTo(4, 4), 2.0);  // and drives off afterwards
  EXPECT_EQ(ai->braking, 0.0f);
}

TEST_F(CarAITest, ItChasesWhatTheCarSeesAndResumesItsPath20SecondsAfterLosingIt) {
  // The path runs up +y; the target stands by node 2, off to the right.
  NewGraph({{40, 4}, {40, 60}, {90, 4}}, {1, 0, 2});
  NewPath({{PATROLPATHCOMMAND_SETSPEED, 20}, {PATROLPATHCOMMAND_WALKTO, 1}, {PATROLPATHCOMMAND_END, 0}});
  CarAI* ai = NewDriver(40, 4);
  PhysicsObj* target = Body("Crate", {90 * kM, 5 * kM, kGroundZ + 2048.0});
  QTask* targetTask = &target->rigid.dyn.qobj.task;
  See(targetTask, true);
  Tick(ai);
  EXPECT_EQ(CarAI_GetChaseTarget(ai), nullptr);  // the car is not looking out
  car_->detectionActive = 1;
  Tick(ai);
  EXPECT_EQ(CarAI_GetChaseTarget(ai), targetTask);
  EXPECT_EQ(ai->chaseTimer, kCarAIChaseTicks);
  EXPECT_EQ(ai->cruiseSpeed, kCarAIChaseSpeed);
  EXPECT_EQ(ai->nextNode->id, 2);
  Tick(ai, 30);
  EXPECT_GT(ai->steering, 0.0f);  // turning right toward it
  See(targetTask, false);
  Tick(ai, kCarAIChaseTicks);
  EXPECT_EQ(CarAI_GetChaseTarget(ai), targetTask);  // the last tick of the chase
  EXPECT_EQ(ai->chaseTimer, 0);
  EXPECT_LT(DistanceTo(90, 4), 4.0);  // it reached the target's node and stands there
  Tick(ai);
  EXPECT_EQ(CarAI_GetChaseTarget(ai), nullptr);
  Tick(ai, 900);  // back on its path
  EXPECT_LT(DistanceTo(40, 60), 4.0);
}

TEST_F(CarAITest, AStoppedChaserTurnsTowardATargetOffToTheSideWithTheBrakeOff) {
  NewGraph({{4, 4}, {4, 60}}, {0, 1});
  NewPath({{PATROLPATHCOMMAND_SETSPEED, 20}, {PATROLPATHCOMMAND_WALKTO, 1}});
  CarAI* ai = NewDriver(4, 4);
  // Nearest to node 0, where the car stands: the chaser stops and turns on the spot.
  PhysicsObj* target = Body("Crate", {8 * kM, 6 * kM, kGroundZ + 2048.0});
  See(&target->rigid.dyn.qobj.task, true);
  car_->detectionActive = 1;
  Tick(ai);
  EXPECT_EQ(ai->cruiseSpeed, 0.0f);
  EXPECT_EQ(ai->desiredSpeed, 5.0f);
  EXPECT_EQ(ai->braking, 0.0f);
  EXPECT_EQ(ai->steering, 1.0f);  // to the right
  // Straight ahead within 10 degrees: it stands braked.
  target->rigid.dyn.qobj.position = Vec3d{4 * kM, 6 * kM, kGroundZ};
  Tick(ai);
  EXPECT_EQ(ai->braking, 1.0f);
  EXPECT_NEAR(ai->desiredSpeed, 0.0f, 1.0f);
}

TEST_F(CarAITest, ALevelWithoutCarGraphOrRouteOrWithAStrangeCommand) {
  NewGraph({{4, 4}, {4, 34}, {40, 40}}, {0, 1});  // node 2 is linked to nothing
  NewPath({{PATROLPATHCOMMAND_SETSPEED, 20}, {PATROLPATHCOMMAND_CROUCH, 0}, {PATROLPATHCOMMAND_WALKTO, 2}});
  // Its car id names the graph: it stays idle and sends nothing.
  CarAI* idle = NewDriver(4, 4, kGraphId);
  EXPECT_EQ(CarAI_GetCar(idle), nullptr);
  Tick(idle, 5);
  EXPECT_EQ(idle->frameTick, 0);
  CarAI* ai = NewDriver(4, 4);
  Tick(ai, 2);
  EXPECT_EQ(Warnings(), std::vector<std::string>{W("Command not supported by CARAI: 4.")});
  Tick(ai);
  EXPECT_EQ(Warnings(), std::vector<std::string>{W("CarAI: Error in graph 20. No link between nodes 0 and 2.")});
  EXPECT_EQ(ai->nextNode->id, 0);  // it heads for the nearest node itself
  // A path id that names no path: idle as well.
  CarAI* pathless = NewDriver(4, 4);
  pathless->pathId = 99;
  Tick(pathless, 3);
  EXPECT_EQ(pathless->frameTick, 0);
}

TEST_F(CarAITest, ADeletedCarOrTargetLeavesTheDriverIdleOrItsPath) {
  NewGraph({{4, 4}, {4, 60}, {34, 4}}, {1, 0, 2});
  NewPath({{PATROLPATHCOMMAND_SETSPEED, 20}, {PATROLPATHCOMMAND_WALKTO, 1}});
  CarAI* ai = NewDriver(4, 4);
  PhysicsObj* target = Body("Crate", {34 * kM, 5 * kM, kGroundZ + 2048.0});
  See(&target->rigid.dyn.qobj.task, true);
  car_->detectionActive = 1;
  Tick(ai, 3);
  ASSERT_NE(CarAI_GetChaseTarget(ai), nullptr);
  g_record = nullptr;  // the car's detection no longer lists it
  QTaskHandle_Release(slot_.target);
  slot_.target = nullptr;
  QTask_Delete(&target->rigid.dyn.qobj.task);
  tasks.erase(std::find(tasks.begin(), tasks.end(), &target->rigid.dyn.qobj.task));
  Tick(ai, 2);  // the speed command the chase held back, then the drive
  EXPECT_EQ(CarAI_GetChaseTarget(ai), nullptr);
  EXPECT_EQ(ai->nextNode->id, 1);
  QTask_Delete(T(car_));
  tasks.erase(std::find(tasks.begin(), tasks.end(), T(car_)));
  const i32 sent = ai->frameTick;
  Tick(ai, 3);
  EXPECT_EQ(ai->frameTick, sent);
}

}  // namespace

namespace {

TEST_F(CarAITest, TheCarAnswersItsOwnDetectionRecordWhichStartsEmpty) {
  QTaskType_SetHandler(Car_GetTypeId(), AIDetectionEvent_GetRecord(), Car_GetDetectionRecord);
  NewGraph({{4, 4}, {4, 60}}, {0, 1});
  NewPath({{PATROLPATHCOMMAND_SETSPEED, 20}, {PATROLPATHCOMMAND_WALKTO, 1}});
  CarAI* ai = NewDriver(4, 4);
  DetectionRecordQuery q{nullptr};
  QTask_Call(T(car_), AIDetectionEvent_GetRecord(), &q);
  ASSERT_EQ(q.record, &car_->detection);
  EXPECT_EQ(q.record->detectFlags, u32(DetectFlag_LivingEnemies));
  car_->detectionActive = 1;
  Tick(ai, 2);  // nothing seen: it keeps to its path
  EXPECT_EQ(CarAI_GetChaseTarget(ai), nullptr);
  EXPECT_EQ(ai->nextNode->id, 1);
}

}  // namespace
