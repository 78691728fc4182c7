// Rain and snow around the camera: fall, drift, spawning, fade, the ground cells and their
// trace budget, and which tiles and layers draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/memory.h"
#include "core/task.h"
#include "render/effects/rain.h"
#include "render/objectdraw.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

class RainTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    *Rain_GetStats() = {};
  }
  void TearDown() override {
    if (rain) Rain_Delete(rain, world);
    rain = nullptr;
    EffectsFixture::TearDown();
  }
  Rain* Make(u32 rainFlag) {
    rain = Rain_Create(world, nullptr, rainFlag, 204800, 81920);
    return rain;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Rain_Update(rain);
  }
  void Draw() { QTask_Call(&rain->base.qobj.task, QTaskEvent_Draw, nullptr); }
  // The window cell (i, j) of the last cell update: (4, 4) holds the camera.
  Rain_Cell& Window(int i, int j) { return rain->cells[rain->ringX + 1 + i][rain->ringY + 1 + j]; }

  Rain* rain = nullptr;
};

TEST_F(RainTest, FadeStepsTowardsItsTarget) {
  Make(1);
  Ticks(30);
  EXPECT_EQ(rain->fade, 0.0f);
  EXPECT_EQ(rain->particleCount, 0);  // nothing spawns at fade 0
  Rain_SetActive(rain, 1);
  Ticks(30);
  EXPECT_NEAR(rain->fade, 0.5f, 1e-5);
  Ticks(40);
  EXPECT_EQ(rain->fade, 1.0f);
  Rain_SetActive(rain, 0);
  Ticks(59);
  EXPECT_GT(rain->fade, 0.0f);
  Ticks(2);
  EXPECT_EQ(rain->fade, 0.0f);
  // Faded out: nothing moves any more.
  const f32 z = rain->particles[0].z;
  Ticks(5);
  EXPECT_EQ(rain->particles[0].z, z);
}

TEST_F(RainTest, EightyParticlesOneSpacingApart) {
  for (u32 flag : {1u, 0u}) {
    Make(flag);
    Rain_SetActive(rain, 1);
    Ticks(400);
    EXPECT_EQ(rain->particleCount, 80) << "rain flag " << flag;
    std::vector<f32> z;
    for (i32 i = 0; i < rain->particleCount; ++i) z.push_back(rain->particles[i].z);
    std::sort(z.begin(), z.end());
    for (size_t i = 1; i < z.size(); ++i) EXPECT_NEAR(z[i] - z[i - 1], kRainSpacing, 0.25) << "flag " << flag << " " << i;
    for (i32 i = 0; i < rain->particleCount; ++i) {
      EXPECT_GE(rain->particles[i].z, 0.0f);
      EXPECT_LT(rain->particles[i].z, kRainLayer);
    }
    Rain_Delete(rain, world);
    rain = nullptr;
  }
}

TEST_F(RainTest, SnowFallsSlowlyAndDrifts) {
  Make(0);
  EXPECT_EQ(rain->snow, 1u);
  Rain_SetActive(rain, 1);
  Ticks(3);
  ASSERT_GT(rain->particleCount, 0);
  const Rain_Particle before = rain->particles[0];
  Ticks(1);
  EXPECT_NEAR(before.z - rain->particles[0].z, kRainSnowSpeed, 1e-2);
  bool drifted = false;
  for (i32 i = 0; i < rain->particleCount; ++i) drifted = drifted || rain->particles[i].driftX != 0;
  EXPECT_TRUE(drifted);
}

TEST_F(RainTest, AFlakeLeavingTheBoxChangesToTheNeighboursGroup) {
  Make(0);
  Rain_SetActive(rain, 1);
  Ticks(1);
  rain->particleCount = 1;
  struct Case {
    f32 x, y, driftX, driftY;
    u32 group, expect;
  } cases[] = {
      {kRainTile - 1, 10, 5, 0, 0, 1},  // out on +x
      {1, 10, -5, 0, 3, 2},             // out on -x
      {10, kRainTile - 1, 0, 5, 1, 3},  // out on +y
      {10, 1, 0, -5, 2, 0},             // out on -y
      {kRainTile - 1, 1, 5, -5, 3, 0},  // out on both
      {10, 10, 5, 5, 2, 2},             // stays inside
  };
  for (const Case& c : cases) {
    Rain_Particle& p = rain->particles[0];
    p = {c.x, c.y, 10000, 100, c.driftX, c.driftY, c.group};
    Ticks(1);
    EXPECT_EQ(p.group, c.expect) << c.x << " " << c.y;
    EXPECT_GE(p.x, 0.0f);
    EXPECT_LE(p.x, kRainTile);
    EXPECT_GE(p.y, 0.0f);
    EXPECT_LE(p.y, kRainTile);
  }
}

TEST_F(RainTest, TraceBudgetFollowsTheCamera) {
  Make(1);
  Rain_SetActive(rain, 1);
  Ticks(1);
  const f64 C = kRainTile;
  struct Step {
    const char* what;
    f64 x, y;
    u32 traced;
  } steps[] = {
      {"first frame after the fade-in", 0.5 * C, 0.5 * C, 144},
      {"standing still", 0.5 * C, 0.5 * C, 0},
      {"one cell width along x", 1.5 * C, 0.5 * C, 12},
      {"one cell width along y", 1.5 * C, 1.5 * C, 12},
      {"half a cell, staying in the cell", 1.9 * C, 1.6 * C, 0},
      {"three cells along x at once", 4.9 * C, 1.6 * C, 36},
      {"a long jump: at most 12 per crossed width", 40.9 * C, 1.6 * C, 144},
  };
  for (const Step& s : steps) {
    LookAlongY({s.x, s.y, 0});
    Draw();
    EXPECT_EQ(Rain_GetStats()->traced, s.traced) << s.what;
  }
  // A move that crosses a cell border with a budget of 6 (ceil(0.45 x 12)) traces 6 of the 12
  // new cells; the rest wait for the camera's next move.
  LookAlongY({41.35 * C, 1.6 * C, 0});
  Draw();
  EXPECT_EQ(Rain_GetStats()->traced, 6u);
  Draw();
  EXPECT_EQ(Rain_GetStats()->traced, 0u);
  // Faded out and drawn once, the cells are forgotten: the next fade-in traces them all.
  Rain_SetActive(rain, 0);
  Ticks(61);
  ASSERT_EQ(rain->fade, 0.0f);
  Draw();
  Rain_SetActive(rain, 1);
  Ticks(1);
  Draw();
  EXPECT_EQ(Rain_GetStats()->traced, 144u);
}

TEST_F(RainTest, EveryWindowCellHoldsItsWorldCell) {
  Make(1);
  Rain_SetActive(rain, 1);
  Ticks(1);
  const f64 C = kRainTile;
  for (f64 x : {0.5 * C, -7.3 * C, 123.4 * C}) {
    LookAlongY({x, -2.2 * C, 0});
    Draw();
    Draw();  // budget 0: the ring must already be right
    const i64 cx = i64(std::floor(x / C)), cy = i64(std::floor(-2.2));
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) {
        EXPECT_NEAR(Window(i, j).x, f64(cx - 4 + i) * C, 1e-6) << x << " " << i << " " << j;
        EXPECT_NEAR(Window(i, j).y, f64(cy - 4 + j) * C, 1e-6) << x << " " << i << " " << j;
      }
  }
}

TEST_F(RainTest, TilesDrawTheLayersAboveTheirGround) {
  Make(1);
  Rain_SetActive(rain, 1);
  Ticks(100);
  const f64 C = kRainTile;
  LookAlongY({0.5 * C, 0.5 * C, 0});  // layers from -24576: [-24576, 0), [0, 24576), [24576, 49152)
  Rain_UpdateCells(rain);
  // One tile in front of the camera: corners (4, 5), (4, 6), (5, 5), (5, 6); every other cell invalid.
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) {
      Rain_Cell& c = Window(i, j);
      const bool keep = (i == 4 || i == 5) && (j == 5 || j == 6);
      c.flags = keep ? kRainCellValid : 0;
      c.groundZ = -1e6;
    }
  struct Case {
    const char* what;
    f64 ground;  // the highest of the four corners
    int layers;  // layers drawn: 0 all of the group, 1 the part above the ground, 2 none
  } cases[] = {
      {"ground below every layer", -30000, 0},
      {"ground inside the middle layer", 10000, 1},
      {"ground above the top layer", 60000, 2},
  };
  for (const Case& c : cases) {
    Window(5, 6).groundZ = c.ground;
    *Rain_GetStats() = {};
    Rain_QueueTiles(rain);
    ASSERT_EQ(Rain_GetStats()->tiles, 1u) << c.what;
    RunSorted();
    // The tile's group: cell x -> (0 mod 2), cell y -> (1 mod 2): group 2.
    const Rain_Heights& g = rain->groups[2];
    i32 above = 0;
    const f64 h = c.ground - (c.ground > 0 && c.ground < 24576 ? 0 : c.ground >= 24576 ? 24576 : -24576);
    for (i32 k = 0; k < g.count; ++k) above += g.heights[k] > h ? 1 : 0;
    u32 drawn = 0, calls = 0;
    if (c.layers == 0) {
      drawn = 3 * u32(g.count);
      calls = 3;
    } else if (c.layers == 1) {
      drawn = u32(g.count + above);  // the top layer whole, the middle one above the ground
      calls = (g.count > 0 ? 1 : 0) + (above > 0 ? 1 : 0);
    }
    EXPECT_EQ(Rain_GetStats()->drawn, drawn) << c.what;
    EXPECT_EQ(Rain_GetStats()->drawCalls, calls) << c.what;
  }
  // A tile with one invalid corner is not drawn.
  Window(4, 5).flags = 0;
  Rain_QueueTiles(rain);
  EXPECT_EQ(Rain_GetStats()->tiles, 0u);
}

TEST_F(RainTest, StreaksAndFlakesReachTheStripMethod) {
  for (u32 flag : {1u, 0u}) {
    Make(flag);
    Rain_SetActive(rain, 1);
    Ticks(200);
    const f64 C = kRainTile;
    LookAlongY({0.5 * C, 0.5 * C, 1000});
    g_effectsStrips.clear();
    *Rain_GetStats() = {};
    Draw();
    EXPECT_GT(Rain_GetStats()->tiles, 0u);
    RunSorted();
    ASSERT_FALSE(g_effectsStrips.empty());
    const EffectsStrip& s = g_effectsStrips[0];
    EXPECT_EQ(s.strip.layer, -1);
    if (flag) {
      EXPECT_EQ(s.strip.kind, u32(QVertexStrip_Line));
      EXPECT_FLOAT_EQ(s.v[0].alpha, 0.0f);  // the streak fades in towards its lower end
      EXPECT_NEAR(s.v[1].alpha, 79.0f / 255, 1e-6);  // trunc(255 x 0.3125)
    } else {
      EXPECT_EQ(s.strip.kind, u32(QVertexStrip_Strip));
      ASSERT_EQ(s.v.size(), 4u);
      EXPECT_EQ(s.v[3].u, 1.0f);
    }
    for (const EffectsStrip& e : g_effectsStrips)
      for (const QVertex& v : e.v) EXPECT_GT(v.z, 409.6f);
    // With the global switch off the tiles are queued but draw nothing.
    Rain_SetEnabled(0);
    g_effectsStrips.clear();
    Draw();
    EXPECT_GT(Rain_GetStats()->tiles, 0u);
    RunSorted();
    EXPECT_TRUE(g_effectsStrips.empty());
    Rain_SetEnabled(1);
    Rain_Delete(rain, world);
    rain = nullptr;
  }
}

TEST_F(RainTest, SteadyTicksAndFramesAllocateNothing) {
  Make(0);
  Rain_SetActive(rain, 1);
  Ticks(100);
  LookAlongY({0, 0, 0});
  Draw();
  RunSorted();
  const u64 before = Mem_GetAllocCount();
  for (int f = 0; f < 20; ++f) {
    Ticks(1);
    LookAlongY({f * 3000.0, f * 1000.0, 0});
    Draw();
    RunSorted();
  }
  EXPECT_EQ(Mem_GetAllocCount(), before);
}

TEST_F(RainTest, OnlyOneRainIsCurrentAndItsBlockIsRemadeAfterADeviceLoss) {
  Make(1);
  EXPECT_EQ(Rain_GetCurrent(), rain);
  EXPECT_EQ(World_GetDrawList(world, -1), &rain->base);
  const u32 blocks = Mem_GetLiveBlockCount();
  Rain_OnDeviceRestored();
  EXPECT_NE(rain->vertices, nullptr);
  EXPECT_EQ(Mem_GetLiveBlockCount(), blocks);
  Rain_Delete(rain, world);
  rain = nullptr;
  EXPECT_EQ(Rain_GetCurrent(), nullptr);
  EXPECT_EQ(World_GetDrawList(world, -1), nullptr);
  Rain_OnDeviceRestored();  // no rain: nothing to remake
}

}  // namespace
