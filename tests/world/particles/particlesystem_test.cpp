// Particle systems around the camera: the camera tracking, the grid of cells and their view test.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "core/task.h"
#include "platform/display/transcontext.h"
#include "tests/support/fatal.h"
#include "world/dyncubeobj.h"
#include "world/particles/particlesystem.h"
#include "world/qobj.h"
#include "world/world.h"

namespace {

// Globals, because the recording callbacks are plain functions that receive no fixture; SetUp
// clears both before each test.
std::vector<Vec3d> g_cells;
std::vector<Vec3f> g_moves;  // camera movement seen by each update

void RecordCell(ParticleSystemDynCubeObj*, const Vec3d* cell) { g_cells.push_back(*cell); }
void RecordUpdate(ParticleSystemDynCubeObj* s) {
  g_moves.push_back({s->cameraMovement[0], s->cameraMovement[1], s->cameraMovement[2]});
}

// Sets up the task system first, then the types from base to derived, then the world. TearDown
// runs in the reverse order, since a type must outlive its objects and the task system must
// outlive the types.
class ParticleSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cells.clear();
    g_moves.clear();
    QTask_Init();
    QObj_DefineType();
    DynCubeObj_DefineType();
    ParticleSystemDynCubeObj_Init();
    SpriteParticleSystemDynCubeObj_Init();
    world = World_Create(64);
    Camera({0, 0, 0});
    // Taken after the world exists, so the deletion test compares against a baseline without any
    // particle objects.
    blocks = Mem_GetLiveBlockCount();
  }
  void TearDown() override {
    World_Destroy(world);
    SpriteParticleSystemDynCubeObj_Shutdown();
    ParticleSystemDynCubeObj_Shutdown();
    DynCubeObj_UndefineType();
    QObj_UndefineType();
    QTask_Shutdown();
    EXPECT_EQ(QTask_GetLiveCount(), 0u);
  }

  // Camera space = world space: looking along +z, x right, y down; slopes 1 both ways.
  void Camera(Vec3d p) {
    TransContext c{};
    c.rotation[0] = c.rotation[4] = c.rotation[8] = 1.0f;
    c.position[0] = p.x;
    c.position[1] = p.y;
    c.position[2] = p.z;
    c.fov = c.fovY = 1.0f;
    c.worldFlag = 1;
    TransContext_SetActive(&c);
  }

  // Type 0 selects the plain particle system. A radius of 1e9 makes a cell's sphere reach the eye
  // wherever the cell lies, which takes the view test out of tests that only check positions.
  ParticleSystemDynCubeObj* Make(i32 n, i32 size, u32 mask, f32 radius, u16 type = 0) {
    auto* s = reinterpret_cast<ParticleSystemDynCubeObj*>(
        QTask_New(nullptr, type ? type : ParticleSystemDynCubeObj_GetTypeId(), nullptr));
    s->n = n;
    s->cellSize = size;
    s->gridMask = mask;
    s->cellRadius = radius;
    s->cell = RecordCell;
    s->update = RecordUpdate;
    s->world = world;
    World_AddToDrawList(world, &s->base, 2);
    return s;
  }
  // Sends the draw event straight to the task, so the recording callbacks have run by the time
  // this returns and no render pass is needed.
  void Draw(ParticleSystemDynCubeObj* s) { QTask_Call(&s->base.qobj.task, QTaskEvent_Draw, nullptr); }

  ErrorCatcher catcher;
  World* world = nullptr;
  u32 blocks = 0;
};

TEST_F(ParticleSystemTest, OneCellLiesOneCellUpFromTheMaskedCamera) {
  Camera({5000.7, -3000.2, 9000.9});
  ParticleSystemDynCubeObj* s = Make(1, 1000, 0xFFF, 1e9f);
  Draw(s);
  // 5000 & ~0xFFF = 4096, -3000 & ~0xFFF = -4096, 9000 & ~0xFFF = 8192.
  ASSERT_EQ(g_cells.size(), 1u);
  // With n = 1 the only cell lies one cell size above the masked corner on each axis. z gets half
  // a cell more: 8192 + 500 + 1000 = 9692.
  EXPECT_EQ(g_cells[0].x, 4096.0 + 1000.0);
  EXPECT_EQ(g_cells[0].y, -4096.0 + 1000.0);
  EXPECT_EQ(g_cells[0].z, 8192.0 + 500.0 + 1000.0);
  QTask_Delete(&s->base.qobj.task);
}

TEST_F(ParticleSystemTest, CellsAreVisitedXOutermostZInnermost) {
  // Odd cell size: the half-cell offset of z rounds towards zero.
  ParticleSystemDynCubeObj* s = Make(2, 7, 0, 1e9f);
  Draw(s);
  // Each axis starts at n * size = 14 and steps down by 7 through 14, 7 and 0, giving 3 * 3 * 3
  // cells. The z offset is 7 / 2 = 3, hence 17, 10 and 3.
  ASSERT_EQ(g_cells.size(), 27u);
  auto at = [](f64 x, f64 y, f64 z) { return Vec3d{x, y, z}; };
  const Vec3d expect[] = {at(14, 14, 17), at(14, 14, 10), at(14, 14, 3), at(14, 7, 17)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g_cells[i].x, expect[i].x) << i;
    EXPECT_EQ(g_cells[i].y, expect[i].y) << i;
    EXPECT_EQ(g_cells[i].z, expect[i].z) << i;
  }
  // Nine y-z pairs share one x, so index 9 is the first cell at the second x, and index 26 is the
  // last corner.
  EXPECT_EQ(g_cells[9].x, 7.0);
  EXPECT_EQ(g_cells[26].x, 0.0);
  EXPECT_EQ(g_cells[26].z, 3.0);
  QTask_Delete(&s->base.qobj.task);
}

TEST_F(ParticleSystemTest, NoCellsForAnEmptyCubeButTheUpdateRuns) {
  ParticleSystemDynCubeObj* s = Make(0, 100, 0, 1e9f);
  Draw(s);
  EXPECT_TRUE(g_cells.empty());
  // The update runs once per draw, not once per cell, so it does not depend on any cell being
  // visited.
  EXPECT_EQ(g_moves.size(), 1u);
  QTask_Delete(&s->base.qobj.task);
}

// A sphere behind the eye counts as visible once it reaches the eye's plane: -40 + 50 is positive,
// -100 + 50 is not. The side planes are tested more loosely than by true distance: y = -1020 at
// depth 1000 is 20 / sqrt(2), about 14.1, from the top plane, yet radius 10 still passes. A cell
// slightly outside the view may therefore be kept.
TEST_F(ParticleSystemTest, ViewTestOfOneSphere) {
  struct Case {
    const char* what;
    Vec3d point;
    f32 radius;
    bool visible;
  } cases[] = {
      {"ahead", {0, 0, 1000}, 10, true},
      {"behind, sphere clear of the eye", {0, 0, -100}, 50, false},
      {"behind, sphere reaching the eye", {0, 0, -40}, 50, true},
      {"straddles the right plane (|x| < r)", {30, 0, 0}, 50, true},
      {"right of the view", {3000, 0, 1000}, 10, false},
      {"just inside the right plane", {1005, 0, 1000}, 10, true},
      {"below the view", {0, 3000, 1000}, 10, false},
      {"above, touching the top plane", {0, -1020, 1000}, 10, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParticleSystem_IsCellVisible(c.point, c.radius, {0, 0, 0}), c.visible) << c.what;
}

TEST_F(ParticleSystemTest, CellsBehindTheCameraAreNeverHandedOver) {
  // One cell ahead of the camera, one behind it: n = 1 with the camera looking back.
  ParticleSystemDynCubeObj* s = Make(1, 1000, 0, 100);
  Draw(s);
  EXPECT_EQ(g_cells.size(), 1u);  // (1000, 1000, 1500) lies inside the view
  // Turns the active context in place, since Camera would restore the forward view. Negating both
  // x and z is a half turn about y, which puts the cell at depth -1500, far more than its radius
  // of 100 behind the eye.
  TransContext* c = TransContext_GetActive();
  c->rotation[8] = -1.0f;  // looking along -z
  c->rotation[0] = -1.0f;
  g_cells.clear();
  Draw(s);
  EXPECT_TRUE(g_cells.empty());
  QTask_Delete(&s->base.qobj.task);
}

TEST_F(ParticleSystemTest, CameraMovementIsMeasuredFromTheFirstDraw) {
  ParticleSystemDynCubeObj* s = Make(1, 100, 0, 1e9f, SpriteParticleSystemDynCubeObj_GetTypeId());
  // Make does not touch firstDraw, so the nonzero value comes from the creation of the sprite
  // type.
  EXPECT_NE(s->firstDraw, 0u);
  Camera({500, 0, 0});
  Draw(s);
  Camera({600, -50, 25});
  Draw(s);
  Draw(s);
  // Each movement is the difference from the previous draw: 600 - 500 = 100 for the second, and 0
  // for the third because the camera stayed put.
  ASSERT_EQ(g_moves.size(), 3u);
  EXPECT_EQ(g_moves[0].x, 0.0f);  // the first draw starts from where the camera is
  EXPECT_EQ(g_moves[1].x, 100.0f);
  EXPECT_EQ(g_moves[1].y, -50.0f);
  EXPECT_EQ(g_moves[1].z, 25.0f);
  EXPECT_EQ(g_moves[2].x, 0.0f);
  EXPECT_EQ(s->firstDraw, 0u);
  QTask_Delete(&s->base.qobj.task);
}

TEST_F(ParticleSystemTest, DeletionLeavesTheDrawListAndFreesTheEffectBuffer) {
  ParticleSystemDynCubeObj* a = Make(1, 100, 0, 1);
  ParticleSystemDynCubeObj* b = Make(1, 100, 0, 1);
  // The test allocates the buffer but never frees it; deleting the object must do so, or the block
  // count at the end would be one too high.
  a->buffer = Mem_Alloc(256, 8);
  QTask_Delete(&a->base.qobj.task);
  EXPECT_EQ(World_GetDrawList(world, 2), &b->base);
  // b has to be both the head and the end of the list once a is unlinked.
  EXPECT_EQ(b->base.next, nullptr);
  QTask_Delete(&b->base.qobj.task);
  EXPECT_EQ(World_GetDrawList(world, 2), nullptr);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
}

}  // namespace
