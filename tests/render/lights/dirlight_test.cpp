// Dirlight: keyframe interpolation at time 0, the published pool record and its removal.
#include <gtest/gtest.h>

#include <numbers>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "render/lights.h"
#include "render/lights_dirlight.h"
#include "render/lights_source.h"
#include "tests/support/fatal.h"

namespace {

constexpr f32 kPi = std::numbers::pi_v<f32>;

// Fixture around one light at a time: a test calls NewLight, hangs keyframes under it with Key,
// then Loaded applies them, and the result is read from the published record. TearDown also checks
// that no directional record or light source outlives the test.
class DirlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Script_Init();
    QTask_Init();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    EnumParamTypes_Init();
    Light_InitDirectionalPool();
    Dirlight_Init();
  }
  void TearDown() override {
    // The light goes before the counts are read, since its deletion is what withdraws its record
    // and source. A test that deletes the light itself must set the pointer to null, or it would
    // be deleted twice here.
    if (light) QTask_Delete(&light->task);
    EXPECT_EQ(Light_GetDirectionalCount(), 0u);
    EXPECT_EQ(LightSource_GetCount(), 0u);
    Dirlight_Shutdown();
    Light_FreeDirectionalPool();
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    QTask_Shutdown();
    Script_Shutdown();
  }
  // angle2 turns the direction about z: 0 gives +x, 3 pi / 2 gives +y.
  void Key(f32 angle2, Vec3f colour, f32 time) {
    // The keyframe becomes a child of the light, so NewLight must have run, and it goes when the
    // light is deleted.
    auto* k = QTask_As<DirlightKeyframe>(QTask_New(&light->task, DirlightKeyframe_GetTypeId(), nullptr));
    k->angle2 = angle2;
    k->colour = colour;
    // Red and blue change places, so unequal channels would tell the second colour from the first.
    k->colour2 = Vec3f{colour.z, colour.y, colour.x};
    k->time = time;
  }
  // As the loader does: every object of the tree gets the loaded event.
  void Loaded() {
    for (QTask* c = QTask_FirstChild(&light->task); c; c = QTask_NextSibling(c))
      QTask_Call(c, ParamEvent_LevelLoaded(), nullptr);
    QTask_Call(&light->task, ParamEvent_LevelLoaded(), nullptr);
  }
  void NewLight() { light = QTask_As<Dirlight>(QTask_New(nullptr, Dirlight_GetTypeId(), nullptr)); }

  ErrorCatcher catcher;
  Dirlight* light = nullptr;
};

TEST_F(DirlightTest, DeclaresItsParameters) {
  NewLight();
  ParamList* l = Param_GetDeclarations(&light->task);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->count, 3u);
  EXPECT_EQ(l->entries[0].type, ParamType_GetBool8());
  EXPECT_EQ(l->entries[2].extra, ParamRange_ZeroToHundred());
  Key(0, {1, 1, 1}, 0);
  ParamList* k = Param_GetDeclarations(QTask_FirstChild(&light->task));
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->count, 5u);
  EXPECT_EQ(k->entries[2].type, ParamType_GetRGB());
  // No loaded event has been sent, so this value comes from creation alone.
  EXPECT_EQ(light->switch1, 1u);
}

TEST_F(DirlightTest, WithoutKeyframesPublishesUpAndBlack) {
  NewLight();
  Loaded();
  ASSERT_EQ(Light_GetDirectionalCount(), 1u);
  DirectionalLight* d = Light_GetDirectional(0);
  EXPECT_EQ(d, light->light);
  EXPECT_EQ(d->direction.z, 1.0f);
  EXPECT_EQ(d->colour.x + d->colour.y + d->colour.z, 0.0f);
  EXPECT_EQ(d->flags[0], 1u);
  QTask_Delete(&light->task);
  light = nullptr;
  EXPECT_EQ(Light_GetDirectionalCount(), 0u);
}

TEST_F(DirlightTest, InterpolatesBetweenTheKeyframesAroundTimeZero) {
  NewLight();
  Key(0.0f, {0, 0, 0}, -10.0f);
  // Time 0 lies halfway, (0 + 10) / 20 = 0.5, hence colours of 0.5. The direction takes the short
  // way round: halfway between +x and +y at unit length is (0.7071, 0.7071, 0), while a plain mean
  // of the angles, 3 pi / 4, would point to (-0.7071, -0.7071, 0).
  Key(1.5f * kPi, {1, 1, 1}, 10.0f);
  Loaded();
  DirectionalLight* d = light->light;
  ASSERT_NE(d, nullptr);
  EXPECT_NEAR(d->colour.x, 0.5f, 1e-5f);
  EXPECT_NEAR(d->vector.z, 0.5f, 1e-5f);  // the second colour
  EXPECT_NEAR(d->direction.x, 0.7071f, 1e-3f);
  EXPECT_NEAR(d->direction.y, 0.7071f, 1e-3f);
  EXPECT_NEAR(d->direction.z, 0.0f, 1e-3f);
}

TEST_F(DirlightTest, OnlyEarlierKeyframesOrASingleOneGiveTheirValues) {
  struct Case {
    std::vector<std::pair<f32, f32>> keys;  // {red, time}
    f32 want;
  } cases[] = {{{{0.2f, -10.0f}, {0.7f, -5.0f}}, 0.7f},
               {{{0.3f, 7.0f}}, 0.3f},
               {{{0.9f, 4.0f}, {0.6f, 8.0f}}, 0.9f},  // none earlier: the next one
               {{{0.1f, -3.0f}, {0.4f, 0.0f}, {0.8f, 3.0f}}, 0.4f}};
  for (const Case& c : cases) {
    NewLight();
    for (auto [red, time] : c.keys) Key(0.0f, {red, 0, 0}, time);
    Loaded();
    ASSERT_NE(light->light, nullptr);
    EXPECT_FLOAT_EQ(light->light->colour.x, c.want);
    QTask_Delete(&light->task);
    light = nullptr;
  }
}

TEST_F(DirlightTest, KeyframeDeletionMarksTheLightForRecomputing) {
  NewLight();
  Key(0.0f, {0.5f, 0, 0}, 0.0f);
  Loaded();
  EXPECT_EQ(light->currentTime, 0.0f);
  QTask_Delete(QTask_FirstChild(&light->task));
  // The light already stood at time 0; this very low value sets it apart from any real time, so
  // the update to 0 below computes again and, with no keyframe left, gives black.
  EXPECT_LT(light->currentTime, -1e37f);
  Dirlight_UpdateAll(0.0f);
  EXPECT_EQ(light->light->colour.x, 0.0f);
  EXPECT_EQ(Light_GetDirectionalCount(), 1u);  // the record is updated, not added again
}

TEST_F(DirlightTest, AFourthLightIsRefusedByName) {
  // The lights hang under a plain parent so that one deletion removes them all; the fixture's own
  // pointer stays null.
  QTask* group = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  for (int i = 0; i < 3; ++i) QTask_New(group, Dirlight_GetTypeId(), nullptr);
  // No loaded event is sent here: the refusal comes from creation itself, once three lights have
  // taken the pool's records.
  const std::string msg = CatchFatal([&] { QTask_New(group, Dirlight_GetTypeId(), nullptr); });
  EXPECT_NE(msg.find("Too many directional lights"), std::string::npos) << msg;
  EXPECT_NE(msg.find("Dirlight_"), std::string::npos) << msg;  // the refused light's name
  // The refused light still exists as a child and counts as a source, though it has no directional
  // record.
  EXPECT_EQ(LightSource_GetCount(), 4u);
  // The refused light deletes as soundly as the three.
  QTask_Delete(group);
}

}  // namespace
