// Pictures of a generated terrain through the game's own draw path: the terrain files made by
// the terrain writer and loaded into the scene's world, its light maps and material masks
// placed by their level objects, under a sky dome with vertex fog, and props standing on it
// whose depth agrees with the terrain's. Near by, the leaves draw with both texture layers of
// their materials and the light map; far away the walk stops at coarser cubes.
#include <cmath>
#include <filesystem>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "render/sky_water/flatsky.h"
#include "render/terrain/lightmaps.h"
#include "render/terrain/terrainpatch.h"
#include "render/terrain/texmodifiers.h"
#include "render/terrainmesh.h"
#include "tests/render/golden/golden_fixture.h"
#include "tests/support/terrain_build.h"
#include "world/terrain.h"

namespace {

constexpr f64 kMetre = 4096.0;

// Noise of two shades, so that the layers' tiling shows.
TextureImage Speckled(u32 a, u32 b) {
  TextureImage t = TextureImage_Make(3, 16, 16, 4, [](u32, u32) { return 0u; });
  u32 seed = a ^ b;
  for (size_t i = 0; i < t.pixels.size(); i += 4) {
    seed = seed * 1664525u + 1013904223u;
    const u32 c = (seed >> 28) & 1 ? a : b;
    for (int k = 0; k < 4; ++k) t.pixels[i + k] = u8(c >> (8 * k));
  }
  return t;
}

// 256 x 256 metres around the start: a meadow with three hills, rock on the east hill and a
// sand strip running north; boxes of 256 metres (four around the origin).
TerrainBuildDesc Valley() {
  TerrainBuildDesc d;
  d.cellsX = d.cellsY = 32;
  d.cornerX = -16 * 32768, d.cornerY = -4 * 32768;
  d.base = 0;
  d.hills = {{30, 60, 28, 8}, {-35, 80, 32, 9.5}, {5, 150, 40, 9}};
  d.textures = {Speckled(0xff3c8a2c, 0xff4f9c36), Speckled(0xff8a8680, 0xff6c6862), Speckled(0xffc8b070, 0xffb09858)};
  d.materials = {{0, 4, 24, 0}, {1, 3, 16, 0}, {2, 3, 16, 0}};
  d.material = [](f64 x, f64 y) -> u32 {
    if (std::hypot(x / kMetre - 30, y / kMetre - 60) < 12) return 1;
    if (std::fabs(x / kMetre + 6) < 2.5 && y > 10 * kMetre) return 2;
    return 0;
  };
  d.sun[0] = 0.45, d.sun[1] = -0.3, d.sun[2] = 0.84;
  d.ambient = 80;
  return d;
}

class TerrainGoldenTest : public GoldenTest {
 protected:
  void SetUp() override {
    GoldenTest::SetUp();
    if (HasFatalFailure()) return;
    // The scene starts the engine up to the screen types; the parameters, the terrain's level
    // objects and the sky come with the level types.
    paramsStarted = ParamEvent_LevelLoaded() == 255;
    if (paramsStarted) {
      ParamTypes_Init();
      ParamTypes_DefineStandard();
    }
    for (const Module& m : kModules)
      if (!QTaskType_Exists(m.type)) {
        m.init();
        started.push_back(&m);
      }
    const TerrainBuildFiles f = TerrainBuild_Make(Valley());
    ASSERT_EQ(f.error, "");
    std::filesystem::create_directories("terrain");
    ASSERT_EQ(TerrainBuild_Write(f, "terrain/terrain"), "");
    Terrain_LoadTextures(scene.world(), "LOCAL:terrain/terrain");
    Terrain_Load(scene.world(), "LOCAL:terrain/terrain");
    // A light map on every box; rock in box 3 (mask 0), sand in boxes 2 and 3 (masks 1, 2).
    for (u32 k = 0; k < f.boxes.size(); ++k) {
      const Vec3d centre{f.boxes[k][0] + 128 * kMetre, f.boxes[k][1] + 128 * kMetre, kMetre};
      LightMap(centre, i32(k));
    }
    Modifier({128 * kMetre, 128 * kMetre, kMetre}, 1, 0);
    Modifier({-128 * kMetre, 128 * kMetre, kMetre}, 2, 1);
    Modifier({128 * kMetre, 128 * kMetre, kMetre}, 2, 2);

    // A sky dome from a pale horizon to a deep zenith, and fog toward the horizon's colour.
    sky = QTask_New(nullptr, FlatSky_GetTypeId(), nullptr);
    auto* s = reinterpret_cast<FlatSky*>(sky);
    s->zenith = {0.18f, 0.32f, 0.62f};
    s->horizonA = s->horizonB = {0.72f, 0.78f, 0.86f};
    s->lowA = s->lowB = {0.5f, 0.55f, 0.6f};
    s->clearColour = {0.72f, 0.78f, 0.86f};
    QTask_GetHandler(sky->type, ParamEvent_LevelLoaded())(sky, nullptr);
    const f32 fog[3] = {0.72f, 0.78f, 0.86f};
    TerrainMesh_SetFog(fog, 0.0012f);
    scene.Fog({0.72f, 0.78f, 0.86f}, 0.0012f);

    SceneMeshBuilder b;
    b.Part(0);
    b.Box({-2048, -2048, 0}, {2048, 2048, 8192});
    scene.AddTexture(SceneTexture_Checker("crate", 8, 2, 0xff905a2a, 0xff6a4018));
    scene.AddModel({"pillar", b.Finish(), {"crate"}});
    ASSERT_EQ(scene.LoadPack(), "");
    scene.Ambient({0.6f, 0.6f, 0.6f});
    scene.Light({-0.45f, 0.3f, -0.84f}, {0.6f, 0.6f, 0.55f});
  }
  void TearDown() override {
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) QTask_Delete(*it);
    if (sky) QTask_Delete(sky);
    for (auto it = started.rbegin(); it != started.rend(); ++it) (*it)->shutdown();
    if (paramsStarted) {
      ParamTypes_UndefineStandard();
      ParamTypes_Shutdown();
    }
    GoldenTest::TearDown();
  }
  void LightMap(const Vec3d& at, i32 number) {
    QTask* t = QTask_New(nullptr, TerrainLightMap_GetTypeId(), nullptr);
    tasks.push_back(t);
    auto* o = reinterpret_cast<TerrainLightMapObj*>(t);
    o->position = at;
    o->level = 11;
    o->textureSize = 256;
    o->lightMapNumber = number;
    TerrainLightMap_Load(t, nullptr);
  }
  void Modifier(const Vec3d& at, i32 material, i32 mask) {
    QTask* t = QTask_New(nullptr, TextureModifier_GetTypeId(), nullptr);
    tasks.push_back(t);
    auto* o = reinterpret_cast<TerrainModifierObj*>(t);
    o->position = at;
    o->level = 11;
    o->value = material;
    o->bank = mask;
    o->size = 256;
    o->stacking = 1;
    TerrainModifier_Apply(t, nullptr);
  }
  // Looking along +y from (x, y) at eye height over the ground, tilted down by `pitch`.
  void Look(f64 x, f64 y, f64 eye, f32 pitch = 0) {
    Mat3 m{};
    const f32 c = std::cos(pitch), s = std::sin(pitch);
    // Columns: right, screen down, forward.
    m.m[0][0] = 1;
    m.m[1][1] = -s, m.m[2][1] = -c;
    m.m[1][2] = c, m.m[2][2] = -s;
    scene.Camera({x, y, TerrainBuild_Height(Valley(), x, y) + eye}, 1.0f, &m);
  }
  struct Module {
    const char* type;
    void (*init)();
    void (*shutdown)();
  };
  static constexpr Module kModules[] = {{"TerrainLightMap", TerrainLightMap_Init, TerrainLightMap_Shutdown},
                                        {"TextureModifier", TextureModifier_Init, TextureModifier_Shutdown},
                                        {"FlatSky", FlatSky_Init, FlatSky_Shutdown}};
  std::vector<const Module*> started;
  bool paramsStarted = false;
  std::vector<QTask*> tasks;
  QTask* sky = nullptr;
};

TEST_F(TerrainGoldenTest, MeadowWithHillsSkyFogAndPropsOnTheGround) {
  // Two pillars on the ground: one before the east hill, one half behind the hill's shoulder.
  for (const Vec3d& p : {Vec3d{6 * kMetre, 14 * kMetre, 0}, Vec3d{40 * kMetre, 80 * kMetre, 0}})
    scene.Place("pillar", {p.x, p.y, TerrainBuild_Height(Valley(), p.x, p.y)});
  Look(0, -4 * kMetre, 1.6 * kMetre, 0.12f);
  Expect("terrain_meadow");
}

TEST_F(TerrainGoldenTest, FarAwayTheWalkDrawsCoarserCubes) {
  // From 120 metres south of its edge and 30 up the whole terrain lies beyond the leaves' range.
  Look(0, -136 * kMetre, 30 * kMetre, 0.18f);
  Expect("terrain_far");
  u32 count = 0;
  TerrainPatchHeader* const* list = TerrainMesh_GetRenderList(&count);
  ASSERT_GT(count, 0u);
  i32 finest = 0;
  for (u32 i = 0; i < count; ++i) finest = std::max(finest, list[i]->level);
  EXPECT_LT(finest, kTerrainLeafDepth) << "no leaf is drawn from this far";
}

}  // namespace
