// The Direct3D mode's texture methods on a real device: sizes, device formats, conversion,
// mip chains, the upload's edge repeat and the capability counters.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/d3dtexture.h"
#include "tests/platform/d3d/d3d_fixture.h"

namespace {

// See tests/platform/d3d/gl: keep Mesa's drivers loaded for the leak report.
const bool g_pinned = [] {
  // The results are ignored, so a name that does not load here is skipped. RTLD_NODELETE keeps a
  // loaded library mapped even after its last handle is closed.
  for (const char* lib : {"libEGL_mesa.so.0", "libGLX_mesa.so.0", "libglapi.so.0", "swrast_dri.so",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
    dlopen(lib, RTLD_NOW | RTLD_NODELETE);
  // The value itself means nothing: initialising the constant is what runs the loads.
  return true;
}();

// Runs the texture methods against an offscreen device in a 64 x 48 mode, with helpers that read
// back the device's own copy of a texture.
class D3DTextureTest : public D3DFixture {
 protected:
  D3DTextureTest() : D3DFixture("offscreen") {}

  void SetUp() override {
    D3DFixture::SetUp();
    Palette_Init();
    // Must come before SetMode: the format table is filled when a mode is set, so the methods have
    // to be started by then.
    Texture_Init();
    SetMode(64, 48, 32);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the device
    // without checking it.
    ASSERT_NE(D3D_GetState()->device, nullptr);
  }
  void TearDown() override {
    Texture_Shutdown();
    Palette_Shutdown();
    D3DFixture::TearDown();
  }

  // Null when no device texture was made, so tests that go on to read texels or levels need a
  // successful create first.
  static HostGpuTexture* Surface(const TextureRecord& t) { return static_cast<HostGpuTexture*>(t.modeData); }
  // Fits the 16-bit formats only: a texel is 2 bytes and the pitch is in bytes, so (10, 20) lies
  // at 20 * pitch + 20.
  static u16 Texel16(const TextureRecord& t, u32 level, u32 x, u32 y) {
    HostGpuTextureDesc d;
    EXPECT_EQ(HostGpu_GetTextureLevel(Surface(t), level, &d), HostGpu_Ok);
    u16 v;
    std::memcpy(&v, static_cast<const u8*>(HostGpu_GetTextureTexels(Surface(t), level)) + y * d.pitch + x * 2, 2);
    return v;
  }
  // The first mode word holds the bits of a float, the share of transparent texels from 0 to 1,
  // hence the copy instead of a conversion.
  static f32 Transparency(const TextureRecord& t) {
    f32 v;
    std::memcpy(&v, &t.modeWords[0], 4);
    return v;
  }
  // Changes the live capabilities, so call it before Texture_Create, which then rounds sizes up to
  // powers of two.
  static void RequirePow2() {
    HostGpuCaps& c = D3D_GetState()->deviceCaps;
    c.texturePow2 = true;
    c.textureNonPow2Conditional = false;
  }
};

TEST_F(D3DTextureTest, FormatTableHoldsTheSixteenBitFormats) {
  // The order matters as well as the count: D3DTexture_ChooseFormat returns indices into this
  // table.
  ASSERT_EQ(D3DTexture_GetFormatCount(), 3u);  // the 32-bit format is left out
  const D3DTextureFormat* f565 = D3DTexture_GetFormat(0);
  EXPECT_EQ(f565->redShift, 11u);
  EXPECT_EQ(f565->greenBits, 6u);
  EXPECT_EQ(f565->alphaBits, 0u);
  // Alpha is not counted in colourBits: 5 + 6 + 5 = 16 here, 4 + 4 + 4 = 12 for the last format.
  EXPECT_EQ(f565->colourBits, 16u);
  EXPECT_EQ(D3DTexture_GetFormat(1)->alphaBits, 1u);
  EXPECT_EQ(D3DTexture_GetFormat(2)->alphaBits, 4u);
  EXPECT_EQ(D3DTexture_GetFormat(2)->colourBits, 12u);
  // Opaque: 5-6-5; a little transparent: 1-5-5-5; mostly transparent: 4-4-4-4; no-alpha flag.
  EXPECT_EQ(D3DTexture_ChooseFormat(0.0f, 0), 0);
  EXPECT_EQ(D3DTexture_ChooseFormat(0.1f, 0), 1);
  EXPECT_EQ(D3DTexture_ChooseFormat(0.2f, 0), 1);
  EXPECT_EQ(D3DTexture_ChooseFormat(0.5f, 0), 2);
  // The same share without the flag gave format 2 just above, so the flag overrides transparency.
  EXPECT_EQ(D3DTexture_ChooseFormat(0.5f, kD3DTextureFlagNoAlpha), 0);
}

TEST_F(D3DTextureTest, TextureSizes) {
  HostGpuCaps& c = D3D_GetState()->deviceCaps;
  c.maxTextureWidth = c.maxTextureHeight = 1024;
  struct Case {
    u32 aspect, w, h, ow, oh;
  } cases[] = {
      {0, 100, 60, 128, 64}, {8, 512, 16, 512, 64}, {8, 16, 512, 64, 512}, {0, 4096, 3, 1024, 4},
      {300, 1024, 1, 1024, 4},  // the aspect limit is at most 256
      {0, 0, 5, 1, 8},
  };
  for (const Case& k : cases) {
    // The ratio limit raises the shorter side and leaves the longer one: 512 x 16 at 8 gives 512 /
    // 8 = 64 rows. A limit of 300 acts as 256, so 1024 x 1 becomes 1024 x 4. A side of 0 counts as
    // 1.
    c.maxTextureAspectRatio = k.aspect;
    TextureSizeArgs a{k.w, k.h, 0, 0};
    D3DTexture_GetTextureSize(&a);
    EXPECT_EQ(a.outWidth, k.ow) << k.w << "x" << k.h;
    EXPECT_EQ(a.outHeight, k.oh) << k.w << "x" << k.h;
  }
}

TEST_F(D3DTextureTest, NonPowerOfTwoTextureRepeatsItsLastColumnAndRow) {
  RequirePow2();
  std::vector<u16> src(100 * 60);
  // Red carries the column and green the row, so a texel copied from a neighbouring column or row
  // is told apart.
  for (u32 y = 0; y < 60; ++y)
    for (u32 x = 0; x < 100; ++x) src[y * 100 + x] = u16((x % 32) << 11 | (y % 64) << 5 | 7);
  TextureRecord t{};
  // The third argument is the size of a source row in bytes: 100 texels x 2.
  Texture_Create(&t, nullptr, 200, 100, 60, TextureFormat_RGB565, 0, 0, src.data());
  EXPECT_EQ(t.width, 128);
  EXPECT_EQ(t.height, 64);
  // The scales map 0..1 onto the part the source fills: 100 / 128 = 0.78125 of the width.
  EXPECT_FLOAT_EQ(t.uScale, 100.0f / 128.0f);
  EXPECT_FLOAT_EQ(t.vScale, 60.0f / 64.0f);
  EXPECT_EQ(t.renderMode, u32(D3D_GetRenderMode()));
  EXPECT_EQ(Transparency(t), 0.0f);
  ASSERT_NE(Surface(t), nullptr);
  EXPECT_EQ(Texel16(t, 0, 10, 20), src[20 * 100 + 10]);  // 5-6-5 round-trips
  // Columns 100 to 127 are padding and must equal column 99, the last real one.
  for (u32 x : {99u, 100u, 127u}) EXPECT_EQ(Texel16(t, 0, x, 5), src[5 * 100 + 99]) << x;
  for (u32 y : {59u, 60u, 63u}) EXPECT_EQ(Texel16(t, 0, 30, y), src[59 * 100 + 30]) << y;
  EXPECT_EQ(Texel16(t, 0, 127, 63), src[59 * 100 + 99]);
  EXPECT_EQ(D3D_GetState()->texturesCreated, 1u);
  // Counts the padded texture at 2 bytes a texel, 16384, not the 12000 bytes of the source.
  EXPECT_EQ(D3D_GetState()->textureBytes, 128u * 64 * 2);
  Texture_Free(&t);
  EXPECT_EQ(D3D_GetState()->texturesCreated, 0u);
  EXPECT_EQ(D3D_GetState()->textureBytes, 0u);
}

TEST_F(D3DTextureTest, AnySizeDeviceKeepsTheSourceSize) {
  std::vector<u32> src(10 * 6, 0xFF102030);
  TextureRecord t{};
  Texture_Create(&t, nullptr, 40, 10, 6, TextureFormat_ARGB8888, 0, 0, src.data());
  EXPECT_EQ(t.width, 10);
  EXPECT_EQ(t.height, 6);
  EXPECT_EQ(t.uScale, 1.0f);
  Texture_Free(&t);
}

TEST_F(D3DTextureTest, ConvertersAndTransparencyPickTheFormat) {
  // 8-bit: index 0 transparent, colours from the palette.
  u32 colours[256] = {};
  colours[1] = 0x00FF0000;
  colours[2] = 0x000000FF;
  PaletteRecord pal{};
  Palette_Create(&pal, colours, 0);
  // One texel of 256 has index 0, which gives the 1/256 expected below.
  std::vector<u8> idx(16 * 16, 1);
  idx[0] = 0;
  idx[1] = 2;
  TextureRecord t{};
  Texture_Create(&t, &pal, 16, 16, 16, TextureFormat_Indexed8, 0, 0, idx.data());
  EXPECT_NEAR(Transparency(t), 1.0f / 256, 1e-6);
  HostGpuTextureDesc d;
  ASSERT_EQ(HostGpu_GetTextureLevel(Surface(t), 0, &d), HostGpu_Ok);
  EXPECT_EQ(d.format.alphaMask, 0x8000u);  // few transparent texels: 1-5-5-5
  EXPECT_EQ(Texel16(t, 0, 0, 0), 0x0000);
  // The palette entries have a zero top byte, so opacity comes from the index. Entry 2 is blue
  // 0xFF, cut to 0x1F, plus the alpha bit 0x8000.
  EXPECT_EQ(Texel16(t, 0, 1, 0), 0x801F);
  EXPECT_EQ(Texel16(t, 0, 2, 0), 0xFC00);

  // 1-5-5-5 mostly transparent: 4-4-4-4.
  std::vector<u16> s1555(16 * 16, 0x7FFF);
  // The only texel with its alpha bit set, so 255 of 256 are transparent.
  s1555[5] = 0x8000 | 0x7C00;
  TextureRecord u{};
  Texture_Create(&u, nullptr, 32, 16, 16, TextureFormat_ARGB1555, 0, 0, s1555.data());
  ASSERT_EQ(HostGpu_GetTextureLevel(Surface(u), 0, &d), HostGpu_Ok);
  EXPECT_EQ(d.format.alphaMask, 0xF000u);
  EXPECT_EQ(Texel16(u, 0, 5, 0), 0xFF00);
  // A transparent texel keeps its white colour; only the alpha nibble is 0.
  EXPECT_EQ(Texel16(u, 0, 6, 0), 0x0FFF);
  // The no-alpha flag keeps 5-6-5.
  TextureRecord v{};
  Texture_Create(&v, nullptr, 32, 16, 16, TextureFormat_ARGB1555, 0, kD3DTextureFlagNoAlpha, s1555.data());
  ASSERT_EQ(HostGpu_GetTextureLevel(Surface(v), 0, &d), HostGpu_Ok);
  EXPECT_EQ(d.format.alphaMask, 0u);
  Texture_Free(&v);
  Texture_Free(&u);
  Texture_Free(&t);
  Palette_Free(&pal);
}

TEST_F(D3DTextureTest, TexelConverters) {
  u32 out[4];
  // Opaque with red 31, green 1, blue 2. Each is shifted left by 3 without filling the low bits:
  // 0xF8, 0x08, 0x10.
  const u16 c1555[2] = {0x8000 | 0x1F << 10 | 1 << 5 | 2, 0x0003};
  Texel_Convert1555(out, 2, 2, c1555, 2, 1);
  EXPECT_EQ(out[0], 0xFFF80810u);
  EXPECT_EQ(out[1], 0x00000018u);
  EXPECT_EQ(out[2], 0u);  // outside the source rows
  const u16 c565[1] = {0xFFFF};
  Texel_Convert565(out, 2, 1, c565, 1, 1);
  EXPECT_EQ(out[0], 0xFFF8FCF8u);
  // This element held 0x18 from the call before, so the converter itself writes the zero.
  EXPECT_EQ(out[1], 0u);  // outside the source columns
  const u32 q[4] = {0x00000000, 0x01010101, 0x02020202, 0xFFFFFFFF};
  Mipmap_Reduce32(out, q, 2, 2);
  EXPECT_EQ(out[0], 0x41414141u);  // (0 + 1 + 2 + 255 + 2) / 4
}

TEST_F(D3DTextureTest, MipChains) {
  RequirePow2();
  // 256 x 32 generated: 6 levels down to 8 x 1; level 1 averages level 0.
  std::vector<u32> src(256 * 32);
  // The width is even, so odd columns are blue in every row. Each 2 x 2 block holds two blue and
  // two black texels: (2 * 0xF8 + 2) / 4 = 0x7C.
  for (u32 i = 0; i < src.size(); ++i) src[i] = (i & 1) ? 0xFF0000F8 : 0xFF000000;
  TextureRecord t{};
  Texture_BeginMipmapped();
  Texture_Create(&t, nullptr, 1024, 256, 32, TextureFormat_ARGB8888, 0, 0, src.data());
  // Halving stops once the shorter side is 1: 32 rows take five steps, which makes six levels.
  EXPECT_EQ(HostGpu_GetTextureLevelCount(Surface(t)), 6u);
  HostGpuTextureDesc d;
  ASSERT_EQ(HostGpu_GetTextureLevel(Surface(t), 5, &d), HostGpu_Ok);
  EXPECT_EQ(d.width, 8u);
  EXPECT_EQ(d.height, 1u);
  EXPECT_EQ(Texel16(t, 1, 3, 3), 0x7C >> 3);  // blue (0xF8 + 0 + 2) / 4 = 0x3E -> 7
  EXPECT_EQ(D3D_GetState()->textureBytes, (256u * 32 + 128 * 16 + 64 * 8 + 32 * 4 + 16 * 2 + 8) * 2);

  // Skip 1 on 256 x 256 with its own chain: levels from 128 x 128, scales 1.0.
  std::vector<u32> chain;
  // Levels lie back to back from 256 x 256 to 1 x 1, each marked with its number in blue.
  for (u32 side = 256, level = 0; side; side >>= 1, ++level) chain.insert(chain.end(), size_t(side) * side, 0xFF000000u | (level * 8));
  u32 lod = 1;
  RenderMode_CallMethod(D3D_GetRenderMode(), Texture_GetSetLODMethod(), &lod);
  TextureRecord m{};
  Texture_Create(&m, nullptr, 1024, 256, 256, TextureFormat_ARGB8888Mips, 0, 0, chain.data());
  Texture_EndMipmapped();
  EXPECT_EQ(m.width, 128);
  EXPECT_EQ(m.height, 128);
  // Skipping a level halves the size but adds no padding, so the scales stay 1.
  EXPECT_EQ(m.uScale, 1.0f);
  EXPECT_EQ(m.vScale, 1.0f);
  EXPECT_EQ(HostGpu_GetTextureLevelCount(Surface(m)), 8u);
  // Level 0 of the texture is source level 1, with blue 8, stored as 8 >> 3 = 1.
  for (u32 level = 0; level < 8; ++level) EXPECT_EQ(Texel16(m, level, 0, 0), (level + 1) * 8 >> 3) << level;
  EXPECT_EQ(D3D_GetState()->texturesCreated, 2u);
  Texture_Free(&m);
  Texture_Free(&t);
}

TEST_F(D3DTextureTest, RefusedDownloads) {
  std::vector<u32> src(100 * 64, 0xFF000000);
  TextureRecord t{};
  Texture_BeginMipmapped();
  EXPECT_EQ(CatchFatal([&] { Texture_Create(&t, nullptr, 400, 100, 64, TextureFormat_ARGB8888, 0, 0, src.data()); }),
            "Trying to download mipmap texture that is not power of 2 in width or height");
  // Outside the caught call, so mipmapping is switched off even though the create was refused.
  Texture_EndMipmapped();
  // 64 x 64 is a power of two, so only the format can cause the refusal.
  for (u32 format : {0u, 6u, 0x41u, 0x45u}) {
    TextureRecord u{};
    EXPECT_EQ(CatchFatal([&] { Texture_Create(&u, nullptr, 256, 64, 64, format, 0, 0, src.data()); }),
              "Unsupported texture format")
        << format;
  }
  EXPECT_EQ(D3D_GetState()->texturesCreated, 0u);
}

TEST_F(D3DTextureTest, UnitAndPaletteMethods) {
  EXPECT_EQ(Texture_GetTMUs(), 2u);
  EXPECT_EQ(Texture_GetActiveTMU(), 0u);
  Texture_SetActiveTMU(1);
  EXPECT_EQ(Texture_GetActiveTMU(), 1u);
  Texture_SetActiveTMU(0);
  PaletteRecord p{};
  // Without source colours the device palette is still made.
  Palette_Create(&p, nullptr, 0);
  ASSERT_NE(p.colours, nullptr);
  Palette_Free(&p);
  EXPECT_EQ(p.colours, nullptr);
}

}  // namespace
