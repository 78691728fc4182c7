#include "platform/display/offscreen.h"
#include "platform/display/pcmethods.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/viewport.h"
#include "tests/support/fatal.h"

namespace {

constexpr u32 Rgb(u32 r, u32 g, u32 b) { return r << 16 | g << 8 | b; }

// The display, textures, palettes and strips started, the OffscreenBuffer mode pushed and an
// 8 x 6 buffer as the target.
class OffscreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Mem_Init();
    RenderMode_Init();
    Display_Init();
    Palette_Init();
    Texture_Init();
    QVertex_Init();
    Viewport_Init();
    FrameMemory_Reset();
    catcher.emplace();
    mode = OffscreenBuffer_GetRenderMode();
    RenderMode_Push(mode);
    OffscreenBuffer_Create(&buffer, 8, 6);
    OffscreenBuffer_SetTarget(&buffer);
  }
  void TearDown() override {
    catcher.reset();
    OffscreenBuffer_Free(&buffer);
    RenderMode_Pop();
    QVertex_Shutdown();
    Texture_Shutdown();
    Palette_Shutdown();
    Display_Shutdown();
    EXPECT_EQ(Mem_GetLiveBlockCount(), 0u);
    Mem_Shutdown();
  }

  void Fill(u32 colour) {
    for (u32 i = 0; i < buffer.width * buffer.height; ++i) buffer.pixels[i] = colour;
  }
  u32 At(u32 x, u32 y) const { return buffer.pixels[y * buffer.width + x]; }
  // Rows of the buffer, for whole-picture comparisons.
  std::vector<u32> Pixels() const { return {buffer.pixels, buffer.pixels + buffer.width * buffer.height}; }

  struct Corner {
    f32 x, y, u, v;
  };
  // A two-vertex strip through the active mode; colour on the 1.0 scale.
  void Strip(Corner a, Corner b, f32 r, f32 g, f32 bl, f32 alpha, u32 flags, i32 layer,
             TextureRecord* texture = nullptr, PaletteRecord* palette = nullptr) {
    QVertex v[2] = {{a.x, a.y, 0, a.u, a.v, alpha, r, g, bl}, {b.x, b.y, 0, b.u, b.v, alpha, r, g, bl}};
    QVertexStrip strip{QVertexStrip_Strip, flags, layer, 2, v};
    QVertex_StripTexture = texture;
    QVertex_StripPalette = palette;
    RenderMethod_Call(QVertex_RegisterStripMethod, &strip);
    QVertex_StripTexture = nullptr;
    QVertex_StripPalette = nullptr;
  }
  void Rect(f32 x, f32 y, f32 w, f32 h, f32 r, f32 g, f32 b, f32 alpha = 1, i32 layer = -1) {
    Strip({x, y, 0, 0}, {x + w, y + h, 0, 0}, r, g, b, alpha, kOffscreenStripUseAlpha, layer);
  }
  void Clip(f32 x, f32 y, f32 w, f32 h) {
    ClipWindowPrimitive c{};
    c.header.method = Display_GetClipWindowPrimitive();
    c.x = x, c.y = y, c.width = w, c.height = h;
    Primitive_Call(&c.header);
  }

  i32 mode = -1;
  OffscreenPixelBuffer buffer{};
  std::optional<ErrorCatcher> catcher;
};

TEST_F(OffscreenTest, ModeBindsOnlyWhatTwoDimensionalDrawingNeeds) {
  EXPECT_EQ(mode, 1);
  EXPECT_STREQ(RenderMode_GetName(mode), "OffscreenBuffer");
  const i32 bound[] = {Display_GetOpenMethod(),       Display_GetCloseMethod(),
                       Display_GetClearMethod(),      Display_GetSwapBuffersMethod(),
                       Display_GetBlitPrimitive(),    Display_GetClipWindowPrimitive(),
                       Texture_GetMethods().alloc,    Texture_GetMethods().dealloc,
                       Texture_GetMethods().download, Palette_GetMethods().alloc,
                       Palette_GetMethods().dealloc,  Palette_GetMethods().download,
                       QVertex_RegisterStripMethod,   PCStrip_GetDrawStripMethod()};
  for (i32 m : bound) EXPECT_NE(RenderMode_GetMethod(mode, m), nullptr) << Method_GetName(m);
  const i32 unbound[] = {Display_GetSetModeMethod(),  Display_GetUnsetModeMethod(),
                         Display_GetVSyncMethod(),    Display_GetEnumMethod(),
                         Display_GetGFXCapsMethod(),  Display_GetSnapshotPrimitive(),
                         Texture_GetMethods().getTMUs, Texture_GetMethods().setLOD,
                         Texture_GetMethods().getTextureSize};
  for (i32 m : unbound) EXPECT_EQ(RenderMode_GetMethod(mode, m), nullptr) << Method_GetName(m);

  // "DisplayOpen" forgets the target and the clip rectangle.
  EXPECT_EQ(RenderMode_CallMethod(mode, Display_GetOpenMethod(), nullptr), 1u);
  EXPECT_EQ(OffscreenBuffer_GetTarget().pixels, nullptr);
  f32 clip[4];
  OffscreenBuffer_GetClipRect(clip);
  EXPECT_EQ(clip[2], 0.0f);
  Rect(0, 0, 8, 6, 1, 1, 1);  // no target: nothing happens
  EXPECT_EQ(Pixels(), std::vector<u32>(48, 0u));
}

TEST_F(OffscreenTest, BuffersTargetsClearAndFree) {
  Fill(Rgb(1, 2, 3));
  RenderMethod_Call(Display_GetClearMethod(), nullptr);
  EXPECT_EQ(Pixels(), std::vector<u32>(48, 0u));

  // Setting a target resets the clip rectangle to the whole buffer.
  Clip(2, 2, 1, 1);
  OffscreenPixelBuffer other{};
  OffscreenBuffer_Create(&other, 3, 2);
  EXPECT_EQ(std::vector<u32>(other.pixels, other.pixels + 6), std::vector<u32>(6, 0u));
  OffscreenBuffer_SetTarget(&other);
  f32 clip[4];
  OffscreenBuffer_GetClipRect(clip);
  EXPECT_EQ(std::vector<f32>(clip, clip + 4), (std::vector<f32>{0, 0, 3, 2}));

  // Freeing a buffer that is not the target keeps the target; freeing the target ends it.
  OffscreenBuffer_Free(&buffer);
  EXPECT_EQ(OffscreenBuffer_GetTarget().pixels, other.pixels);
  OffscreenBuffer_Free(&other);
  EXPECT_EQ(OffscreenBuffer_GetTarget().pixels, nullptr);
  EXPECT_EQ(OffscreenBuffer_GetTarget().width, 0u);
  RenderMethod_Call(Display_GetClearMethod(), nullptr);  // nothing to clear
  OffscreenBuffer_Create(&buffer, 0, 4);
  OffscreenBuffer_SetTarget(&buffer);
  Rect(0, 0, 5, 5, 1, 1, 1);
}

TEST_F(OffscreenTest, ClipWindowIsHeldToTheTarget) {
  struct Case {
    f32 in[4];
    f32 out[4];
  } cases[] = {
      {{1, 2, 3, 2}, {1, 2, 3, 2}},
      {{-2, -1, 4, 3}, {0, 0, 4, 3}},    // width limited by target width - x only
      {{6, 5, 10, 10}, {6, 5, 2, 1}},
      {{20, 9, 5, 5}, {8, 6, -12, -3}},  // beyond the target: nothing is inside
      {{1, 1, -3, -1}, {1, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    Clip(c.in[0], c.in[1], c.in[2], c.in[3]);
    f32 clip[4];
    OffscreenBuffer_GetClipRect(clip);
    EXPECT_EQ(std::vector<f32>(clip, clip + 4), std::vector<f32>(c.out, c.out + 4)) << c.in[0];
  }
  // A clip rectangle that starts left of the target reaches past its right edge; drawing
  // still stays inside the buffer.
  Clip(-4, 0, 40, 6);
  Rect(-3, 0, 30, 1, 1, 1, 1);
  for (u32 x = 0; x < 8; ++x) EXPECT_EQ(At(x, 0), Rgb(255, 255, 255)) << x;
  EXPECT_EQ(At(0, 1), 0u);
}

TEST_F(OffscreenTest, BlitCopiesOnlyWhatLiesInsideTheTarget) {
  // A 4 x 3 image in rows of 5 pixels; the fifth column must never be read.
  u32 image[15];
  for (u32 i = 0; i < 15; ++i) image[i] = i % 5 == 4 ? 0xDEAD : 0x100 + i;
  BlitPrimitive b{};
  b.header.method = Display_GetBlitPrimitive();
  b.pitch = 20;
  b.width = 4;
  b.height = 3;
  b.pixels = image;

  b.x = -2, b.y = 4;  // two columns cut on the left, one row at the bottom
  Display_DrawPrimitive(&b.header);
  std::vector<u32> want(48, 0);
  want[4 * 8 + 0] = 0x102, want[4 * 8 + 1] = 0x103;
  want[5 * 8 + 0] = 0x107, want[5 * 8 + 1] = 0x108;
  EXPECT_EQ(Pixels(), want);

  b.x = 6, b.y = -2;  // right and top cut
  Display_DrawPrimitive(&b.header);
  want[0 * 8 + 6] = 0x10A, want[0 * 8 + 7] = 0x10B;
  EXPECT_EQ(Pixels(), want);

  b.x = 8;  // wholly outside
  Display_DrawPrimitive(&b.header);
  b.x = 0, b.pitch = 12;  // rows shorter than the image: refused
  Display_DrawPrimitive(&b.header);
  EXPECT_EQ(Pixels(), want);
}

TEST_F(OffscreenTest, RectanglesBlendRoundAndStayInsideTheClip) {
  Fill(Rgb(100, 50, 0));
  Clip(2, 1, 3, 2);
  // Partly outside the clip rectangle: only (2..4, 1..2) change.
  Rect(0.6f, -3, 20, 6.4f, 1, 0.5f, 0, 0.25f);
  for (u32 y = 0; y < 6; ++y)
    for (u32 x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      // 100 x 0.75 + 255 x 0.25 = 138.75; 50 x 0.75 + 0.5 x 0.25 x 255 = 69.375.
      EXPECT_EQ(At(x, y), inside ? Rgb(139, 69, 0) : Rgb(100, 50, 0)) << x << "," << y;
    }

  // Without the alpha flag the vertex alpha is ignored; channels above 1 are limited.
  OffscreenBuffer_SetTarget(&buffer);
  Strip({0, 0, 0, 0}, {1, 1, 0, 0}, 1, 0.25f, 2.0f, 0.0f, 0, -1);
  EXPECT_EQ(At(0, 0), Rgb(255, 64, 255));
  // Empty and inverted rectangles draw nothing.
  Rect(3, 3, 0, 2, 1, 1, 1);
  Rect(3, 3, -2, 2, 1, 1, 1);
  EXPECT_EQ(At(3, 3), Rgb(100, 50, 0));
  EXPECT_EQ(At(2, 3), Rgb(100, 50, 0));
}

TEST_F(OffscreenTest, QueuedStripsDrawWhenTheirViewportRuns) {
  Viewport v;
  Viewport_Create(&v, 2);
  const f32 rect[4] = {0, 0, 4, 6};
  Viewport_SetRect(&v, rect);
  Viewport_Activate(&v, true);
  Rect(0, 0, 8, 1, 0, 0, 1, 1, 1);  // layer 1, clipped to the viewport's rectangle when run
  EXPECT_EQ(At(0, 0), 0u);
  Viewport_RenderAll();
  EXPECT_EQ(At(3, 0), Rgb(0, 0, 255));
  EXPECT_EQ(At(4, 0), 0u);
  Viewport_Free(&v);
}

// One texture created in the OffscreenBuffer mode.
struct Texture {
  TextureRecord record{};
  ~Texture() { Texture_Free(&record); }
};

TEST_F(OffscreenTest, TexturesKeepTheirOwnCopy) {
  u16 texels[6] = {1, 2, 3, 4, 5, 6};  // 2 x 2 in rows of 3
  Texture t;
  t.record.uScale = 0.5f;
  Texture_Create(&t.record, nullptr, 6, 2, 2, TextureFormat_ARGB1555, 0, 0, texels);
  EXPECT_EQ(t.record.renderMode, (u32)mode);
  EXPECT_EQ(t.record.width, 2);
  EXPECT_EQ(t.record.height, 2);
  EXPECT_EQ(t.record.pitch, 6);
  EXPECT_EQ(t.record.format, TextureFormat_ARGB1555);
  EXPECT_EQ(t.record.uScale, 0.5f);  // the scales are the caller's
  ASSERT_NE(t.record.pixels, nullptr);
  ASSERT_NE(t.record.pixels, (void*)texels);
  texels[0] = 99;
  EXPECT_EQ(std::memcmp(t.record.pixels, "\x01\x00\x02\x00\x03\x00\x04\x00\x05\x00\x06\x00", 12), 0);

  Texture empty;  // no source: the copy starts at 0
  Texture_Alloc(&empty.record, nullptr, 4, 1, 1, TextureFormat_ARGB8888, 0, 0);
  ASSERT_NE(empty.record.pixels, nullptr);
  EXPECT_EQ(*static_cast<u32*>(empty.record.pixels), 0u);
}

TEST_F(OffscreenTest, Sprites1555SkipTexelsWithoutAlphaAndTintUnlessWhite) {
  // 3 x 2 in rows of 4 texels; the fourth column lies outside the texture.
  const u16 o = 0x8000;
  const u16 texels[8] = {(u16)(o | 31 << 10), 0x7FFF, (u16)(o | 31 << 5), 0xFFFF,
                         (u16)(o | 31), (u16)(o | 16 << 10 | 8 << 5 | 4), 0, 0xFFFF};
  Texture t;
  Texture_Create(&t.record, nullptr, 8, 3, 2, TextureFormat_ARGB1555, 0, 0, texels);
  Fill(Rgb(7, 7, 7));
  Strip({1, 2, 0, 0}, {4, 4, 1, 1}, 1, 1, 1, 1, 0, -1, &t.record);
  std::vector<u32> want(48, Rgb(7, 7, 7));
  want[2 * 8 + 1] = Rgb(248, 0, 0);
  want[2 * 8 + 3] = Rgb(0, 248, 0);  // (2, 2) keeps the destination: no alpha bit
  want[3 * 8 + 1] = Rgb(0, 0, 248);
  want[3 * 8 + 2] = Rgb(128, 64, 32);  // (3, 3) likewise
  EXPECT_EQ(Pixels(), want);

  // A tint multiplies each channel; texture coordinates pick a sub-rectangle drawn 1:1 at the
  // first vertex, and the clip rectangle bounds the writes.
  Fill(0);
  Clip(0, 0, 1, 6);
  Strip({0, 0, 1.0f / 3, 0.5f}, {9, 9, 1, 1}, 0.5f, 1.5f, 0.25f, 1, 0, -1, &t.record);
  want.assign(48, 0);
  want[0] = Rgb(64, 96, 8);  // texel (1, 1) = (128, 64, 32)
  EXPECT_EQ(Pixels(), want);

  // Equal texture coordinates draw nothing.
  OffscreenBuffer_SetTarget(&buffer);
  Strip({0, 0, 0.5f, 0.5f}, {3, 2, 0.5f, 0.5f}, 1, 1, 1, 1, 0, -1, &t.record);
  EXPECT_EQ(Pixels(), want);
  // Coordinates beyond the texture read nothing outside it.
  Strip({0, 0, -1, -1}, {8, 6, 3, 3}, 1, 1, 1, 1, 0, -1, &t.record);
  // u from -3 texels and v from -2: texel (0, 0) lands at (3, 2).
  EXPECT_EQ(At(3, 2), Rgb(248, 0, 0));
  EXPECT_EQ(At(5, 2), Rgb(0, 248, 0));
  EXPECT_EQ(At(3, 3), Rgb(0, 0, 248));
  EXPECT_EQ(At(2, 2), 0u);
  EXPECT_EQ(At(6, 2), 0u);  // the fourth texel of a row is outside the texture
  EXPECT_EQ(At(3, 4), 0u);
}

TEST_F(OffscreenTest, Sprites8888BlendByTexelAlpha) {
  const u32 texels[4] = {0x00FFFFFF, 0xFF102030, 0x80FF0000, 0xFFFFFFFF};
  Texture t;
  Texture_Create(&t.record, nullptr, 8, 2, 2, TextureFormat_ARGB8888, 0, 0, texels);
  Fill(Rgb(0, 0, 200));
  Strip({2, 1, 0, 0}, {4, 3, 1, 1}, 1, 1, 0.5f, 0.1f, kOffscreenStripUseAlpha, -1, &t.record);
  EXPECT_EQ(At(2, 1), Rgb(0, 0, 200));         // alpha 0: skipped
  EXPECT_EQ(At(3, 1), Rgb(0x10, 0x20, 0x18));  // opaque: the texel times the colour
  // a = 128 / 255: 255 a = 128, 200 (1 - a) = 99.6
  EXPECT_EQ(At(2, 2), Rgb(128, 0, 100));
  EXPECT_EQ(At(3, 2), Rgb(255, 255, 128));
  EXPECT_EQ(At(4, 2), Rgb(0, 0, 200));
}

TEST_F(OffscreenTest, PaletteSpritesDrawTheWholeTextureThroughTheSlot) {
  u32 colours[256] = {};
  colours[0] = 0xFF000000;
  colours[1] = 0x00FFFFFF;
  colours[2] = 0xFF84C628;  // 5-6-5 keeps 0x80, 0xC4, 0x28
  PaletteRecord palette{};
  Palette_Create(&palette, colours, 0);
  EXPECT_EQ(palette.renderMode, (u32)mode);
  EXPECT_EQ(palette.modeWord, 1u);
  ASSERT_NE(palette.colours, nullptr);
  EXPECT_EQ(static_cast<const u16*>(palette.colours)[1], 0xFFFF);
  EXPECT_EQ(static_cast<const u16*>(palette.colours)[2], (0x84 >> 3) << 11 | (0xC6 >> 2) << 5 | 0x28 >> 3);

  const u8 texels[6] = {0, 1, 2, 2, 1, 0};  // 3 x 2, no transparent index
  Texture t;
  Texture_Create(&t.record, &palette, 3, 3, 2, TextureFormat_Indexed8, 0, 0, texels);
  Fill(Rgb(9, 9, 9));
  // The texture coordinates are ignored: the whole texture is written from the first vertex.
  Strip({5, 4, 0.5f, 0.5f}, {6, 5, 0.6f, 0.6f}, 1, 1, 1, 1, 0, -1, &t.record, &palette);
  EXPECT_EQ(At(5, 4), 0u);
  EXPECT_EQ(At(6, 4), Rgb(248, 252, 248));
  EXPECT_EQ(At(7, 4), Rgb(0x80, 0xC4, 0x28));
  EXPECT_EQ(At(5, 5), Rgb(0x80, 0xC4, 0x28));
  EXPECT_EQ(At(4, 5), Rgb(9, 9, 9));
  // A colour other than white scales the expanded colour.
  Strip({0, 0, 0, 0}, {1, 1, 1, 1}, 0.5f, 0.5f, 2, 1, 0, -1, &t.record, &palette);
  EXPECT_EQ(At(1, 0), Rgb(124, 126, 255));

  // A second palette takes the slot over.
  colours[1] = 0x00FF0000;
  PaletteRecord second{};
  Palette_Create(&second, colours, 0);
  Strip({0, 2, 0, 0}, {1, 3, 1, 1}, 1, 1, 1, 1, 0, -1, &t.record, &second);
  EXPECT_EQ(At(1, 2), Rgb(248, 0, 0));
  Palette_Free(&second);
  Palette_Free(&palette);
  // Without a palette an indexed texture is not drawable.
  EXPECT_EQ(CatchFatal([&] { Strip({0, 0, 0, 0}, {1, 1, 1, 1}, 1, 1, 1, 1, 0, -1, &t.record, &palette); }),
            "OffscreenBufferSprite_RenderSprite() : Texture type not supported.");
}

TEST_F(OffscreenTest, UnsupportedStripsAreFatal) {
  const u32 texel = 0xFFFFFFFF;
  Texture t;
  Texture_Create(&t.record, nullptr, 4, 1, 1, TextureFormat_RGB565, 0, 0, &texel);
  EXPECT_EQ(CatchFatal([&] { Strip({0, 0, 0, 0}, {1, 1, 1, 1}, 1, 1, 1, 1, 0, -1, &t.record); }),
            "OffscreenBufferSprite_RenderSprite() : Texture type not supported.");
  QVertex v[3] = {};
  for (u32 count : {0u, 1u, 3u}) {
    QVertexStrip strip{QVertexStrip_Strip, 0, -1, count, v};
    EXPECT_EQ(CatchFatal([&] { RenderMethod_Call(QVertex_RegisterStripMethod, &strip); }),
              "Strip length not supported.");
  }
}

}  // namespace
