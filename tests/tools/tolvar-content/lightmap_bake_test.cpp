// The content tool's light-map bake: a .lightmaps source becomes a resource container whose
// entries are the stored maps of its meshes under the names the game looks them up by, current
// for their meshes and lit from the sun's side; malformed sources are refused naming the line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "render/objlightmaps/olm.h"
#include "tests/tools/tolvar-content/content_tool.h"

namespace {

namespace fs = std::filesystem;

class LightmapBakeTest : public ContentToolRunTest {
 protected:
  // A panel of two faces along x, each with a light map of 4 x 2: slot 0 faces -y, slot 1 +y.
  static void Panel() {
    Write("content/missions/x/models/panel.mesh",
          "format lightmapped\nlightmap 4 2\nlightmap 4 2\n"
          "part a lightmap 0\n"
          "v -1 0 0  0 -1 0  0 1  0 1\nv 1 0 0  0 -1 0  1 1  1 1\nv 1 0 2  0 -1 0  1 0  1 0\nv -1 0 2  0 -1 0  0 0  0 0\n"
          "f 0 1 2 3\n"
          "part a lightmap 1\n"
          "v 1 0 0  0 1 0  0 1  0 1\nv -1 0 0  0 1 0  1 1  1 1\nv -1 0 2  0 1 0  1 0  1 0\nv 1 0 2  0 1 0  0 0  0 0\n"
          "f 4 5 6 7\n");
  }
};

u32 Channel(u32 texel) { return (texel >> 16) & 0xFF; }

TEST_F(LightmapBakeTest, TheContainerHoldsACurrentMapLitFromTheSunsSide) {
  Panel();
  // The demo's sun: a Dirlight keyframe's angles 0.6 and -0.9 point it up, towards +y and a
  // little +x, so it lights the face towards +y (slot 1).
  Write("content/missions/x/lightmaps/lightmaps.lightmaps",
        "sun 0.6 -0.9  1 1 1\nambient 0.2 0.2 0.2\nmap obj00001 ../models/panel.mesh\n");
  std::string err;
  ASSERT_EQ(Build(&err), 0) << err;
  ASSERT_TRUE(fs::exists("data/missions/x/lightmaps/lightmaps.res"));
  Resource_Load("LOCAL:data/missions/x/lightmaps/lightmaps.res", nullptr);
  // Named as MISSION: ("LOCAL:missions/x/" in the game) resolves the stored map's path.
  u32 size = 0;
  ASSERT_TRUE(Resource_IsLoaded("LOCAL:missions/x/lightmaps/obj00001_00000.olm"));
  const auto* image = static_cast<const u8*>(Resource_Load("LOCAL:missions/x/lightmaps/obj00001_00000.olm", &size));
  const TimeStamp meshStamp{2000, 1, 1, 0, 0, 0, 0};
  const OlmPartSize parts[2] = {{4, 2}, {4, 2}};
  ASSERT_EQ(Olm_Check(image, size, 0.1f, meshStamp, parts, 2), OlmStatus::Current);
  EXPECT_EQ(Olm_TexelIdCount(image), 16u);
  auto texel = [&](u32 part, u32 x, u32 y) {
    u32 v;
    std::memcpy(&v, image + Olm_TexelOffset(image, part) + 4 * (y * 4 + x), 4);
    return v;
  };
  for (u32 x = 0; x < 4; ++x) {
    // The face towards the sun is brighter than the one away from it, which has the ambient
    // light only (0.2, halved at the foot); the lower row (nearer the ground) is darker than the
    // upper.
    EXPECT_GT(Channel(texel(1, x, 0)), Channel(texel(0, x, 0)) + 40) << x;
    EXPECT_GT(Channel(texel(1, x, 0)), Channel(texel(1, x, 1))) << x;
    EXPECT_EQ(Channel(texel(0, x, 0)), 51u);
    EXPECT_EQ(texel(0, x, 0) >> 24, 0xFFu);
  }
  Resource_Unload("LOCAL:data/missions/x/lightmaps/lightmaps.res");
}

TEST_F(LightmapBakeTest, MalformedSourcesAreRefusedNamingTheLine) {
  Panel();
  Write("content/missions/x/models/plain.mesh", "format rigid\npart a\nbox 0 0 0 1 1 1\n");
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"map obj1 ../models/plain.mesh\n", "lightmaps.lightmaps:1: the mesh is not light-mapped"},
      {"sun 1 2 3\n", "lightmaps.lightmaps:1:"},
      {"ambient 0.1 0.1 0.1\nglow 1\n", "lightmaps.lightmaps:2: unknown line: glow"},
      {"map ../x ../models/panel.mesh\n", "lightmaps.lightmaps:1: a light-map name is"},
  };
  for (const auto& c : cases) {
    Write("content/missions/x/lightmaps/lightmaps.lightmaps", c.source);
    std::string err;
    EXPECT_NE(Build(&err), 0) << c.source;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.source << ": " << err;
  }
}

}  // namespace
