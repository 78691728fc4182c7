// Detail-level settings as the renderer sees them, through the whole draw path (screen,
// viewport, world-drawing task, rigid renderer): the start values draw a model, a model's
// explicit distances from lod.qsc cut it off beyond the last one, and deleting the setting
// gives it back to the automatic choice.
#include <gtest/gtest.h>

#include <fstream>

#include "core/level/param_types.h"
#include "level/level.h"
#include "platform/display/d3d.h"
#include "platform/host/gpu_model.h"
#include "render/objectdraw.h"
#include "render/screen/lodsettings.h"
#include "tests/support/gl_pin.h"
#include "tests/support/scene_gl.h"

namespace {

const bool g_pinned = GL_PinDrivers();
constexpr f64 M = 4096.0;

class LODDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_pinned);
    ASSERT_EQ(scene.Start("dummy", 64, 48), "");
    ParamTypes_Init();
    Level_Init();
    LODSettings_Init();
    SceneMeshBuilder box;
    box.Part(0);
    box.Box({-0.5f * 4096, -0.5f * 4096, -0.5f * 4096}, {0.5f * 4096, 0.5f * 4096, 0.5f * 4096});
    scene.AddTexture(SceneTexture_Solid("grey", 0xFF808080));
    scene.AddModel({"crate", box.Finish(), {"grey"}});
    ASSERT_EQ(scene.LoadPack(), "");
    scene.Place("crate", {0, 0, 20 * M});
  }
  void TearDown() override {
    if (container) QTask_Delete(container);
    LODSettings_Shutdown();
    Level_Shutdown();
    ParamTypes_Shutdown();
    scene.Stop();
  }
  // Parts drawn in one frame seen from (0, 0, z).
  u32 DrawnFrom(f64 z) {
    scene.Camera({0, 0, z});
    const u32 before = HostGpu_GetModelDrawCount(D3D_GetState()->device);
    scene.Frame();
    return HostGpu_GetModelDrawCount(D3D_GetState()->device) - before;
  }

  Scene scene;
  QTask* container = nullptr;
};

TEST_F(LODDrawTest, StartValuesDrawAndExplicitDistancesCutOffUntilTheirSettingGoes) {
  // Before any settings: a one-metre crate 20 and 100 metres away is drawn.
  EXPECT_EQ(ObjectDraw_GetLODSettings().rigidCutoff, kObjectDrawLODStart.rigidCutoff);
  EXPECT_GT(DrawnFrom(0), 0u);
  EXPECT_GT(DrawnFrom(-80 * M), 0u);

  std::ofstream("lod.qsc") << "Task_New(-1, \"ModelLODSettings\", \"m\", \"crate_1\", 10, 10, 10, 10, 10);\n";
  container = QTask_New(nullptr, ModelLODSettingsContainer_GetTypeId(), nullptr);
  EXPECT_EQ(DrawnFrom(0), 0u);        // beyond the last distance
  EXPECT_GT(DrawnFrom(15 * M), 0u);   // 5 metres away
  QTask_Delete(QTask_FirstChild(container));
  EXPECT_GT(DrawnFrom(0), 0u);        // the automatic choice again
}

}  // namespace
