// The terrain drawn through the real device on Mesa's offscreen OpenGL, inside the world draw of
// a whole frame: the near and far layers of a patch between the two distances add up to the
// full texture colour, the light map multiplies it, the terrain's vertex fog blends toward the
// fog colour, and its depth agrees with the objects' (a box before the terrain hides it, one
// behind is hidden); steady frames take nothing from the heap.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/memory.h"
#include "platform/display/d3d.h"
#include "platform/host/gpu_texture.h"
#include "render/qcube.h"
#include "render/terrain/terrainpatch.h"
#include "render/terrainmesh.h"
#include "tests/render/terrain/terrain_fixture.h"
#include "tests/support/gl_pin.h"
#include "tests/support/need.h"
#include "tests/support/scene_gl.h"
#include "tests/support/terrain_files.h"
#include "tests/support/textureset_files.h"
#include "world/terrain.h"

namespace {

const bool g_pinned = GL_PinDrivers();
constexpr u32 kW = 160, kH = 120;
World* g_world = nullptr;

// The terrain draws inside the world draw, where the frame's camera and viewport are active.
void DrawTerrain(const VisibleEntry*, u32) { TerrainMesh_Render(g_world); }

struct GLTexture {
  HostGpuTexture* texture = nullptr;
  TextureRecord record{};
  explicit GLTexture(u32 argb) {
    HostGpuDevice* d = D3D_GetState()->device;
    HostGpuPixelFormat formats[kHostGpuMaxTextureFormats];
    const u32 n = HostGpu_GetTextureFormats(d, formats, kHostGpuMaxTextureFormats);
    for (u32 i = 0; i < n; ++i)
      if (formats[i].bitsPerPixel == 32 && HostGpu_CreateTexture(d, 4, 4, 1, formats[i], &texture) == HostGpu_Ok) break;
    const std::vector<u32> texels(16, argb);
    if (texture) HostGpu_FillTextureLevel(texture, 0, texels.data(), 16);
    record.modeData = texture;
  }
  ~GLTexture() {
    if (texture) HostGpu_ReleaseTexture(texture);
  }
};

class TerrainGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_pinned);
    ASSERT_EQ(scene.Start("offscreen", kW, kH), "");
    if (!HostGpu_HasGL(D3D_GetState()->device)) SKIP_MISSING("no OpenGL");
    SceneMeshBuilder b;
    b.Part(0);
    b.Box({-3000, -3000, -3000}, {3000, 3000, 3000});
    scene.AddTexture(SceneTexture_Solid("green", 0xff00ff00));
    scene.AddModel({"box", b.Finish(), {"green"}});
    ASSERT_EQ(scene.LoadPack(), "");
    scene.Ambient({1, 1, 1});
    scene.ClearColour(0x000000);
    scene.Camera({0, 0, 0});
    g_world = scene.world();
    QCube_AddCallback(DrawTerrain);
    red = std::make_unique<GLTexture>(0xffff0000);
    grey = std::make_unique<GLTexture>(0xff808080);
    for (u32 i = 0; i < tw.set->count; ++i) tw.set->textures[i] = red->record;
    const f32 none[3] = {0, 0, 0};
    TerrainMesh_SetFog(none, 0);
  }
  void TearDown() override {
    if (g_world) QCube_RemoveCallback(DrawTerrain);
    TerrainMesh_SetRenderList(nullptr, 0);
    red.reset();
    grey.reset();
    scene.Stop();
    g_world = nullptr;
  }
  // A wall across the view at depth z, facing the camera (which looks along +z).
  TerrainBuiltPatch Wall(f64 z, const TerrainPatchLightMap* lm = nullptr) {
    TerrainCellDesc d;
    d.base = {TerrainWord(0, 48, 24), TerrainWord(48, 48, 24), TerrainWord(0, 0, 24), TerrainWord(48, 0, 24)};
    d.strips = {TerrainStripWord(1, 2, 0, false), TerrainStripWord(3, 1, 2, true)};
    cell = TerrainCellBytes(d);
    TerrainPatchInput in = tw.Input(cell, 16);
    in.centre[2] = z;
    in.lightMap = lm;
    return TerrainBuild(in);
  }
  std::vector<u8> Frame(TerrainBuiltPatch& patch) {
    TerrainPatchHeader* list[] = {patch.header()};
    TerrainMesh_SetRenderList(list, 1);
    scene.Frame();
    scene.Frame();
    return scene.Grab();
  }
  static const u8* Pixel(const std::vector<u8>& bgr, u32 x, u32 y) { return &bgr[(size_t(y) * kW + x) * 3]; }

  Scene scene;
  TerrainTestWorld tw;
  std::vector<u8> cell;
  std::unique_ptr<GLTexture> red, grey;
};

TEST_F(TerrainGLTest, LayersAddUpToTheTexture) {
  // At 100000 units both layers draw: the near one opaque, the far one added.
  TerrainBuiltPatch wall = Wall(100000);
  const std::vector<u8> f = Frame(wall);
  const u8* c = Pixel(f, kW / 2, kH / 2);
  EXPECT_GE(c[2], 240) << "red: near and far weights sum to one";
  EXPECT_LE(c[1], 16);
  EXPECT_LE(c[0], 16);
  EXPECT_EQ(Pixel(f, 2, 2)[2], 0) << "outside the wall: the clear colour";
}

TEST_F(TerrainGLTest, LightMapMultiplies) {
  const TerrainPatchLightMap lm{1.0f / 256.0f, 0.0f, 0, 0, &grey->record};
  TerrainBuiltPatch wall = Wall(40000, &lm);
  const std::vector<u8> f = Frame(wall);
  const u8* c = Pixel(f, kW / 2, kH / 2);
  EXPECT_NEAR(c[2], 128, 12) << "red times the grey light map";
  EXPECT_LE(c[1], 16);
}

TEST_F(TerrainGLTest, VertexFogBlendsTowardTheFogColour) {
  const f32 blue[3] = {0, 0, 1};
  TerrainMesh_SetFog(blue, 0.01f);  // at 100000 units: e^-1 of the terrain's colour stays
  TerrainBuiltPatch wall = Wall(100000);
  const std::vector<u8> f = Frame(wall);
  const u8* c = Pixel(f, kW / 2, kH / 2);
  const f32 keep = std::exp(-1.0f);
  EXPECT_NEAR(c[2], 255 * keep, 14);
  EXPECT_NEAR(c[0], 255 * (1 - keep), 14);
}

TEST_F(TerrainGLTest, DepthAgreesWithObjects) {
  scene.Place("box", {0, 0, 60000});       // before the wall: it hides the terrain
  scene.Place("box", {10000, 0, 140000});  // behind the wall: hidden by it
  TerrainBuiltPatch wall = Wall(100000);
  const std::vector<u8> f = Frame(wall);
  const u8* front = Pixel(f, kW / 2, kH / 2);
  EXPECT_GT(front[1], 128) << "the box before the terrain is seen";
  EXPECT_LT(front[2], 64);
  // The wall spans 80 +- 13 pixels; the far box's centre projects to 80 + 80 x 10000 / 140000.
  const u8* behind = Pixel(f, kW / 2 + u32(80.0 * 10000 / 140000), kH / 2);
  EXPECT_GT(behind[2], 200) << "the terrain before the far box is seen";
  EXPECT_LT(behind[1], 64);
}

TEST_F(TerrainGLTest, SteadyFramesTakeNothingFromTheHeap) {
  TerrainBuiltPatch wall = Wall(100000);
  Frame(wall);
  const u32 before = Mem_GetLiveBlockCount();
  for (int i = 0; i < 10; ++i) scene.Frame();
  EXPECT_EQ(Mem_GetLiveBlockCount(), before);
}

}  // namespace

namespace {

// The whole way: terrain files loaded into the scene's world, the render walk lists the leaf
// cube in view, the patch build makes its record from the walk's pools, and the world draw
// draws it.
TEST(TerrainGLWalkTest, LoadedTerrainIsDrawnByTheWorldDraw) {
  ASSERT_TRUE(g_pinned);
  Scene scene;
  ASSERT_EQ(scene.Start("offscreen", kW, kH), "");
  if (!HostGpu_HasGL(D3D_GetState()->device)) SKIP_MISSING("no OpenGL");
  scene.ClearColour(0x000000);
  namespace fs = std::filesystem;
  fs::create_directories("terrain");
  auto put = [](const char* name, const Bytes& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  const TextureImage red = TextureImage_Make(TextureFormat_ARGB8888, 8, 8, 4, [](u32, u32) { return 0xffff0000u; });
  put("terrain/terrain.tex", TextureSetFile_Write(9, {red}, 0, std::nullopt));
  put("terrain/terrain.bit", TerrainFile_ModifierTable({}, {}));
  TerrainCellDesc d;
  d.base = {TerrainWord(0, 48, 24), TerrainWord(48, 48, 24), TerrainWord(0, 0, 24), TerrainWord(48, 0, 24)};
  d.strips = {TerrainStripWord(1, 2, 0, false), TerrainStripWord(3, 1, 2, true)};
  const std::vector<u8> cell = TerrainCellBytes(d);
  put("terrain/terrain.cmd", Bytes(cell.begin(), cell.end()));
  TerrainOctreeBuilder b;
  const u16 leaf = b.AddLeafNode(0);
  const auto centre = b.AddPath(0, 0, 40000, leaf);
  put("terrain/terrain.ctr", b.Nodes());
  put("terrain/terrain.qsc", Bytes{});
  Terrain_LoadTextures(scene.world(), "LOCAL:terrain/terrain");
  Terrain_Load(scene.world(), "LOCAL:terrain/terrain");
  scene.Camera({f64(centre[0]), f64(centre[1]), f64(centre[2]) - 40000});
  scene.Frame();
  scene.Frame();
  const std::vector<u8> f = scene.Grab();
  u32 count = 0;
  TerrainMesh_GetRenderList(&count);
  EXPECT_EQ(count, 1u) << "the leaf's record, kept from the first frame";
  const u8* c = &f[(size_t(kH / 2) * kW + kW / 2) * 3];
  EXPECT_GE(c[2], 240) << "the terrain's texture at the centre";
  EXPECT_LE(c[1], 16);
  scene.Stop();
}

}  // namespace
