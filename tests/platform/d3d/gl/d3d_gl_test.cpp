// The Direct3D mode drawing real frames through OpenGL (SDL's offscreen driver gives a GL
// context headless through EGL; Mesa's llvmpipe renders). Frame grabs are compared with the
// expected pictures within a small tolerance.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "core/task.h"
#include "level/level.h"
#include "platform/display/gfxcaps.h"
#include "platform/display/offscreen.h"
#include "platform/host/gpu_model.h"
#include "platform/host/gpu_texture.h"
#include "tests/platform/d3d/d3d_fixture.h"

namespace {

// Mesa's drivers are unloaded when the GL context goes, and the leak report at exit could then
// no longer tell their allocations (tests/support/lsan.supp excuses those) from ours: keep them
// loaded.
const bool g_pinned = [] {
  for (const char* lib : {"libEGL_mesa.so.0", "libGLX_mesa.so.0", "libglapi.so.0", "swrast_dri.so",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  return true;
}();

class D3DGLTest : public D3DFixture {
 protected:
  D3DGLTest() : D3DFixture("offscreen") {}

  // The expected picture: the clear colour with the image laid at (x, y), as blue green red.
  static std::vector<u8> Expected(u32 w, u32 h, u32 clear, i32 x, i32 y, u32 iw, u32 ih, const u32* image) {
    std::vector<u8> out(size_t(w) * h * 3);
    for (u32 row = 0; row < h; ++row)
      for (u32 col = 0; col < w; ++col) {
        u32 p = clear;
        i32 ix = i32(col) - x, iy = i32(row) - y;
        if (ix >= 0 && iy >= 0 && u32(ix) < iw && u32(iy) < ih) p = image[iy * iw + ix];
        u8* o = &out[(size_t(row) * w + col) * 3];
        o[0] = u8(p);
        o[1] = u8(p >> 8);
        o[2] = u8(p >> 16);
      }
    return out;
  }

  static int MaxDifference(const std::vector<u8>& a, const std::vector<u8>& b) {
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
  }
};

TEST_F(D3DGLTest, ClearAndBlitDrawTheExpectedFrame) {
  SetMode(64, 48, 32);
  const D3DDriverState* s = D3D_GetState();
  ASSERT_NE(s->device, nullptr);
  ASSERT_TRUE(HostGpu_HasGL(s->device));

  // A 16 x 8 image: a gradient with varying alpha, which the blit ignores.
  std::vector<u32> image(16 * 8);
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 16; ++x) image[y * 16 + x] = (x * 16) << 16 | (y * 32) << 8 | 0x40 | (x * 8) << 24;

  for (int frame = 0; frame < 2; ++frame) {
    const u8 r = frame ? 200 : 10, g = frame ? 20 : 120, b = frame ? 90 : 240;
    Display_SetClearColor(r, g, b);
    Display_Clear();
    Blit(5 + frame, 30, 16, 8, image.data());
    std::vector<u32> opaque(image);
    for (u32& p : opaque) p &= 0xFFFFFF;
    const u32 clear = u32(r) << 16 | u32(g) << 8 | b;
    EXPECT_LE(MaxDifference(Grab(), Expected(64, 48, clear, 5 + frame, 30, 16, 8, opaque.data())), 2) << frame;
    Display_EndFrame();  // presents and clears for the next frame
  }
}

TEST_F(D3DGLTest, SixteenBitFramesGrabWithLowBitsZero) {
  SetMode(32, 16, 16);
  Display_SetClearColor(255, 255, 255);
  Display_Clear();
  const u32 image[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
  Blit(0, 0, 4, 1, image);
  std::vector<u8> px = Grab();
  ASSERT_EQ(px.size(), 32u * 16 * 3);
  for (size_t i = 0; i < px.size(); i += 3) {
    EXPECT_EQ(px[i] & 7, 0);
    EXPECT_EQ(px[i + 1] & 3, 0);
    EXPECT_EQ(px[i + 2] & 7, 0);
  }
  EXPECT_EQ(px[2], 0xF8);  // red
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[4], 0xFC);  // green
  EXPECT_EQ(px[6], 0xF8);  // blue
  EXPECT_EQ(px[3 * 31], 0xF8);
}

TEST_F(D3DGLTest, ModeChangesRebuildTheDevice) {
  SetMode(64, 48, 32);
  SetMode(32, 32, 32);
  const D3DDriverState* s = D3D_GetState();
  ASSERT_TRUE(HostGpu_HasGL(s->device));
  EXPECT_EQ(s->deviceWidth, 32u);
  Display_SetClearColor(0, 255, 0);
  Display_Clear();
  std::vector<u8> px = Grab();
  ASSERT_EQ(px.size(), 32u * 32 * 3);
  EXPECT_EQ(px[px.size() - 2], 255);
  Display_SwapBuffers();
}

// A level's MipMapControl sets texture stage 0's level-of-detail bias on the device; under the
// OffscreenBuffer mode it changes nothing.
// Indexed model draws leave their states set for the next one and fog each vertex against a
// fixed range of their own; the fog still follows the range as set, and a lit-triangle draw
// between two runs sees that range too. A white square at depth 0.5 before black fog.
TEST_F(D3DGLTest, ModelDrawsFogByTheRangeAsSetAndLeaveItForOtherDraws) {
  SetMode(64, 48, 32);
  HostGpuDevice* d = D3D_GetState()->device;
  ASSERT_TRUE(HostGpu_HasGL(d));
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (HostGpuTransform t : {HostGpuTransform::World, HostGpuTransform::View, HostGpuTransform::Projection})
    HostGpu_SetTransform(d, t, identity);
  HostGpu_SetRenderState(d, HostGpuRenderState::ZEnable, 0);
  HostGpu_SetCullMode(d, HostGpuCull::None);
  HostGpu_SetLighting(d, false);
  HostGpu_SetBlend(d, false, HostGpuBlend::One, HostGpuBlend::Zero);
  HostGpu_SetAlphaTest(d, false, 0);
  HostGpu_SetDepthBias(d, 0);
  HostGpuCombineStage off{};
  off.colourOp = off.alphaOp = HostGpuCombineOp::Disable;
  HostGpu_SetCombineStage(d, 0, off);
  HostGpu_SetFogColour(d, 0x000000);
  HostGpu_SetFogEnable(d, true);

  // Two squares side by side for the model draws, one static buffer: x from -1 to 0 and 0 to 1.
  HostGpuStaticBuffer* b = nullptr;
  ASSERT_EQ(HostGpu_CreateStaticBuffer(d, 32, 8, &b), HostGpu_Ok);
  void* p = nullptr;
  ASSERT_EQ(HostGpu_LockStaticBuffer(b, &p), HostGpu_Ok);
  auto* v = static_cast<f32*>(p);
  for (u32 i = 0; i < 8; ++i) {
    const f32 x0 = i < 4 ? -1.0f : 0.0f, c = i % 4;
    const f32 vertex[8] = {x0 + (c == 1 || c == 2 ? 1.0f : 0.0f), c >= 2 ? 1.0f : -1.0f, 0.5f, 0, 0, -1, 0, 0};
    std::copy(vertex, vertex + 8, v + i * 8);
  }
  ASSERT_EQ(HostGpu_UnlockStaticBuffer(b), HostGpu_Ok);
  const u16 quad[6] = {0, 1, 2, 0, 2, 3};
  // The left square again as lit triangles.
  struct Lit {
    f32 x, y, z;
    u32 argb;
    f32 u, v;
  };
  const Lit lit[6] = {{-1, -1, 0.5f, 0xFFFFFFFF, 0, 0}, {0, -1, 0.5f, 0xFFFFFFFF, 0, 0}, {0, 1, 0.5f, 0xFFFFFFFF, 0, 0},
                      {-1, -1, 0.5f, 0xFFFFFFFF, 0, 0}, {0, 1, 0.5f, 0xFFFFFFFF, 0, 0}, {-1, 1, 0.5f, 0xFFFFFFFF, 0, 0}};

  struct Case {
    f32 start, end;
    int grey;  // 255 times the fog factor at depth 0.5
  };
  const Case cases[] = {
      {0.0f, 1.0f, 128}, {0.25f, 0.75f, 128}, {0.0f, 0.5f, 0}, {0.5f, 1.5f, 255}, {-1.5f, 1.0f, 51},
      {1.0e30f, 2.0e30f, 255},    // no fog
      {-2.0e30f, -1.0e30f, 0},    // fully fogged
  };
  auto grey = [&](const std::vector<u8>& frame, u32 x) { return int(frame[(size_t(24) * 64 + x) * 3 + 1]); };
  for (const Case& c : cases) {
    Display_Clear();
    // A run of model draws with the range set in the middle (as each object fits its own), a
    // lit draw over the left square, a model draw over the right one.
    HostGpu_SetFogRange(d, 5.0f, 6.0f);
    ASSERT_EQ(HostGpu_DrawIndexedStatic(d, b, 0, 4, quad, 6), HostGpu_Ok);
    HostGpu_SetFogRange(d, c.start, c.end);
    ASSERT_EQ(HostGpu_DrawIndexedStatic(d, b, 4, 4, quad, 6), HostGpu_Ok);
    ASSERT_EQ(HostGpu_DrawLitTriangles(d, lit, 6), HostGpu_Ok);
    ASSERT_EQ(HostGpu_DrawIndexedStatic(d, b, 4, 4, quad, 6), HostGpu_Ok);
    const std::vector<u8> frame = Grab();
    EXPECT_NEAR(grey(frame, 16), c.grey, 3) << "lit, range " << c.start << " to " << c.end;
    EXPECT_NEAR(grey(frame, 48), c.grey, 3) << "model, range " << c.start << " to " << c.end;
  }
  HostGpu_SetFogEnable(d, false);
  HostGpu_ReleaseStaticBuffer(b);
}

// Indexed model draws in a row reach the device as one draw: each keeps its own world
// transform, normals included (a lit square stretched to twice its depth is lit half as
// brightly, as the device lights it), and a texture changed or filled anew between two draws
// shows only in the later one. Four lit squares, a column each, one static buffer.
TEST_F(D3DGLTest, ModelDrawsInARowKeepWhatWasSetForEach) {
  SetMode(64, 48, 32);
  HostGpuDevice* d = D3D_GetState()->device;
  ASSERT_TRUE(HostGpu_HasGL(d));
  const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (HostGpuTransform t : {HostGpuTransform::View, HostGpuTransform::Projection})
    HostGpu_SetTransform(d, t, identity);
  HostGpu_SetRenderState(d, HostGpuRenderState::ZEnable, 0);
  HostGpu_SetCullMode(d, HostGpuCull::None);
  HostGpu_SetBlend(d, false, HostGpuBlend::One, HostGpuBlend::Zero);
  HostGpu_SetAlphaTest(d, false, 0);
  HostGpu_SetDepthBias(d, 0);
  HostGpu_SetFogEnable(d, false);
  // One white light straight into the screen onto squares that face it.
  const f32 white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1}, diffuse[3] = {1, 1, 1}, into[3] = {0, 0, 1};
  HostGpu_SetDirectionalLight(d, 0, diffuse, into);
  HostGpu_EnableLight(d, 0, true);
  for (u32 i = 1; i < kHostGpuModelLights; ++i) HostGpu_EnableLight(d, i, false);
  HostGpu_SetMaterial(d, white, black);
  HostGpu_SetAmbient(d, 0x000000);
  HostGpu_SetLighting(d, true);
  HostGpuCombineStage stage{};
  stage.colourOp = stage.alphaOp = HostGpuCombineOp::Modulate;
  stage.colourArg1 = stage.alphaArg1 = HostGpuStageArg::Texture;
  stage.colourArg2 = stage.alphaArg2 = HostGpuStageArg::Diffuse;
  HostGpuCombineStage off{};
  off.colourOp = off.alphaOp = HostGpuCombineOp::Disable;
  HostGpu_SetCombineStage(d, 0, stage);
  HostGpu_SetCombineStage(d, 1, off);
  // Two one-texel textures, red and green.
  HostGpuPixelFormat formats[kHostGpuMaxTextureFormats];
  const u32 formatCount = HostGpu_GetTextureFormats(d, formats, kHostGpuMaxTextureFormats);
  ASSERT_EQ(formatCount, 4u);
  HostGpuTexture* red = nullptr;
  HostGpuTexture* green = nullptr;
  ASSERT_EQ(HostGpu_CreateTexture(d, 1, 1, 1, formats[3], &red), HostGpu_Ok);
  ASSERT_EQ(HostGpu_CreateTexture(d, 1, 1, 1, formats[3], &green), HostGpu_Ok);
  const u32 redTexel = 0xFFFF0000, greenTexel = 0xFF00FF00, blueTexel = 0xFF0000FF;
  HostGpu_FillTextureLevel(red, 0, &redTexel, 4);
  HostGpu_FillTextureLevel(green, 0, &greenTexel, 4);

  // A square half a column wide at depth 0.25, facing the light.
  HostGpuStaticBuffer* b = nullptr;
  ASSERT_EQ(HostGpu_CreateStaticBuffer(d, 32, 4, &b), HostGpu_Ok);
  void* p = nullptr;
  ASSERT_EQ(HostGpu_LockStaticBuffer(b, &p), HostGpu_Ok);
  const f32 square[32] = {0, -0.5f, 0.25f, 0, 0, -1, 0, 0, 0.5f, -0.5f, 0.25f, 0, 0, -1, 1, 0,
                          0.5f, 0.5f, 0.25f, 0, 0, -1, 1, 1, 0, 0.5f, 0.25f, 0, 0, -1, 0, 1};
  std::copy(square, square + 32, static_cast<f32*>(p));
  ASSERT_EQ(HostGpu_UnlockStaticBuffer(b), HostGpu_Ok);
  const u16 quad[6] = {0, 1, 2, 0, 2, 3};
  auto draw = [&](f32 x, f32 depthScale) {
    const f32 world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, depthScale, 0, x, 0, 0, 1};
    HostGpu_SetTransform(d, HostGpuTransform::World, world);
    ASSERT_EQ(HostGpu_DrawIndexedStatic(d, b, 0, 4, quad, 6), HostGpu_Ok);
  };
  Display_SetClearColor(0, 0, 0);
  Display_Clear();
  HostGpu_SetStageTexture(d, 0, red);
  draw(-1.0f, 1.0f);
  draw(-0.5f, 2.0f);
  HostGpu_SetStageTexture(d, 0, green);
  draw(0.0f, 1.0f);
  HostGpu_FillTextureLevel(green, 0, &blueTexel, 4);
  draw(0.5f, 1.0f);
  const std::vector<u8> frame = Grab();
  struct Expect {
    u32 column;
    int red, green, blue;
  } expected[] = {{0, 255, 0, 0}, {1, 128, 0, 0}, {2, 0, 255, 0}, {3, 0, 0, 255}};
  for (const Expect& e : expected) {
    const u8* px = &frame[(size_t(24) * 64 + e.column * 16 + 8) * 3];
    EXPECT_NEAR(px[2], e.red, 3) << "column " << e.column;
    EXPECT_NEAR(px[1], e.green, 3) << "column " << e.column;
    EXPECT_NEAR(px[0], e.blue, 3) << "column " << e.column;
  }
  HostGpu_SetStageTexture(d, 0, nullptr);
  HostGpu_SetLighting(d, false);
  HostGpu_EnableLight(d, 0, false);
  HostGpu_ReleaseStaticBuffer(b);
  HostGpu_ReleaseTexture(red);
  HostGpu_ReleaseTexture(green);
}

TEST_F(D3DGLTest, MipMapControlSetsTheDevicesLodBias) {
  SetMode(64, 48, 32);
  HostGpuDevice* device = D3D_GetState()->device;
  ASSERT_TRUE(HostGpu_HasGL(device));
  EXPECT_EQ(HostGpu_GetTextureStageLodBias(device, 0), 0.0f);
  Script_Init();
  QTask_Init();
  ParamTypes_Init();
  ParamTypes_DefineStandard();
  Level_Init();
  MipMapControl_Init();
  QTask* task = QTask_New(nullptr, MipMapControl_GetType(), nullptr);
  u8 loaded = 1;
  QTask_As<MipMapControl>(task)->lodBias = 2.5f;
  QTask_Call(task, ParamEvent_LevelLoaded(), &loaded);
  EXPECT_EQ(HostGpu_GetTextureStageLodBias(device, 0), 2.5f);
  EXPECT_EQ(HostGpu_GetTextureStageLodBias(device, 1), 0.0f);

  RenderMode_Push(OffscreenBuffer_GetRenderMode());
  QTask_As<MipMapControl>(task)->lodBias = -1.0f;
  QTask_Call(task, ParamEvent_LevelLoaded(), &loaded);
  RenderMode_Pop();
  EXPECT_EQ(HostGpu_GetTextureStageLodBias(device, 0), 2.5f);
  QTask_Call(task, ParamEvent_LevelLoaded(), &loaded);
  EXPECT_EQ(HostGpu_GetTextureStageLodBias(device, 0), -1.0f);
  EXPECT_EQ(HostGpu_SetTextureStageLodBias(device, 2, 1.0f), HostGpu_DDERR_INVALIDPARAMS);

  QTask_Delete(task);
  MipMapControl_Shutdown();
  Level_Shutdown();
  ParamTypes_UndefineStandard();
  ParamTypes_Shutdown();
  QTask_Shutdown();
  Script_Shutdown();
}

}  // namespace
