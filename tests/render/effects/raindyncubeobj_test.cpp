// Rain objects of a level: the cube block that follows the camera, fading with the condition
// and the area, drops and their streaks, cover traces and the two queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/task.h"
#include "render/effects/raindyncubeobj.h"
#include "tests/render/effects/effects_fixture.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"

namespace {

std::vector<RainStateRecord> g_states;
void RecordState(const RainStateRecord* s) { g_states.push_back(*s); }

// A roof: every traced segment that reaches down to its height hits it there.
f64 g_roofZ = 0;
void RoofTrace(QTask* task, void* param) {
  auto* q = static_cast<TraceQuery*>(param);
  for (i32 i = 0; i < q->count; ++i) {
    const f64 lo = std::min(q->starts[i].z, q->ends[i].z), hi = std::max(q->starts[i].z, q->ends[i].z);
    if (g_roofZ < lo || g_roofZ > hi) continue;
    q->results[i].hit = 1;
    q->results[i].task = task;
    q->results[i].hitPoint = {q->starts[i].x, q->starts[i].y, g_roofZ};
    q->results[i].distance = std::fabs(q->starts[i].z - g_roofZ);
  }
}

class RainObjectTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    g_states.clear();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    RainDynCubeObj_Init();
    // The mode's dispatch was copied when it was activated: take the "Line" primitive in.
    RenderMode_Deactivate();
    RenderMode_Activate(D3D_GetRenderMode());
    *RainDynCubeObj_GetLineCount() = 0;
  }
  void TearDown() override {
    for (QTask* t : tasks) QTask_Delete(t);
    tasks.clear();
    if (roofType != kQTaskTypeUndefined) QTaskType_Undefine(roofType);
    RainDynCubeObj_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    EffectsFixture::TearDown();
  }

  RainDynCubeObj* New() {
    QTask* t = QTask_New(nullptr, RainDynCubeObj_GetTypeId(), nullptr);
    tasks.push_back(t);
    return reinterpret_cast<RainDynCubeObj*>(t);
  }
  static void SetCondition(RainDynCubeObj* r, const char* text) {
    LevelExpression_Free(&r->condition);
    LevelExpression_Init(&r->condition);
    const size_t n = std::strlen(text) + 1;
    r->condition.source = static_cast<char*>(Mem_Alloc(n, 1));
    std::memcpy(r->condition.source, text, n);
    LevelExpression_Compile(&r->condition, &r->base.qobj.task);
  }
  // The parameters applied as the level loader does, raining while `condition` holds.
  RainDynCubeObj* Make(const char* condition = "1", f64 width = -1.0, f32 grid = 14.0f, u8 ignoreCover = 1) {
    RainDynCubeObj* r = New();
    r->width = width;
    r->gridSize = grid;
    r->ignoreCover = ignoreCover;
    QTask_Call(&r->base.qobj.task, ParamEvent_LevelLoaded(), nullptr);
    SetCondition(r, condition);
    return r;
  }
  static void Tick(RainDynCubeObj* r, int n = 1) {
    for (int i = 0; i < n; ++i) QTask_Call(&r->base.qobj.task, QTaskEvent_Run, nullptr);
  }
  void Draw(RainDynCubeObj* r) { QTask_Call(&r->base.qobj.task, QTaskEvent_Draw, nullptr); }

  std::vector<QTask*> tasks;
  u16 roofType = kQTaskTypeUndefined;
};

TEST_F(RainObjectTest, TheBlockOfCubesFollowsTheCamera) {
  RainDynCubeObj* r = Make();
  EXPECT_EQ(r->cubeSize, 8192.0f);  // 14 m / 7
  EXPECT_EQ(World_GetDrawList(world, 0), &r->base);
  const f64 g = 7 * 8192.0;  // 57344
  for (Vec3d cam : {Vec3d{1000, 2000, 300}, Vec3d{1e6, -3.3e5, 40000}}) {
    LookAlongY(cam);
    Draw(r);
    std::vector<f64> xs;
    for (const RainCube& c : r->cells) {
      for (f64 off : {c.centre.x - cam.x, c.centre.y - cam.y, c.centre.z - cam.z}) {
        EXPECT_LE(std::fabs(off), g / 2 + 1e-6);
      }
      xs.push_back(c.centre.x);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    ASSERT_EQ(xs.size(), 7u);
    for (size_t i = 1; i < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], 8192.0, 1e-6);
  }
}

TEST_F(RainObjectTest, RainFadesOutOverTheFadeTimeAndEmitsNoMore) {
  RainDynCubeObj* r = Make("1");
  r->intensity = 1.0f;
  Draw(r);
  Tick(r, 40);
  EXPECT_EQ(r->fadeLevel, 30.0f);  // 1 s
  EXPECT_GT(r->dropCount, 0);
  SetCondition(r, "0");
  for (int t = 1; t <= 30; ++t) {
    Tick(r);
    EXPECT_EQ(r->fadeLevel, 30.0f - f32(t)) << t;
  }
  const f32 accumulator = r->accumulator;
  const i32 drops = r->dropCount;
  Tick(r, 10);
  EXPECT_EQ(r->fadeLevel, 0.0f);
  EXPECT_EQ(r->accumulator, accumulator);
  EXPECT_LE(r->dropCount, drops);
}

TEST_F(RainObjectTest, NeverMoreThanTwentyDrops) {
  RainDynCubeObj* r = Make("1", -1, 70.0f);  // cubes of 10 m: a drop lives for several ticks
  r->intensity = 50.0f;
  Draw(r);
  i32 most = 0;
  for (int t = 0; t < 60; ++t) {
    Tick(r);
    ASSERT_LE(r->dropCount, kRainDrops);
    EXPECT_LT(r->accumulator, 1.0f);  // the emissions past the twentieth still count down
    most = std::max(most, r->dropCount);
  }
  EXPECT_EQ(most, kRainDrops);
  // Every slot still points at its own record: removal swapped records, never lost one.
  std::vector<RainDrop*> all(r->drops, r->drops + kRainDrops);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(all.front(), r->dropStorage);
  // Live drops are the ones above the bottom of their cube.
  for (i32 i = 0; i < r->dropCount; ++i) EXPECT_GE(r->drops[i]->position.z, -0.5f * r->cubeSize);
}

TEST_F(RainObjectTest, LinesOnlyWhileTheCameraIsInTheArea) {
  RainDynCubeObj* r = Make("1", 100.0, 70.0f);  // 100 m by 500 m around the origin
  r->intensity = 2.0f;
  LookAlongY({1000, 1000, 0});
  Draw(r);
  Tick(r, 40);
  ASSERT_EQ(r->active, 1);
  ASSERT_GT(r->dropCount, 0);
  RenderLayers();  // what the earlier draws queued
  *RainDynCubeObj_GetLineCount() = 0;
  Draw(r);
  RenderLayers();
  i32 visible = 0;
  for (const RainCube& c : r->cells) visible += c.visible;
  EXPECT_EQ(*RainDynCubeObj_GetLineCount(), u32(visible * r->dropCount));
  EXPECT_LE(*RainDynCubeObj_GetLineCount(), 6860u);

  // Outside the area: no primitive, but the grid still follows.
  LookAlongY({100 * 2048 + 10, 1000, 0});
  Draw(r);  // the camera is learnt at the draw, the area is checked at the next tick
  RenderLayers();
  *RainDynCubeObj_GetLineCount() = 0;
  Tick(r);
  EXPECT_EQ(r->active, 0);
  Draw(r);
  RenderLayers();
  EXPECT_EQ(*RainDynCubeObj_GetLineCount(), 0u);
  for (const RainCube& c : r->cells) EXPECT_LE(std::fabs(c.centre.x - (100 * 2048 + 10)), 3.5 * 40960 + 1e-6);
}

TEST_F(RainObjectTest, TheAreaDecidesWhetherTheCameraIsIn) {
  struct Case {
    f64 width, depth;
    Vec3d camera;
    i32 active;
  } cases[] = {
      {-1, 10, {1e7, -1e7, 5}, 1},         // a negative width: no limit
      {10, 10, {10 * 2048, 10 * 2048, 0}, 1},  // on the border
      {10, 10, {10 * 2048 + 1, 0, 1}, 0},
      {10, 20, {5, 20 * 2048, 0}, 1},
      {10, 20, {5, 20 * 2048 + 1, 0}, 0},
  };
  for (const Case& c : cases) {
    RainDynCubeObj* r = Make("1", c.width);
    r->depth = c.depth;
    LookAlongY(c.camera);
    Draw(r);
    Tick(r);
    EXPECT_EQ(r->active, c.active) << c.width << " " << c.camera.x << " " << c.camera.y;
  }
  // Before the first draw no camera is known: a limited area is not entered.
  RainDynCubeObj* fresh = Make("1", 10.0);
  Tick(fresh);
  EXPECT_EQ(fresh->active, 0);
}

TEST_F(RainObjectTest, CoverDecidesWhereItRains) {
  roofType = QTaskType_Define("Roof", sizeof(DynCubeObj), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(roofType, QTaskEvent_TraceBatch, RoofTrace);
  QTaskType_SetHandler(roofType, QTaskEvent_TraceVerticalBatch, RoofTrace);
  QTask* roof = QTask_New(nullptr, roofType, nullptr);
  tasks.push_back(roof);
  const Vec3d centre{0, 0, 0};
  DynCubeTree_Insert(world, DynCubeObj_Of(roof), &centre, 1e6f, kDynCubeCategoryObject);
  const Vec3d cam{100, 200, 300};
  g_roofZ = cam.z + 3.6 * 8192;  // above the bottom of every cube

  RainDynCubeObj* open = Make("1", -1, 14.0f, 1);
  LookAlongY(cam);
  Draw(open);
  EXPECT_EQ(RainDynCubeObj_GetRainAt(&cam), 1.0);
  Tick(open);  // ignoring cover nothing is traced and the camera's flag stays
  EXPECT_EQ(open->groundHitCount, 0);
  QTask_Delete(&open->base.qobj.task);
  tasks.erase(std::find(tasks.begin(), tasks.end(), &open->base.qobj.task));

  RainDynCubeObj* covered = Make("1", -1, 14.0f, 0);
  RainDynCubeObj_SetStateCallback(RecordState);
  Draw(covered);
  EXPECT_EQ(RainDynCubeObj_GetRainAt(&cam), 0.0);
  EXPECT_EQ(covered->rainingAtCamera, 0);
  EXPECT_GT(covered->groundHitCount, 0);  // the columns in view
  EXPECT_LE(covered->groundHitCount, kRainColumns);
  const TraceResult* hits[kRainObjects];
  i32 counts[kRainObjects], number = 0;
  RainDynCubeObj_GetGroundHits(hits, counts, &number);
  ASSERT_EQ(number, 1);
  EXPECT_EQ(counts[0], covered->groundHitCount);
  EXPECT_EQ(hits[0][0].hitPoint.z, g_roofZ);
  Tick(covered);
  ASSERT_EQ(g_states.size(), 1u);
  EXPECT_EQ(g_states[0].active, 1);
  EXPECT_EQ(g_states[0].raining, 0);

  // The roof raised above the trace start: open sky again.
  g_roofZ = cam.z + 1e7;
  Draw(covered);
  EXPECT_EQ(covered->rainingAtCamera, 1);
  Tick(covered);
  EXPECT_EQ(g_states.back().raining, 1);
  RainDynCubeObj_SetStateCallback(nullptr);
}

TEST_F(RainObjectTest, TheFirstDrawAfterAnApplicationHasNoMotion) {
  RainDynCubeObj* r = Make();
  LookAlongY({5000, 0, 0});
  Draw(r);
  EXPECT_TRUE(Vec3f_IsZero(r->motion));
  LookAlongY({5000 + 100000, -600, 0});
  Draw(r);
  EXPECT_EQ(r->motion.x, 20480.0f / 2);  // limited, then halved
  EXPECT_EQ(r->motion.y, -300.0f);
  QTask_Call(&r->base.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  Draw(r);
  EXPECT_EQ(r->camera.x, 105000.0);
  EXPECT_EQ(r->motion.x, 20480.0f / 2);  // kept, not measured from the origin
}

TEST_F(RainObjectTest, ANinthObjectIsNotAsked) {
  std::vector<RainDynCubeObj*> made;
  for (int i = 0; i < 9; ++i) made.push_back(Make());
  const TraceResult* hits[kRainObjects];
  i32 counts[kRainObjects], number = 0;
  RainDynCubeObj_GetGroundHits(hits, counts, &number);
  EXPECT_EQ(number, kRainObjects);
  QTask_Delete(&made[2]->base.qobj.task);
  tasks.erase(std::find(tasks.begin(), tasks.end(), &made[2]->base.qobj.task));
  RainDynCubeObj_GetGroundHits(hits, counts, &number);
  EXPECT_EQ(number, kRainObjects - 1);
  Make();
  RainDynCubeObj_GetGroundHits(hits, counts, &number);
  EXPECT_EQ(number, kRainObjects);
}

TEST_F(RainObjectTest, BoundsCoverTheArea) {
  RainDynCubeObj* r = Make("1", 300.0);
  r->depth = 1200.0;
  r->area = {10, 20, 30};
  char label[32] = {};
  QObjBounds b{};
  b.label = label;
  QTask_Call(&r->base.qobj.task, QTaskEvent_GetBounds, &b);
  EXPECT_EQ(b.position.z, 30 + 800.0 * 4096);
  EXPECT_EQ(b.radius, 300.0f * 4096);
  EXPECT_EQ(b.orientation.m[1][1], 1.0f);
  EXPECT_STREQ(label, "RainDynCubeObj");
  ParamList* list = Param_GetDeclarations(&r->base.qobj.task);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 11u);
}

TEST_F(RainObjectTest, SteadyTicksAndDrawsAllocateNothing) {
  RainDynCubeObj* r = Make("1", -1, 14.0f, 0);
  r->intensity = 2.0f;
  Draw(r);
  Tick(r, 40);
  Draw(r);
  RenderLayers();
  const u64 before = Mem_GetAllocCount();
  for (int f = 0; f < 20; ++f) {
    Tick(r);
    LookAlongY({f * 2000.0, 0, 0});
    Draw(r);
    RenderLayers();
  }
  EXPECT_EQ(Mem_GetAllocCount(), before);
}

}  // namespace
