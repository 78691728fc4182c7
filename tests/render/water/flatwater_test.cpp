// FlatWater: the screen polygon of the water plane over camera poses, the fog overlay, the
// texture coordinates' wrapped camera part, and the task from creation to its draw.
#include <map>

#include "render/sky_water/flatsky.h"
#include "render/terrainmesh.h"
#include "tests/render/water/water_fixture.h"

namespace {

const f32 kBounds[4] = {0, 0, 640, 480};
constexpr f32 kW = 30000.0f * 4096.0f;

struct PoseCase {
  const char* name;
  f32 height;  // camera z; the plane lies at 0
  f32 heading, pitch, roll;
  bool drawn;
  bool topCorners, bottomCorners;  // the screen corners the polygon holds
};

class FlatWaterPolygonTest : public WaterFixture, public ::testing::WithParamInterface<PoseCase> {};

// Every point lies inside the viewport, on the water side of the horizon or on it; the order is
// by y, then x; each y holds at least two points (rows of the zig-zag strip).
TEST_P(FlatWaterPolygonTest, CoversTheWaterSideInRows) {
  const PoseCase& c = GetParam();
  Look({0, 0, c.height}, c.heading, c.pitch, c.roll);
  FlatWaterPolygon poly;
  const bool drawn = FlatWater_BuildPolygon(&camera, kBounds, 0.0f - c.height, kW, &poly) && poly.count > 2;
  ASSERT_EQ(drawn, c.drawn);
  if (!drawn) return;
  std::map<f32, int> rows;
  bool top = false, bottom = false;
  for (u32 i = 0; i < poly.count; ++i) {
    const FlatWaterPoint& p = poly.points[i];
    EXPECT_GE(p.x, 0.0f);
    EXPECT_LE(p.x, 640.0f);
    EXPECT_GE(p.y, 0.0f);
    EXPECT_LE(p.y, 480.0f);
    if (i > 0) {
      const FlatWaterPoint& q = poly.points[i - 1];
      EXPECT_TRUE(q.y < p.y || (q.y == p.y && q.x <= p.x)) << i;
    }
    ++rows[p.y];
    if (p.y == 0.0f && (p.x == 0.0f || p.x == 640.0f)) top = true;
    if (p.y == 480.0f && (p.x == 0.0f || p.x == 640.0f)) bottom = true;
  }
  // The horizon's two points (flag 1) and the side the water is on: below the line seen from
  // above, above it seen from below.
  std::vector<FlatWaterPoint> horizon;
  for (u32 i = 0; i < poly.count; ++i)
    if (poly.points[i].flag) horizon.push_back(poly.points[i]);
  if (horizon.size() == 2 && horizon[0].x != horizon[1].x) {
    const FlatWaterPoint a = horizon[0], b = horizon[1];
    for (u32 i = 0; i < poly.count; ++i) {
      const FlatWaterPoint& p = poly.points[i];
      const f32 lineY = a.y + (b.y - a.y) * (p.x - a.x) / (b.x - a.x);
      if (c.height > 0) EXPECT_GE(p.y, lineY - 0.01f) << i;
      else EXPECT_LE(p.y, lineY + 0.01f) << i;
    }
  }
  // Rows of the strip: every y holds two points, but for the end of the horizon line that
  // starts or ends it.
  for (const auto& [y, n] : rows) {
    bool horizonRow = false;
    for (const FlatWaterPoint& h : horizon) horizonRow |= h.y == y;
    if (!horizonRow) {
      EXPECT_GE(n, 2) << "row " << y;
    }
  }
  EXPECT_EQ(top, c.topCorners);
  EXPECT_EQ(bottom, c.bottomCorners);
}

const PoseCase kPoses[] = {
    {"above_level", 4096, 0, 0, 0, true, false, true},            // the lower half of the screen
    {"above_across", 4096, 90, 0, 0, true, false, true},          // along x instead of y
    {"above_rolled", 4096, 0, 0, 20, true, false, true},          // a tilted horizon
    {"above_down", 4096, 0, -60, 0, true, true, true},            // looking down: the whole screen
    {"above_up", 4096, 0, 70, 0, false, false, false},            // the horizon below the screen
    {"below_level", -4096, 0, 0, 0, true, true, false},           // seen from below: the upper half
    {"below_rolled", -4096, 30, 5, -25, true, true, false},
    {"below_up", -4096, 0, 60, 0, true, true, true},              // looking up: the whole screen
    {"at_level", 100, 0, 0, 0, false, false, false},              // within 0.1 m: nothing
    {"at_level_below", -409, 0, -20, 0, false, false, false},
    {"straight_down", 4096, 0, -90, 0, true, true, true},         // every ray meets the plane
};

INSTANTIATE_TEST_SUITE_P(Poses, FlatWaterPolygonTest, ::testing::ValuesIn(kPoses),
                         [](const ::testing::TestParamInfo<PoseCase>& i) { return std::string(i.param.name); });

TEST(FlatWaterFog, ThickensWithTheLogOfTheDepth) {
  struct Case {
    f32 depth, density, want;
  } cases[] = {
      {4096, 0.01f, 0.0f},        // index 96, below 130
      {100, 0.01f, 0.0f},         // held to 4096 first
      {1e9f, 0.0f, 0.0f},         // no density: fully clear
      {1e9f, 1.0f, 1.0f},         // clamped
      {65536, 0.01f, 0.0f},        // index 128
      {262144, 0.005f, (144 - 130) * 0.005f * 2000 / 256},
  };
  for (const Case& c : cases) EXPECT_NEAR(FlatWater_FogAlpha(c.depth, c.density), c.want, 1e-5f) << c.depth;
}

TEST(FlatWaterTexture, TheCameraPartWrapsIntoZeroToOne) {
  for (f64 x : {0.0, 12345.0, -5e8, 9.9e8}) {
    const f32 u = FlatWater_WrappedCamera(x, 0.0001f);
    EXPECT_GE(u, 0.0f);
    EXPECT_LT(u, 1.0f);
    // Moving by one texture repeat gives the same value.
    EXPECT_NEAR(FlatWater_WrappedCamera(x + 10000.0, 0.0001f), u, 1e-4f) << x;
  }
}

class FlatWaterTaskTest : public WaterFixture {
 protected:
  void SetUp() override {
    WaterFixture::SetUp();
    water = QTask_As<FlatWater>(QTask_New(nullptr, FlatWater_GetTypeId(), nullptr));
  }
  void TearDown() override {
    if (water) QTask_Delete(&water->base.qobj.task);
    WaterFixture::TearDown();
  }
  FlatSkyLayer* Layer() {
    return QTask_As<FlatSkyLayer>(QTask_New(&water->base.qobj.task, FlatWaterLayer_GetTypeId(), nullptr));
  }
  void Draw() { QTask_Call(&water->base.qobj.task, QTaskEvent_Draw, nullptr); }
  FlatWater* water = nullptr;
};

TEST_F(FlatWaterTaskTest, InstallsTheWaterLevelAndDrawsLayersThenFog) {
  ASSERT_EQ(Param_GetDeclarations(&water->base.qobj.task)->count, 4u);
  EXPECT_EQ(World_GetDrawList(world, -1), &water->base);
  ASSERT_EQ(world->waterLevel, &FlatWater_GetLevelRecord()->height);
  EXPECT_EQ(*world->waterLevel, 5.0);
  water->height = -8192.0;
  water->fogColour = {2.0f, 0.5f, -1.0f};
  QTask_Call(&water->base.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(*world->waterLevel, -8192.0);
  EXPECT_EQ(water->fogColour.x, 1.0f);
  EXPECT_EQ(water->fogColour.z, 0.0f);

  // Without layers nothing is drawn, not even the fog.
  LookAlongY({0, 0, 0});
  Draw();
  EXPECT_TRUE(g_effectsStrips.empty());

  FlatSkyLayer* l = Layer();
  l->alpha = 0.75f;
  l->colour = {0.2f, 0.4f, 0.6f};
  Layer();
  const f32 fog[3] = {0.5f, 0.5f, 0.5f};
  TerrainMesh_SetFog(fog, 0.002f);
  Draw();
  ASSERT_EQ(g_effectsStrips.size(), 3u);
  EXPECT_EQ(g_effectsStrips[0].strip.flags, kFlatWaterLayerStripFlags);
  EXPECT_EQ(g_effectsStrips[1].strip.flags, kFlatWaterLayerStripFlags);
  const EffectsStrip& f = g_effectsStrips[2];
  EXPECT_EQ(f.strip.flags, kFlatWaterFogStripFlags);
  ASSERT_EQ(f.strip.count, g_effectsStrips[0].strip.count);
  f32 most = 0.0f, least = 1.0f;
  for (u32 i = 0; i < f.strip.count; ++i) {
    const QVertex& a = g_effectsStrips[0].v[i];
    EXPECT_EQ(a.alpha, 0.75f);
    EXPECT_EQ(a.green, 0.4f);
    EXPECT_TRUE(std::isfinite(a.u) && std::isfinite(a.v) && std::isfinite(a.z));
    EXPECT_GE(a.z, 4096.0f);
    const QVertex& v = f.v[i];
    EXPECT_EQ(v.red, 1.0f);
    EXPECT_EQ(v.u, 0.0f);
    most = std::fmax(most, v.alpha);
    least = std::fmin(least, v.alpha);
  }
  // Near the bottom of the screen the water is near and clear; at the horizon it is fogged.
  EXPECT_EQ(least, 0.0f);
  EXPECT_EQ(most, 1.0f);

  // With no fog density the overlay is fully clear.
  g_effectsStrips.clear();
  TerrainMesh_SetFog(fog, 0.0f);
  Draw();
  ASSERT_EQ(g_effectsStrips.size(), 3u);
  for (const QVertex& v : g_effectsStrips[2].v) EXPECT_EQ(v.alpha, 0.0f);

  QTask_Delete(&water->base.qobj.task);
  water = nullptr;
  EXPECT_EQ(world->waterLevel, nullptr);
  EXPECT_EQ(World_GetDrawList(world, -1), nullptr);
}

}  // namespace
