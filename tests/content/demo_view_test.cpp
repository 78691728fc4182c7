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

#include "tests/content/demo_view.h"

namespace {

using namespace demo_view;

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
