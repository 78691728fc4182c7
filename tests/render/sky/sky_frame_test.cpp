// The sky dome drawn through the whole frame on offscreen OpenGL: looking up, the screen shows
// the zenith colour over the clear colour.
#include <gtest/gtest.h>

#include "core/level/param_types.h"
#include "core/task.h"
#include "render/sky_water/flatsky.h"
#include "tests/support/gl_pin.h"
#include "tests/support/scene_gl.h"

namespace {

const bool g_pinned = GL_PinDrivers();

TEST(SkyFrame, LookingUpShowsTheZenithColour) {
  ASSERT_TRUE(g_pinned);
  Scene scene;
  ASSERT_EQ(scene.Start("offscreen", 64, 48), "");
  const bool defined = QTaskType_Exists("FlatSky");
  if (!defined) {
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    FlatSky_Init();
  }
  auto* sky = QTask_As<FlatSky>(QTask_New(nullptr, FlatSky_GetTypeId(), nullptr));
  sky->zenith = {1, 0, 0};
  sky->horizonA = sky->horizonB = sky->lowA = sky->lowB = {0, 1, 0};
  QTask_Call(&sky->base.qobj.task, ParamEvent_LevelLoaded(), nullptr);  // clear colour black
  scene.Camera({0, 0, 0});  // along +z, the world's up
  scene.Frame();
  scene.Frame();
  const std::vector<u8> bgr = scene.Grab();
  const u8* centre = &bgr[(24 * 64 + 32) * 3];
  EXPECT_GT(centre[2], 200) << int(centre[0]) << " " << int(centre[1]) << " " << int(centre[2]);
  EXPECT_LT(centre[1], 60);
  u32 black = 0;
  for (size_t i = 0; i < bgr.size(); i += 3) black += bgr[i] + bgr[i + 1] + bgr[i + 2] == 0;
  EXPECT_EQ(black, 0u);  // the dome covers the whole view
  QTask_Delete(&sky->base.qobj.task);
  if (!defined) {
    FlatSky_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
  }
  scene.Stop();
}

}  // namespace
