// Light-mapped walls drawn through the game's draw path, each under its LightmapInfo: the left
// one finds its stored map (dark blue on the left to warm white on the right, a bright disc),
// the right one has none and is drawn with the computed white map, so with its texture alone.
#include <cmath>
#include <filesystem>

#include "core/file.h"
#include "render/objlightmaps/lightmapinfo.h"
#include "tests/render/water/water_golden.h"
#include "tests/support/olm_files.h"
#include "world/rigiddyncubeobj.h"

namespace {

constexpr f32 M = 4096.0f;

OlmDesc StoredMap() {
  OlmDesc d;
  OlmPart p{16, 16, std::vector<u32>(256)};
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) {
      const f32 k = f32(x) / 15.0f;
      const f32 dx = f32(x) - 10.5f, dy = f32(y) - 4.5f;
      const f32 spot = dx * dx + dy * dy < 9.0f ? 80.0f : 0.0f;
      auto ch = [&](f32 lo, f32 hi) { return u32(std::fmin(255.0f, lo + (hi - lo) * k + spot)); };
      p.texels[y * 16 + x] = 0xFF000000u | ch(30, 255) << 16 | ch(30, 240) << 8 | ch(70, 190);
    }
  d.parts.push_back(p);
  return d;
}

class LightmapGoldenTest : public WaterGoldenTest {
 protected:
  void SetUp() override {
    WaterGoldenTest::SetUp();
    LightmapInfo_Init();
    std::filesystem::create_directories("mission/lightmaps");
    FS_SetAlias("MISSION:", "LOCAL:mission/");
  }
  void TearDown() override {
    for (QTask* o : scene.objects())
      for (QTask* c = QTask_FirstChild(o); c;) {
        QTask* next = QTask_NextSibling(c);
        if (c->type == LightmapInfo_GetTypeId()) QTask_Delete(c);
        c = next;
      }
    LightmapInfo_Shutdown();
    WaterGoldenTest::TearDown();
  }
  void GiveInfo(RigidDynCubeObj* o, const char* name) {
    auto* l = QTask_As<LightmapInfo>(QTask_New(&o->dyn.qobj.task, LightmapInfo_GetTypeId(), nullptr));
    std::snprintf(l->name, sizeof l->name, "%s", name);
    QTask_Call(&l->task, ParamEvent_LevelLoaded(), nullptr);
  }
};

TEST_F(LightmapGoldenTest, AWallWithItsStoredMapBesideOneWithout) {
  scene.AddTexture(SceneTexture_Checker("plaster", 32, 16, 0xFFE8E8E8, 0xFFC0C0C0));
  SceneMeshBuilder b;
  b.format = MeshFormat_LightMapped;
  b.Part(0, 0, 0, 0, 0);
  const Vec3f c[4] = {{-1.5f * M, -2.4f * M, 0}, {1.5f * M, -2.4f * M, 0}, {1.5f * M, 0, 0}, {-1.5f * M, 0, 0}};
  b.Quad(c, {0, 0, -1}, 3.0f);
  b.render.lightMaps = {{16, 16}};
  scene.AddModel({"lmwall", b.Finish(), {"plaster"}});
  ASSERT_EQ(scene.LoadPack(), "");
  ASSERT_TRUE(Bytes_WriteFile("mission/lightmaps/obj00007_00000.olm", OlmFile_Write(StoredMap())));
  GiveInfo(scene.Place("lmwall", {-1.6 * M, 1.2 * M, 6.0 * M}), "obj00007");
  GiveInfo(scene.Place("lmwall", {1.6 * M, 1.2 * M, 6.0 * M}), "obj00008");
  scene.Camera({0, 0, 0});
  scene.Ambient({0.35f, 0.35f, 0.4f});
  scene.ClearColour(0x203040);
  Expect("tests/render/objlightmaps", "lightmap_walls");
}

}  // namespace
