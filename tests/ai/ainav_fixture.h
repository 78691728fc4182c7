// The humans' ground (level, world, the Human type and a test body) with the running game's
// lists, the navigation graphs, the game's clock (set by the test) and the AI's
// navigation, grid, squad, patrol and detection modules started; "TestBrain", a HumanAI record
// under a body, set up by hand as the brain's creation and level load would.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "ai/aidetection.h"
#include "ai/ainav.h"
#include "ai/aisquad.h"
#include "ai/humanai.h"
#include "ai/nodegrid.h"
#include "ai/patrolpath.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "tests/humans/humans_fixture.h"

class AINavTest : public HumansTest {
 protected:
  void SetUp() override {
    HumansTest::SetUp();
    Game_DefineType();
    Graph_Init();
    GraphNode_Init();
    AIGraph_Init();
    LevelFlow_Init();
    AIDetection_Init();
    AIDetection_InitHumans();
    AINav_Init();
    NodeGrid_Init();
    AISquad_Init();
    PatrolPathCommand_Init();
    PatrolPath_Init();
    Clock() = TestClock{};
    GameFlowFunctions clock{};
    clock.tickCount = [] { return Clock().tick; };
    Game_SetFlowFunctions(&clock);
    HumanBrainFunctions brain{};
    brain.addDetectionTarget = AIDetection_AddTarget;
    brain.removeDetectionTarget = AIDetection_RemoveTarget;
    brain.hasGraph = HumanAI_HasGraph;
    brain.nodeMaterial = HumanAI_GetNodeMaterial;
    brain.nodeHeight = HumanAI_GetNodeHeight;
    brain.firstWaypoint = HumanAI_GetFirstWaypoint;
    brain.graphCarrier = HumanAI_GetGraphCarrier;
    brain.isInvulnerable = HumanAI_IsInvulnerable;
    Human_SetBrainFunctions(&brain);
    brainType_ = QTaskType_Define("TestBrain", sizeof(HumanAI), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(brainType_, QTaskEvent_Delete, [](QTask* t, void*) {
      HumanAI* b = HumanAI_Of(t);
      HumanAI_ClearPath(b);
      NodeGrid_Release(b->reservedGrid, b->reservedCellX, b->reservedCellY);
      AIDetection_Free(&b->detection);
    });
  }
  void TearDown() override {
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    QTaskType_Undefine(brainType_);
    Human_SetBrainFunctions(nullptr);
    PatrolPath_Shutdown();
    PatrolPathCommand_Shutdown();
    AISquad_Shutdown();
    NodeGrid_Shutdown();
    AINav_Shutdown();
    AIDetection_ShutdownHumans();
    AIDetection_Shutdown();
    LevelFlow_Shutdown();
    AIGraph_Shutdown();
    GraphNode_Shutdown();
    Graph_Shutdown();
    Game_SetFlowFunctions(nullptr);
    Game_UndefineType();
    HumansTest::TearDown();
  }

  // The game's clock, as the flow hands it in; the level has no level flow, whose count the AI
  // must not read.
  static void SetTick(i32 tick) { Clock().tick = u32(tick); }
  static i32 Now() { return i32(Clock().tick); }
  struct TestClock {
    u32 tick = 0;
  };
  static TestClock& Clock() {
    static TestClock clock;
    return clock;
  }

  // A graph made by code: nodes of the given radius (metres) and a route table to fill.
  AIGraph* NewGraph() {
    AIGraph* g = QTask_As<AIGraph>(QTask_New(level_, AIGraph_GetTypeId(), nullptr));
    return g;
  }
  static GraphNodeData* AddNode(AIGraph* g, i32 id, f64 x, f64 y, f64 z = 0, f32 radius = 1.0f,
                                const char* criteria = "") {
    const f64 p[3] = {x, y, z};
    return GraphNode_Create(&g->graph, id, p, 0.0f, radius, nullptr, criteria);
  }
  // Routes along the given chain of node ids, both ways, with the cost of the remaining length
  // in world units.
  static void AddChain(AIGraph* g, const std::vector<i32>& chain) {
    if (!g->routeTable) RouteTable_Alloc(g);
    for (size_t a = 0; a < chain.size(); ++a)
      for (size_t b = 0; b < chain.size(); ++b) {
        if (a == b) continue;
        const size_t next = b > a ? a + 1 : a - 1;
        f64 cost = 0;
        for (size_t i = a; i != b; i = b > a ? i + 1 : i - 1) {
          const size_t j = b > a ? i + 1 : i - 1;
          f64 pi[3], pj[3];
          GraphNode_GetWorldPosition(pi, Graph_GetNode(&g->graph, chain[i]));
          GraphNode_GetWorldPosition(pj, Graph_GetNode(&g->graph, chain[j]));
          cost += std::hypot(pj[0] - pi[0], pj[1] - pi[1], pj[2] - pi[2]);
        }
        *RouteTable_Entry(g, chain[a], chain[b]) = RouteTableEntry{chain[next], f32(cost)};
      }
  }

  // A body at a place with a brain on the graph, facing +y, its eye 1.6 m above its position.
  HumanAI* NewBrain(AIGraph* graph, Vec3d at, i32 team = HUMAN_TEAM_BAD) {
    Human* body = NewBody(at, team);
    Human_Position(body) = at;
    QTask* t = QTask_New(Human_Task(body), brainType_, nullptr);
    HumanAI* b = HumanAI_Of(t);
    List_Init(&b->movementQueue);
    b->position = at;
    b->eyePosition = Vec3d{at.x, at.y, at.z + 6553.6};
    Mat3_Identity(b->bodyOrientation);
    Mat3_Identity(b->eyeOrientation);
    b->graph = graph;
    b->graphId = graph ? graph->graph.levelId : -1;
    b->currentNode = b->pathTargetNode = -1;
    b->doorLookedUp = 0;
    b->door = nullptr;
    b->reservedGrid = nullptr;
    b->squad = nullptr;
    b->squadTargetSlot = nullptr;
    b->lookStepLimit = b->turnStepLimit = kHumanAIStepLimit;
    for (f32& c : b->channels) c = 0.0f;
    AIDetection_Setup(&b->detection, team, 6, AIDetection_GetHumanMask(), 4, 8);
    GraphNodeData* nearest = nullptr;
    const f64 p[3] = {at.x, at.y, at.z};
    if (graph && AIGraph_FindNearestNode(&nearest, graph, p)) b->currentNode = nearest->id;
    return b;
  }
  static void Place(HumanAI* b, Vec3d at) {
    b->position = at;
    b->eyePosition = Vec3d{at.x, at.y, at.z + 6553.6};
  }
  static Human* BodyOf(HumanAI* b) { return Human_Of(b->header.parent); }

  // Moves the brain by its forward channel (a metre a tick along its heading) and turns it by
  // its turn channel, as a body would, for the given number of ticks or until it arrives.
  static int Walk(HumanAI* b, i32 node, const f64* point, int ticks = 200) {
    for (int i = 0; i < ticks; ++i) {
      for (f32& c : b->channels) c = 0.0f;
      if (HumanAI_MoveTo(b, node, point, 0)) return i;
      const f64 turn = b->channels[0] * kMathPi;
      Mat3 r;
      Mat3_RotationZ(r, f32(-turn));  // a positive turn goes right
      Mat3_Multiply(b->bodyOrientation, r, b->bodyOrientation);
      b->eyeOrientation = b->bodyOrientation;
      const Vec3f fwd = Mat3_Column(b->bodyOrientation, 1);
      const f64 step = b->channels[4] * 1024.0;
      Place(b, Vec3d{b->position.x + fwd.x * step, b->position.y + fwd.y * step, b->position.z});
    }
    return -1;
  }

  u16 brainType_ = kQTaskTypeUndefined;
};
