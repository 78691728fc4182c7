// Whole frames of small scenes through the game's own draw path (Screen -> ViewportQTask ->
// TerraDrawTask -> World_Draw -> the rigid and light-mapped renderers) on Mesa's offscreen
// OpenGL, compared with pictures kept beside this file. A picture that no longer matches is
// written to the build folder as "<name>.actual.tga" for a look. With TOLVAR_UPDATE_GOLDEN=1 the
// pictures are written anew instead of compared (look at them before keeping them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>

#include "render/lights.h"
#include "render/objectdraw.h"
#include "render/objectlightmap.h"
#include "tests/support/scene_props.h"
#include "tests/support/gl_pin.h"
#include "world/models/modelpack.h"
#include "world/rigiddyncubeobj.h"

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

class GoldenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_pinned);
    const std::string failed = scene.Start("offscreen", kW, kH);
    ASSERT_EQ(failed, "");
  }
  void TearDown() override {
    scene.Stop();
  }

  // Draws two frames (the second must not differ from the first: nothing is left over from a
  // frame to the next) and compares the picture with the kept one.
  void Expect(const std::string& name) {
    scene.Frame();
    const std::vector<u8> first = scene.Grab();
    scene.Frame();
    const SceneImage frame{kW, kH, scene.Grab()};
    EXPECT_EQ(SceneImage_Compare(SceneImage{kW, kH, first}, frame, 0).worst, 0) << name << ": frames differ";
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

  Scene scene;
};

struct GoldenCase {
  SceneKind kind;
  const char* name;
};

// opaque: textured boxes on a textured ground, one turned, one without a texture (its lit
//   material colour), under a directional light and the ambient light.
// transparent: before a wall, a grille whose texture has holes (alpha tested: the wall shows
//   through the holes, the bars are solid), a blended pane and a glow added over both.
// lightmapped: a light-mapped wall with its light map (texture times map: dark on the left,
//   bright on the right, a bright disc) beside the same wall before its light maps exist, drawn
//   like a rigid mesh.
// firstperson: two boxes within reach, each behind a post nearer still: the world box stays
//   hidden behind its post, the held one, drawn in the near depth range with its own field of
//   view, lies over its post.
// fog: walls going away into the fog, the farther the nearer the fog colour.
const GoldenCase kCases[] = {{SceneKind::Opaque, "opaque"},
                             {SceneKind::Transparent, "transparent"},
                             {SceneKind::LightMapped, "lightmapped"},
                             {SceneKind::FirstPerson, "firstperson"},
                             {SceneKind::Fog, "fog"}};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class GoldenSceneTest : public GoldenTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenSceneTest, FrameMatchesItsPicture) {
  ASSERT_EQ(SceneProps_Build(scene, GetParam().kind), "");
  Expect(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GoldenSceneTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<GoldenCase>& i) { return std::string(i.param.name); });

}  // namespace
