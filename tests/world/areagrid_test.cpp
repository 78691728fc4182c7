// Area grids: rectangles, triangles, the build over tree 0 and the pruning it gives queries.
#include "tests/world/world_fixture.h"

namespace {

using Ids = std::vector<int>;

bool g_nestBuild = false;

// Sets the cell under the object's position, unless the object keeps out of the grids.
void Footprint(QTask* t, void* param) {
  u32 answer = 1;
  QTask_Call(t, DynCubeObjEvent_OccupiesArea(), &answer);
  if (!answer) return;
  if (g_nestBuild) DynCubeTree_BuildAreaGrids(World_GetCurrent(), 0);  // ignored while one runs
  auto* p = static_cast<AreaGridRasterizeParam*>(param);
  const Vec3d& pos = DynCubeObj_Of(t)->qobj.position;
  const f64 scale = p->n / (2.0 * p->halfSize);
  const f64 x = (pos.x - (p->centre->x - p->halfSize)) * scale;
  const f64 y = (pos.y - (p->centre->y - p->halfSize)) * scale;
  if (x >= 0 && y >= 0 && x < p->n && y < p->n) AreaGrid_Set(p->grid, (i32)x, (i32)y);
}
void KeepOut(QTask*, void* param) { *static_cast<u32*>(param) = 0; }

class AreaGridTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    solid = QTaskType_Define("Solid", sizeof(TestObj), probe, 0);
    QTaskType_SetHandler(solid, AreaGridEvent_Rasterize(), Footprint);
    ghost = QTaskType_Define("Ghost", sizeof(TestObj), solid, 0);
    QTaskType_SetHandler(ghost, DynCubeObjEvent_OccupiesArea(), KeepOut);
  }
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    QTaskType_Undefine(ghost);
    QTaskType_Undefine(solid);
    g_nestBuild = false;
    WorldFixture::TearDown();
  }
  AreaGrid* EmptyGrid(i32 n) {
    const Vec3d c{0, 0, 0};
    return AreaGrid_Create(n, world, 0, &c, 1000.0f);
  }
  u16 solid = kQTaskTypeUndefined, ghost = kQTaskTypeUndefined;
};

TEST_F(AreaGridTest, TestRectClipsToTheGrid) {
  AreaGrid* g = EmptyGrid(16);
  AreaGrid_Set(g, 3, 3);
  AreaGrid_Set(g, 0, 0);
  struct Case {
    f32 x, y, w, h;
    i32 want;
  } cases[] = {
      {3.5f, 3.5f, 0, 0, 1},      {2.5f, 2.5f, 1, 1, 1},     {4, 4, 100, 100, 0},  {1, 1, 1.9f, 1.9f, 0},
      {-5, -5, 4, 4, 0},          // wholly left of and below the grid, though (0, 0) is set
      {-2, 3, 5.5f, 0, 1},        // a negative start is cut off, the rest still reaches (3, 3)
      {16, 0, 1, 1, 0},           {0, 16, 1, 1, 0},          {-1e30f, -1e30f, 2e30f, 2e30f, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(AreaGrid_TestRect(g, c.x, c.y, c.w, c.h), c.want) << c.x << " " << c.w;
  AreaGrid_Free(g);
}

TEST_F(AreaGridTest, FillTriangleSetsEveryBandItTouches) {
  AreaGrid* g = EmptyGrid(16);
  AreaGrid_FillTriangle(g, 2.1f, 1.5f, 2.2f, 6.5f, 2.15f, 6.6f);  // thinner than a cell
  for (i32 y = 0; y < 16; ++y)
    for (i32 x = 0; x < 16; ++x) EXPECT_EQ(AreaGrid_Test(g, x, y), x == 2 && y >= 1 && y <= 6 ? 1 : 0) << x << "," << y;
  // Partly outside on every side: only the inside is set, nothing outside is touched.
  AreaGrid* h = EmptyGrid(8);
  AreaGrid_FillTriangle(h, -20.0f, -20.0f, 30.0f, 4.0f, 4.0f, 30.0f);
  EXPECT_EQ(AreaGrid_Test(h, 0, 0), 1);
  EXPECT_EQ(AreaGrid_Test(h, 7, 7), 1);
  EXPECT_EQ(AreaGrid_TestRect(h, 0, 0, 8, 8), 1);
  AreaGrid_Free(h);
  AreaGrid_Free(g);
}

TEST_F(AreaGridTest, BuiltGridsPruneBoxAndPointQueries) {
  const f64 cell = 8192.0;
  Add(1, {100000, 100000, 100}, 10.0f, solid, kDynCubeCategoryFixed);          // footprint cell (12, 12)
  Add(2, {400000, 400000, 100}, 10.0f, ghost, kDynCubeCategoryFixed);          // same node, no footprint
  Add(3, {3 * 2097152.0 + 100, 100, 100}, 10.0f, ghost, kDynCubeCategoryFixed);  // a node without footprints
  Add(4, {20 * cell + 1, 20 * cell + 1, 100}, 0.5f, solid, kDynCubeCategoryFixed);  // cell (20, 20)
  auto around = [](Vec3d p, f64 r) { return std::pair{Vec3d{p.x - r, p.y - r, p.z - r}, Vec3d{p.x + r, p.y + r, p.z + r}}; };
  auto [a0, a1] = around({100000, 100000, 100}, 50);
  auto [c0, c1] = around({400000, 400000, 100}, 50);
  auto [b0, b1] = around({3 * 2097152.0 + 100, 100, 100}, 50);
  EXPECT_EQ(Box(c0, c1, 0), Ids{2});  // no grids yet
  EXPECT_EQ(Box(b0, b1, 0), Ids{3});

  const u32 blocks = Mem_GetLiveBlockCount();
  DynCubeTree_BuildAreaGrids(world, 1);  // skipped
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
  g_nestBuild = true;
  DynCubeTree_BuildAreaGrids(world, 0);
  g_nestBuild = false;
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks + 2);  // one grid per node of half-size 2^20
  DynCubeTree_BuildAreaGrids(world, 0);             // a rebuild frees the old grids
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks + 2);

  EXPECT_EQ(Box(a0, a1, 0), Ids{1});
  EXPECT_EQ(Box(c0, c1, 0), Ids{});  // its cell is clear: the node is skipped
  EXPECT_EQ(Box(b0, b1, 0), Ids{});  // an all-zero grid
  EXPECT_EQ(Point({100000, 100000, 100}, 0), Ids{1});
  EXPECT_EQ(Point({400000, 400000, 100}, 0), Ids{});
  // A small box across a cell border: the cell beyond its min corner holds the footprint.
  EXPECT_EQ(Box({20 * cell - 1.5, 20 * cell - 1.5, 99}, {20 * cell + 1, 20 * cell + 1, 101}, 0), Ids{4});

  // Releasing a node frees its grid.
  QTask_Delete(tasks[2]);
  tasks.erase(tasks.begin() + 2);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);  // the task's block and the grid of its node
}

}  // namespace
