#include <cmath>

#include "tests/ai/ainav_fixture.h"

namespace {

class NodeGridTest : public AINavTest {
 protected:
  static i32 Cell(const NodeGrid* g, i32 x, i32 y) { return g->cells[x * kNodeGridSide + y]; }
};

TEST_F(NodeGridTest, TwoReservationsOnOneCellAddUpAndReleaseToNothing) {
  AIGraph* g = NewGraph();
  AddNode(g, 3, 40960, 0, 4096, 5.0f);  // a 10 m node: 5 x 5 cells
  i32 w = 0, h = 0;
  NodeGrid_GetSize(&w, &h, g, 3);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 5);
  const f64 centre[3] = {40960, 0, 4096 + 8192};
  i32 x[2], y[2];
  f64 at[3];
  NodeGrid* grids[2];
  for (int i = 0; i < 2; ++i) grids[i] = NodeGrid_OccupyAt(&x[i], &y[i], at, g, 3, centre);
  ASSERT_NE(grids[0], nullptr);
  EXPECT_EQ(grids[0], grids[1]);
  EXPECT_EQ(NodeGrid_Find(g->graph.levelId, 3), grids[0]);
  EXPECT_EQ(x[0], 2);
  EXPECT_EQ(y[0], 2);
  // The place: the cell's corner nearest the point, at the node's height plus 1/8192 of the offset.
  EXPECT_DOUBLE_EQ(at[0], 40960);
  EXPECT_DOUBLE_EQ(at[1], 0);
  EXPECT_DOUBLE_EQ(at[2], 4096 + 1);
  NodeGrid* grid = grids[0];
  EXPECT_EQ(grid->occupants, 2);
  for (i32 cx = 0; cx < 5; ++cx)
    for (i32 cy = 0; cy < 5; ++cy) {
      const i32 ring = std::max(std::abs(cx - 2), std::abs(cy - 2));
      EXPECT_EQ(Cell(grid, cx, cy), ring == 0 ? 200 : ring == 1 ? 100 : 50) << cx << "," << cy;
    }
  const u32 free = NodeGrid_GetFreeCount();
  NodeGrid_Release(grid, x[0], y[0]);
  EXPECT_EQ(Cell(grid, 2, 2), 100);
  NodeGrid_Release(grid, x[1], y[1]);
  EXPECT_EQ(NodeGrid_Find(g->graph.levelId, 3), nullptr);
  EXPECT_EQ(NodeGrid_GetFreeCount(), free + 1);
  for (i32 i = 0; i < kNodeGridSide * kNodeGridSide; ++i) ASSERT_EQ(grid->cells[i], 0) << i;
  // A grid taken again starts clean.
  NodeGrid* again = NodeGrid_Occupy(g, 3, 0, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->occupants, 1);
  EXPECT_EQ(Cell(again, 0, 0), 100);
  EXPECT_EQ(Cell(again, 2, 2), 25);
  NodeGrid_Release(again, 0, 0);
}

TEST_F(NodeGridTest, APointAtOrBeyondTheFarEdgeTakesTheCellAtTheWidth) {
  AIGraph* g = NewGraph();
  AddNode(g, 1, 0, 0, 0, 5.0f);
  struct Case {
    f64 x, y;
    i32 cellX, cellY;
    f64 placeX;
  };
  const Case cases[] = {
      {20480, 0, 5, 2, 20480},     // the edge of the 10 m square: 2.5 cells out
      {90000, 0, 5, 2, 20480},     // far outside: clamped to the edge
      {-90000, -90000, 0, 0, -20480},
      {8192, 0, 3, 2, 8192},
  };
  for (const Case& c : cases) {
    const f64 p[3] = {c.x, c.y, 0};
    i32 x = -1, y = -1;
    f64 at[3];
    NodeGrid* grid = NodeGrid_OccupyAt(&x, &y, at, g, 1, p);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(x, c.cellX) << c.x;
    EXPECT_EQ(y, c.cellY) << c.x;
    EXPECT_DOUBLE_EQ(at[0], c.placeX) << c.x;
    if (c.cellX == 5) {
      // The stencil's columns past the grid are skipped, also inside the 20 x 20 array.
      EXPECT_EQ(Cell(grid, 4, 2), 50);
      EXPECT_EQ(Cell(grid, 3, 2), 25);
      EXPECT_EQ(Cell(grid, 5, 2), 0);
      EXPECT_EQ(Cell(grid, 6, 2), 0);
    }
    NodeGrid_Release(grid, x, y);
  }
  EXPECT_EQ(NodeGrid_Find(g->graph.levelId, 1), nullptr);
  // Without any out argument the reservation is made all the same.
  const f64 p[3] = {0, 0, 0};
  NodeGrid* grid = NodeGrid_OccupyAt(nullptr, nullptr, nullptr, g, 1, p);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(Cell(grid, 2, 2), 100);
  NodeGrid_Release(grid, 2, 2);
}

TEST_F(NodeGridTest, ATurnedNodeFindsTheCellInItsOwnAxes) {
  AIGraph* g = NewGraph();
  const f64 p[3] = {0, 0, 0};
  GraphNode_Create(&g->graph, 1, p, f32(kMathHalfPi), 5.0f, nullptr, "");
  const f64 point[3] = {0, 16384, 0};  // 4 m along world y: the node's own x axis
  i32 x = -1, y = -1;
  f64 at[3];
  NodeGrid* grid = NodeGrid_OccupyAt(&x, &y, at, g, 1, point);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(x, 4);
  EXPECT_EQ(y, 2);
  EXPECT_NEAR(at[0], 0, 1e-3);
  EXPECT_NEAR(at[1], 16384, 1e-3);
  NodeGrid_Release(grid, x, y);
}

TEST_F(NodeGridTest, GridsRunOutAndOversizedNodesStayInsideTheArray) {
  AIGraph* g = NewGraph();
  for (i32 id = 0; id <= i32(kNodeGridCount); ++id) AddNode(g, id, id * 40960.0, 0, 0, 2.0f);
  std::vector<NodeGrid*> taken;
  for (i32 id = 0; id < i32(kNodeGridCount); ++id) taken.push_back(NodeGrid_Occupy(g, id, 1, 1));
  EXPECT_EQ(NodeGrid_GetFreeCount(), 0u);
  EXPECT_EQ(NodeGrid_Occupy(g, kNodeGridCount, 1, 1), nullptr);
  EXPECT_EQ(NodeGrid_Occupy(g, 900, 1, 1), nullptr);  // no such node
  for (NodeGrid* grid : taken) NodeGrid_Release(grid, 1, 1);
  EXPECT_EQ(NodeGrid_GetFreeCount(), kNodeGridCount);
  // Releasing what was never reserved changes nothing.
  NodeGrid_Release(nullptr, 0, 0);
  NodeGrid_Release(taken[0], 1, 1);
  EXPECT_EQ(NodeGrid_GetFreeCount(), kNodeGridCount);

  AddNode(g, 500, 0, 90000, 0, 30.0f);  // 60 m: 30 cells a side would not fit
  i32 w = 0, h = 0;
  NodeGrid_GetSize(&w, &h, g, 500);
  EXPECT_EQ(w, kNodeGridSide);
  EXPECT_EQ(h, kNodeGridSide);
  const f64 far[3] = {200000, 200000, 0};
  i32 x, y;
  NodeGrid* grid = NodeGrid_OccupyAt(&x, &y, nullptr, g, 500, far);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(x, kNodeGridSide);
  EXPECT_EQ(Cell(grid, kNodeGridSide - 1, kNodeGridSide - 1), 50);
  NodeGrid_Release(grid, x, y);
  // Sizes and points that are not numbers stay inside the grid.
  GraphNodeData* broken = AddNode(g, 501, 0, 180000, 0, 1.0f);
  for (f32 size : {std::nanf(""), 1e30f, -8.0f}) {
    broken->size = size;
    NodeGrid_GetSize(&w, &h, g, 501);
    EXPECT_EQ(w, size > 0 ? kNodeGridSide : 0) << size;
  }
  const f64 nan[3] = {std::nan(""), std::nan(""), 0};
  grid = NodeGrid_OccupyAt(&x, &y, nullptr, g, 500, nan);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  NodeGrid_Release(grid, x, y);
}

TEST_F(NodeGridTest, ClaimsCountOnceAndRunOut) {
  QTask* button = QTask_New(level_, QTask_GetBaseType(), nullptr);
  QTask* other = QTask_New(level_, QTask_GetBaseType(), nullptr);
  ClaimRecord* a = Claim_Set(button, true);
  ClaimRecord* b = Claim_Set(button, true);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_TRUE(Claim_IsClaimed(button));
  EXPECT_FALSE(Claim_IsClaimed(other));
  EXPECT_EQ(Claim_Set(button, false), a);  // the first record of the task
  EXPECT_TRUE(Claim_IsClaimed(button));
  Claim_Release(b);
  EXPECT_FALSE(Claim_IsClaimed(button));
  EXPECT_EQ(Claim_Set(button, false), nullptr);
  Claim_Release(nullptr);

  std::vector<ClaimRecord*> all;
  for (u32 i = 0; i < kClaimCount; ++i) all.push_back(Claim_Set(other, true));
  EXPECT_EQ(all.back() != nullptr, true);
  EXPECT_EQ(Claim_Set(button, true), nullptr);
  EXPECT_FALSE(Claim_IsClaimed(button));
  for (ClaimRecord* r : all) Claim_Release(r);
  EXPECT_FALSE(Claim_IsClaimed(other));
  EXPECT_NE(Claim_Set(button, true), nullptr);
}

TEST_F(NodeGridTest, TheMonitorComputesTheTargetsNodeOncePerTick) {
  SetTick(10);
  AIGraph* g = NewGraph();
  AddNode(g, 0, 0, 0);
  AddNode(g, 1, 81920, 0);
  AddNode(g, 2, 0, 81920, 0, 1.0f, "NODECRITERIA_VIEW");
  HumanAI* a = NewBrain(g, {0, 0, 0});
  HumanAI* b = NewBrain(g, {0, 4096, 0});
  Human* enemy = NewBody({81920, 0, 0}, HUMAN_TEAM_GOOD);
  Human_Position(enemy) = {81920, 0, 0};
  a->squad = AISquad_Join(a, Human_Task(enemy));
  b->squad = AISquad_Join(b, Human_Task(enemy));
  ASSERT_EQ(a->squad, b->squad);
  GraphNodeData* n = HumanMonitor_Get(a);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->id, 1);
  // The enemy moves next to the view node: the answer of this tick stands for every brain.
  Human_Position(enemy) = {0, 81920, 0};
  EXPECT_EQ(HumanMonitor_Get(b), n);
  // Next tick it is computed again; a view node is never chosen, so the nearest is node 0.
  SetTick(11);
  n = HumanMonitor_Get(b);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->id, 0);
  // Without a squad: no target.
  AISquad_Leave(a->squad, a, 0);
  a->squad = nullptr;
  EXPECT_EQ(HumanMonitor_Get(a), nullptr);
  EXPECT_EQ(catcher_.Warnings(), std::vector<std::string>{"Warning:\n\nHumanMonitor - no target"});
  catcher_.ClearWarnings();
  // After a reset the monitors start over.
  HumanMonitor_Reset();
  EXPECT_EQ(HumanMonitor_Get(b)->id, 0);
}

TEST_F(NodeGridTest, AGraphOfViewNodesOnlyGivesNone) {
  SetTick(3);
  AIGraph* g = NewGraph();
  AddNode(g, 0, 0, 0, 0, 1.0f, "NODECRITERIA_VIEW");
  HumanAI* a = NewBrain(g, {0, 0, 0});
  Human* enemy = NewBody({4096, 0, 0}, HUMAN_TEAM_GOOD);
  a->squad = AISquad_Join(a, Human_Task(enemy));
  EXPECT_EQ(HumanMonitor_Get(a), nullptr);
  EXPECT_EQ(HumanMonitor_Get(a), nullptr);
}

}  // namespace
