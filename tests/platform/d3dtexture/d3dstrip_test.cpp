// The Direct3D strip renderer: clipping against the viewport, destinations (layer, sorted list,
// at once), device vertices, state caching, and real frames drawn through OpenGL.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/d3dstrip.h"
#include "platform/display/d3dtexture.h"
#include "platform/display/sortrender.h"
#include "platform/display/transcontext.h"
#include "platform/host/gpu_model.h"
#include "tests/platform/d3d/d3d_fixture.h"

namespace {

class D3DStripTest : public D3DFixture {
 protected:
  D3DStripTest() : D3DFixture("offscreen") {}

  void SetUp() override {
    D3DFixture::SetUp();
    Palette_Init();
    Texture_Init();
    SortRender_Init();
    QVertex_Init();
    SetMode(64, 48, 32);
    ASSERT_TRUE(HostGpu_HasGL(D3D_GetState()->device));
    Viewport_Create(&viewport, 2);
    const f32 rect[4] = {8, 8, 40, 24};  // bounds 8..48 x 8..32; clipping at max + 1
    Viewport_SetRect(&viewport, rect);
    Viewport_Activate(&viewport, false);
    list = SortRender_CreateList(16);
  }
  void TearDown() override {
    SortRender_SetList(nullptr);
    Mem_Free(list);
    Viewport_Free(&viewport);
    QVertex_Shutdown();
    SortRender_Shutdown();
    Texture_Shutdown();
    Palette_Shutdown();
    D3DFixture::TearDown();
  }

  static void Register(u32 kind, u32 flags, i32 layer, std::vector<QVertex> v, TextureRecord* texture = nullptr) {
    QVertexStrip s{kind, flags, layer, u32(v.size()), v.data()};
    QVertex_StripTexture = texture;
    QVertex_StripPalette = nullptr;
    RenderMethod_Call(QVertex_RegisterStripMethod, &s);
    QVertex_StripTexture = nullptr;
  }
  static QVertex V(f32 x, f32 y, f32 u = 0, f32 v = 0) { return {x, y, 0, u, v, 1, 1, 1, 1}; }
  const D3DStripRecord* Sorted(u32 i) const { return static_cast<const D3DStripRecord*>(list->entries[i].data); }

  // Pixels of the clear colour with a w x h box of colour at (x, y), blue green red.
  static std::vector<u8> Expected(u32 clear, i32 x, i32 y, i32 w, i32 h, u32 colour) {
    std::vector<u8> out(64 * 48 * 3);
    for (i32 row = 0; row < 48; ++row)
      for (i32 col = 0; col < 64; ++col) {
        const u32 p = col >= x && col < x + w && row >= y && row < y + h ? colour : clear;
        u8* o = &out[(size_t(row) * 64 + col) * 3];
        o[0] = u8(p);
        o[1] = u8(p >> 8);
        o[2] = u8(p >> 16);
      }
    return out;
  }
  static int MaxDifference(const std::vector<u8>& a, const std::vector<u8>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
  }

  Viewport viewport{};
  SortRenderList* list = nullptr;
};

TEST_F(D3DStripTest, RectanglePartlyOutsideIsClippedToTheViewport) {
  Display_SetClearColor(0, 0, 80);
  Display_Clear();
  QVertex a{0, 20, 0, 0, 0, 1, 1.0f, 0.5f, 0.0f}, b{30, 60, 0, 1, 1, 1, 1.0f, 0.5f, 0.0f};
  Register(QVertexStrip_Strip, 0, -1, {a, b});
  // x from 8 (the bounds) to 30, y from 20 to the clip line at 33.
  EXPECT_LE(MaxDifference(Grab(), Expected(0x000050, 8, 20, 22, 13, 0xFF8000)), 2);
}

TEST_F(D3DStripTest, QueuedStripsDrawWhenTheViewportRuns) {
  Display_SetClearColor(0, 0, 0);
  Display_Clear();
  Viewport_Activate(&viewport, true);
  Register(QVertexStrip_Strip, 0, 1, {V(10, 10), V(20, 10), V(10, 20), V(20, 20)});
  // Entirely left of the viewport: nothing at all.
  const size_t used = FrameMemory_GetUsed();
  Register(QVertexStrip_Strip, 0, 0, {V(-30, 10), V(-20, 10), V(-30, 20)});
  EXPECT_EQ(FrameMemory_GetUsed(), used);
  EXPECT_LE(MaxDifference(Grab(), Expected(0, 0, 0, 0, 0, 0)), 0);  // not drawn yet
  Viewport_RenderAll();
  EXPECT_LE(MaxDifference(Grab(), Expected(0, 10, 10, 10, 10, 0xFFFFFF)), 2);
}

TEST_F(D3DStripTest, TexturedRectangleSamplesItsTexels) {
  const u32 texels[4] = {0xFFF80000, 0xFF00FC00, 0xFF0000F8, 0xFFF8FCF8};
  TextureRecord t{};
  Texture_Create(&t, nullptr, 8, 2, 2, TextureFormat_ARGB8888, 0, 0, texels);
  Display_SetClearColor(0, 0, 0);
  Display_Clear();
  Register(QVertexStrip_Strip, 0, -1, {V(16, 16, 0, 0), V(24, 24, 1, 1)}, &t);
  const std::vector<u8> grab = Grab();
  auto at = [&](int x, int y) {
    const u8* p = &grab[(size_t(y) * 64 + x) * 3];
    return u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
  };
  // The device widens 5- and 6-bit texels to 8 bits its own way.
  auto near = [](u32 a, u32 b) {
    for (u32 s = 0; s < 24; s += 8)
      if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 8) return false;
    return true;
  };
  EXPECT_TRUE(near(at(17, 17), 0xF80000u)) << std::hex << at(17, 17);
  EXPECT_TRUE(near(at(22, 17), 0x00FC00u)) << std::hex << at(22, 17);
  EXPECT_TRUE(near(at(17, 22), 0x0000F8u)) << std::hex << at(17, 22);
  EXPECT_TRUE(near(at(22, 22), 0xF8FCF8u)) << std::hex << at(22, 22);
  EXPECT_EQ(at(24, 20), 0u);
  Texture_Free(&t);
}

TEST_F(D3DStripTest, AdditiveBlendAddsToTheFrame) {
  Display_SetClearColor(40, 40, 40);
  Display_Clear();
  QVertex a{10, 10, 0, 0, 0, 0.5f, 1, 0, 0}, b{20, 20, 0, 0, 0, 0.5f, 1, 0, 0};
  Register(QVertexStrip_Strip, D3DStrip_Additive | 0x80000, -1, {a, b});
  // red 40 + 255 x 0.5 (alpha 128)
  EXPECT_LE(MaxDifference(Grab(), Expected(0x282828, 10, 10, 10, 10, 0xA72828)), 2);
}

TEST_F(D3DStripTest, DepthTestedStripsGoToTheSortedList) {
  SortRender_SetList(list);
  TextureRecord t{};
  HostGpuCaps& caps = D3D_GetState()->deviceCaps;
  caps.texturePow2 = true;
  std::vector<u32> px(100 * 60, 0xFF000000);
  Texture_Create(&t, nullptr, 400, 100, 60, TextureFormat_ARGB8888, 0, 0, px.data());
  ASSERT_EQ(t.width, 128);
  QVertex a{10, 10, 2.5f, 0, 0, 1, 1, 1, 1}, b{20, 20, 2.5f, 1.0f, 1.0f, 1, 1, 1, 1};
  Register(QVertexStrip_Strip, D3DStrip_DepthWrite, 0, {a, b}, &t);
  ASSERT_EQ(list->count, 1u);
  u32 key;
  f32 z = 2.5f;
  std::memcpy(&key, &z, 4);
  EXPECT_EQ(list->entries[0].key, key);
  const D3DStripRecord* r = Sorted(0);
  EXPECT_EQ(r->count, 2u);
  EXPECT_EQ(r->texture, &t);
  EXPECT_FLOAT_EQ(r->vertices[1].u, 100.0f / 128 + 1.0f / 1024);
  EXPECT_FLOAT_EQ(r->vertices[1].v, 60.0f / 64 + 1.0f / 1024);
  EXPECT_FLOAT_EQ(r->vertices[0].x, 9.5f);
  EXPECT_EQ(r->vertices[0].diffuse, 0xFFFFFFFFu);
  // No transform context: the middle of the depth range.
  const D3DDepthLayer& world = D3D_GetState()->worldLayer;
  EXPECT_FLOAT_EQ(r->vertices[0].z, 0.5f);
  EXPECT_FLOAT_EQ(r->vertices[0].rhw, 1.0f / ((world.farPlane - world.nearPlane) * 0.5f));
  // Never sorted: to its layer.
  Register(QVertexStrip_Strip, D3DStrip_DepthWrite | D3DStrip_NeverSorted, 0, {a, b}, &t);
  EXPECT_EQ(list->count, 1u);
  // Without depth bits: not sorted either.
  Register(QVertexStrip_Strip, 0, 0, {a, b}, &t);
  EXPECT_EQ(list->count, 1u);
  Texture_Free(&t);
}

// A strip drawn at once with a depth writes, for its eye distance, the depth the camera's
// projection gives a 3D triangle at that distance, whatever near plane the frame's estimate
// set: a triangle drawn after it shows where it lies nearer and is hidden where it lies
// farther, as terrain and objects must be against a flat water.
TEST_F(D3DStripTest, StripsAndProjectedTrianglesShareTheDepthOfAnEyeDistance) {
  // The transform methods join the dispatch when the mode is made active, as at the game's
  // start, where they exist before any mode is set.
  TransContext_Init();
  RenderMode_Deactivate();
  RenderMode_Activate(D3D_GetRenderMode());
  HostGpuDevice* device = D3D_GetState()->device;
  Mat3 identity{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 0};
  const f64 eye[3] = {0, 0, 0};
  TransContext c{};
  TransContext_Build(&c, identity, eye, 1.0f);  // camera space is world space: z forward
  constexpr f32 kMetre = 4096.0f;
  const struct {
    const char* what;
    f32 nearPlane;  // world units; 0: the default 409.6
    f32 depth, triangle;
    bool shows;
  } cases[] = {
      {"a metre, nearer", 0, kMetre, 0.95f * kMetre, true},
      {"a metre, farther", 0, kMetre, 1.05f * kMetre, false},
      {"twenty metres, nearer", 0, 20 * kMetre, 19 * kMetre, true},
      {"twenty metres, farther", 0, 20 * kMetre, 21 * kMetre, false},
      {"an estimated near plane, nearer", 0.99f * 1.5f * kMetre, 3 * kMetre, 2.85f * kMetre, true},
      {"an estimated near plane, farther", 0.99f * 1.5f * kMetre, 3 * kMetre, 3.15f * kMetre, false},
  };
  for (const auto& k : cases) {
    TransContext_SetActive(&c);
    NearPlaneArgs args{k.nearPlane > 0 ? k.nearPlane : 409.6f, 0};
    RenderMethod_Call(TransContext_GetNearPlaneMethod(), &args);
    Display_SetClearColor(0, 0, 0);
    Display_Clear();
    // The strip over the whole viewport in red, at the case's depth.
    const f32 z = k.depth;
    Register(QVertexStrip_Strip, D3DStrip_DepthWrite | D3DStrip_NeverSorted, -1,
             {{8, 8, z, 0, 0, 1, 1, 0, 0}, {49, 8, z, 0, 0, 1, 1, 0, 0}, {8, 33, z, 0, 0, 1, 1, 0, 0},
              {49, 33, z, 0, 0, 1, 1, 0, 0}});
    // A green triangle in the left half of the view, through the device's transforms: world
    // units scaled to the device's.
    const f32 t = k.triangle;
    const f32 world[16] = {0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 1};
    HostGpu_SetTransform(device, HostGpuTransform::World, world);
    HostGpu_SetRenderState(device, HostGpuRenderState::ZEnable, 1);
    HostGpu_SetDepthWrite(device, true);
    HostGpu_SetCullMode(device, HostGpuCull::None);
    HostGpu_SetLighting(device, false);
    HostGpu_SetFogEnable(device, false);
    HostGpu_SetBlend(device, false, HostGpuBlend::One, HostGpuBlend::Zero);
    HostGpu_SetAlphaTest(device, false, 0);
    HostGpuCombineStage off{};
    off.colourOp = off.alphaOp = HostGpuCombineOp::Disable;
    HostGpu_SetCombineStage(device, 0, off);
    struct LitVertex {
      f32 x, y, z;
      u32 argb;
      f32 u, v;
    };
    const LitVertex tri[3] = {{-2 * t, -2 * t, t, 0xFF00FF00u, 0, 0}, {0, -2 * t, t, 0xFF00FF00u, 0, 0},
                              {0, 2 * t, t, 0xFF00FF00u, 0, 0}};
    HostGpu_DrawLitTriangles(device, tri, 3);
    const std::vector<u8> grab = Grab();
    // Red or green, within the steps that dithering may take off.
    auto at = [&](int x, int y) {
      const u8* p = &grab[(size_t(y) * 64 + x) * 3];
      return p[2] > 240 && p[1] < 16 ? "red" : p[1] > 240 && p[2] < 16 ? "green" : "other";
    };
    // The device projects the triangle over the display's left half, (24, 16) among it; the
    // strip alone covers (40, 20).
    EXPECT_STREQ(at(24, 16), k.shows ? "green" : "red") << k.what;
    EXPECT_STREQ(at(40, 20), "red") << k.what;
  }
  TransContext_ClearActive();
  TransContext_Shutdown();
}

TEST_F(D3DStripTest, LinesAreClippedSegmentBySegment) {
  SortRender_SetList(list);
  const u32 f = D3DStrip_DepthTest;
  // One end outside: shortened to x = 8.
  Register(QVertexStrip_Line, f, 0, {V(-20, 20), V(30, 20)});
  ASSERT_EQ(list->count, 1u);
  EXPECT_EQ(Sorted(0)->kind, u32(QVertexStrip_Line));
  ASSERT_EQ(Sorted(0)->count, 2u);
  EXPECT_FLOAT_EQ(Sorted(0)->vertices[0].x, 7.5f);
  EXPECT_FLOAT_EQ(Sorted(0)->vertices[1].x, 29.5f);
  // Three vertices, one outside: two separate lines; the inside one untouched.
  Register(QVertexStrip_Line, f, 0, {V(10, 10), V(30, 12), V(60, 20)});
  ASSERT_EQ(list->count, 3u);
  EXPECT_FLOAT_EQ(Sorted(1)->vertices[0].x, 9.5f);
  EXPECT_FLOAT_EQ(Sorted(1)->vertices[1].x, 29.5f);
  EXPECT_FLOAT_EQ(Sorted(2)->vertices[1].x, 48.5f);  // the clip line max x + 1
  // Both ends beyond the same edge: nothing.
  Register(QVertexStrip_Line, f, 0, {V(0, 10), V(4, 30)});
  EXPECT_EQ(list->count, 3u);
}

TEST_F(D3DStripTest, ClippedTrianglesInterpolatePerspectiveCorrectly) {
  SortRender_SetList(list);
  // An edge from z = 1 (u = 0) at x = 0 to z = 3 (u = 1) at x = 16 crosses x = 8 at half the
  // screen distance, where the perspective-correct u is 0.25.
  QVertex a{0, 10, 1, 0, 0, 1, 1, 1, 1}, b{16, 10, 3, 1, 0, 1, 1, 1, 1}, c{16, 20, 3, 1, 1, 1, 1, 1, 1};
  TextureRecord t{};
  const u32 px[4] = {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000};
  Texture_Create(&t, nullptr, 8, 2, 2, TextureFormat_ARGB8888, 0, 0, px);
  Register(QVertexStrip_Strip, D3DStrip_DepthWrite, 0, {a, b, c}, &t);
  ASSERT_GE(list->count, 1u);
  bool found = false;
  for (u32 i = 0; i < list->count; ++i)
    for (u32 k = 0; k < 3; ++k) {
      const D3DScreenVertex& v = Sorted(i)->vertices[k];
      if (std::abs(v.x - 7.5f) < 1e-4 && std::abs(v.y - 9.5f) < 1e-4) {
        found = true;
        EXPECT_NEAR(v.u, 0.25f + 1.0f / 1024, 1e-5);
      }
      EXPECT_GE(v.x, 7.5f - 1e-4);
    }
  EXPECT_TRUE(found);
  Texture_Free(&t);
}

TEST_F(D3DStripTest, SameStatesAreNotSetTwice) {
  Display_Clear();
  Register(QVertexStrip_Strip, 0, -1, {V(10, 10), V(20, 20)});
  const u32 before = D3DStrip_GetStateCalls();
  Register(QVertexStrip_Strip, 0, -1, {V(12, 12), V(22, 22)});
  EXPECT_EQ(D3DStrip_GetStateCalls(), before);
  Register(QVertexStrip_Strip, D3DStrip_Additive, -1, {V(12, 12), V(22, 22)});
  EXPECT_EQ(D3DStrip_GetStateCalls(), before + 2);  // blend and the alpha test
}

}  // namespace

namespace {

// The dispatch table keeps the Direct3D functions after the mode is left: what they made then
// would carry no mode that could free it.
TEST_F(D3DStripTest, NothingIsMadeWhileNoModeIsActive) {
  const D3DDriverState* s = D3D_GetState();
  const u32 textures = s->texturesCreated;
  const size_t used = FrameMemory_GetUsed();
  RenderMode_Deactivate();
  const u32 texel = 0xFF00FF00;
  TextureRecord t{};
  Texture_Create(&t, nullptr, 4, 1, 1, TextureFormat_ARGB8888, 0, 0, &texel);
  const u32 colours[256] = {};
  PaletteRecord p{};
  Palette_Create(&p, colours, 0);
  Draw2D_Rect(10, 10, 4, 4, 128, 128, 128, 0, 1);
  RenderMode_Activate(D3D_GetRenderMode());
  EXPECT_EQ(s->texturesCreated, textures);
  EXPECT_EQ(t.modeData, nullptr);
  EXPECT_EQ(p.colours, nullptr);
  EXPECT_EQ(FrameMemory_GetUsed(), used);
  Texture_Free(&t);
  Palette_Free(&p);
  // Made while the mode is active, they exist.
  Texture_Create(&t, nullptr, 4, 1, 1, TextureFormat_ARGB8888, 0, 0, &texel);
  EXPECT_EQ(s->texturesCreated, textures + 1);
  Texture_Free(&t);
  EXPECT_EQ(s->texturesCreated, textures);
}

u32 CallbackCount(const D3DCallbackNode* n) {
  u32 count = 0;
  for (; n; n = n->next) ++count;
  return count;
}

// The texture and strip methods give back what they added at their start: restarted many times
// under one display, they never fill the ten-entry render-state sets or the callback pool.
TEST_F(D3DStripTest, RestartsLeaveTheStateSetsAndCallbacksAsTheyWere) {
  const D3DDriverState* s = D3D_GetState();
  const u32 before[3] = {s->textureStageSet->count, s->blendSet->count, s->lightingFogSet->count};
  const u32 created = CallbackCount(s->createdCallbacks);
  for (int i = 0; i < 12; ++i) {
    QVertex_Shutdown();
    Texture_Shutdown();
    Texture_Init();
    QVertex_Init();
  }
  EXPECT_EQ(s->textureStageSet->count, before[0]);
  EXPECT_EQ(s->blendSet->count, before[1]);
  EXPECT_EQ(s->lightingFogSet->count, before[2]);
  EXPECT_EQ(CallbackCount(s->createdCallbacks), created);
  // The format table comes back with the next mode, and strips draw with their states.
  SetMode(64, 48, 32);
  EXPECT_EQ(D3DTexture_GetFormatCount(), 3u);
  Display_SetClearColor(0, 0, 80);
  Display_Clear();
  Viewport_Activate(&viewport, false);
  Register(QVertexStrip_Strip, 0, -1, {V(10, 10), V(20, 20)});
  EXPECT_LE(MaxDifference(Grab(), Expected(0x000050, 10, 10, 10, 10, 0xFFFFFF)), 2);
}

}  // namespace
