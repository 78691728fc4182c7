// GlobalLight: the keyframe values at time 0 and what they reach: the terrain's ambient and
// fog, the renderer's lighting tables and the water colour; category links and the current
// light.
#include <gtest/gtest.h>

#include <vector>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "render/lighting/globallight.h"
#include "render/objectdraw.h"
#include "render/sky_water/water.h"
#include "render/terrainmesh.h"
#include "tests/support/fatal.h"

namespace {

class GlobalLightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    EnumParamTypes_Init();
    GlobalLight_Init();
    light = QTask_As<GlobalLight>(QTask_New(nullptr, GlobalLight_GetTypeId(), nullptr));
  }
  void TearDown() override {
    if (light) QTask_Delete(&light->task);
    GlobalLight_Shutdown();
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
  }
  // A keyframe whose every value is v (the category index added to the ambient red).
  GlobalLightKeyframe* Key(f32 v, f32 time) {
    auto* k = QTask_As<GlobalLightKeyframe>(QTask_New(&light->task, GlobalLightKeyframe_GetTypeId(), nullptr));
    for (u32 c = 0; c < kGlobalLightCategories; ++c) {
      k->blocks[c].ambient = {v + f32(c), v, v};
      k->blocks[c].fogColour = {v, v, v};
      k->blocks[c].fogDensity = 2000.0f * v;
    }
    k->sky = k->colour2 = k->colour3 = {v, v, v};
    k->time = time;
    return k;
  }
  // As the loader does: the light first, then its keyframes.
  void Loaded() {
    QTask_Call(&light->task, ParamEvent_LevelLoaded(), nullptr);
    for (QTask* c = QTask_FirstChild(&light->task); c; c = QTask_NextSibling(c))
      QTask_Call(c, ParamEvent_LevelLoaded(), nullptr);
  }
  // Everything handed on shows v (with the category's offset in the ambient red).
  void ExpectHandedOn(f32 v) {
    const LightingTables* t = Lighting_GetTables();
    for (u32 c = 0; c < kGlobalLightCategories; ++c) {
      EXPECT_NEAR(t->ambient[c].x, v + f32(c), 1e-5f) << c;
      EXPECT_NEAR(t->fogColour[c].y, v, 1e-5f) << c;
      EXPECT_NEAR(t->fogDensity[c], v, 1e-5f) << c;  // 2000 v scaled by 0.0005
    }
    f32 fog[3], density = 0, water[3];
    TerrainMesh_GetFog(fog, &density);
    EXPECT_NEAR(fog[2], v, 1e-5f);
    EXPECT_NEAR(density, v, 1e-5f);
    Water_GetFogColor(water);
    EXPECT_NEAR(water[0], v, 1e-5f);
    EXPECT_NEAR(light->colour3.z, v, 1e-5f);
  }
  ErrorCatcher catcher;
  GlobalLight* light = nullptr;
};

TEST_F(GlobalLightTest, DeclaresItsParameters) {
  ParamList* l = Param_GetDeclarations(&light->task);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->count, 6u);
  EXPECT_EQ(l->entries[4].flags, 6u);  // the buttons are not read from the level file
  EXPECT_EQ(l->entries[5].flags, 6u);
  ParamList* k = Param_GetDeclarations(&Key(0, 0)->task);
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->count, 25u);
  EXPECT_EQ(k->entries[4].type, ParamType_GetInt32());   // category 0's link
  EXPECT_EQ(k->entries[24].type, ParamType_GetReal32());  // the time
}

TEST_F(GlobalLightTest, KeyframeValuesAtTimeZero) {
  struct Case {
    std::vector<std::pair<f32, f32>> keys;  // {value, time}
    f32 want;
  } cases[] = {
      {{{0.75f, 5.0f}}, 0.75f},                               // one keyframe, whatever its time
      {{{0.2f, -1.0f}, {0.6f, 1.0f}}, 0.4f},                  // the mean
      {{{0.1f, -2.0f}, {0.9f, -2.0f}, {0.6f, 3.0f}}, 0.3f},   // the first of equal times, 2/5 on
      {{{0.3f, -10.0f}, {0.8f, -5.0f}}, 0.8f},                // none later: the latest before
      {{{0.5f, 4.0f}, {0.1f, 8.0f}}, 0.5f},                   // none earlier: the next
      {{{0.2f, -3.0f}, {0.7f, 0.0f}, {0.9f, 3.0f}}, 0.7f},    // one at time 0 is taken
  };
  for (const Case& c : cases) {
    for (auto [v, time] : c.keys) Key(v, time);
    Loaded();
    ExpectHandedOn(c.want);
    QTask_DeleteChildren(&light->task);
  }
}

TEST_F(GlobalLightTest, WithoutKeyframesEverythingIsZero) {
  Key(0.5f, 0);
  Loaded();
  QTask_DeleteChildren(&light->task);
  EXPECT_LT(light->currentTime, -1e37f);  // a deleted keyframe has the light applied anew
  GlobalLight_SetTime(0.0f);
  const LightingTables* t = Lighting_GetTables();
  EXPECT_EQ(t->fogColour[1].x, 0.0f);
  EXPECT_EQ(t->ambient[4].x, 0.0f);
  f32 water[3];
  Water_GetFogColor(water);
  EXPECT_EQ(water[1], 0.0f);
}

TEST_F(GlobalLightTest, LinkPresetChainsObjectCategoriesToTheTerrain) {
  struct Case {
    i32 category1Link;
    bool chained;
  } cases[] = {{-1, true}, {3, true}, {0, false}};
  for (const Case& c : cases) {
    GlobalLightKeyframe* k = Key(0.5f, 0);
    k->blocks[0].ambient = {0.9f, 0.8f, 0.7f};
    k->blocks[0].fogDensity = 100.0f;
    k->blocks[1].link = c.category1Link;
    k->linkPreset = 1;
    Loaded();
    EXPECT_EQ(k->linkPreset, 0u);
    const LightingTables* t = Lighting_GetTables();
    for (u32 cat = 1; cat < kGlobalLightCategories; ++cat) {
      EXPECT_EQ(k->blocks[cat].link, c.chained ? i32(cat) - 1 : -1);
      EXPECT_FLOAT_EQ(t->ambient[cat].x, c.chained ? 0.9f : 0.5f + f32(cat)) << cat;
      EXPECT_FLOAT_EQ(t->fogDensity[cat], c.chained ? 0.05f : 0.5f) << cat;
    }
    EXPECT_EQ(k->blocks[0].link, -1);
    QTask_DeleteChildren(&light->task);
  }
}

TEST_F(GlobalLightTest, LinksOutsideTheCategoriesAreNone) {
  GlobalLightKeyframe* k = Key(0.5f, 0);
  k->blocks[2].link = 5;
  k->blocks[3].link = -7;
  k->blocks[4].link = 2;  // through category 2, which keeps its own values
  Loaded();
  const LightingTables* t = Lighting_GetTables();
  EXPECT_FLOAT_EQ(t->ambient[2].x, 2.5f);
  EXPECT_FLOAT_EQ(t->ambient[3].x, 3.5f);
  EXPECT_FLOAT_EQ(t->ambient[4].x, 2.5f);
}

TEST_F(GlobalLightTest, TheLastCreatedIsCurrentAndDeletionClearsIt) {
  EXPECT_EQ(GlobalLight_GetCurrent(), light);
  GlobalLight* second = QTask_As<GlobalLight>(QTask_New(nullptr, GlobalLight_GetTypeId(), nullptr));
  EXPECT_EQ(GlobalLight_GetCurrent(), second);
  Key(0.25f, 0);
  // The first light's keyframes apply the current light, which is the second.
  Loaded();
  EXPECT_EQ(Lighting_GetTables()->fogColour[0].x, 0.0f);
  QTask_Delete(&second->task);
  EXPECT_EQ(GlobalLight_GetCurrent(), nullptr);
  GlobalLight_SetTime(1.0f);  // nothing to apply
  EXPECT_EQ(Lighting_GetTables()->fogColour[0].x, 0.0f);
}

}  // namespace
