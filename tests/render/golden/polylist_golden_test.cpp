// Polygon list objects through the game's whole draw path on the offscreen driver, in the
// world's draw list 0 and drawn from the view's sorted list over the boxes of the opaque scene
// (one-sided: their corners run anticlockwise on the screen):
//   left: a textured disc of 70 thin triangles of one texture (drawn as 63 + 7), blended at
//     its vertex alpha;
//   middle: an untextured triangle with a red, a green and a blue corner, half see-through;
//   right: two overlapping yellow squares added to what lies behind (brighter where they
//     overlap).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/task.h"
#include "render/effects/polylist.h"
#include "tests/render/golden/golden_fixture.h"
#include "tests/support/scene_props.h"
#include "world/models/modelpack.h"

namespace {

constexpr f32 kMetre = 4096.0f;

// Triangles and the corner and colour storage their pointers name (room for all: the
// polygons point into it).
struct Triangles {
  Triangles() { Reserve(100); }
  std::vector<std::array<f32, 3>> corners;
  std::vector<std::array<f32, 3>> colours;
  std::vector<PolyListPolygon> polygons;

  void Reserve(size_t n) {
    corners.reserve(3 * n);
    colours.reserve(3 * n);
    polygons.reserve(n);
  }
  void Add(const std::array<f32, 3> (&at)[3], const std::array<f32, 3> (&colour)[3], const f32 (&uv)[3][2],
           f32 alpha, TextureRecord* texture) {
    PolyListPolygon p{};
    for (int k = 0; k < 3; ++k) {
      corners.push_back(at[k]);
      colours.push_back(colour[k]);
      p.vertices[k] = corners.back().data();
      p.colours[k] = colours.back().data();
      p.uv[k][0] = uv[k][0];
      p.uv[k][1] = uv[k][1];
      p.alpha[k] = alpha;
    }
    p.texture = texture;
    polygons.push_back(p);
  }
};

class PolyListGoldenTest : public GoldenTest {
 protected:
  void TearDown() override {
    for (PolyListDynCubeObj* o : objects_) QTask_Delete(&o->dyn.qobj.task);
    GoldenTest::TearDown();
  }
  PolyListDynCubeObj* Place(Triangles& t, const Vec3d& at, u32 flags) {
    Mat3 identity;
    Mat3_Identity(identity);
    PolyListDynCubeObj* o = PolyListDynCubeObj_Create(scene.world(), nullptr, &at, &identity, t.polygons.data(),
                                                      i32(t.polygons.size()), flags, 1, 0, 0, 0);
    objects_.push_back(o);
    return o;
  }
  std::vector<PolyListDynCubeObj*> objects_;
};

TEST_F(PolyListGoldenTest, TexturedColouredAndAdditiveListsMatchTheirPicture) {
  ASSERT_EQ(SceneProps_Build(scene, SceneKind::Opaque), "");
  // The crates' texture serves the disc.
  TextureRecord* texture = scene.Instance("crate")->textures[0];
  ASSERT_NE(texture, nullptr);

  const std::array<f32, 3> white[3] = {{{1, 1, 1}}, {{1, 1, 1}}, {{1, 1, 1}}};
  const f32 noUv[3][2] = {{0, 0}, {0, 0}, {0, 0}};
  Triangles disc;
  const f32 r = 0.7f * kMetre;
  for (int i = 0; i < 70; ++i) {
    const f32 a0 = f32(i) * 6.2831853f / 70, a1 = f32(i + 1) * 6.2831853f / 70;
    const std::array<f32, 3> at[3] = {
        {{0, 0, 0}}, {{r * std::cos(a1), r * std::sin(a1), 0}}, {{r * std::cos(a0), r * std::sin(a0), 0}}};
    const f32 uv[3][2] = {{0.5f, 0.5f},
                          {0.5f + 0.5f * std::cos(a1), 0.5f + 0.5f * std::sin(a1)},
                          {0.5f + 0.5f * std::cos(a0), 0.5f + 0.5f * std::sin(a0)}};
    disc.Add(at, white, uv, 0.8f, texture);
  }
  Triangles corners;
  corners.Add({{{-0.6f * kMetre, 0.5f * kMetre, 0}}, {{0.6f * kMetre, 0.5f * kMetre, 0}}, {{0, -0.6f * kMetre, 0}}},
              {{{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}}, noUv, 0.5f, nullptr);
  Triangles squares;
  const std::array<f32, 3> yellow[3] = {{{0.6f, 0.5f, 0}}, {{0.6f, 0.5f, 0}}, {{0.6f, 0.5f, 0}}};
  for (f32 off : {0.0f, 0.3f * kMetre}) {
    const f32 s = 0.4f * kMetre;
    squares.Add({{{off - s, off - s, 0}}, {{off - s, off + s, 0}}, {{off + s, off - s, 0}}}, yellow, noUv, 1, nullptr);
    squares.Add({{{off + s, off - s, 0}}, {{off - s, off + s, 0}}, {{off + s, off + s, 0}}}, yellow, noUv, 1, nullptr);
  }
  Place(disc, {-1.2 * kMetre, -0.2 * kMetre, 3 * kMetre}, 0);
  Place(corners, {0, 0.3 * kMetre, 3.5 * kMetre}, 0);
  Place(squares, {1.3 * kMetre, -0.3 * kMetre, 3 * kMetre}, kPolyListAdditive);
  Expect("polylist");
}

}  // namespace
