// The demo mission's light-mapped wall and pond as the game loads them: the engine computes
// the wall's light map from the level's sun and it matches the baked one; the wall lit by its
// computed map is compared with the picture in golden/; a bullet's trace straight down into
// the pond finds the water and its material; the pond's flat water shows in the terrain's
// hollow, seen from its bank, and nowhere under the meadow.
//
// With TOLVAR_UPDATE_GOLDEN=1 the pictures are written anew instead of compared.
#include <cmath>

#include "core/file.h"
#include "core/resource.h"
#include "render/objlightmaps/lightbake.h"
#include "render/objlightmaps/lightmapinfo.h"
#include "render/objlightmaps/texelmap.h"
#include "render/sky_water/flatsky.h"
#include "render/sky_water/flatwater.h"
#include "render/sky_water/water.h"
#include "game/options/material.h"
#include "tests/content/demo_view.h"
#include "world/trace.h"
#include "world/world.h"

namespace {

using namespace demo_view;

void ExpectPicture(const std::string& name, const std::vector<u8>& bgr) {
  const char* source = std::getenv("TOLVAR_SOURCE_DIR");
  const std::string path = std::string(source ? source : ".") + "/tests/content/golden/" + name + ".tga";
  const SceneImage frame{kWidth, kHeight, bgr};
  const char* update = std::getenv("TOLVAR_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(SceneImage_WriteTga(path, frame)) << path;
    return;
  }
  SceneImage kept;
  std::string error;
  ASSERT_TRUE(SceneImage_ReadTga(path, &kept, &error)) << error << " (TOLVAR_UPDATE_GOLDEN=1 writes it)";
  // Edges may move by a pixel between drivers and filtering differs by a few steps.
  const SceneImageDiff d = SceneImage_Compare(kept, frame, 12);
  if (d.over > kWidth * kHeight / 200) {
    const char* binary = std::getenv("TOLVAR_BINARY_DIR");
    SceneImage_WriteTga(std::string(binary ? binary : ".") + "/" + name + ".actual.tga", frame);
  }
  EXPECT_LE(d.over, kWidth * kHeight / 200) << name << ": worst " << d.worst;
}

using DemoLightWaterTest = DemoViewTest;

TEST_F(DemoLightWaterTest, TheEngineLightsTheWallFromTheSunAsTheBakedMapDoes) {
  auto* info = QTask_As<LightmapInfo>(Level_GetTaskByID(24));
  ASSERT_NE(info, nullptr);
  ASSERT_NE(info->partList, nullptr);
  // Loaded here outside a running game, MISSION: names no folder: the wall found no stored map
  // and the engine computed its map from the level's sun when the level loaded.
  const ObjectLightmap* computed = info->partList->entries[0].map;
  ASSERT_NE(computed, nullptr);
  ASSERT_EQ(computed->loaded, 0u);
  ASSERT_NE(computed->texelMaps, nullptr);
  ASSERT_NE(info->lightList, nullptr);
  EXPECT_EQ(static_cast<const LightList*>(info->lightList)->count, 1u) << "the sun";
  std::vector<std::vector<u32>> mine;
  std::vector<std::vector<f32>> heights;
  std::vector<std::vector<i32>> ids;
  for (u32 p = 0; p < computed->partCount; ++p) {
    const ObjectLightmapPart& part = computed->parts[p];
    const size_t n = size_t(part.width) * size_t(part.height);
    mine.emplace_back(part.texels, part.texels + n);
    ids.emplace_back(computed->texelMaps[p]->ids, computed->texelMaps[p]->ids + n);
    heights.emplace_back();
    for (size_t i = 0; i < n; ++i) heights.back().push_back(computed->texelMaps[p]->positions[i].z);
  }

  // With the mission's folder named, the map is built again (the list as if made for another
  // model) and the baked one is found.
  FS_SetAlias("MISSION:", "LOCAL:missions/demo/");
  Resource_Load(Lightmap_GetResourcePath(), nullptr);
  info->partList->model = nullptr;
  QTask_Call(&info->task, ParamEvent_LevelLoaded(), nullptr);
  const ObjectLightmap* stored = info->partList->entries[0].map;
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->loaded, 1u) << "the baked map";
  ASSERT_EQ(stored->partCount, mine.size());

  // The bake also darkens the lowest metre towards the ground (to half at the foot), which the
  // engine does not: the computed texel with that factor applied matches the baked one within
  // 2 of 255 per channel; above a metre they match as they are.
  u32 compared = 0, sunlit = 0;
  for (u32 p = 0; p < stored->partCount; ++p) {
    const ObjectLightmapPart& part = stored->parts[p];
    for (size_t i = 0; i < mine[p].size(); ++i) {
      if (ids[p][i] < 0) continue;
      const f32 sky = 0.5f + 0.5f * std::fmin(std::fmax(heights[p][i] / 4096.0f, 0.0f), 1.0f);
      for (int s = 0; s < 24; s += 8) {
        const f32 engine = f32((mine[p][i] >> s) & 0xFF) * sky, baked = f32((part.texels[i] >> s) & 0xFF);
        EXPECT_LE(std::fabs(engine - baked), 2.0f) << "part " << p << " texel " << i << " channel " << s;
      }
      ++compared;
      if (((mine[p][i] >> 16) & 0xFF) > 0x80) ++sunlit;
    }
  }
  EXPECT_EQ(compared, 2u * 32 * 16);
  EXPECT_EQ(sunlit, 32u * 16) << "one face turns to the sun";

  // The editor's buttons, collect the lights (byte 8) and shoot them (byte 10), compute the
  // map again in place of the stored one.
  info->requests[7] = info->requests[9] = 1;
  QTask_Call(&info->task, ParamEvent_LevelLoaded(), nullptr);
  info->requests[7] = info->requests[9] = 0;
  ASSERT_EQ(info->partList->entries[0].map->loaded, 0u);
  EXPECT_EQ(info->partList->entries[0].map->parts[0].texels[5 * 32 + 7], mine[0][5 * 32 + 7]);
  Resource_Unload(Lightmap_GetResourcePath());

  // The wall as it then draws, lit by its computed map.
  LookAtTheProps();
  scene_.Frame();
  scene_.Frame();
  scene_.Finish();
  ExpectPicture("demo_wall_computed", scene_.Grab());
}

TEST_F(DemoLightWaterTest, ABulletStraightDownIntoThePondFindsTheWaterMaterial) {
  World* world = World_GetCurrent();
  ASSERT_NE(world, nullptr);
  // The materials, as the running game hands them to its world before the level file.
  GameMaterial_LoadParameters();
  GameMaterial_SetWorldMaterials(world);
  QTask_Call(Level_GetTaskByID(25), ParamEvent_LevelLoaded(), nullptr);
  const auto* water = static_cast<const GameMaterialRecord*>(World_GetMaterial(world, kWaterMaterialSlot));
  ASSERT_NE(water, nullptr);
  EXPECT_STREQ(water->name, "water");
  EXPECT_EQ(world->waterMaterial[0], water);
  // A bullet's trace, as the gun shot makes it: into the pond's middle, and beside it.
  const struct {
    const char* what;
    f64 x, y;
    bool inPond;
  } shots[] = {{"the pond's middle", -16, 48, true}, {"beside its square", 4, 48, false}};
  for (const auto& shot : shots) {
    const Vec3d from{shot.x * kMetre, shot.y * kMetre, 10 * kMetre}, to{shot.x * kMetre, shot.y * kMetre, -10 * kMetre};
    TraceResult r{};
    DynCubeTree_TraceSegments(world, &r, &from, &to, 1, kTraceNoFilter, nullptr, kTraceMaskAll);
    if (shot.inPond) {
      ASSERT_EQ(r.hit, 1u) << shot.what;
      EXPECT_EQ(r.task, Level_GetTaskByID(25)) << shot.what;
      EXPECT_EQ(r.hitPoint.z, -1 * kMetre) << shot.what;
      EXPECT_EQ(r.frontMaterial, water) << shot.what;
      EXPECT_EQ(r.backMaterial, water) << shot.what;
    } else {
      EXPECT_NE(r.task, Level_GetTaskByID(25)) << shot.what;
      EXPECT_NE(r.frontMaterial, water) << shot.what;
    }
  }
}

// A view turned by `heading` from +y toward +x and looking down by `pitch` (radians).
Mat3 Looking(f32 heading, f32 pitch) {
  const f32 ch = std::cos(heading), sh = std::sin(heading), cp = std::cos(pitch), sp = std::sin(pitch);
  Mat3 m{};
  // Columns: right, down the screen, forward.
  m.m[0][0] = ch, m.m[1][0] = -sh;
  m.m[0][1] = -sp * sh, m.m[1][1] = -sp * ch, m.m[2][1] = -cp;
  m.m[0][2] = cp * sh, m.m[1][2] = cp * ch, m.m[2][2] = -sp;
  return m;
}

// The water's texels are blue over red and at least as blue as green; the meadow is greenest.
bool IsWater(const std::vector<u8>& bgr, u32 x, u32 y) {
  const u8* p = &bgr[(size_t(y) * kWidth + x) * 3];
  return p[0] > p[2] + 40 && p[0] >= p[1];
}

TEST_F(DemoLightWaterTest, ThePondShowsInItsHollowFromTheBankAndNowhereUnderTheMeadow) {
  // The surface that draws lies at the level of the volume that answers the traces.
  const auto* surface = QTask_As<FlatWater>(Level_GetTaskByID(180));
  const auto* volume = QTask_As<Water>(Level_GetTaskByID(25));
  ASSERT_NE(surface, nullptr);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(surface->height, f64(volume->level));
  EXPECT_EQ(surface->height, -1 * kMetre);
  const auto* ripples = QTask_As<FlatSkyLayer>(Level_GetTaskByID(181));
  ASSERT_NE(ripples, nullptr);
  EXPECT_EQ(ripples->textured, 1u) << ripples->fileName;
  scene_.Ambient({0.35f, 0.35f, 0.35f});
  scene_.ClearColour(kClear);

  auto seen = [&](f64 y, const Mat3& m) {
    scene_.Camera({-16 * kMetre, y * kMetre, 1.6 * kMetre}, 1.0f, &m);
    scene_.Frame();
    scene_.Frame();
    scene_.Finish();
    return scene_.Grab();
  };

  // From the south bank, 14 metres from the pond's middle, looking across it.
  const std::vector<u8> pond = seen(34, Looking(0, 0.35f));
  ExpectPicture("demo_pond", pond);
  // The water ahead; the bank at the viewer's feet and the far bank beyond the water.
  for (u32 x : {80u, 160u, 240u}) EXPECT_TRUE(IsWater(pond, x, 110)) << "the pond at " << x;
  EXPECT_FALSE(IsWater(pond, 160, 200)) << "the near bank";
  EXPECT_FALSE(IsWater(pond, 160, 70)) << "the far bank";

  // Turned away from it, the meadow covers the water plane a metre below it.
  const std::vector<u8> meadow = seen(30, Looking(3.1415927f, 0.35f));
  u32 water = 0;
  for (u32 y = kHeight / 2; y < kHeight; ++y)
    for (u32 x = 0; x < kWidth; ++x) water += IsWater(meadow, x, y);
  EXPECT_EQ(water, 0u);
}

}  // namespace
