// The golden pictures' fixture: a small offscreen scene whose frame is compared with the picture
// kept beside the tests. A picture that no longer matches is written to the build folder as
// "<name>.actual.tga" for a look. With TOLVAR_UPDATE_GOLDEN=1 the pictures are written anew
// instead of compared (look at them before keeping them).
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/rendermode.h"
#include "world/bones/boneobj.h"
#include "world/models/modelpack.h"

#include "tests/support/gl_pin.h"
#include "tests/support/need.h"
#include "tests/support/scene_gl.h"

namespace {

const bool g_pinned = GL_PinDrivers();

constexpr u32 kW = 160, kH = 120;
// Rasterisation may move an edge by a pixel between driver versions, and dithering and
// filtering differ by a few steps: a pixel matches within kTolerance per channel, and a frame
// matches while at most kMaxOff of its pixels (0.5 %) do not.
constexpr int kTolerance = 12;
constexpr u32 kMaxOff = kW * kH / 200;

std::string GoldenPath(const std::string& name) {
  const char* source = std::getenv("TOLVAR_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/render/golden/" + name + ".tga";
}

// Compares a kW x kH frame with the kept picture `name`, or writes the picture anew.
inline void ExpectGoldenPicture(const std::string& name, const SceneImage& frame) {
  const std::string path = GoldenPath(name);
  const char* update = std::getenv("TOLVAR_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(SceneImage_WriteTga(path, frame)) << path;
    return;
  }
  SceneImage golden;
  std::string error;
  ASSERT_TRUE(SceneImage_ReadTga(path, &golden, &error)) << error << " (TOLVAR_UPDATE_GOLDEN=1 writes it)";
  const SceneImageDiff d = SceneImage_Compare(golden, frame, kTolerance);
  if (d.over > kMaxOff) {
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    SceneImage_WriteTga(std::string(binary ? binary : ".") + "/" + name + ".actual.tga", frame);
  }
  EXPECT_LE(d.over, kMaxOff) << name << ": " << d.over << " pixels differ by more than " << kTolerance
                             << " (worst " << d.worst << ")";
}

class GoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_pinned);
    const std::string failed = scene.Start("offscreen", kW, kH);
    ASSERT_EQ(failed, "");
  }
  void TearDown() override {
    if (demoPack_) {
      RenderMethod_Call(Models_GetDeinitModelsMethod(), nullptr);
      ModelPack_Free(demoPack_);
    }
    scene.Stop();
  }

  // The demo content built by the content tool into the scene's working folder and one of the
  // demo mission's packs loaded from it, with the skeletons it names; the test is skipped when
  // the tool is not built.
  void LoadDemoPack(const char* pack) {
    const char* source = std::getenv("TOLVAR_SOURCE_DIR");
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    ASSERT_NE(source, nullptr);
    const std::string tool = std::string(binary ? binary : ".") + "/tolvar-content";
    if (!std::filesystem::exists(tool)) SKIP_MISSING("tolvar-content is not built");
    const std::string command = tool + " " + source + "/content demo 2>content.log";
    ASSERT_EQ(std::system(command.c_str()), 0) << "the demo content did not build";
    BoneObj_SetTickRate(30);
    Anims_SetPath("LOCAL:demo/common/");
    Models_SetPath("LOCAL:demo/missions/demo/");
    demoPack_ = ModelPack_Load(pack);
    ASSERT_NE(demoPack_, nullptr);
    RenderMethod_Call(Models_GetInitModelsMethod(), nullptr);
  }

  // Draws two frames (the second must not differ from the first: nothing is left over from a
  // frame to the next) and compares the picture with the kept one.
  void Expect(const std::string& name) {
    scene.Frame();
    const std::vector<u8> first = scene.Grab();
    scene.Frame();
    const SceneImage frame{kW, kH, scene.Grab()};
    EXPECT_EQ(SceneImage_Compare(SceneImage{kW, kH, first}, frame, 0).worst, 0) << name << ": frames differ";
    ExpectGoldenPicture(name, frame);
  }

  Scene scene;
  ModelPack* demoPack_ = nullptr;
};

}  // namespace
