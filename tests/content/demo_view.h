// The demo mission as the game loads it, ready to draw through the real path (Screen ->
// viewport -> TerraDrawTask -> World_Draw -> object renderers) on the offscreen OpenGL driver:
// the content is built by scripts/content.sh, the mission's two packs, its terrain and its
// compiled level file are loaded.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/startup.h"
#include "core/level/loader.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/rendermode.h"
#include "game/options/gameoptions.h"
#include "level/level.h"
#include "platform/settings.h"
#include "tests/support/gl_pin.h"
#include "tests/support/need.h"
#include "tests/support/scene_gl.h"
#include "world/bones/boneobj.h"
#include "world/magicobj.h"
#include "world/models/modelpack.h"
#include "world/models/virmodel.h"
#include "world/terrain.h"
#include "world/world.h"

namespace demo_view {

namespace fs = std::filesystem;

inline constexpr u32 kWidth = 320, kHeight = 240;
inline constexpr f64 kMetre = 4096.0;
inline const bool g_pinned = GL_PinDrivers();

class DemoViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("TOLVAR_SOURCE_DIR");
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    // The tests start in the build folder.
    const fs::path build = fs::absolute(binary ? binary : ".");
    ASSERT_NE(source, nullptr);
    if (!fs::exists(build / "tolvar-content")) SKIP_MISSING("tolvar-content is not built");
    const std::string failed = scene_.Start("offscreen", kWidth, kHeight);
    if (!failed.empty()) SKIP_MISSING("no offscreen OpenGL: " << failed);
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
    // The mission's terrain, as the game loads it into the world before the level file.
    Terrain_LoadTextures(World_GetCurrent(), "LOCAL:missions/demo/terrain/terrain");
    Terrain_Load(World_GetCurrent(), "LOCAL:missions/demo/terrain/terrain");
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

}  // namespace demo_view
