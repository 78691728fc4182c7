// The level's cameras through the game's whole draw path on the offscreen driver, over the boxes
// of the opaque scene, with the level types started as the program starts them:
//   cutscene_letterbox: half a second into a cut scene with a letterbox level of 0.6 and a fade
//     in of 0.3 s, from its first camera a metre behind and above the scene's: black bars over
//     a fifth of the picture at the top and at the bottom (the bars follow the letterbox value
//     as the fade moves it, not the value of the first tick with bars);
//   freecamera: a level's FreeCamera two metres to the left, turned toward the boxes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/startup.h"
#include "core/rendermode.h"
#include "engine_objects/animation/cameras.h"
#include "engine_objects/animation/cutscene.h"
#include "level/level.h"
#include "platform/display/d3d.h"
#include "render/screen/viewporttask.h"
#include "tests/render/golden/golden_fixture.h"
#include "tests/support/scene_props.h"

namespace {

class CameraGoldenTest : public GoldenTest {
 protected:
  void SetUp() override {
    GoldenTest::SetUp();
    ASSERT_EQ(SceneProps_Build(scene, SceneKind::Opaque), "");
    Startup_StartAboveScreen();
    started_ = true;
    // The types above bound their primitives in the active mode; its dispatch takes them in at
    // a fresh activation.
    RenderMode_Deactivate();
    RenderMode_Activate(D3D_GetRenderMode());
    ViewRecord* view = scene.viewport()->view;
    CutScene_SetView(view);
    CutScene_SetFilterParent(&scene.viewport()->header);
    CutScene_SetTickRate(30);
    Cameras_SetDefaultView(view);
    level_ = Level_New(nullptr);
  }
  void TearDown() override {
    if (level_) QTask_Delete(level_);
    CutScene_SetView(nullptr);
    CutScene_SetFilterParent(nullptr);
    Cameras_SetDefaultView(nullptr);
    if (started_) Startup_StopAboveScreen();
    GoldenTest::TearDown();
  }
  void Load(const std::string& text) {
    std::ofstream("cameras.qsc") << text;
    Level_Load("LOCAL:cameras.qsc", 30);
  }
  void Tick(int n) {
    for (int i = 0; i < n; ++i) QTask_Call(level_, QTaskEvent_Run, nullptr);
  }
  // Rows of the last frame whose every pixel is black.
  u32 BlackRows(u32 from, u32 to) {
    const std::vector<u8> bgr = scene.Grab();
    u32 rows = 0;
    for (u32 y = from; y < to; ++y) {
      bool black = true;
      for (u32 x = 0; x < kW * 3; ++x) black = black && bgr[y * kW * 3 + x] < 8;
      rows += black ? 1 : 0;
    }
    return rows;
  }

  QTask* level_ = nullptr;
  bool started_ = false;
};

// Two cameras of two seconds each, the first a metre behind and above the scene's camera.
const char* const kCutScene = R"(Task_New(2, "Dynamic", "d",
  Task_New(40, "CutScene", "cs", 0, 0, 0, 0, 0, 0, "", "", "", 0, 1, 1, 0.6, 0.3, 0, 0, "", "",
    Task_New(41, "EditCamera", "a", 0, -4096, -4096, 0, 0, 0, 1, 2, -1, 1, -1, 1, 1, -1,
      "CAMERAFILTER_TYPE_NONE", 0.5, 1, 1, 1, 0),
    Task_New(42, "EditCamera", "b", 4096, -4096, -4096, 0, 0, 0, 1, 2, -1, 1, -1, 1, 1, -1,
      "CAMERAFILTER_TYPE_NONE", 0.5, 1, 1, 1, 0)));
)";

TEST_F(CameraGoldenTest, CutSceneFrameShowsTheLetterboxBars) {
  Load(kCutScene);
  Tick(1);
  ASSERT_EQ(scene.viewport()->view->priority, kCutScenePriority);
  Tick(14);  // half a second: the fade is over, the letterbox value 0.6
  Expect("cutscene_letterbox");
  // Bars of 0.4 x 121 / 2 + 1 = 25 rows: the top and bottom 24 rows of the 120 are black.
  EXPECT_EQ(BlackRows(0, 24), 24u);
  EXPECT_EQ(BlackRows(96, 120), 24u);
  EXPECT_LT(BlackRows(30, 90), 60u) << "the view lies between the bars";
}

TEST_F(CameraGoldenTest, FreeCameraShowsItsView) {
  Load(R"(Task_New(2, "Dynamic", "d",
  Task_New(30, "FreeCamera", "camera", -8192, -2048, 0, 0, 0.3, 0, 1, 1));
)");
  Tick(1);
  ASSERT_EQ(scene.viewport()->view->priority, kFreeCameraPriority);
  Expect("freecamera");
}

}  // namespace
