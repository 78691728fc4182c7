#include <cmath>
#include <string>
#include <vector>

#include "tests/ai/ainav_fixture.h"
#include "world/rigiddyncubeobj.h"

namespace {

struct TestDoor {
  QTask task;
  Vec3d position;
  i32 state;
  i32 toggles;
};
void DoorQuery(QTask* t, void* p) {
  auto* door = reinterpret_cast<TestDoor*>(t);
  auto* q = static_cast<AIDoorQuery*>(p);
  const f64 d = Vec3d_DistanceSq(door->position, Vec3d{q->point[0], q->point[1], q->point[2]});
  if (q->bestDistanceSq < 0.0 || d < q->bestDistanceSq) {
    q->bestDistanceSq = d;
    q->best = t;
  }
}
void DoorControl(QTask* t, void* p) {
  auto* door = reinterpret_cast<TestDoor*>(t);
  auto* c = static_cast<AIDoorControl*>(p);
  if (c->toggle) {
    ++door->toggles;
    door->state = door->state == AIDoor_Closed || door->state == AIDoor_Closing ? AIDoor_Opening : AIDoor_Closing;
  }
  c->state = door->state;
}

std::string W(const std::string& text) { return "Warning:\n\n" + text; }

class AINavigationTest : public AINavTest {
 protected:
  void TearDown() override {
    for (QTask* d : doors_) {
      QTaskList_Remove(Game_GetUsableList(), d);
      QTask_Delete(d);
    }
    doors_.clear();
    if (doorType_ != kQTaskTypeUndefined) QTaskType_Undefine(doorType_);
    AINavTest::TearDown();
  }
  // Four nodes of radius 1 m along +x, 8 m apart, with routes along the line.
  AIGraph* Line(const char* criteria1 = "", const char* criteria2 = "") {
    AIGraph* g = NewGraph();
    AddNode(g, 0, 0, 0);
    AddNode(g, 1, 32768, 0, 0, 1.0f, criteria1);
    AddNode(g, 2, 65536, 0, 0, 1.0f, criteria2);
    AddNode(g, 3, 98304, 0);
    AddChain(g, {0, 1, 2, 3});
    return g;
  }
  TestDoor* NewDoor(Vec3d at, i32 state) {
    if (doorType_ == kQTaskTypeUndefined) {
      doorType_ = QTaskType_Define("TestDoor", sizeof(TestDoor), QTask_GetBaseType(), 0);
      QTaskType_SetHandler(doorType_, HumanAI_GetDoorQueryEventId(), DoorQuery);
      QTaskType_SetHandler(doorType_, HumanAI_GetDoorControlEventId(), DoorControl);
    }
    QTask* t = QTask_New(nullptr, doorType_, nullptr);
    doors_.push_back(t);
    QTaskList_Add(Game_GetUsableList(), t);
    auto* d = reinterpret_cast<TestDoor*>(t);
    d->position = at;
    d->state = state;
    d->toggles = 0;
    return d;
  }
  struct Point {
    f64 x, y;
    i32 kind, node;
  };
  static std::vector<Point> Queue(HumanAI* b) {
    std::vector<Point> out;
    for (ListNode* n = List_First(&b->movementQueue); n->next; n = n->next) {
      const auto* item = reinterpret_cast<const MovementQueueItem*>(n);
      out.push_back({item->position[0], item->position[1], item->kind, item->nodeId});
    }
    return out;
  }
  static void ExpectQueue(HumanAI* b, const std::vector<Point>& want) {
    const std::vector<Point> got = Queue(b);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i].x, want[i].x, 1e-6) << i;
      EXPECT_NEAR(got[i].y, want[i].y, 1e-6) << i;
      EXPECT_EQ(got[i].kind, want[i].kind) << i;
      EXPECT_EQ(got[i].node, want[i].node) << i;
    }
  }
  // Plans (one MoveTo without moving) and clears the channels.
  static int Plan(HumanAI* b, i32 node, const f64* point = nullptr) {
    for (f32& c : b->channels) c = 0.0f;
    return HumanAI_MoveTo(b, node, point, 0);
  }

  u16 doorType_ = kQTaskTypeUndefined;
  std::vector<QTask*> doors_;
};

TEST_F(AINavigationTest, MovingToTheOwnNodeGoesToItsCentre) {
  AIGraph* g = Line();
  HumanAI* b = NewBrain(g, {2048, 2048, 0});
  ASSERT_EQ(b->currentNode, 0);
  // The centre lies right behind: the turn reaches its full value, no more.
  Mat3_RotationZ(b->bodyOrientation, f32(-kMathPi * 0.25));
  b->eyeOrientation = b->bodyOrientation;
  EXPECT_EQ(Plan(b, 0), 0);
  ExpectQueue(b, {{0, 0, MovementItem_Plain, 0}});
  EXPECT_EQ(b->pathTargetNode, 0);
  EXPECT_FLOAT_EQ(b->turnStepLimit, f32(kMathPi));
  EXPECT_FLOAT_EQ(b->lookStepLimit, f32(kMathPi));
  EXPECT_EQ(b->channels[4], 1.0f);
  EXPECT_LE(std::fabs(b->channels[0]), 1.0f);
  EXPECT_NEAR(std::fabs(b->channels[0]), 1.0, 1e-5);
  Vec3d head;
  ASSERT_TRUE(HumanAI_GetFirstWaypoint(&b->header, &head));
  EXPECT_EQ(head.x, 0);
  // Walking there: arrival within 0.3 m along the body's axes, then the queue is empty.
  ASSERT_GE(Walk(b, 0, nullptr), 0);
  EXPECT_LE(std::fabs(b->position.x), 1228.8 * std::sqrt(2.0));
  EXPECT_LE(std::fabs(b->position.y), 1228.8 * std::sqrt(2.0));
  EXPECT_TRUE(Queue(b).empty());
  EXPECT_EQ(b->pathTargetNode, -1);
  EXPECT_FALSE(HumanAI_GetFirstWaypoint(&b->header, &head));
  EXPECT_EQ(HumanAI_GetFreeMovementItemCount(), kMovementQueueItems);
}

TEST_F(AINavigationTest, ARouteLeavesAndEntersEachNodeAtItsEdge) {
  AIGraph* g = Line();
  const f64 inside[3] = {98304 + 2048, 1024, 500};
  const f64 outside[3] = {98304, 9000, 0};
  struct Case {
    const char* name;
    const f64* point;
    std::vector<Point> tail;
  };
  const Case cases[] = {
      {"no point", nullptr, {{98304, 0, 0, 3}}},
      {"point inside", inside, {{94208, 0, 0, 3}, {98304 + 2048, 1024, 0, 3}}},
      {"point outside", outside, {{94208, 0, 0, 3}, {98304, 0, 0, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HumanAI* b = NewBrain(g, {0, 0, 0});
    EXPECT_EQ(Plan(b, 3, c.point), 0);
    std::vector<Point> want = {{4096, 0, 0, 0}, {28672, 0, 0, 1}, {36864, 0, 0, 1}, {61440, 0, 0, 2}};
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    ExpectQueue(b, want);
    EXPECT_EQ(b->currentNode, 0);
    ASSERT_GE(Walk(b, 3, c.point), 0);
    EXPECT_EQ(b->currentNode, 3);
    const f64 endX = c.point == inside ? inside[0] : 98304, endY = c.point == inside ? inside[1] : 0;
    EXPECT_LE(std::fabs(b->position.x - endX), 1228.8 * std::sqrt(2.0));
    EXPECT_LE(std::fabs(b->position.y - endY), 1228.8 * std::sqrt(2.0));
    HumanAI_ClearPath(b);
  }
  EXPECT_EQ(HumanAI_GetFreeMovementItemCount(), kMovementQueueItems);
}

TEST_F(AINavigationTest, ASoldierOffItsNodeStartsBackIntoItUnlessItsOldPathIsShorter) {
  AIGraph* g = Line();
  HumanAI* b = NewBrain(g, {0, 0, 0});
  Place(b, {16384, 40960, 0});  // 4 m along, 10 m aside of node 0
  EXPECT_EQ(Plan(b, 2), 0);
  // Back into node 0 where the line from the body to its centre enters; no exit of node 0.
  ExpectQueue(b, {{1638.4, 4096, 0, 0}, {28672, 0, 0, 1}, {65536, 0, 0, 2}});
  // A new target: the old path's next node (1) is 8 m from node 2 by route, the body 10.8 m
  // from its current node: it goes to node 1 directly.
  b->pathTargetNode = 3;
  EXPECT_EQ(Plan(b, 2), 0);
  ExpectQueue(b, {{32768 - 1638.4, 4096, 0, 1}, {65536, 0, 0, 2}});
  // Nearer to the current node than the old path's next node is to the target: node 0 again.
  Place(b, {8192, 8192, 0});
  b->pathTargetNode = 3;
  EXPECT_EQ(Plan(b, 2), 0);
  EXPECT_EQ(Queue(b).front().node, 0);
}

TEST_F(AINavigationTest, ADoorBetweenTwoDoorNodesIsOpenedAndWaitedFor) {
  AIGraph* g = Line("NODECRITERIA_DOOR", "NODECRITERIA_DOOR");
  TestDoor* far = NewDoor({65536 + 40960, 0, 0}, AIDoor_Closed);
  TestDoor* door = NewDoor({49152, 0, 0}, AIDoor_Closed);
  HumanAI* b = NewBrain(g, {0, 0, 0});
  EXPECT_EQ(Plan(b, 3), 0);
  const std::vector<Point> q = Queue(b);
  ASSERT_EQ(q.size(), 5u);
  EXPECT_EQ(q[2].kind, MovementItem_Door);  // node 1's exit towards door node 2
  for (size_t i = 0; i < q.size(); ++i) {
    if (i != 2) {
      EXPECT_EQ(q[i].kind, MovementItem_Plain) << i;
    }
  }
  // Walk to the door waypoint: the nearest door to node 1 is toggled and waited for.
  int ticks = 0;
  for (; ticks < 100 && door->toggles == 0; ++ticks) ASSERT_LT(Walk(b, 3, nullptr, 1), 0);
  ASSERT_EQ(door->toggles, 1);
  EXPECT_EQ(far->toggles, 0);
  EXPECT_EQ(door->state, AIDoor_Opening);
  EXPECT_EQ(b->doorLookedUp, 1);
  const Vec3d waiting = b->position;
  for (int i = 0; i < 5; ++i) {
    ASSERT_LT(Walk(b, 3, nullptr, 1), 0);
    EXPECT_EQ(b->channels[4], 0.0f);
  }
  EXPECT_EQ(b->position.x, waiting.x);
  // It starts closing: reversed.
  door->state = AIDoor_Closing;
  ASSERT_LT(Walk(b, 3, nullptr, 1), 0);
  EXPECT_EQ(door->toggles, 2);
  EXPECT_EQ(door->state, AIDoor_Opening);
  // Open: the soldier walks on, forgets the door at the waypoint and arrives.
  door->state = AIDoor_Open;
  ASSERT_GE(Walk(b, 3, nullptr), 0);
  EXPECT_EQ(door->toggles, 2);
  EXPECT_EQ(b->door, nullptr);
  EXPECT_EQ(b->doorLookedUp, 0);
  EXPECT_EQ(b->currentNode, 3);
}

TEST_F(AINavigationTest, PlanningAndWalkingAllocateNothing) {
  AIGraph* g = Line("NODECRITERIA_DOOR", "NODECRITERIA_DOOR");
  NewDoor({49152, 0, 0}, AIDoor_Open);
  HumanAI* b = NewBrain(g, {0, 0, 0});
  const u64 before = Mem_GetAllocCount();
  ASSERT_GE(Walk(b, 3, nullptr), 0);
  ASSERT_GE(Walk(b, 0, nullptr), 0);
  const f64 p[3] = {98304, 1024, 0};
  b->pathTargetNode = -1;
  HumanAI_MoveTo(b, 3, p, 1);
  EXPECT_EQ(Mem_GetAllocCount(), before);
  HumanAI_ClearPath(b);
}

TEST_F(AINavigationTest, ADoorWaypointWithoutADoorIsWalkedThrough) {
  AIGraph* g = Line("NODECRITERIA_DOOR", "NODECRITERIA_DOOR");
  HumanAI* b = NewBrain(g, {0, 0, 0});
  ASSERT_GE(Walk(b, 3, nullptr), 0);
  EXPECT_EQ(b->currentNode, 3);
}

TEST_F(AINavigationTest, BrokenRoutesAndMissingNodesAreWarnedAbout) {
  AIGraph* g = Line();
  AddNode(g, 9, 0, 81920);  // no route leads there
  HumanAI* b = NewBrain(g, {0, 0, 0});
  EXPECT_EQ(Plan(b, 9), 0);
  EXPECT_EQ(Plan(b, 77), 0);
  // A table whose route runs in a circle is cut off.
  *RouteTable_Entry(g, 1, 3) = RouteTableEntry{0, 1.0f};
  *RouteTable_Entry(g, 0, 3) = RouteTableEntry{1, 1.0f};
  b->pathTargetNode = -1;
  EXPECT_EQ(Plan(b, 3), 0);
  EXPECT_EQ(catcher_.Warnings(),
            (std::vector<std::string>{W("Error in graph -1 routenet, Node #0 to #9"),
                                      W("Error in graph -1 nodenet, Node #77 not found"),
                                      W("Error in graph -1 routenet, Node #1 to #3")}));
  catcher_.ClearWarnings();
  // A node position that is not a number turns nobody into nowhere.
  AddChain(g, {0, 1, 2, 3});
  Graph_GetNode(&g->graph, 1)->position[0] = std::nan("");
  b->pathTargetNode = -1;
  EXPECT_EQ(Plan(b, 3), 0);
  for (int c : {0, 1, 4}) EXPECT_TRUE(std::isfinite(b->channels[c])) << c;
  HumanAI_ClearPath(b);
  EXPECT_EQ(HumanAI_GetFreeMovementItemCount(), kMovementQueueItems);
}

TEST_F(AINavigationTest, AnEmptyPoolStopsThePlan) {
  AIGraph* g = Line();
  HumanAI* hog = NewBrain(g, {0, 0, 0});
  while (HumanAI_AllocMovementItem(hog)) {
  }
  EXPECT_EQ(HumanAI_GetFreeMovementItemCount(), 0u);
  HumanAI* b = NewBrain(g, {0, 0, 0});
  EXPECT_EQ(Plan(b, 3), 0);
  EXPECT_EQ(catcher_.Warnings(), std::vector<std::string>{W("Not enough items in movement queue")});
  catcher_.ClearWarnings();
  // The last item back gives a one-waypoint plan; the next ones run short again.
  HumanAI_FreeMovementQueue(hog);
  HumanAI_AllocMovementItem(hog);
  for (u32 i = 1; i < kMovementQueueItems - 1; ++i) HumanAI_AllocMovementItem(hog);
  EXPECT_EQ(HumanAI_GetFreeMovementItemCount(), 1u);
  b->pathTargetNode = -1;
  EXPECT_EQ(Plan(b, 3), 0);
  EXPECT_EQ(Queue(b).size(), 1u);
  EXPECT_EQ(catcher_.Warnings(), std::vector<std::string>{W("Not enough items in movement queue")});
  catcher_.ClearWarnings();
  HumanAI_FreeMovementQueue(hog);
}

TEST_F(AINavigationTest, EdgePoints) {
  AIGraph* g = NewGraph();
  const GraphNodeData* n = AddNode(g, 0, 0, 0, 0, 1.0f);  // half side 4096
  const f64 c[3] = {100, 200, 300};
  struct Case {
    f64 dx, dy;
    f64 ox, oy;  // the outward offset
  };
  const Case cases[] = {
      {8192, 0, 4096, 0},      {-8192, 4096, -4096, 2048}, {0, -8192, 0, -4096},
      {2048, 8192, 1024, 4096}, {8192, 8192, 4096, 4096},  {2048, 2048, 0, 0},
      {0, 0, 0, 0},
  };
  for (const Case& k : cases) {
    const f64 d[3] = {k.dx, k.dy, 999};
    f64 out[3], in[3];
    HumanAI_NodeEdgePoint(out, n, c, d, true);
    HumanAI_NodeEdgePoint(in, n, c, d, false);
    EXPECT_DOUBLE_EQ(out[0], 100 + k.ox) << k.dx << "," << k.dy;
    EXPECT_DOUBLE_EQ(out[1], 200 + k.oy) << k.dx << "," << k.dy;
    EXPECT_DOUBLE_EQ(in[0], 100 - k.ox) << k.dx << "," << k.dy;
    EXPECT_DOUBLE_EQ(in[1], 200 - k.oy) << k.dx << "," << k.dy;
    EXPECT_EQ(out[2], 300);
  }
}

TEST_F(AINavigationTest, AimingTurnsTowardsThePointAndLevelsBehind) {
  HumanAI* b = NewBrain(nullptr, {0, 0, 0});
  const Vec3d eye = b->eyePosition;
  const f64 ahead[3] = {eye.x - 100, eye.y + 40960, eye.z + 100};
  EXPECT_EQ(HumanAI_AimAtUnlimited(b, ahead, 0.01f, 0), 1);
  // Left of the eye is a negative turn (a positive turn goes right), up is a positive look.
  const f64 left[3] = {eye.x - 40960, eye.y + 40960, eye.z + 40960 * std::sqrt(2.0) * 0.2};
  EXPECT_EQ(HumanAI_AimAtUnlimited(b, left, 0.01f, 0), 0);
  EXPECT_NEAR(b->channels[0], -0.25, 1e-5);
  EXPECT_GT(b->channels[1], 0.0f);
  // Kept level: no look.
  EXPECT_EQ(HumanAI_AimAtUnlimited(b, left, 0.01f, 1), 0);
  EXPECT_NEAR(b->channels[1], 0.0, 1e-6);
  // Limited: a step of 0.0259 radians at most.
  EXPECT_EQ(HumanAI_AimAtLimited(b, left, 0.01f, 0), 0);
  EXPECT_NEAR(b->channels[0], -0.025925925 / kMathPi, 1e-7);
  // Behind an eye that looks up by 0.3: the eye comes back towards level instead.
  Mat3_RotationX(b->eyeOrientation, 0.3f);
  const f64 behind[3] = {eye.x, eye.y - 40960, eye.z + 40960};
  EXPECT_EQ(HumanAI_AimAtUnlimited(b, behind, 0.01f, 0), 0);
  EXPECT_NEAR(b->channels[1], -0.3 / kMathPi, 1e-6);
  EXPECT_NEAR(std::fabs(b->channels[0]), 1.0, 1e-6);
  // The eye levels on the body: the body's forward lies 0.3 below the eye's.
  EXPECT_NEAR(HumanAI_GetEyePitch(b), -0.3, 1e-6);
  b->lookStepLimit = 1.0f;
  HumanAI_LevelEye(b);
  EXPECT_NEAR(b->channels[1], -0.3 / kMathPi, 1e-6);
}

TEST_F(AINavigationTest, SideRoomInTheCurrentNode) {
  AIGraph* g = NewGraph();
  AddNode(g, 0, 0, 0, 0, 5.0f);
  AddNode(g, 1, 81920, 0, 0, 1.0f);
  HumanAI* b = NewBrain(g, {0, 0, 0});
  EXPECT_EQ(HumanAI_GetSideRoom(b), 3u);
  Place(b, {10240, 0, 0});  // 2.5 m right of the centre: 3 m further right is outside
  EXPECT_EQ(HumanAI_GetSideRoom(b), 1u);
  Mat3_RotationZ(b->bodyOrientation, f32(kMathPi));  // turned round: left and right swap
  EXPECT_EQ(HumanAI_GetSideRoom(b), 2u);
  b->currentNode = 1;
  Place(b, {81920, 0, 0});
  EXPECT_EQ(HumanAI_GetSideRoom(b), 0u);
  b->currentNode = -1;
  EXPECT_EQ(HumanAI_GetSideRoom(b), 0u);
}

TEST_F(AINavigationTest, AThrowLandsTenPercentBeyondTheTarget) {
  HumanAI* b = NewBrain(nullptr, {0, 0, 0});
  Human* enemy = NewBody({}, HUMAN_TEAM_GOOD);
  Human_Position(enemy) = {0, 40960, 0};
  b->squad = AISquad_Join(b, Human_Task(enemy));
  const f64 start[3] = {0, 0, 6144};
  Mat3 m;
  f32 v[3];
  HumanAI_ComputeThrow(&m, v, b, start, 1.0f);
  EXPECT_NEAR(v[0], 0.0, 1e-4);
  EXPECT_NEAR(v[1], 1.1 * 40960 / 30, 1e-3);
  EXPECT_NEAR(v[2], 1.1 * (2048 - 6144) / 30 + 22.300444 * 30, 1e-3);
  // The matrix pitches the body's forward axis towards the target.
  const Vec3f f = Mat3_Column(m, 1);
  EXPECT_NEAR(std::atan2(f.z, f.y), std::atan2(2048 - 6144.0, 40960.0), 1e-5);
  // A time of 0 still takes a tick.
  HumanAI_ComputeThrow(&m, v, b, start, 0.0f);
  EXPECT_TRUE(std::isfinite(v[1]));
  EXPECT_NEAR(v[1], 1.1 * 40960, 1e-2);
}

TEST_F(AINavigationTest, TheBodysSideOfTheBrain) {
  AIGraph* g = Line();
  HumanAI* b = NewBrain(g, {0, 0, 0});
  Graph_GetNode(&g->graph, 0)->position[2] = 512;
  EXPECT_TRUE(HumanAI_HasGraph(&b->header));
  EXPECT_EQ(HumanAI_GetNodeHeight(&b->header), 512);
  EXPECT_EQ(HumanAI_GetNodeMaterial(&b->header), nullptr);
  EXPECT_EQ(HumanAI_GetGraphCarrier(&b->header), nullptr);
  b->currentNode = -1;
  EXPECT_EQ(HumanAI_GetNodeHeight(&b->header), 0);
  // A graph placed on a rigid object (a lift, a ship) moves with it: the body rides it.
  QTask* carrier = QTask_New(level_, RigidDynCubeObj_GetTypeId(), nullptr);
  AIGraph* riding = QTask_As<AIGraph>(QTask_New(carrier, AIGraph_GetTypeId(), nullptr));
  b->graph = riding;
  EXPECT_EQ(HumanAI_GetGraphCarrier(&b->header), carrier);
  b->graph = g;
  HumanAI* none = NewBrain(nullptr, {0, 0, 0});
  EXPECT_FALSE(HumanAI_HasGraph(&none->header));
  EXPECT_EQ(Plan(none, 0), 0);
  EXPECT_EQ(catcher_.Warnings(), std::vector<std::string>{W("Error in graph -1 nodenet, Node #0 not found")});
  catcher_.ClearWarnings();
}

}  // namespace
