/*
 * Checks how palette files and colour arrays reach a render mode. A load reads the file as a
 * resource, hands its 256 colours and format word to the active mode and lets the resource go. The
 * record remembers that mode, and freeing goes back to it whichever mode is active then. A refused
 * file ends in a fatal error before a mode is called.
 */
#include "tests/platform/assets2d/assets2d_fixture.h"

namespace {

using PaletteTest = Assets2dTest;

PaletteColours Ramp() {
  PaletteColours c{};
  // The channels run differently, so a misplaced entry or a swapped channel shows: entry 0 is
  // 0xFF00FF5A and entry 1 is 0xFF01FE5B.
  for (u32 i = 0; i < 256; ++i) c[i] = 0xFF000000u | i << 16 | (255 - i) << 8 | (i ^ 0x5A);
  return c;
}

TEST_F(PaletteTest, MethodsAreCreatedInOrder) {
  const PaletteMethods& m = Palette_GetMethods();
  EXPECT_STREQ(Method_GetName(m.alloc), "AllocPalette");
  EXPECT_STREQ(Method_GetName(m.dealloc), "DeAllocPalette");
  EXPECT_STREQ(Method_GetName(m.download), "DownloadPalette");
  EXPECT_EQ(m.dealloc, m.alloc + 1);
  EXPECT_EQ(m.download, m.alloc + 2);
}

TEST_F(PaletteTest, LoadHandsTheColoursAndFormatWordToTheActiveMode) {
  PaletteColours colours = Ramp();
  Put("palettes/ramp.pal", PaletteFile_Write(colours, 0x1234));
  PaletteRecord p{};
  Palette_Load(&p, "LOCAL:palettes/ramp.pal");
  ASSERT_EQ(g_modeCalls.size(), 1u);
  const ModeCall& c = g_modeCalls[0];
  EXPECT_EQ(c.mode, 'A');
  EXPECT_EQ(c.method, "AllocPalette");
  EXPECT_EQ(c.palette.palette, &p);
  EXPECT_EQ(c.palette.format, 0x1234u);
  EXPECT_EQ(c.colours, std::vector<u32>(colours.begin(), colours.end()));
  EXPECT_EQ(p.renderMode, (u32)modeA_);
  EXPECT_EQ(p.modeWord, 1u);
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:palettes/ramp.pal"));
}

TEST_F(PaletteTest, CreateAndFreeGoToTheirModes) {
  PaletteColours colours = Ramp();
  PaletteRecord p{};
  Palette_Create(&p, colours.data(), 2);
  // Freed with B active, the record must still go to A, which made the allocation.
  RenderMode_Activate(modeB_);
  Palette_Free(&p);
  ASSERT_EQ(g_modeCalls.size(), 2u);
  EXPECT_EQ(g_modeCalls[0].mode, 'A');
  EXPECT_EQ(g_modeCalls[0].palette.format, 2u);
  EXPECT_EQ(g_modeCalls[1].mode, 'A');
  EXPECT_EQ(g_modeCalls[1].method, "DeAllocPalette");
  EXPECT_EQ(g_modeCalls[1].record, &p);
  // Without colours the mode gets a null pointer.
  g_modeCalls.clear();
  // Mode B is still active from above, so the new allocation goes there.
  Palette_Create(&p, nullptr, 0);
  ASSERT_EQ(g_modeCalls.size(), 1u);
  EXPECT_EQ(g_modeCalls[0].mode, 'B');
  EXPECT_EQ(g_modeCalls[0].palette.colours, nullptr);
}

TEST_F(PaletteTest, AnythingButAWholeVersion3FileIsRefused) {
  PaletteColours colours = Ramp();
  Bytes good = PaletteFile_Write(colours, 0);
  Bytes version = good;
  // Byte 4 is the low byte of the version; the length stays right, so only the version can be the
  // ground for refusal.
  version[4] = 2;
  TextureImage image = TextureImage_Make(3, 2, 2, 4, [](u32, u32) { return 0u; });
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"texture version 2", TextureFile_WriteV2(image)},
      {"texture version 11", TextureFile_WriteV11(image)},
      {"version 2 header with palette size", version},
      {"colours cut", Bytes(good.begin(), good.end() - 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bad.pal", c.bytes);
    g_modeCalls.clear();
    PaletteRecord p{};
    EXPECT_EQ(CatchFatal([&] { Palette_Load(&p, "LOCAL:bad.pal"); }),
              "'LOCAL:bad.pal' is not a valid palette file.");
    EXPECT_TRUE(g_modeCalls.empty());
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:bad.pal"));
  }
  // A missing file fails in the resource load, with that layer's message, before the palette check
  // is reached.
  EXPECT_EQ(CatchFatal([] {
              PaletteRecord p{};
              Palette_Load(&p, "LOCAL:none.pal");
            }),
            "Failed to load resource: 'LOCAL:none.pal'");
}

}  // namespace
