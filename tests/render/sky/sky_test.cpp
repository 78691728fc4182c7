// The sky dome's colours and geometry, the cloud layers' fade and scrolling, and the FlatSky
// task from creation through its level-loaded handler to the strips its draw registers.
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "render/lights.h"
#include "render/sky_water/flatsky.h"
#include "render/sky_water/skydome.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

TEST(CloudFade, AlphaOverDepth) {
  const f32 V = 100.0f * 4096.0f;
  struct Case {
    f32 fade, depth, want;
  } cases[] = {
      {0.5f, 1000.0f, 1.0f},   // before the fade start
      {0.5f, V, 0.0f},         // at the visibility distance
      {0.5f, 4.0f * V, 0.0f},  // beyond it
      {0.0f, V * 0.5f, 1.0f},  // no fade range: whole up to the distance...
      {0.0f, V, 0.0f},         // ...and nothing from there on, not a division by zero
      {0.0f, 2.0f * V, 0.0f},
  };
  for (const Case& c : cases) {
    const f32 F = FlatSky_FadeStart(V, c.fade);
    const f32 a = FlatSky_CloudAlpha(c.depth, F, V);
    EXPECT_FALSE(std::isnan(a)) << c.fade << " " << c.depth;
    EXPECT_NEAR(a, c.want, 1e-4f) << c.fade << " " << c.depth;
  }
  // The fade's first point is held below 1.
  EXPECT_EQ(FlatSky_CloudAlpha(FlatSky_FadeStart(V, 1.0f), FlatSky_FadeStart(V, 1.0f), V), 0.999f);
  // Halfway through the fade the alpha lies strictly between its ends and falls with depth.
  const f32 F = FlatSky_FadeStart(V, 0.5f);
  const f32 a1 = FlatSky_CloudAlpha((F + V) * 0.5f, F, V), a2 = FlatSky_CloudAlpha(V * 0.9f, F, V);
  EXPECT_GT(a1, a2);
  EXPECT_GT(a2, 0.0f);
  EXPECT_LT(a1, 0.999f);
}

TEST(CloudScroll, OffsetsWrapIntoZeroToOne) {
  const f32 cases[][2] = {{1.0f, 1.0f}, {0.0f, 0.0f}, {1.25f, 0.25f}, {-0.25f, 0.75f}, {2.5f, 0.5f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(FlatSky_WrapOffset(c[0]), c[1]) << c[0];
}

u32 Pack(f32 r, f32 g, f32 b) {
  return SkyDome_BlendColor({r, g, b}, {r, g, b}, {r, g, b}, {r, g, b}, 0.0f, 0.0f);
}

TEST(SkyDomeColour, BlendsPairsThenBandsAndPacksBytes) {
  const Vec3f a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{0, 0, 1};
  EXPECT_EQ(SkyDome_BlendColor(a, b, c, d, 0, 0), 0x000000u);
  EXPECT_EQ(SkyDome_BlendColor(a, b, c, d, 1, 0), 0xFF0000u);
  EXPECT_EQ(SkyDome_BlendColor(a, b, c, d, 0, 1), 0x00FF00u);
  EXPECT_EQ(SkyDome_BlendColor(a, b, c, d, 1, 1), 0x0000FFu);
  EXPECT_EQ(SkyDome_BlendColor(a, b, c, d, 0.5f, 0.5f), 0x3F3F3Fu);
  EXPECT_EQ(Pack(0.999f, 0.5f, 0.0f), 0xFE7F00u);  // truncated
  EXPECT_EQ(Pack(-0.5f, 2.0f, 0.1f), 0x00FF19u);   // out of range stays in its byte
}

// Per channel within one step: band edges computed in single precision may fall a hair short.
::testing::AssertionResult Near(u32 got, u32 want) {
  for (int k = 0; k < 24; k += 8)
    if (std::abs(i32((got >> k) & 0xFF) - i32((want >> k) & 0xFF)) > 1)
      return ::testing::AssertionFailure() << std::hex << got << " is not " << want;
  return ::testing::AssertionSuccess();
}

class SkyDomeTest : public ::testing::Test {
 protected:
  void TearDown() override { SkyDome_Destroy(dome); }
  const SkyDomeVertex& Ring(u32 r, u32 j) const { return dome->vertices[1 + 20 * r + j]; }
  SkyDome* dome = SkyDome_Create();
};

TEST_F(SkyDomeTest, GeometryIsAClosedHemisphereWithASkirt) {
  EXPECT_EQ(SkyDome_GetCurrent(), dome);
  EXPECT_EQ(dome->vertices[0].z, kSkyDomeRadius);
  u32 uses[kSkyDomeVertices] = {};
  for (u16 i : dome->indices) {
    ASSERT_LT(i, kSkyDomeVertices);
    ++uses[i];
  }
  for (u32 v = 0; v < kSkyDomeVertices; ++v) EXPECT_GT(uses[v], 0u) << v;
  for (u32 r = 0; r < 15; ++r) {
    const f64 phi = (84.0 - 6.0 * r) * std::numbers::pi / 180.0;
    const SkyDomeVertex& v = Ring(r, 5);  // azimuth 90 degrees
    EXPECT_NEAR(v.x / kSkyDomeRadius, 0.0, 1e-6);
    EXPECT_NEAR(v.y / kSkyDomeRadius, std::cos(phi), 1e-6);
    EXPECT_NEAR(v.z / kSkyDomeRadius, std::sin(phi), 1e-6);
  }
  EXPECT_EQ(Ring(15, 3).x, Ring(14, 3).x);
  EXPECT_EQ(Ring(15, 3).colour, Ring(14, 3).colour);
  EXPECT_EQ(Ring(15, 3).z, -0.5f * kSkyDomeRadius);
}

TEST_F(SkyDomeTest, TurnsItsZeroSideTowardTheFirstDirectionalLight) {
  for (u32 i = 0; i < kSkyDomeIndices; i += 97) {
    const SkyDomeVertex& v = dome->vertices[dome->indices[i]];
    EXPECT_EQ(dome->triangles[i].x, v.x);
    EXPECT_EQ(dome->triangles[i].diffuse, 0xFF000000u | v.colour);
  }
  Light_InitDirectionalPool();
  struct Case {
    bool light;
    Vec3f direction;
    f32 angle;
  } cases[] = {{false, {}, 0.0f},
               {true, {0, 1, 0}, 0.5f * std::numbers::pi_v<f32>},
               {true, {1, 0, 0.5f}, std::numbers::pi_v<f32>},
               {true, {0, -1, 0}, 1.5f * std::numbers::pi_v<f32>}};
  for (const Case& c : cases) {
    DirectionalLight* l = nullptr;
    const Vec3f black{0, 0, 0};
    if (c.light) l = Light_AddDirectional(&c.direction, &black, &black, 1, 1);
    SkyDome_Draw(dome);
    EXPECT_NEAR(dome->world[0], 0.001f * std::cos(c.angle), 1e-7f) << c.angle;
    EXPECT_NEAR(dome->world[1], -0.001f * std::sin(c.angle), 1e-7f) << c.angle;
    EXPECT_NEAR(dome->world[4], 0.001f * std::sin(c.angle), 1e-7f) << c.angle;
    EXPECT_EQ(dome->world[10], 0.001f);
    EXPECT_EQ(dome->world[15], 1.0f);
    if (l) Light_RemoveDirectional(l);
  }
  Light_FreeDirectionalPool();
}

TEST_F(SkyDomeTest, BandsFollowTheHorizonAngleAndTheAzimuth) {
  const f32 zen[3] = {0, 0, 1}, hA[3] = {1, 0, 0}, hB[3] = {0, 1, 0}, lA[3] = {1, 1, 0}, lB[3] = {0, 1, 1};
  SkyDome_SetHorizonAngle(dome, 30.0f * std::numbers::pi_v<f32> / 180.0f);
  SkyDome_SetColors(dome, zen, hA, hB, lA, lB);
  EXPECT_EQ(dome->vertices[0].colour, 0x0000FFu);
  EXPECT_TRUE(Near(Ring(9, 10).colour, 0xFF0000u));  // 30 degrees, azimuth 180: horizon colour A
  EXPECT_TRUE(Near(Ring(9, 0).colour, 0x00FF00u));   // azimuth 0: horizon colour B
  EXPECT_TRUE(Near(Ring(9, 5).colour, 0x7F7F00u));   // azimuth 90: halfway between them
  EXPECT_EQ(Ring(12, 10).colour, 0xFFFF00u);  // 18 degrees is below H / 2: the low pair
  EXPECT_EQ(Ring(14, 0).colour, 0x00FFFFu);
  // An angle of 0: every ring blends from the zenith to the horizon pair, reaching it at 0.
  SkyDome_SetHorizonAngle(dome, 0.0f);
  SkyDome_Fill(dome);
  EXPECT_EQ(Ring(14, 10).colour, 0xFF0000u);
  EXPECT_EQ(Ring(14, 0).colour, 0x00FF00u);
  EXPECT_TRUE(Near(Ring(7, 10).colour, 0x880077u));  // 42 degrees: 48 / 90 of the way down
}

class FlatSkyTest : public EffectsFixture {
 protected:
  void SetUp() override {
    EffectsFixture::SetUp();
    ParamTypes_Init();
    ParamTypes_DefineStandard();
    EnumParamTypes_Init();
    FlatSky_Init();
    sky = QTask_As<FlatSky>(QTask_New(nullptr, FlatSky_GetTypeId(), nullptr));
  }
  void TearDown() override {
    if (sky) QTask_Delete(&sky->base.qobj.task);
    FlatSky_Shutdown();
    EnumParamTypes_Shutdown();
    ParamTypes_UndefineStandard();
    ParamTypes_Shutdown();
    EffectsFixture::TearDown();
  }
  FlatSkyLayer* Layer() {
    return QTask_As<FlatSkyLayer>(QTask_New(&sky->base.qobj.task, FlatSkyLayer_GetTypeId(), nullptr));
  }
  void Loaded(QTask* t) { QTask_Call(t, ParamEvent_LevelLoaded(), nullptr); }
  FlatSky* sky = nullptr;
};

TEST_F(FlatSkyTest, LevelLoadedSetsClearColourAndSymmetricBands) {
  EXPECT_EQ(World_GetDrawList(world, -1), &sky->base);
  ASSERT_EQ(Param_GetDeclarations(&sky->base.qobj.task)->count, 11u);
  sky->clearColour = {0.5f, 1.0f, 0.1f};
  sky->symmetric = 1;
  sky->horizonA = {1, 0, 0};
  sky->horizonB = {0, 1, 0};
  sky->lowA = {0, 0, 1};
  Loaded(&sky->base.qobj.task);
  u32 r = 0, g = 0, b = 0;
  Display_GetClearColor(&r, &g, &b);
  EXPECT_EQ(r, 127u);
  EXPECT_EQ(g, 255u);
  EXPECT_EQ(b, 25u);
  SkyDome* d = SkyDome_GetCurrent();
  ASSERT_EQ(d, sky->dome);
  EXPECT_NEAR(d->horizonAngle, 15.0f * std::numbers::pi_v<f32> / 180.0f, 1e-6f);
  // Below the zenith blend every ring shows one colour all around, down to the low colour.
  for (u32 r = 10; r < 15; ++r)
    for (u32 j = 0; j < 20; ++j) EXPECT_EQ(d->vertices[1 + 20 * r + j].colour, d->vertices[1 + 20 * r].colour) << r;
  EXPECT_EQ(d->vertices[1 + 20 * 14].colour, 0x0000FFu);
  QTask_Delete(&sky->base.qobj.task);
  sky = nullptr;
  EXPECT_EQ(SkyDome_GetCurrent(), nullptr);
  EXPECT_EQ(World_GetDrawList(world, -1), nullptr);
}

TEST_F(FlatSkyTest, LayersScrollAndAMissingTextureIsNamed) {
  FlatSkyLayer* l = Layer();
  ASSERT_EQ(Param_GetDeclarations(&l->task)->count, 6u);
  l->uSpeed = 0.5f;
  l->vSpeed = -0.25f;
  l->colour = {2.0f, -1.0f, 0.5f};
  std::strcpy(l->fileName, "clouds/none.tex");
  Loaded(&l->task);
  EXPECT_STREQ(l->fileName, "File not found");
  EXPECT_STREQ(l->loadedName, "File not found");
  EXPECT_EQ(l->textured, 0u);
  EXPECT_EQ(l->colour.x, 1.0f);
  EXPECT_EQ(l->colour.y, 0.0f);
  std::strcpy(l->fileName, "x File not found y");
  Loaded(&l->task);
  EXPECT_STREQ(l->fileName, "File not found");
  for (int i = 0; i < 3; ++i) QTask_Call(&sky->base.qobj.task, QTaskEvent_Run, nullptr);
  EXPECT_FLOAT_EQ(l->uOffset, 0.5f);   // 1.5 wrapped
  EXPECT_FLOAT_EQ(l->vOffset, 0.25f);  // -0.75 wrapped
}

TEST_F(FlatSkyTest, DrawCoversTheScreenAboveThePlanesFarEdge) {
  FlatSkyLayer* l = Layer();
  l->alpha = 0.5f;
  Layer();
  sky->fade = 0.0f;
  // Looking along +y with the plane 5 m up: one strip per layer, 26 finite vertices whose
  // alpha stays within the layer's, and at least one of them whole before the cut-off.
  QTask_Call(&sky->base.qobj.task, QTaskEvent_Draw, nullptr);
  ASSERT_EQ(g_effectsStrips.size(), 2u);
  const EffectsStrip& s = g_effectsStrips[0];
  ASSERT_EQ(s.strip.count, 26u);
  EXPECT_EQ(s.strip.flags, 0x41480000u);
  f32 most = 0;
  for (const QVertex& v : s.v) {
    ASSERT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.alpha));
    EXPECT_LE(v.alpha, 0.5f);
    most = std::fmax(most, v.alpha);
  }
  EXPECT_EQ(most, 0.5f);
  // Straight up, the horizontal direction falls back to (1, 0); nothing turns into NaN.
  g_effectsStrips.clear();
  Mat3 up{};
  up.m[0][0] = 1;
  up.m[1][1] = 1;
  up.m[2][2] = 1;
  const f64 at[3] = {0, 0, 0};
  TransContext_Build(&camera, up, at, 1.0f);
  TransContext_SetActive(&camera);
  QTask_Call(&sky->base.qobj.task, QTaskEvent_Draw, nullptr);
  for (const EffectsStrip& st : g_effectsStrips)
    for (const QVertex& v : st.v) EXPECT_TRUE(std::isfinite(v.alpha) && std::isfinite(v.u));
  // Looking down, the plane lies behind the camera: no strip.
  g_effectsStrips.clear();
  up.m[1][1] = -1;
  up.m[2][2] = -1;
  TransContext_Build(&camera, up, at, 1.0f);
  TransContext_SetActive(&camera);
  QTask_Call(&sky->base.qobj.task, QTaskEvent_Draw, nullptr);
  EXPECT_TRUE(g_effectsStrips.empty());
}

}  // namespace
