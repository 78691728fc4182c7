/*
 * Writes small texture set files, loads them with TextureFile_Load and compares the render mode
 * calls logged in g_modeCalls with the images that went in. Unloading is judged by the same log,
 * which grows until it is cleared, so tests empty it before the step they want to count. Malformed
 * files must end in a fatal error with no call logged at all.
 */
#include "platform/display/textureset.h"

#include "core/memory.h"
#include "tests/platform/assets2d/assets2d_fixture.h"
#include "tests/support/textureset_files.h"

namespace {

// The value depends on both coordinates, so misplaced texels show up: (1, 1) gives 0x800A.
u32 Pattern(u32 x, u32 y) { return 0x8000u | (x * 3 + y * 7); }
u32 Wide(u32 x, u32 y) { return 0xFF000000u | x << 8 | y; }

using TextureSetTest = Assets2dTest;

// The matches are copies in call order, so entry i can be compared with texture i and stays usable
// after the log is cleared.
std::vector<ModeCall> CallsOf(const char* method) {
  std::vector<ModeCall> out;
  for (const ModeCall& c : g_modeCalls)
    if (c.method == method) out.push_back(c);
  return out;
}

TEST_F(TextureSetTest, Version7WithoutPaletteMakesMipmapped1555Textures) {
  std::vector<TextureImage> images = {TextureImage_Make(0, 4, 2, 2, Pattern),
                                      TextureImage_Make(0, 2, 2, 2, Pattern)};
  // Four texels of 2 bytes fill 8 bytes, so a pitch of 10 leaves 2 spare per row and two rows take
  // 20 bytes. The loader has to pass on the pitch and all 20 bytes without packing the rows.
  images[0].pitch = 10;  // padded rows
  images[0].pixels.resize(20, 0xAB);
  Put("set.tex", TextureSetFile_Write(7, images, -2, std::nullopt));

  TextureSet* set = TextureFile_Load("LOCAL:set.tex");
  // The calls below show that each texture was created as mipmapped, yet the global switch must be
  // off again after loading, or later textures would inherit it.
  EXPECT_FALSE(Texture_IsMipmapped());
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:set.tex"));
  ASSERT_EQ(set->count, 2u);
  // The images were written with format 0; version 7 without a palette reports 2 for the set and
  // for each texture.
  EXPECT_EQ(set->format, 2u);
  EXPECT_EQ(set->palette, nullptr);
  std::vector<ModeCall> made = CallsOf("AllocTexture");
  ASSERT_EQ(made.size(), 2u);
  for (u32 i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(made[i].texture.texture, &set->textures[i]);
    EXPECT_EQ(made[i].texture.format, 2u);
    EXPECT_EQ(made[i].texture.mipmap, 1u);
    EXPECT_EQ(made[i].texture.extra, (u32)-2);
    EXPECT_EQ(made[i].texture.flags, 0u);
    EXPECT_EQ(made[i].texture.pitch, images[i].pitch);
    EXPECT_EQ(made[i].texture.width, images[i].width);
    EXPECT_EQ(made[i].pixels, images[i].pixels);
  }

  g_modeCalls.clear();
  TextureFile_Unload(set);
  std::vector<ModeCall> freed = CallsOf("DeAllocTexture");
  EXPECT_EQ(freed.size(), 2u);
}

TEST_F(TextureSetTest, Version9MixesFormatsAndSharesTheEmbeddedPalette) {
  std::vector<TextureImage> images = {TextureImage_Make(1, 4, 4, 1, Pattern),
                                      TextureImage_Make(3, 2, 2, 4, Wide),
                                      TextureImage_Make(5, 2, 1, 2, Pattern)};
  TextureSetPalette palette;
  for (u32 i = 0; i < 256; ++i) palette.colours[i] = 0xFF000000u | i * 0x010101u;
  // This value differs from all the image formats, so the set's format of 7 below can be traced to
  // the palette.
  palette.format = 7;
  Put("mix.tex", TextureSetFile_Write(9, images, 5, palette));

  TextureSet* set = TextureFile_Load("LOCAL:mix.tex");
  ASSERT_EQ(set->count, 3u);
  EXPECT_EQ(set->format, 7u);
  ASSERT_NE(set->palette, nullptr);
  std::vector<ModeCall> pals = CallsOf("AllocPalette");
  ASSERT_EQ(pals.size(), 1u);
  EXPECT_EQ(pals[0].palette.format, 7u);
  EXPECT_EQ(pals[0].colours, std::vector<u32>(palette.colours.begin(), palette.colours.end()));
  std::vector<ModeCall> made = CallsOf("AllocTexture");
  ASSERT_EQ(made.size(), 3u);
  for (u32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(made[i].texture.format, images[i].format);
    EXPECT_EQ(made[i].texture.palette, set->palette);
    EXPECT_EQ(made[i].texture.extra, 5u);
    EXPECT_EQ(made[i].pixels, images[i].pixels);
  }
  g_modeCalls.clear();
  // Unloading ends the set, so the pointer is saved first; afterwards it is only compared, not
  // followed.
  PaletteRecord* record = set->palette;
  TextureFile_Unload(set);
  // One palette and three textures make four calls, with the palette released first.
  ASSERT_EQ(g_modeCalls.size(), 4u);
  EXPECT_EQ(g_modeCalls[0].method, "DeAllocPalette");
  EXPECT_EQ(g_modeCalls[0].record, record);
}

TEST_F(TextureSetTest, EmptySetStillCreatesItsPalette) {
  // A version 7 set with a palette reports format 1, where one without a palette reports 2.
  Put("empty.tex", TextureSetFile_Write(7, {}, 0, TextureSetPalette{}));
  TextureSet* set = TextureFile_Load("LOCAL:empty.tex");
  EXPECT_EQ(set->count, 0u);
  EXPECT_EQ(set->format, 1u);
  EXPECT_NE(set->palette, nullptr);
  EXPECT_EQ(CallsOf("AllocPalette").size(), 1u);
  EXPECT_TRUE(CallsOf("AllocTexture").empty());
  EXPECT_FALSE(Texture_IsMipmapped());
  TextureFile_Unload(set);
  TextureFile_Unload(nullptr);
}

// The file is taken by value, so the base file stays intact for the next case. The number is
// stored low byte first: 300 becomes 2C 01 00 00.
Bytes Patched(Bytes b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (u8)(v >> (8 * i));
  return b;
}

TEST_F(TextureSetTest, MalformedFilesAreRefusedNamingTheFile) {
  std::vector<TextureImage> one = {TextureImage_Make(3, 2, 2, 4, Wide)};
  const Bytes v9 = TextureSetFile_Write(9, one, 0, std::nullopt);
  const Bytes v7 = TextureSetFile_Write(7, {TextureImage_Make(0, 2, 2, 2, Pattern)}, 0,
                                        std::nullopt);
  const Bytes truncated(v9.begin(), v9.end() - 1);
  const Bytes shortHeader(v9.begin(), v9.begin() + 40);
  // Each case starts from a valid file and damages one property. A palette offset of 0xFFFFFFF0
  // plus 1024 bytes of colours would wrap to 0x3F0 in 32 bits and look small. The last case has
  // zero pitch and width, so its rows take no bytes and only the limit on the height can refuse
  // it.
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"version 8", Patched(v9, 4, 8)},
      {"wrong magic", Patched(v9, 0, 0x41524156)},
      {"header cut short", shortHeader},
      {"count past the file", Patched(v9, 32, 0x10000000)},
      {"huge count", Patched(v9, 32, 0xFFFFFFFF)},
      {"palette past the file", Patched(v9, 24, 60)},
      {"palette offset overflows", Patched(v9, 24, 0xFFFFFFF0)},
      {"pixels cut short", truncated},
      {"pixel offset past the file", Patched(v9, 52, 0xFFFFFFFF)},
      {"v9 height past the file", Patched(v9, 52 + 12, 300)},
      {"v7 pitch too large", Patched(v7, 52 + 4, 0x40000000)},
      {"v7 row wider than the pitch", Patched(v7, 52 + 8, 100)},
      {"v7 empty rows past 16 bits",
       Patched(Patched(Patched(v7, 52 + 4, 0), 52 + 8, 0), 52 + 12, 0x10000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bad.tex", c.file);
    g_modeCalls.clear();
    std::string text = CatchFatal([] { TextureFile_Load("LOCAL:bad.tex"); });
    EXPECT_EQ(text, "Texture file not of required type: 'LOCAL:bad.tex'.");
    // An empty log shows that the file is refused before any palette or texture is created, so
    // there is nothing to undo.
    EXPECT_TRUE(g_modeCalls.empty());
    EXPECT_FALSE(Texture_IsMipmapped());
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:bad.tex"));
  }
  // A missing file has its own message, distinct from that of a malformed one.
  EXPECT_EQ(CatchFatal([] { TextureFile_Load("LOCAL:none.tex"); }),
            "Couldn't load texture file 'LOCAL:none.tex'.");
  EXPECT_FALSE(Texture_IsMipmapped());
}

}  // namespace
