// The water mesh: tiles, the ripple table and wave vertices (and their zero-wave rule), node
// fades, visibility and subdivision around the camera, and a whole draw through the triangle
// output.
#include <vector>

#include "render/lights.h"
#include "render/sky_water/watermesh.h"
#include "tests/render/water/water_fixture.h"

namespace {

WaterMesh* NewSurface(u32 side) {
  auto* s = new WaterMesh{};
  s->side = side;
  s->boxMin = {0, 0, 0};
  s->boxMax = {f64(side), f64(side), f64(side)};
  WaterMesh_Build(s);
  return s;
}

TEST(WaterMeshBuild, TilesFollowTheSide) {
  const struct {
    u32 side, tiles;
  } cases[] = {{1u << 21, 1}, {1u << 28, 1}, {1u << 29, 2}, {1u << 30, 4}, {1u << 31, 8}};
  for (const auto& c : cases) {
    WaterMesh* s = NewSurface(c.side);
    EXPECT_EQ(s->tilesPerSide, c.tiles) << c.side;
    const WaterMeshNode& last = s->tiles[c.tiles - 1][c.tiles - 1];
    EXPECT_EQ(last.size, c.side / c.tiles);
    EXPECT_EQ(last.x + last.size, f64(c.side));
    delete s;
  }
}

TEST(WaterMeshWaves, ZeroLengthsAndPeriodsGiveAFlatSurface) {
  WaterMesh* s = NewSurface(1u << 21);
  s->level = s->waveBase = 4096.0f;
  s->waveHeight = 50.0f;  // a height without a length still has no waves
  s->tick = 77;
  WaterMesh_UpdateRipples(s);
  for (const auto& r : s->ripples) EXPECT_TRUE(r[0] == 0.0 && r[1] == 0.0);
  WaterMeshVertex v;
  WaterMesh_WaveVertex(s, &v, -3e9, 5e9, 0.0);
  EXPECT_EQ(v.position.z, 4096.0);
  EXPECT_EQ(v.normal.z, 1.0f);
  // With a length and no periods the wave stands still, its ripples too; nothing divides by 0.
  s->waveLength = 16384.0f;
  s->rippleMagnitude = 1638.4f;
  s->direction[0] = 0.6;
  s->direction[1] = 0.8;
  WaterMesh_Build(s);
  s->period1 = s->period2 = 0;
  WaterMesh_UpdateRipples(s);
  for (f64 x = -50000; x < 50000; x += 3131) {
    WaterMesh_WaveVertex(s, &v, x, x * 0.5, 0.0);
    ASSERT_TRUE(std::isfinite(v.position.z) && std::isfinite(v.normal.x));
    EXPECT_GE(v.position.z, s->waveBase - 1e-3);
    EXPECT_LE(v.position.z, s->waveBase + 2.0 * s->waveHeight + 1e-3);
    const f32 n = std::sqrt(v.normal.x * v.normal.x + v.normal.y * v.normal.y + v.normal.z * v.normal.z);
    EXPECT_NEAR(n, 1.0f, 1e-5f);
  }
  // A period of 1 shrinks to 0 for the second ripple phase: still finite.
  s->period2 = 1;
  WaterMesh_UpdateRipples(s);
  for (const auto& r : s->ripples) EXPECT_TRUE(std::isfinite(r[1]));
  delete s;
}

TEST(WaterMeshTree, FadeVisibilityAndSubdivision) {
  WaterMesh* s = NewSurface(1u << 24);
  s->waveBase = 0.0f;
  WaterMesh_PlaceCamera(s, {1000, 1000, 100}, {0, -1, 0});
  // Fade: whole within one size, none from one and a half on.
  const u32 S = 1u << 20;
  EXPECT_EQ(WaterMesh_NodeFade(s, 1000 + S, 1000, S), 1.0f);
  EXPECT_EQ(WaterMesh_NodeFade(s, 1000, 1000 - 1.5 * S, S), 0.0f);
  EXPECT_NEAR(WaterMesh_NodeFade(s, 1000 + 1.25 * S, 1000, S), 0.5f, 1e-6f);
  // A node under the camera is visible whatever the view; one behind it is not.
  WaterMeshNode under{0, 0, 0, 0, 1, S, 0, 0};
  EXPECT_TRUE(WaterMesh_NodeVisible(s, &under));
  WaterMeshNode ahead{0, -2.0 * S, 0, 0, 1, S, 0, 0}, behind{0, 2.0 * S, 0, 0, 1, S, 0, 0};
  EXPECT_TRUE(WaterMesh_NodeVisible(s, &ahead));
  EXPECT_FALSE(WaterMesh_NodeVisible(s, &behind));
  // Subdivision: small nodes never; high cameras stop it; far nodes stay leaves.
  WaterMeshNode small{0, 0, 0, 0, 1, 131072, 0, 0};
  WaterMesh_Subdivide(s, &small);
  EXPECT_EQ(small.subdivided, 0u);
  WaterMeshNode big = under;
  WaterMesh_Subdivide(s, &big);
  EXPECT_EQ(big.subdivided, 1u);
  EXPECT_GT(s->levelsUsed, 1u);
  WaterMesh_PlaceCamera(s, {1000, 1000, 1.5 * S}, {0, 0, -1});
  WaterMeshNode high = under;
  WaterMesh_Subdivide(s, &high);
  EXPECT_EQ(high.subdivided, 0u);
  WaterMeshNode far{4.0 * S, 0, 0, 0, 1, S, 0, 0};
  WaterMesh_PlaceCamera(s, {1000, 1000, 100}, {0, -1, 0});
  WaterMesh_Subdivide(s, &far);
  EXPECT_EQ(far.subdivided, 0u);
  // A tile (depth 0) is subdivided whatever its distance.
  WaterMeshNode tile{8.0 * S, 8.0 * S, 0, 0, 0, S, 0, 0};
  WaterMesh_Subdivide(s, &tile);
  EXPECT_EQ(tile.subdivided, 1u);
  delete s;
}

struct Collected {
  std::vector<WaterMeshTriangle> triangles;
};
void Collect(const WaterMeshTriangle& t, void* user) { static_cast<Collected*>(user)->triangles.push_back(t); }

using WaterMeshDrawTest = WaterFixture;

TEST_F(WaterMeshDrawTest, ADrawHandsOnFiniteTrianglesAroundTheCamera) {
  Water* w = NewWater({0, 0, 8192}, 8);  // a side of 2^23
  Collected out;
  WaterMesh_SetTriangleOutput(Collect, &out);
  Look({1000, 1000, 8192 + 4096}, 0, -30);
  struct {
    PrimitiveRecord header;
    WaterMesh* surface;
  } record{{nullptr, WaterMesh_GetPrimitive(), 0}, &w->surface};
  WaterMesh_Draw(&record);
  ASSERT_FALSE(out.triangles.empty());
  EXPECT_EQ(WaterMesh_GetStats().triangles, out.triangles.size());
  for (const WaterMeshTriangle& t : out.triangles)
    for (const Vec3d& p : t.position) {
      // No waves without presets: every corner lies on the level.
      ASSERT_EQ(p.z, 8192.0);
      EXPECT_GE(p.x, w->boxMin.x);
      EXPECT_LE(p.x, w->boxMax.x);
    }
  // The same draw again gives the same triangles: the tree is rebuilt from scratch.
  const size_t first = out.triangles.size();
  out.triangles.clear();
  WaterMesh_Draw(&record);
  EXPECT_EQ(out.triangles.size(), first);
  WaterMesh_SetTriangleOutput(nullptr, nullptr);
}

}  // namespace
