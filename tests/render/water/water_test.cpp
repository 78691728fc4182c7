// Water volumes: the area box and level from the parameters, the water scopes that set the
// world's current water level, the vertical traces and point queries that find the surface,
// and the bounds of the water list and the scope stack.
#include "render/objectdraw.h"
#include "render/qcube.h"
#include "world/trace.h"
#include "world/dyncubetree.h"
#include "tests/render/water/water_fixture.h"

namespace {

using WaterTest = WaterFixture;

TEST_F(WaterTest, BoxSnapsToTheAreaGridAndTheLevelToItsStep) {
  struct Case {
    Vec3d at;
    i32 exponent;
    f32 offset;
    i32 step;
    f64 minX, maxX;
    f32 level;
    i32 storedStep;
  } cases[] = {
      {{1000, 5, 0}, 10, 0.0f, 512, 0, 2097152, 0, 4096},                // 512 is raised to 4096
      {{2097151, 0, 0}, 10, 0.5f, 512, 0, 2097152, 524288, 4096},        // half of the half side up
      {{-1, 0, 0}, 10, 0.0f, 512, -2097152, 0, 0, 4096},                 // negative positions floor
      {{0, 0, 13000}, 10, 0.0f, 5000, 0, 2097152, 12288, 5000},          // 5000 steps by 4096
      {{0, 0, 13000}, 10, 0.0f, 9000, 0, 2097152, 8192, 9000},           // 9000 steps by 8192
      {{0, 0, -5000}, 10, 0.0f, 512, 0, 2097152, -4096, 4096},           // snaps towards zero
      {{(3 << 20) + 5, 0, 0}, 11, 0.0f, 4096, 3145728, 4194304, 0, 4096},  // a smaller area
      {{1000, 0, 0}, 0, 0.0f, 4096, 0, 2147483648.0, 0, 4096},             // the largest: the world
      {{1001, 0, 0}, 30, 0.0f, 4096, 1000, 1002, 0, 4096},                 // the smallest: 2 units
      {{1001, 0, 0}, 31, 0.0f, 4096, 1000, 1002, 0, 4096},                 // held to 30
      {{1000, 0, 0}, -1, 0.0f, 4096, 0, 2147483648.0, 0, 4096},            // held to 0
  };
  for (const Case& c : cases) {
    Water* w = NewWater(c.at, c.exponent, c.offset, c.step);
    EXPECT_EQ(w->boxMin.x, c.minX) << c.at.x << " " << c.exponent;
    EXPECT_EQ(w->boxMax.x, c.maxX) << c.at.x << " " << c.exponent;
    EXPECT_EQ(w->level, c.level) << c.at.z << " " << c.step;
    EXPECT_EQ(w->levelStep, c.storedStep);
    EXPECT_EQ(w->surface.level, c.level);
    EXPECT_EQ(w->surface.side, u32(c.maxX - c.minX));
    // Filed at the area's centre.
    EXPECT_NE(w->rigid.dyn.node, nullptr);
    EXPECT_EQ(w->rigid.dyn.qobj.position.x, (c.minX + c.maxX) / 2);
  }
  // The origin offset moves the grid with it.
  World_SetOrigin(world, 1000, 0, 0);
  Water* w = NewWater({0, 0, 0});
  EXPECT_EQ(w->boxMin.x, -1000.0);
  EXPECT_EQ(w->boxMax.x, 2097152.0 - 1000.0);
}

TEST_F(WaterTest, NestedScopesRestoreTheOuterLevel) {
  Water* outer = NewWater({0, 0, 8192});
  Water* inner = NewWater({0, 0, 16384}, 12);
  EXPECT_EQ(world->waterLevel, nullptr);
  QTask_Call(&outer->rigid.dyn.qobj.task, QTaskEvent_Draw, nullptr);
  ASSERT_NE(world->waterLevel, nullptr);
  EXPECT_EQ(*world->waterLevel, 8192.0);
  QTask_Call(&inner->rigid.dyn.qobj.task, QTaskEvent_EnterRegion, nullptr);
  EXPECT_EQ(*world->waterLevel, 16384.0);
  EXPECT_EQ(Water_GetScopeDepth(), 2u);
  QTask_Call(&inner->rigid.dyn.qobj.task, QTaskEvent_LeaveRegion, nullptr);
  ASSERT_NE(world->waterLevel, nullptr);
  EXPECT_EQ(*world->waterLevel, 8192.0);
  QTask_Call(&outer->rigid.dyn.qobj.task, QTaskEvent_DrawEnd, nullptr);
  EXPECT_EQ(world->waterLevel, nullptr);
  EXPECT_EQ(Water_GetScopeDepth(), 0u);
  // A close without an open leaves the stack empty.
  QTask_Call(&outer->rigid.dyn.qobj.task, QTaskEvent_DrawEnd, nullptr);
  EXPECT_EQ(Water_GetScopeDepth(), 0u);
}

TEST_F(WaterTest, DrawTakesHalfTheTerrainAmbientAndTheWaterColour) {
  Lighting_GetTables()->ambient[0] = {0.4f, 0.6f, 0.8f};
  const f32 sky[3] = {0.1f, 0.2f, 0.3f};
  Water_SetFogColor(sky);
  Water* w = NewWater({0, 0, 0});
  // The level-loaded handler takes the ambient colour whole.
  EXPECT_FLOAT_EQ(w->surface.surfaceColour.y, 0.6f);
  QTask_Call(&w->rigid.dyn.qobj.task, QTaskEvent_Draw, nullptr);
  EXPECT_FLOAT_EQ(w->surface.surfaceColour.x, 0.2f);
  EXPECT_FLOAT_EQ(w->surface.waterColour.z, 0.3f);
  QTask_Call(&w->rigid.dyn.qobj.task, QTaskEvent_DrawEnd, nullptr);
  QObjBounds b{};
  QTask_Call(&w->rigid.dyn.qobj.task, QTaskEvent_GetBounds, &b);
  EXPECT_EQ(b.radius, 2097152.0f);
  EXPECT_EQ(b.orientation.m[1][1], 1.0f);
}

TEST_F(WaterTest, VerticalSegmentsAcrossTheSurfaceHitIt) {
  Water* w = NewWater({0, 0, 8192});
  int front = 7, back = 9;
  Water_SetMaterial(world, &front, &back);
  struct Case {
    Vec3d start, end;
    u32 hit;
  } cases[] = {
      {{100, 100, 20000}, {100, 100, 0}, 1},          // from above to below
      {{100, 100, 0}, {100, 100, 20000}, 1},          // from below to above
      {{0, 0, 8192}, {0, 0, 0}, 1},                   // on the surface counts as above; the box's edge is inside
      {{100, 100, 20000}, {100, 100, 9000}, 0},       // both above
      {{100, 100, 100}, {100, 100, 8000}, 0},         // both below
      {{-10, 100, 20000}, {-10, 100, 0}, 0},          // outside the box
      {{2097152, 5, 20000}, {2097152, 5, 0}, 1},      // on the far edge
  };
  std::vector<Vec3d> starts, ends;
  for (const Case& c : cases) {
    starts.push_back(c.start);
    ends.push_back(c.end);
  }
  std::vector<TraceResult> r(starts.size());
  TraceQuery q{starts.data(), ends.data(), i32(starts.size()), kTraceNoFilter, nullptr, 0, 0, kTraceQueryTag,
               r.data(), {}, {}};
  QTask_Call(&w->rigid.dyn.qobj.task, QTaskEvent_TraceVerticalBatch, &q);
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(r[i].hit, cases[i].hit) << i;
    if (!r[i].hit) continue;
    EXPECT_EQ(r[i].hitPoint.z, 8192.0) << i;
    EXPECT_EQ(r[i].hitPoint.x, starts[i].x);
    EXPECT_EQ(r[i].worldNormal.z, 1.0f);
    EXPECT_EQ(r[i].frontMaterial, &front);
    EXPECT_EQ(r[i].backMaterial, &back);
    EXPECT_EQ(r[i].distance, std::fabs(starts[i].z - 8192.0));
  }
  // A nearer hit found before stays.
  TraceResult near{};
  near.hit = 1;
  near.distance = 10.0;
  q.count = 1;
  q.results = &near;
  QTask_Call(&w->rigid.dyn.qobj.task, QTaskEvent_TraceVerticalBatch, &q);
  EXPECT_EQ(near.distance, 10.0);
  EXPECT_EQ(near.task, nullptr);
  Water_SetMaterial(world, nullptr, nullptr);
}

TEST_F(WaterTest, TheFirstWaterOfAWorldGivesItTheWaterMaterialAndIsFiledOnceLoaded) {
  int water = 4, other = 5;
  World_SetMaterial(world, kWaterMaterialSlot, &water);
  auto* w = QTask_As<Water>(Keep(QTask_New(nullptr, Water_GetTypeId(), nullptr)));
  EXPECT_EQ(world->waterMaterial[0], &water);
  EXPECT_EQ(world->waterMaterial[1], &water);
  // Not in the trees until its position is known.
  EXPECT_EQ(w->rigid.dyn.node, nullptr);
  w->position = {3 * 1048576.0 + 7, 9, 0};
  QTask_Call(&w->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  ASSERT_NE(w->rigid.dyn.node, nullptr);
  EXPECT_EQ(w->rigid.dyn.qobj.position.x, 3 * 1048576.0);
  // Words set before (or by an earlier water) stay.
  Water_SetMaterial(world, &other, nullptr);
  Keep(QTask_New(nullptr, Water_GetTypeId(), nullptr));
  EXPECT_EQ(world->waterMaterial[0], &other);
  EXPECT_EQ(world->waterMaterial[1], nullptr);
  Water_SetMaterial(world, nullptr, nullptr);
  World_SetMaterial(world, kWaterMaterialSlot, nullptr);
}

TEST_F(WaterTest, PointsBelowTheSurfaceInsideTheAreaAreWater) {
  Water* w = NewWater({0, 0, 8192});
  int water = 1;
  Water_SetMaterial(world, &water, nullptr);
  const Vec3d points[] = {{10, 10, 0}, {10, 10, 9000}, {-10, 10, 0}, {10, 10, 8192}};
  void* materials[4] = {};
  PointQuery q{};
  q.points = points;
  q.count = 4;
  q.materials = materials;
  QTask_Call(&w->rigid.dyn.qobj.task, QTaskEvent_PointQuery, &q);
  EXPECT_EQ(materials[0], &water);
  EXPECT_EQ(materials[1], nullptr);
  EXPECT_EQ(materials[2], nullptr);
  EXPECT_EQ(materials[3], nullptr);  // on the surface is not below it
  Water_SetMaterial(world, nullptr, nullptr);
}

TEST_F(WaterTest, WithoutPresetsTheSurfaceIsFlatAtTheLevel) {
  Water* w = NewWater({0, 0, 8192});
  w->preset = 3;
  QTask_Call(&w->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(w->surface.waveHeight, 0.0f);
  EXPECT_EQ(w->surface.waveLength, 0.0f);
  EXPECT_EQ(w->surface.waveBase, 8192.0f);
  for (int i = 0; i < 40; ++i) QTask_Call(&w->rigid.dyn.qobj.task, QTaskEvent_Run, nullptr);
  EXPECT_EQ(w->surface.tick, 40u);
  WaterMeshVertex v;
  WaterMesh_WaveVertex(&w->surface, &v, 12345.0, -777.0, 9000.0);
  EXPECT_EQ(v.position.z, 8192.0);
  EXPECT_EQ(v.normal.z, 1.0f);
  EXPECT_EQ(v.below, 9000.0 - 8192.0);
  // A preset that the table does hold gives its waves.
  WaterPreset* p = Water_GetPresets();
  p[0] = WaterPreset{3, {1.0, 0.0}, 100.0f, 20000.0f, 90, 60};
  QTask_Call(&w->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(w->surface.waveHeight, 100.0f);
  EXPECT_FLOAT_EQ(w->surface.waveBase, 8192.0f + 110.0f);
  p[0] = WaterPreset{-1, {0, 0}, 0, 0, 0, 0};
}

TEST_F(WaterTest, TheSurfaceOfAnIdIsTheLastListed) {
  Water* a = NewWater({0, 0, 0});
  Water* b = NewWater({0, 0, 0});
  EXPECT_EQ(Water_FindSurface(0), &b->surface);
  b->waterId = 5;
  EXPECT_EQ(Water_FindSurface(0), &a->surface);
  EXPECT_EQ(Water_FindSurface(5), &b->surface);
  EXPECT_EQ(Water_FindSurface(-1), nullptr);
  // Neighbour ids that match nothing leave the neighbours empty.
  for (WaterMesh* n : a->surface.neighbours) EXPECT_EQ(n, nullptr);
  QTask_Delete(&a->rigid.dyn.qobj.task);
  tasks.erase(tasks.begin());
  EXPECT_EQ(Water_GetCount(), 1u);
  EXPECT_EQ(Water_Get(0), b);
}

TEST_F(WaterTest, TheScopeStackAndTheWaterListAreBounded) {
  Water* w = NewWater({0, 0, 0});
  for (u32 i = 0; i < kWaterScopeMax; ++i) Water_OpenScope(w);
  EXPECT_EQ(CatchFatal([&] { Water_OpenScope(w); }), "Too many nested water scopes (the water stack holds 63).");
  for (u32 i = 0; i < kWaterScopeMax; ++i) Water_CloseScope(w);
  EXPECT_EQ(world->waterLevel, nullptr);
  for (u32 i = 1; i < kWaterMax; ++i) NewWater({0, 0, 0});
  EXPECT_EQ(Water_GetCount(), kWaterMax);
  const std::string fatal = CatchFatalAbandoning([&] { QTask_New(nullptr, Water_GetTypeId(), nullptr); });
  EXPECT_NE(fatal.find("Too many water objects"), std::string::npos) << fatal;
  EXPECT_NE(fatal.find("the water list holds 64"), std::string::npos) << fatal;
}

}  // namespace
