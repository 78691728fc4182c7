// The flat water drawn through the game's draw path: its textured layer and the fog overlay
// that thickens towards the horizon, from above (the water fills the lower screen) and from
// below (the upper screen), compared with the pictures beside this file.
#include "render/objectdraw.h"
#include "render/sky_water/flatsky.h"
#include "render/sky_water/flatwater.h"
#include "render/sky_water/water.h"
#include "render/terrainmesh.h"
#include "tests/render/water/view.h"
#include "tests/render/water/water_golden.h"
#include "tests/support/bytes.h"
#include "tests/support/texture_files.h"

namespace {

class PondGoldenTest : public WaterGoldenTest {
 protected:
  void SetUp() override {
    WaterGoldenTest::SetUp();
    FlatWater_Init();
    Water_Init();
    // Ripples of blue and green, 16 x 16.
    const TextureImage image = TextureImage_Make(3, 16, 16, 4, [](u32 x, u32 y) {
      const bool light = ((x / 4) + (y / 4)) % 2 == 0;
      return light ? 0xFF3C78A0u : 0xFF1E5070u;
    });
    ASSERT_TRUE(Bytes_WriteFile("water.tex", TextureFile_WriteV2(image)));
    water = QTask_As<FlatWater>(QTask_New(nullptr, FlatWater_GetTypeId(), nullptr));
    water->height = 0.0;
    water->distance = 2000.0f;
    water->fogColour = {0.78f, 0.8f, 0.84f};
    layer = QTask_As<FlatSkyLayer>(QTask_New(&water->base.qobj.task, FlatWaterLayer_GetTypeId(), nullptr));
    std::snprintf(layer->fileName, sizeof layer->fileName, "%s", "water.tex");
    layer->scale = 1.0f / 8192.0f;  // one repeat every two metres
    QTask_Call(&water->base.qobj.task, ParamEvent_LevelLoaded(), nullptr);
    QTask_Call(&layer->task, ParamEvent_LevelLoaded(), nullptr);
    ASSERT_EQ(layer->textured, 1u) << layer->fileName;
    // The overlay's fog starts about 19 m away and is whole at a few hundred metres.
    const f32 fog[3] = {0.78f, 0.8f, 0.84f};
    TerrainMesh_SetFog(fog, 0.008f);
    scene.ClearColour(0x305070);
  }
  void TearDown() override {
    if (water) QTask_Delete(&water->base.qobj.task);
    if (volume) QTask_Delete(&volume->rigid.dyn.qobj.task);
    Water_Shutdown();
    FlatWater_Shutdown();
    const f32 none[3] = {0, 0, 0};
    TerrainMesh_SetFog(none, 0.0f);
    WaterGoldenTest::TearDown();
  }
  FlatWater* water = nullptr;
  FlatSkyLayer* layer = nullptr;
  Water* volume = nullptr;
};

TEST_F(PondGoldenTest, FromAboveTheWaterFillsTheLowerScreenAndFogsTowardsTheHorizon) {
  const Mat3 view = WaterView(20, -6);
  scene.Camera({0, 0, 6 * 4096.0}, 1.0f, &view);
  Expect("tests/render/water", "pond_above");
}

TEST_F(PondGoldenTest, AWaterVolumeWithoutPresetsIsWalkedAndTickedWithoutChangingThePicture) {
  // A Water around the camera, with no wave preset: the walk opens and closes its scope every
  // frame and its surface stays flat; nothing draws the wave surface, so the picture is the
  // flat water's alone.
  Lighting_GetTables()->ambient[0] = {0.4f, 0.4f, 0.4f};
  volume = QTask_As<Water>(QTask_New(nullptr, Water_GetTypeId(), nullptr));
  volume->position = {0, 0, 0};
  QTask_Call(&volume->rigid.dyn.qobj.task, ParamEvent_LevelLoaded(), nullptr);
  for (int i = 0; i < 3; ++i) QTask_Call(&volume->rigid.dyn.qobj.task, QTaskEvent_Run, nullptr);
  const Mat3 view = WaterView(20, -6);
  scene.Camera({0, 0, 6 * 4096.0}, 1.0f, &view);
  Expect("tests/render/water", "pond_above");
  // Its draw took half the terrain's ambient colour (the level-loaded handler took it whole).
  EXPECT_FLOAT_EQ(volume->surface.surfaceColour.x, 0.2f);
  EXPECT_EQ(Water_GetScopeDepth(), 0u);
  EXPECT_EQ(volume->surface.tick, 3u);
  EXPECT_EQ(volume->surface.waveBase, 0.0f);
  Lighting_GetTables()->ambient[0] = {0, 0, 0};
}

TEST_F(PondGoldenTest, FromBelowTheWaterFillsTheUpperScreen) {
  const Mat3 view = WaterView(-30, 8, 8);
  scene.Camera({0, 0, -6 * 4096.0}, 1.0f, &view);
  Expect("tests/render/water", "pond_below");
}

}  // namespace
