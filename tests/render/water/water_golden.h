// Whole frames through the game's draw path on Mesa's offscreen OpenGL, compared with pictures
// kept beside the test (as tests/render/golden does). A picture that no longer matches is
// written to the build folder as "<name>.actual.tga"; with TOLVAR_UPDATE_GOLDEN=1 the pictures
// are written anew instead (look at them before keeping them). The parameter types are started
// for the level objects that the scenes place.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "tests/support/gl_pin.h"
#include "tests/support/scene_gl.h"

class WaterGoldenTest : public ::testing::Test {
 protected:
  static constexpr u32 kW = 160, kH = 120;
  // Within 12 steps a channel, at most 0.5 % of the pixels off.
  static constexpr int kTolerance = 12;
  static constexpr u32 kMaxOff = kW * kH / 200;

  void SetUp() override {
    ASSERT_TRUE(GL_PinDrivers());
    ASSERT_EQ(scene.Start("offscreen", kW, kH), "");
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    EnumParamTypes_Init();
  }
  void TearDown() override {
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    scene.Stop();
  }

  // Two frames (the second the same as the first), then the comparison with folder/name.tga.
  void Expect(const std::string& folder, const std::string& name) {
    scene.Frame();
    const std::vector<u8> first = scene.Grab();
    scene.Frame();
    const SceneImage frame{kW, kH, scene.Grab()};
    EXPECT_EQ(SceneImage_Compare(SceneImage{kW, kH, first}, frame, 0).worst, 0) << name << ": frames differ";
    const char* source = std::getenv("TOLVAR_SOURCE_DIR");
    const std::string path = std::string(source ? source : ".") + "/" + folder + "/" + name + ".tga";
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
    EXPECT_LE(d.over, kMaxOff) << name << ": " << d.over << " pixels differ (worst " << d.worst << ")";
  }

  Scene scene;
};
