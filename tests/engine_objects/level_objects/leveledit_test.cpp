/*
 * Checks the level-editing objects that work on cubes of a power-of-two grid, from the bare
 * snapping function up to objects loaded in a level. The fixture adds their types to the shared
 * level fixture; its tests load a short level text, fetch the objects by task id and send them
 * events directly. Sending the level-loaded event again stands for an edit of the parameters,
 * which shows what is updated in place and what is rebuilt.
 */
#include "engine_objects/level_objects/leveledit.h"

#include <cmath>

#include "render/fog.h"
#include "tests/engine_objects/level_objects/levelobj_fixture.h"
#include "world/trace.h"

namespace {

class LevelEditTest : public LevelObjTest {
 protected:
  void SetUp() override {
    LevelObjTest::SetUp();
    Hazinglayers_DefineType();
    EditHazinglayer_Init();
    CubeModifier_Init();
    DiscardTerrainArea_Init();
    DiscardTerrain_Init();
  }
  void TearDown() override {
    // The level goes before its types are shut down, as its tasks are instances of them. Clearing
    // the pointer keeps the base tear-down from deleting it a second time.
    if (level_) QTask_Delete(level_);
    level_ = nullptr;
    DiscardTerrain_Shutdown();
    DiscardTerrainArea_Shutdown();
    CubeModifier_Shutdown();
    EditHazinglayer_Shutdown();
    Hazinglayers_Shutdown();
    LevelObjTest::TearDown();
  }
};

TEST(AlignedCube, SnapsToTheLevelsGridAtOrBelowThePoint) {
  const i32 none[3] = {0, 0, 0};
  // A cube's edge is 2^(31 - level) units: 524288 at level 12, 4096 at level 19. The coordinate is
  // rounded to a whole unit before it is snapped down, so 4095.4 becomes 4095 and stays in the
  // cell from 0, while 4095.6 becomes 4096 and opens the next.
  const struct {
    f64 x;
    i32 level;
    f64 min, max;
  } cases[] = {
      {-1.0, 12, -524288.0, 0.0},         {524288.0, 12, 524288.0, 1048576.0}, {0.0, 10, 0.0, 2097152.0},
      {40000.0, 16, 32768.0, 65536.0},   {4095.4, 19, 0.0, 4096.0},           {4095.6, 19, 4096.0, 8192.0},
      {-0.5, 19, 0.0, 4096.0},  // ties to even: -0.5 rounds to 0
  };
  for (const auto& c : cases) {
    const AlignedCube a = AlignedCube_Of({c.x, 0, 0}, c.level, none);
    EXPECT_EQ(a.min.x, c.min) << c.x << " level " << c.level;
    EXPECT_EQ(a.max.x, c.max) << c.x << " level " << c.level;
    EXPECT_EQ(a.centre.x, (c.min + c.max) / 2) << c.x;
  }
  // The origin offset moves the grid, not the answer's frame.
  const i32 origin[3] = {1000, 0, 0};
  // -1 + 1000 = 999 falls in the cell from 0 to 4096; taking the 1000 off again gives -1000 to
  // 3096.
  const AlignedCube o = AlignedCube_Of({-1.0, 0, 0}, 19, origin);
  EXPECT_EQ(o.min.x, -1000.0);
  EXPECT_EQ(o.max.x, 3096.0);
  // NaN and far points are held on the grid instead of overflowing.
  const AlignedCube n = AlignedCube_Of({std::nan(""), 1e300, -1e300}, 12, none);
  EXPECT_TRUE(std::isfinite(n.min.x) && std::isfinite(n.min.y) && std::isfinite(n.min.z));
}

TEST(EditorMagicObj, TurnsByItsMinimumStepsUnlessTheLimitsAreEqual) {
  // A step of 0.5 with limits 2 and 5 turns by 0.5 * 2 = 1; equal limits give 0, not 0.5 * 3.
  const EditorMagicData turned{0.5f, 2, 5}, fixed{0.5f, 3, 3};
  EXPECT_FLOAT_EQ(EditorMagicObj_TurnAngle(&turned), 1.0f);
  EXPECT_FLOAT_EQ(EditorMagicObj_TurnAngle(&fixed), 0.0f);
  EXPECT_FLOAT_EQ(EditorMagicObj_TurnAngle(nullptr), 0.0f);
}

TEST_F(LevelEditTest, CubesReportTheirBoundsAndAFogLayerFollowsItsParameters) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(40, \"CubeModifier\", \"c\", 100.0, 100.0, 100.0, 10, \"note\"),\n"
       "  Task_New(41, \"EditHazinglayer\", \"h\", 5000.0, 0.0, 100.0, 16, 50.0, -100.0, 400.0));\n");
  QObjBounds b{};
  QTask_Call(Level_GetTaskByID(40), QTaskEvent_GetBounds, &b);
  // The radius is twice the level 10 edge of 2097152.
  EXPECT_EQ(b.radius, 4194304.0f);
  EXPECT_EQ(Get<CubeModifier>(40)->cubeMax.x, 2097152.0);
  EXPECT_STREQ(Get<CubeModifier>(40)->text, "note");
  auto* h = Get<EditHazinglayer>(41);
  ASSERT_NE(h->fogLayer, nullptr);
  EXPECT_EQ(h->cubeMin.x, 0.0);
  EXPECT_EQ(h->cubeMax.x, 32768.0);
  QTask* layer = h->fogLayer;
  QTask_Call(&h->header, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(h->fogLayer, layer) << "updated, not made again";
}

TEST_F(LevelEditTest, DiscardedTerrainTakesTheMaxFacesButNotTheMinFaces) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(40, \"DiscardTerrain\", \"t\", 2048.0, 2048.0, 2048.0, 19));\n");
  auto* d = Get<DiscardTerrain>(40);
  EXPECT_EQ(d->cubeMin.x, 0.0);
  EXPECT_EQ(d->cubeMax.x, 4096.0);
  // The cube runs from 0 to 4096 on each axis. With the minimum left out and the maximum taken in,
  // a point on a face shared by two neighbouring cubes belongs to just one of them.
  const Vec3d points[] = {{0.0, 2048.0, 2048.0}, {4096.0, 2048.0, 2048.0}, {2048.0, 2048.0, 2048.0}, {5000.0, 1.0, 1.0}};
  PointQuery q{};
  q.points = points;
  q.count = 4;
  // Every point starts as having terrain; the handler only clears the entries inside its cube.
  for (int i = 0; i < 4; ++i) q.terrain[i] = 1;
  QTask_Call(&d->rigid.dyn.qobj.task, QTaskEvent_PointQuery, &q);
  EXPECT_EQ(q.terrain[0], 1) << "on the min face";
  EXPECT_EQ(q.terrain[1], 0) << "on the max face";
  EXPECT_EQ(q.terrain[2], 0);
  EXPECT_EQ(q.terrain[3], 1);
  // Leaving the world twice is harmless.
  DynCubeTreeRemoveParam r{world_};
  QTask_Call(&d->rigid.dyn.qobj.task, DynCubeTreeEvent_WorldRemove(), &r);
  QTask_Call(&d->rigid.dyn.qobj.task, DynCubeTreeEvent_WorldRemove(), &r);
  EXPECT_EQ(d->rigid.dyn.node, nullptr);
}

TEST_F(LevelEditTest, AreasSubdivideToTheFinestLevelAndRebuildOnlyWhenAsked) {
  // No terrain: every traced cube is mixed; cubes of level 20 are below a metre and count as
  // covered without a trace.
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(40, \"DiscardTerrainArea\", \"a\", 100.0, 100.0, 100.0, 18, 20, 1));\n");
  auto* a = Get<DiscardTerrainArea>(40);
  EXPECT_EQ(a->rebuild, 0);
  EXPECT_EQ(QTask_ChildCount(&a->header), 64u);  // 8 cubes of level 19, each of 8 of level 20
  const QTask* first = QTask_FirstChild(&a->header);
  EXPECT_EQ(reinterpret_cast<const DiscardTerrain*>(first)->level, 20);
  EXPECT_EQ(reinterpret_cast<const DiscardTerrain*>(first)->cubeMax.x - reinterpret_cast<const DiscardTerrain*>(first)->cubeMin.x, 2048.0);
  // Applied again without rebuild: only the cube is computed; the children stay.
  QTask_Call(&a->header, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(QTask_ChildCount(&a->header), 64u);
  // A finest level above the start: nothing at all.
  a->finestLevel = 17;
  // The load set the flag back to 0, so it is raised again here; without it the 64 children would
  // stay, as they did above.
  a->rebuild = 1;
  QTask_Call(&a->header, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(QTask_ChildCount(&a->header), 0u);
  // Its inherited rigid handlers are empty: a world insert or parent move reads nothing.
  DynCubeTreeInsertParam ins{0, world_, kDynCubeCategoryObject};
  QTask_Call(&a->header, DynCubeTreeEvent_WorldInsert(), &ins);
}

}  // namespace
