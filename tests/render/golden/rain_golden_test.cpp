// Rain streaks through the game's whole draw path on the offscreen driver: the level's rain
// object sits in the world's draw list 0, queues its "Line" primitive on layer 0 of the
// viewport while the world is walked, and the primitive draws the streaks when the layers run.
// The drops fall at random places, so the frame is measured instead of kept as a picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/level/levelexpr.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/task.h"
#include "platform/display/d3d.h"
#include "render/effects/raindyncubeobj.h"
#include "tests/render/golden/golden_fixture.h"

namespace {

constexpr u32 kSky = 0x000000;

class RainGoldenTest : public GoldenTest {
 protected:
  void SetUp() override {
    GoldenTest::SetUp();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    RainDynCubeObj_Init();
    // The game binds every method before the display's mode is first set; here the mode is
    // active already, and its dispatch takes the new primitive in at a fresh activation.
    RenderMode_Deactivate();
    RenderMode_Activate(D3D_GetRenderMode());
    scene.ClearColour(kSky);
    Mat3 m{};  // looking along +y, z up
    m.m[0][0] = 1;
    m.m[2][1] = -1;
    m.m[1][2] = 1;
    scene.Camera({0, 0, 0}, 1.0f, &m);
  }
  void TearDown() override {
    if (rain_) QTask_Delete(&rain_->base.qobj.task);
    RainDynCubeObj_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    GoldenTest::TearDown();
  }

  // A rain object as the level loader leaves it: no area limit, white streaks in cubes of 2 m,
  // falling while `condition` holds.
  void MakeRain(const char* condition) {
    QTask* t = QTask_New(nullptr, RainDynCubeObj_GetTypeId(), nullptr);
    rain_ = reinterpret_cast<RainDynCubeObj*>(t);
    rain_->width = -1;
    rain_->gridSize = 14.0f;
    rain_->intensity = 4.0f;
    rain_->cellBrightness = 1.0f;
    rain_->ignoreCover = 1;
    const size_t n = std::strlen(condition) + 1;
    rain_->condition.source = static_cast<char*>(Mem_Alloc(n, 1));
    std::memcpy(rain_->condition.source, condition, n);
    QTask_Call(t, ParamEvent_LevelLoaded(), nullptr);
  }

  // Frames and ticks until the drops have spread, then one frame counted.
  u32 LitPixelsOfARainyFrame() {
    for (int i = 0; i < 40; ++i) {
      scene.Frame();
      QTask_Call(&rain_->base.qobj.task, QTaskEvent_Run, nullptr);
    }
    *RainDynCubeObj_GetLineCount() = 0;
    scene.Frame();
    scene.Frame();  // the second frame presents the first
    const std::vector<u8> bgr = scene.Grab();
    u32 lit = 0;
    for (size_t i = 0; i < bgr.size(); i += 3)
      if (bgr[i] > 24 || bgr[i + 1] > 24 || bgr[i + 2] > 24) ++lit;
    return lit;
  }

  RainDynCubeObj* rain_ = nullptr;
};

TEST_F(RainGoldenTest, StreaksDrawWhileItRains) {
  MakeRain("1");
  const u32 lit = LitPixelsOfARainyFrame();
  ASSERT_EQ(rain_->active, 1);
  ASSERT_GT(rain_->dropCount, 0);
  EXPECT_GT(*RainDynCubeObj_GetLineCount(), 0u) << "the Line primitive never ran";
  EXPECT_GT(lit, 50u);
}

TEST_F(RainGoldenTest, NothingDrawsWhenTheConditionNeverHolds) {
  MakeRain("0");
  EXPECT_EQ(LitPixelsOfARainyFrame(), 0u);
  EXPECT_EQ(*RainDynCubeObj_GetLineCount(), 0u);
}

}  // namespace
