// The light computation: the item-buffer rasteriser's cell rule, depth order and near
// clipping; a directional light's collection and shooting into computed maps (Lambert over
// the ambient share, faces turned away, shadows cast by the object's own parts); the light
// list and the push buttons that rebuild it.
#include <cmath>

#include "render/lights_dirlight.h"
#include "render/lights_source.h"
#include "render/objlightmaps/lightbake.h"
#include "tests/render/objlightmaps/lightmap_fixture.h"

namespace {

constexpr f32 M = 4096.0f;

// A view of w x h cells over caller buffers, cleared as the renderer clears them.
struct Cells {
  Cells(i32 w, i32 h, bool ortho) : items(size_t(w) * h, 0xFFFFFFFFu), depth(size_t(w) * h, ortho ? 1e30f : 0.0f) {
    view.items = items.data();
    view.depth = depth.data();
    view.width = w;
    view.height = h;
    view.orthographic = ortho;
    view.halfExtent = f32(w / 2);
    view.centreX = view.centreY = f32(w / 2);
  }
  u32 Count(u32 value) const { return u32(std::count(items.begin(), items.end(), value)); }
  std::vector<u32> items;
  std::vector<f32> depth;
  LightmapRenderView view{};
};

TEST(LightmapRaster, CellsOnAndInsideTheEdgesAreWrittenNearestFirst) {
  const u32 red = 7, blue = 9;
  const LightmapTexture redTex{&red, 1, 1}, blueTex{&blue, 1, 1};
  struct Case {
    const char* what;
    LightmapRasterVertex tri[3];
    u32 cells;
  } cases[] = {
      // Corners on cell centres: the cells on the edges count (4 + 3 + 2 + 1).
      {"right triangle on cells", {{1, 1, 1, 0, 0}, {4, 1, 1, 0, 0}, {1, 4, 1, 0, 0}}, 10},
      {"corners between cells", {{0.5f, 0.5f, 1, 0, 0}, {2.5f, 0.5f, 1, 0, 0}, {0.5f, 2.5f, 1, 0, 0}}, 3},
      {"no height", {{0, 2, 1, 0, 0}, {5, 2, 1, 0, 0}, {3, 2, 1, 0, 0}}, 0},
      // Clipped to the buffer: rows and columns outside are never touched.
      {"over the edges", {{-20, -20, 1, 0, 0}, {40, -20, 1, 0, 0}, {-20, 40, 1, 0, 0}}, 64},
  };
  for (const Case& c : cases) {
    Cells cells(8, 8, true);
    Lightmap_RasterTriangle(cells.view, c.tri, redTex);
    EXPECT_EQ(cells.Count(red), c.cells) << c.what;
  }
  // Orthographic: the smaller depth wins whichever comes first; perspective: the larger 1 / z.
  for (const bool ortho : {true, false}) {
    Cells cells(8, 8, ortho);
    const f32 nearer = ortho ? 1.0f : 0.5f, farther = ortho ? 2.0f : 0.25f;
    const LightmapRasterVertex a[3] = {{0, 0, nearer, 0, 0}, {7, 0, nearer, 0, 0}, {0, 7, nearer, 0, 0}};
    const LightmapRasterVertex b[3] = {{0, 0, farther, 0, 0}, {7, 0, farther, 0, 0}, {7, 7, farther, 0, 0}};
    Lightmap_RasterTriangle(cells.view, a, redTex);
    Lightmap_RasterTriangle(cells.view, b, blueTex);
    EXPECT_EQ(cells.items[0], red) << ortho;          // both cover it: the nearer stays
    EXPECT_EQ(cells.items[7 * 8 + 7], blue) << ortho;  // only the farther covers it
  }
}

TEST(LightmapRaster, TexturesAreSampledByTexelAndWrapped) {
  // A 2 x 2 texture over a 4-cell strip whose u runs 0 to 4: texels 0, 1, 0, 1.
  const u32 tex[4] = {10, 11, 12, 13};
  Cells cells(4, 1, true);
  const LightmapRasterVertex quad[2][3] = {{{0, 0, 1, 0.5f, 0.5f}, {3, 0, 1, 3.5f, 0.5f}, {3, 0.9f, 1, 3.5f, 0.5f}},
                                           {{0, 0, 1, 0.5f, 1.5f}, {0, 0.9f, 1, 0.5f, 1.5f}, {3, 0.9f, 1, 3.5f, 1.5f}}};
  Lightmap_RasterTriangle(cells.view, quad[0], LightmapTexture{tex, 2, 2});
  EXPECT_EQ(cells.items, (std::vector<u32>{10, 11, 10, 11}));
}

TEST(LightmapRaster, TrianglesCrossingTheNearPlaneAreCutThere) {
  const u32 id = 5;
  const LightmapTexture t{&id, 1, 1};
  // A wide floor under a perspective eye, its corners far ahead (z 400) or near, then moved
  // behind the eye (z -100) one after another: only what lies beyond the near plane is
  // drawn, and what is drawn lies below the horizon.
  for (int behind = 0; behind <= 3; ++behind) {
    Cells cells(64, 64, false);
    LightmapViewVertex v[3] = {{0, 50, 400, 0, 0}, {-300, 50, 30, 0, 0}, {300, 50, 30, 0, 0}};
    for (int i = 0; i < behind; ++i) v[2 - i].z = -100.0f;
    Lightmap_DrawTriangle(cells.view, v, t);
    const u32 drawn = cells.Count(id);
    if (behind == 3) {
      EXPECT_EQ(drawn, 0u);
      continue;
    }
    EXPECT_GT(drawn, 0u) << behind;
    for (i32 y = 0; y < 32; ++y)
      for (i32 x = 0; x < 64; ++x) EXPECT_NE(cells.items[size_t(y) * 64 + x], id) << behind << " at " << x << "," << y;
    for (f32 d : cells.depth) EXPECT_FALSE(std::isnan(d));
  }
}

// Light-mapped parts as quads of 4 x 4 m (x, y from -2 to 2 m) at a height, facing up or down,
// each its own light-map slot of 8 x 8 texels.
struct Sheet {
  f32 x0, x1, z;
  bool up;
};
MeshDesc Sheets(std::vector<Sheet> sheets) {
  MeshDesc d;
  d.format = MeshFormat_LightMapped;
  d.sphereRadius = 3.0f * M;
  d.sphereCentre[2] = 0.5f * M;
  MeshRenderDesc r;
  for (size_t s = 0; s < sheets.size(); ++s) {
    const Sheet& q = sheets[s];
    const f32 corners[4][2] = {{q.x0, -2}, {q.x1, -2}, {q.x1, 2}, {q.x0, 2}};
    MeshPart p;
    p.lightMapSlot = u16(s);
    p.firstVertex = u16(r.vertices.size());
    p.vertexCount = 4;
    for (int k = 0; k < 4; ++k) {
      MeshVertex v;
      v.position[0] = corners[k][0] * M;
      v.position[1] = corners[k][1] * M;
      v.position[2] = q.z * M;
      v.normal[2] = q.up ? 1.0f : -1.0f;
      v.lightUv[0] = f32(k == 1 || k == 2);
      v.lightUv[1] = f32(k >= 2);
      r.vertices.push_back(v);
    }
    // Clockwise seen from the side the sheet faces, as the renderer draws it.
    p.indices = q.up ? std::vector<u16>{0, 2, 1, 0, 3, 2} : std::vector<u16>{0, 1, 2, 0, 2, 3};
    r.parts.push_back(p);
    r.lightMaps.push_back({8, 8});
  }
  d.render = r;
  return d;
}

class LightBakeTest : public LightmapFixture {
 protected:
  void SetUp() override {
    LightmapFixture::SetUp();
    // The light type first, as the program defines it, so that the light events reach it.
    LightmapInfo_Shutdown();
    Dirlight_Init();
    LightmapInfo_Init();
  }
  void TearDown() override {
    for (Dirlight* l : lights) QTask_Delete(&l->task);
    Dirlight_Shutdown();
    LightmapFixture::TearDown();
  }
  Dirlight* Sun(Vec3f towards, Vec3f colour, Vec3f ambient) {
    auto* l = QTask_As<Dirlight>(QTask_New(nullptr, Dirlight_GetTypeId(), nullptr));
    Vec3f_Normalize(towards);
    l->direction = towards;
    l->colour = colour;
    l->colour2 = ambient;
    lights.push_back(l);
    return l;
  }
  // The owner's computed map, lit at its apply.
  LightmapInfo* Lit(const MeshDesc& mesh, i32 buffer = 200) {
    RigidDynCubeObj* o = Owner({LoadMesh("sheets", mesh)});
    Mat3_Identity(o->orientation);
    LightmapInfo* l = Info(&o->dyn.qobj.task, "lit");
    l->lightBufferResolution = buffer;
    Apply(l);
    return l;
  }
  static u32 Texel(const LightmapInfo* l, u32 part, u32 x, u32 y) {
    const ObjectLightmapPart& p = l->partList->entries[0].map->parts[part];
    return p.texels[y * u32(p.width) + x];
  }
  static u32 Rgb(f32 r, f32 g, f32 b) {
    auto c = [](f32 v) { return u32(std::fmin(v, 1.0f) * 255.0f); };
    return 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
  }
  static void ExpectNear(u32 got, u32 want, const std::string& what) {
    for (int s = 0; s < 24; s += 8)
      EXPECT_LE(std::abs(i32((got >> s) & 0xFF) - i32((want >> s) & 0xFF)), 1) << what << std::hex << " " << got
                                                                                << " want " << want;
  }
  std::vector<Dirlight*> lights;
};

TEST_F(LightBakeTest, ASunLightsTheFaceTowardsItByLambertOverItsAmbientAndTheOtherByAmbientAlone) {
  // Sun from 0.6 y, 0.8 z: the upper face gets 0.8 of its colour, the lower face none.
  Sun({0, 0.6f, 0.8f}, {1.0f, 0.5f, 0.25f}, {0.1f, 0.2f, 0.3f});
  const LightmapInfo* l = Lit(Sheets({{-2, 2, 0, true}, {-2, 2, -0.01f, false}}));
  ASSERT_NE(l->partList, nullptr);
  ASSERT_NE(l->lightList, nullptr);
  const auto* list = static_cast<const LightList*>(l->lightList);
  ASSERT_EQ(list->count, 1u);
  EXPECT_EQ(list->lights[0].count, 64u) << "the upper face's texels, each once";
  EXPECT_EQ(l->lightListSize, 4 + 12 + 8 * 64 + 4);
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 8; ++x) {
      ExpectNear(Texel(l, 0, x, y), Rgb(0.1f + 0.8f, 0.2f + 0.4f, 0.3f + 0.2f), "up");
      ExpectNear(Texel(l, 1, x, y), Rgb(0.1f, 0.2f, 0.3f), "down");
    }
  // The texels went to the part's texture.
  EXPECT_GT(g_lightmapDownloads, 0u);
}

TEST_F(LightBakeTest, APartBetweenTheSunAndAFaceShadowsIt) {
  // A sheet a metre above the left half of the lower one, the sun straight above: the lower
  // sheet's left half has ambient light alone, its right half and the upper sheet full light.
  Sun({0, 0, 1}, {0.6f, 0.6f, 0.6f}, {0.2f, 0.2f, 0.2f});
  const LightmapInfo* l = Lit(Sheets({{-2, 2, 0, true}, {-2, 0, 1, true}}));
  ASSERT_NE(l->partList, nullptr);
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 8; ++x) {
      const std::string at = std::to_string(x) + "," + std::to_string(y);
      ExpectNear(Texel(l, 0, x, y), x < 4 ? Rgb(0.2f, 0.2f, 0.2f) : Rgb(0.8f, 0.8f, 0.8f), "lower " + at);
      ExpectNear(Texel(l, 1, x, y), Rgb(0.8f, 0.8f, 0.8f), "upper " + at);
    }
}

TEST_F(LightBakeTest, WithoutLightsComputedMapsStayWhiteAndTheButtonsRebuildTheList) {
  const LightmapInfo* white = Lit(Sheets({{-2, 2, 0, true}}));
  EXPECT_EQ(white->lightList, nullptr);
  EXPECT_EQ(Texel(white, 0, 3, 3), 0xFFFFFFFFu);

  // A light made later: the list and the texels wait for the buttons (8: collect, 10: shoot).
  Dirlight* sun = Sun({0, 0, 1}, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
  auto* l = const_cast<LightmapInfo*>(white);
  l->requests[7] = 1;
  l->requests[9] = 1;
  Apply(l);
  ASSERT_NE(l->lightList, nullptr);
  EXPECT_EQ(static_cast<const LightList*>(l->lightList)->lights[0].light, &sun->task);
  ExpectNear(Texel(l, 0, 3, 3), Rgb(0.5f, 0.5f, 0.5f), "shot once");
  // Every apply with the buttons set rebuilds and shoots anew: the light is not added twice.
  Apply(l);
  ExpectNear(Texel(l, 0, 3, 3), Rgb(0.5f, 0.5f, 0.5f), "shot again");
  EXPECT_EQ(l->hemicube, nullptr);
}

TEST_F(LightBakeTest, OnlyLightsAnswerTheLightEvents) {
  Dirlight* sun = Sun({0, 0, 1}, {1, 1, 1}, {0, 0, 0});
  QTask* plain = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  tasks.push_back(plain);
  u32 answer = 0;
  QTask_Call(&sun->task, LightmapInfoEvent_IsLight(), &answer);
  EXPECT_EQ(answer, 1u);
  answer = 0;
  QTask_Call(plain, LightmapInfoEvent_IsLight(), &answer);
  EXPECT_EQ(answer, 0u);
  // The side faces turn the view down onto the four horizontal directions.
  const Mat3* sides = LightmapBake_SideOrientations();
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(std::fabs(Mat3_Transform(sides[k], Vec3f{0, 0, 1}).y), 1.0f, 1e-5f) << k;
  const u32* occluders = LightmapBake_OccluderTable();
  ASSERT_NE(occluders, nullptr);
  EXPECT_EQ(std::count(occluders, occluders + kLightmapOccluderTexels, 0xFFFFFFFFu), kLightmapOccluderTexels);
}

}  // namespace
