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
#include "tests/render/golden/golden_fixture.h"
#include "tests/support/scene_props.h"
#include "world/models/modelpack.h"
#include "world/rigiddyncubeobj.h"

namespace {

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
