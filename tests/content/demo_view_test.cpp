// The demo mission as the game loads it, drawn through the real path (Screen -> viewport ->
// TerraDrawTask -> World_Draw -> object renderers) on the offscreen OpenGL driver: the content
// is built by scripts/content.sh, the mission's two packs and its compiled level file are
// loaded, and the camera stands where the level's props face it. Keypad 8 grabs the frame.
//
// TOLVAR_DEMO_VIEW_OUT=file.tga keeps a copy of the frame for looking at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/startup.h"
#include "game/options/gameoptions.h"
#include "core/level/loader.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/rendermode.h"
#include "engine_objects/level_objects/editrigidobj.h"
#include "level/level.h"
#include "platform/input/keyboard.h"
#include "platform/settings.h"
#include "render/lights_dirlight.h"
#include "render/objlightmaps/lightmapinfo.h"
#include "render/screen/screengrab.h"
#include "render/sky_water/flatsky.h"
#include "render/sky_water/water.h"
#include "tests/platform/input/input_fixture.h"
#include "tests/support/gl_pin.h"
#include "tests/support/scene_gl.h"
#include "world/bones/boneobj.h"
#include "world/magicobj.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kWidth = 320, kHeight = 240;
constexpr f64 kMetre = 4096.0;
const bool g_pinned = GL_PinDrivers();

class DemoViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("TOLVAR_SOURCE_DIR");
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    // The tests start in the build folder.
    const fs::path build = fs::absolute(binary ? binary : ".");
    ASSERT_NE(source, nullptr);
    if (!fs::exists(build / "tolvar-content")) GTEST_SKIP() << "tolvar-content is not built";
    const std::string failed = scene_.Start("offscreen", kWidth, kHeight);
    if (!failed.empty()) GTEST_SKIP() << "no offscreen OpenGL: " << failed;
    // The data folder is the scene's working folder, as the game runs in its data folder.
    const std::string command =
        "bash " + std::string(source) + "/scripts/content.sh " + build.string() + " . >content.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the demo content did not build";

    // The level's types, as the program starts them above the screen's layer.
    Startup_StartAboveScreen();
    typesStarted_ = true;
    // A player profile, as the game has from its options file: the level's flow asks for one.
    Config_MakeDefaultProfile();

    // The mission's packs, the common one first, then its compiled level file.
    // The magic-object types that the props' magic points name, and the skeletons that the
    // packs' animation files bring.
    App_SetPrecompiledScripts(true);
    RigidDynCubeObj_LoadDir("LOCAL:magicobj");
    BoneObj_SetTickRate(30);
    Anims_SetPath("LOCAL:common/");
    Models_SetPath("LOCAL:missions/demo/");
    ASSERT_NE(ModelPack_Load("common"), nullptr);
    ASSERT_NE(ModelPack_Load("demo"), nullptr);
    RenderMethod_Call(Models_GetInitModelsMethod(), nullptr);
    modelsReady_ = true;
    App_SetPrecompiledScripts(true);
    level_ = Level_New(nullptr);
    Level_LoadMission("LOCAL:missions/demo", 30);
  }

  void TearDown() override {
    if (level_) QTask_Delete(level_);
    App_SetPrecompiledScripts(false);
    if (modelsReady_) RenderMethod_Call(Models_GetDeinitModelsMethod(), nullptr);
    if (typesStarted_) Startup_StopAboveScreen();
    scene_.Stop();
  }

  // The camera two metres behind the origin, at eye height, looking along +y (z up).
  void LookAtTheProps() {
    // The view's columns are the camera's axes in the world: right, down the screen, forward.
    Mat3 m{};
    m.m[0][0] = 1;   // right: +x
    m.m[2][1] = -1;  // down the screen: -z
    m.m[1][2] = 1;   // forward: +y
    scene_.Camera({0, -2 * kMetre, 1.4 * kMetre}, 1.0f, &m);
    scene_.Ambient({0.35f, 0.35f, 0.35f});
    scene_.ClearColour(kClear);
  }

  static constexpr u32 kClear = 0x203040;

  // Whether the pixel (x, y) of a grab is the clear colour.
  static bool IsClear(const std::vector<u8>& bgr, u32 x, u32 y) {
    const u8* p = &bgr[(size_t(y) * kWidth + x) * 3];
    return std::abs(p[0] - 0x40) <= 2 && std::abs(p[1] - 0x30) <= 2 && std::abs(p[2] - 0x20) <= 2;
  }

  Scene scene_;
  QTask* level_ = nullptr;
  bool typesStarted_ = false, modelsReady_ = false;
};

TEST_F(DemoViewTest, TheLevelPlacesThePropsWhereTheCameraSeesThemAndKeypad8GrabsTheFrame) {
  // Every prop of the level is an EditRigidObj with its model, filed in the world's trees.
  u32 props = 0;
  for (QTask* t = QTask_FirstChild(Level_GetStaticRoot()); t; t = QTask_NextSibling(t)) {
    if (t->type != EditRigidObj_GetTypeId()) continue;
    const EditRigidObj* o = QTask_As<EditRigidObj>(t);
    EXPECT_NE(o->rigid.model, nullptr) << o->model;
    EXPECT_NE(o->rigid.dyn.node, nullptr) << o->model;
    ++props;
  }
  EXPECT_GE(props, 4u) << "the wall, the post and the first two crates at least";
  // The sky's cloud layer found its texture.
  QTask* clouds = Level_GetTaskByID(162);
  ASSERT_NE(clouds, nullptr);
  EXPECT_EQ(QTask_As<FlatSkyLayer>(clouds)->textured, 1u) << QTask_As<FlatSkyLayer>(clouds)->fileName;

  LookAtTheProps();
  auto* grab = QTask_As<ScreenGrabTask>(QTask_New(scene_.screen(), ScreenGrab_GetTypeId(), nullptr));
  QTask_Call(&grab->header, ParamEvent_LevelLoaded(), nullptr);
  scene_.Frame();
  PushKey(SDL_SCANCODE_KP_8, true);
  Keyboard_Update();
  QTask_Call(&grab->header, QTaskEvent_Run, nullptr);
  scene_.Frame();
  scene_.Frame();
  scene_.Finish();
  const std::vector<u8> frame = scene_.Grab();
  if (const char* out = std::getenv("TOLVAR_DEMO_VIEW_OUT")) SceneImage_WriteTga(out, {kWidth, kHeight, frame});

  // Where the props stand in the picture (lens 1: 90 degrees across, 160 pixels per unit of
  // x over depth): the wall across the middle, the two crates before its left end, the post
  // well to its right, each unlike the sky above the wall (the sky dome and the terrain fill
  // what the props leave).
  const u8* sky = &frame[(size_t(40) * kWidth + 160) * 3];
  const struct {
    const char* what;
    u32 x, y;
  } probes[] = {{"wall", 160, 125}, {"wall, right end", 200, 125}, {"lower crate", 96, 152},
               {"upper crate", 96, 116}, {"post", 240, 120}};
  for (const auto& p : probes) {
    const u8* c = &frame[(size_t(p.y) * kWidth + p.x) * 3];
    const int d = std::abs(c[0] - sky[0]) + std::abs(c[1] - sky[1]) + std::abs(c[2] - sky[2]);
    EXPECT_GT(d, 24) << p.what;
  }

  // Keypad 8 wrote the frame under the data folder's grab folder.
  std::vector<fs::path> pictures;
  if (fs::is_directory("grab"))
    for (const auto& e : fs::directory_iterator("grab"))
      if (e.path().extension() == ".tga") pictures.push_back(e.path());
  ASSERT_EQ(pictures.size(), 1u);
  SceneImage picture;
  std::string error;
  ASSERT_TRUE(SceneImage_ReadTga(pictures[0].string(), &picture, &error)) << error;
  ASSERT_EQ(picture.width, kWidth);
  ASSERT_EQ(picture.height, kHeight);
  SceneImage drawn{kWidth, kHeight, frame};
  EXPECT_LE(SceneImage_Compare(picture, drawn, 2).over, 0u);
}

}  // namespace
