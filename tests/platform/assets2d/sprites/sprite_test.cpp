/*
 * Runs sprite, picture and packed font files through the loader and checks the record it fills and
 * the texture and palette calls the render mode gets. The files come from writer helpers and are
 * damaged at one place at a time, so that a case reaches the check it names. A malformed file must
 * end in its fatal message with no live block left, no resource kept and no call to the mode.
 * liveBlocks_ is the baseline for the leak checks, so a test unloads both the sprite and a font's
 * resource before comparing.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/assets2d/sprites/sprites_fixture.h"

namespace {

constexpr u32 kIdFNTH = Chunk_MakeId("FNTH");
constexpr u32 kIdTRAN = Chunk_MakeId("TRAN");
constexpr u32 kIdANMF = Chunk_MakeId("ANMF");
constexpr u32 kIdTEXH = Chunk_MakeId("TEXH");

// Glyphs for 'A' (frame 0, texture 1) and 'B' (frame 1, texture 0) over two textures.
FontDesc TwoGlyphFont(u32 proportional) {
  FontDesc f;
  f.proportional = proportional;
  f.defaultAdvance = 4;
  f.cellWidth = 8;
  f.lineHeight = 12;
  // Table values are frame index plus one, so that 0 can mean a character without a glyph: 'A'
  // holds 1 for frame 0, and 'C' stays 0.
  f.table['A'] = 1;
  f.table['B'] = 2;
  FontGlyph a;
  a.flags = 0x22;
  a.leftU = 0.25f;
  a.topV = 0.5f;
  a.rightU = 0.75f;
  a.bottomV = 1.0f;
  a.texture = 1;
  a.width = 5;
  a.height = 9;
  a.advance = 6;
  a.xOffset = -3;
  a.yOffset = 2;
  FontGlyph b;
  b.width = 6;
  b.height = 9;
  b.advance = 7;
  f.glyphs = {a, b};
  f.textures = {SolidImage(3, 4, 4, 1), SolidImage(3, 2, 2, 2)};
  return f;
}

class SpriteLoad : public SpriteTest {};

TEST_F(SpriteLoad, PackedFontBuildsFramesTexturesAndCharacterTable) {
  for (u32 proportional : {0u, 1u}) {
    SCOPED_TRACE(proportional);
    Put("font.fnt", FontFile_Write(TwoGlyphFont(proportional)));
    g_modeCalls.clear();
    Sprite s{};
    ASSERT_EQ(Sprite_Load(&s, "LOCAL:font.fnt"), &s);
    // The file says proportional and the sprite says monospaced, so the flag is turned round.
    EXPECT_EQ(Sprite_IsMonospaced(&s), proportional ? 0 : 1);
    EXPECT_EQ(s.format, 0);
    EXPECT_EQ(s.palette, nullptr);
    EXPECT_EQ(s.frameCount, 2);
    EXPECT_EQ(s.textureCount, 2u);
    EXPECT_EQ(Sprite_GetWidth(&s), 8);
    EXPECT_EQ(Sprite_GetHeight(&s), 12);
    EXPECT_EQ(Sprite_GetAdvance(&s), 4);
    ASSERT_EQ(Calls("AllocTexture").size(), 2u);
    EXPECT_EQ(Calls("AllocTexture")[1].texture.width, 2u);

    const SpriteFrame& a = s.frames[0];
    EXPECT_EQ(a.texture, &s.textures[1]);
    EXPECT_EQ(a.flags, 0x22u);
    EXPECT_EQ(a.xOffset, -3);
    EXPECT_EQ(a.yOffset, 2);
    EXPECT_EQ(a.width, 5);
    EXPECT_EQ(a.height, 9);
    EXPECT_EQ(a.advance, 6);
    EXPECT_FLOAT_EQ(a.leftU, 0.25f);
    EXPECT_FLOAT_EQ(a.topV, 0.5f);
    EXPECT_FLOAT_EQ(a.rightU, 0.75f);
    EXPECT_FLOAT_EQ(a.bottomV, 1.0f);
    EXPECT_EQ(s.frames[1].texture, &s.textures[0]);
    EXPECT_EQ(s.frames[2].texture, nullptr);  // the metrics entry

    ASSERT_NE(s.grid, nullptr);
    // One row with a cell for each of 256 character codes; this is where the font's table ends up.
    EXPECT_EQ(s.grid->columns, 256);
    EXPECT_EQ(s.grid->rows, 1);
    EXPECT_EQ(Text_GetGlyph(&s, 'A'), 1);
    EXPECT_EQ(Text_GetGlyph(&s, 'B'), 2);
    EXPECT_EQ(Text_GetGlyph(&s, 'C'), 0);
    EXPECT_TRUE(Resource_IsLoaded("LOCAL:font.fnt"));  // the font stays a resource

    Sprite_Unload(&s);
    EXPECT_EQ(Calls("DeAllocTexture").size(), 2u);
    EXPECT_EQ(s.frames, nullptr);
    // Sprite_Unload leaves the font's resource in place, so it is dropped here; otherwise its
    // memory would upset the count, and the next round's file of the same name could meet the old
    // one.
    Resource_Unload("LOCAL:font.fnt");
    EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);
  }
}

TEST_F(SpriteLoad, PackedFontTexturesFollowTheMipmapBracket) {
  Put("font.fnt", FontFile_Write(TwoGlyphFont(0)));
  Texture_BeginMipmapped();
  Sprite s{};
  Sprite_Load(&s, "LOCAL:font.fnt");
  Texture_EndMipmapped();
  EXPECT_EQ(Calls("AllocTexture").at(0).texture.mipmap, 1u);
  Sprite_Unload(&s);
}

// Each broken font is refused whole: nothing allocated stays, the file is not kept.
TEST_F(SpriteLoad, BrokenPackedFontsAreCorrupt) {
  // Takes out the children with this id and builds the container again, so that the missing chunk
  // is the one thing wrong.
  auto without = [](u32 id) {
    std::vector<KxffChunk> c = FontFile_Children(TwoGlyphFont(0));
    std::erase_if(c, [id](const KxffChunk& k) { return k.id == id; });
    return KxffWriter_Build(FontFile_Container(c));
  };
  auto replaced = [](u32 id, Bytes payload) {
    std::vector<KxffChunk> c = FontFile_Children(TwoGlyphFont(0));
    for (KxffChunk& k : c)
      if (k.id == id) k.payload = payload;
    return KxffWriter_Build(FontFile_Container(c));
  };
  auto font = [](auto edit) {
    FontDesc f = TwoGlyphFont(0);
    edit(f);
    return FontFile_Write(f);
  };
  Bytes truncated = FontFile_Write(TwoGlyphFont(0));
  // Cut after the container was built, so its stated size runs past the file's end.
  truncated.resize(truncated.size() - 8);
  Bytes anmfShort = FontAnmf_Write(TwoGlyphFont(0));
  anmfShort.resize(anmfShort.size() - 1);

  // With two textures the indices 0 and 1 are valid, so 2 and -1 are refused; with two frames the
  // table may hold 0 to 2, so 3 is refused. A frame count of 0x10000 would become 0 if cut to 16
  // bits.
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"no children", KxffWriter_Build(FontFile_Container({}))},
      {"no FNTH", without(kIdFNTH)},
      {"no TRAN", without(kIdTRAN)},
      {"no ANMF", without(kIdANMF)},
      {"empty FNTH", replaced(kIdFNTH, {})},
      {"short FNTH", replaced(kIdFNTH, Bytes(20, 0))},
      {"short TRAN", replaced(kIdTRAN, Bytes(510, 0))},
      {"ANMF shorter than the frame count", replaced(kIdANMF, anmfShort)},
      {"no texture pair", font([](FontDesc& f) { f.textures.clear(); })},
      {"texture without its pixels", font([](FontDesc& f) { f.textures[0].pixels.resize(3); })},
      {"texture index past the textures", font([](FontDesc& f) { f.glyphs[1].texture = 2; })},
      {"negative texture index", font([](FontDesc& f) { f.glyphs[0].texture = -1; })},
      {"character past the frames", font([](FontDesc& f) { f.table[200] = 3; })},
      {"frame count past 16 bits", font([](FontDesc& f) { f.frameCount = 0x10000; })},
      {"container past the file", truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bad.fnt", c.file);
    Sprite s{};
    EXPECT_EQ(CatchFatal([&] { Sprite_Load(&s, "LOCAL:bad.fnt"); }),
              "KXF file corrupt: LOCAL:bad.fnt");
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:bad.fnt"));
    EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);
  }
  // The list isn't cleared between cases, so this covers the whole loop: the checks come before
  // the first texture is handed to the mode.
  EXPECT_TRUE(Calls("AllocTexture").empty());
}

TEST_F(SpriteLoad, ContainerOfAnotherTypeIsNoSprite) {
  // A well-formed container with another type id, so the answer is the general sprite message and
  // not the corrupt-file one.
  Put("x.spr", KxffWriter_Build(KxffWriter_Container(Chunk_MakeId("IRES"), {})));
  Sprite s{};
  EXPECT_EQ(CatchFatal([&] { Sprite_Load(&s, "LOCAL:x.spr"); }),
            "Invalid sprite file: LOCAL:x.spr");
  EXPECT_FALSE(Resource_IsLoaded("LOCAL:x.spr"));
}

TEST_F(SpriteLoad, Version1ImageWithAndWithoutPalette) {
  TextureImage image = SolidImage(2, 3, 2);
  // Three pixels in a 16-byte row: the padding must reach the mode too, 16 x 2 = 32 bytes in all.
  image.pitch = 16;
  image.pixels.assign(32, 7);
  {
    Put("one.spr", SpriteFile_WriteV1(image, std::nullopt));
    Sprite s{};
    ASSERT_EQ(Sprite_Load(&s, "LOCAL:one.spr"), &s);
    EXPECT_EQ(s.format, 2);
    EXPECT_EQ(s.palette, nullptr);
    EXPECT_EQ(Sprite_IsMonospaced(&s), 1);
    EXPECT_EQ(Sprite_GetWidth(&s), 3);
    EXPECT_EQ(Sprite_GetHeight(&s), 2);
    EXPECT_EQ(Sprite_GetAdvance(&s), 0);
    ASSERT_EQ(Calls("AllocTexture").size(), 1u);
    const ModeCall alloc = Calls("AllocTexture")[0];
    const TextureArgs& t = alloc.texture;
    EXPECT_EQ(t.format, 2u);
    EXPECT_EQ(t.pitch, 16u);
    EXPECT_EQ(t.width, 3u);
    EXPECT_EQ(t.height, 2u);
    EXPECT_EQ(t.extra, 0u);
    EXPECT_EQ(t.flags, 0u);
    EXPECT_EQ(Calls("AllocTexture")[0].pixels, image.pixels);
    EXPECT_EQ(s.frames[0].width, 3);
    EXPECT_FLOAT_EQ(s.frames[0].rightU, 1.0f);
    EXPECT_FLOAT_EQ(s.frames[0].bottomV, 1.0f);
    EXPECT_EQ(s.grid, nullptr);
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:one.spr"));
    Sprite_Unload(&s);
  }
  g_modeCalls.clear();
  {
    EmbeddedPalette palette;
    // The palette's format word, 1, takes the place of the image's 2, for both the sprite and its
    // texture.
    palette.format = 1;
    palette.colours[5] = 0xFF112233;
    Put("pal.spr", SpriteFile_WriteV1(image, palette));
    Sprite s{};
    Sprite_Load(&s, "LOCAL:pal.spr");
    EXPECT_EQ(s.format, 1);
    ASSERT_NE(s.palette, nullptr);
    ASSERT_EQ(Calls("AllocPalette").size(), 1u);
    EXPECT_EQ(Calls("AllocPalette")[0].colours.at(5), 0xFF112233u);
    EXPECT_EQ(Calls("AllocTexture").at(0).texture.palette, s.palette);
    EXPECT_EQ(Calls("AllocTexture").at(0).texture.format, 1u);
    PaletteRecord* record = s.palette;
    Sprite_Unload(&s);
    ASSERT_EQ(Calls("DeAllocPalette").size(), 1u);
    EXPECT_EQ(Calls("DeAllocPalette")[0].record, record);
    EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);
  }
}

SpriteFileDesc TwoFrameSprite(u32 version) {
  SpriteFileDesc d;
  d.version = version;
  d.extra = -2;
  d.cellWidth = 10;
  d.lineHeight = 14;
  // Differs from the frames' own formats 4 and 3, so a test sees which one a file version uses.
  d.format = 5;
  SpriteFileFrame f0{SolidImage(4, 2, 3, 1), 9, -4, 5};
  f0.image.flags = 0x8;
  SpriteFileFrame f1{SolidImage(3, 4, 1, 2), 3, 0, 0};
  f1.image.flags = 0x40;
  d.frames = {f0, f1};
  return d;
}

TEST_F(SpriteLoad, Version7AndVersion9Frames) {
  for (u32 version : {7u, 9u}) {
    SCOPED_TRACE(version);
    g_modeCalls.clear();
    Put("s.spr", SpriteFile_Write(TwoFrameSprite(version)));
    Sprite s{};
    ASSERT_EQ(Sprite_Load(&s, "LOCAL:s.spr"), &s);
    EXPECT_EQ(s.frameCount, 2);
    EXPECT_EQ(s.textureCount, 2u);
    EXPECT_EQ(s.format, 5);
    // Two frames without a tile table make a proportional sprite; a single frame or a tile table
    // makes it monospaced, as the tests below show.
    EXPECT_EQ(Sprite_IsMonospaced(&s), 0);
    EXPECT_EQ(Sprite_GetWidth(&s), 10);
    EXPECT_EQ(Sprite_GetHeight(&s), 14);
    const auto allocs = Calls("AllocTexture");
    ASSERT_EQ(allocs.size(), 2u);
    // Version 7 gives every texture the sprite's format and flags 0; version 9 each its own.
    EXPECT_EQ(allocs[0].texture.format, version == 7 ? 5u : 4u);
    EXPECT_EQ(allocs[1].texture.format, version == 7 ? 5u : 3u);
    EXPECT_EQ(allocs[0].texture.flags, version == 7 ? 0u : 0x8u);
    // Signed in the sprite's description, but the mode receives the same bits as a u32:
    // 0xFFFFFFFE.
    EXPECT_EQ(allocs[0].texture.extra, (u32)-2);
    // Four bytes a pixel: 2 x 3 pixels make 24 bytes and 4 x 1 make 16.
    EXPECT_EQ(allocs[0].pixels, Bytes(24, 1));
    EXPECT_EQ(allocs[1].pixels, Bytes(16, 2));
    EXPECT_EQ(s.frames[0].texture, &s.textures[0]);
    EXPECT_EQ(s.frames[1].texture, &s.textures[1]);
    EXPECT_EQ(s.frames[0].flags, version == 7 ? 0u : 0x8u);
    EXPECT_EQ(s.frames[0].advance, 9);
    EXPECT_EQ(s.frames[0].xOffset, -4);
    EXPECT_EQ(s.frames[0].yOffset, 5);
    EXPECT_EQ(s.frames[1].width, 4);
    EXPECT_EQ(s.frames[1].height, 1);
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:s.spr"));
    Sprite_Unload(&s);
  }
}

TEST_F(SpriteLoad, Version7WithOneFrameIsMonospaced) {
  SpriteFileDesc d = TwoFrameSprite(7);
  d.frames.resize(1);
  Put("s.spr", SpriteFile_Write(d));
  Sprite s{};
  Sprite_Load(&s, "LOCAL:s.spr");
  EXPECT_EQ(Sprite_IsMonospaced(&s), 1);
  Sprite_Unload(&s);
}

TEST_F(SpriteLoad, EmbeddedPaletteGivesTheFormat) {
  SpriteFileDesc d = TwoFrameSprite(7);
  d.palette = EmbeddedPalette{};
  d.palette->format = 1;
  Put("s.spr", SpriteFile_Write(d));
  Sprite s{};
  Sprite_Load(&s, "LOCAL:s.spr");
  EXPECT_EQ(s.format, 1);
  EXPECT_EQ(Calls("AllocTexture").at(1).texture.format, 1u);
  EXPECT_EQ(Calls("AllocTexture").at(1).texture.palette, s.palette);
  Sprite_Unload(&s);
  EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);
}

TEST_F(SpriteLoad, TileTableBecomesTheGrid) {
  SpriteFileDesc d = TwoFrameSprite(9);
  d.tileColumns = 3;
  d.tileRows = 2;
  // Row by row, three to a row: cell (2, 1) is entry 1 x 3 + 2 = 5, which holds 1.
  // TextGrid_GetCell takes the column, then the row.
  d.tiles = {1, 0, 2, 2, 2, 1};
  Put("p.pic", SpriteFile_Write(d));
  Sprite s{};
  Sprite_Load(&s, "LOCAL:p.pic");
  EXPECT_EQ(Sprite_IsMonospaced(&s), 1);
  ASSERT_NE(s.grid, nullptr);
  EXPECT_EQ(s.grid->columns, 3);
  EXPECT_EQ(s.grid->rows, 2);
  // The grid points back at the sprite itself, so copying the record to another address would
  // leave this pointer at the old one.
  EXPECT_EQ(s.grid->font, &s);
  EXPECT_EQ(TextGrid_GetCell(s.grid, 2, 0), 2);
  EXPECT_EQ(TextGrid_GetCell(s.grid, 1, 0), 0);
  EXPECT_EQ(TextGrid_GetCell(s.grid, 2, 1), 1);
  Sprite_Unload(&s);
  EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);
}

TEST_F(SpriteLoad, UnpackedFontsAndUnknownVersionsAreRefused) {
  for (u32 version : {5u, 10u}) {
    Bytes b = SpriteFile_Write(TwoFrameSprite(9));
    // Changes the version word and leaves the rest a version 9 file. Versions 5 and 10 get a
    // message of their own here; version 3, further down, gets the general one.
    Bytes_PutU32(b, 4, version);
    Put("old.fnt", b);
    Sprite s{};
    EXPECT_EQ(CatchFatal([&] { Sprite_Load(&s, "LOCAL:old.fnt"); }),
              "The font 'LOCAL:old.fnt' must be packed. Ask Torvek.");
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:old.fnt"));
  }
  // A texture file, a bare magic without a version, an empty file and plain text: the length has
  // to be checked before the version is read.
  for (const Bytes& b : {TextureFile_WriteV2(SolidImage(3, 1, 1)), Bytes_Of("VRAX"), Bytes{},
                         Bytes_Of("not a sprite file")}) {
    Put("x.spr", b);
    Sprite s{};
    EXPECT_EQ(CatchFatal([&] { Sprite_Load(&s, "LOCAL:x.spr"); }),
              "Invalid sprite file: LOCAL:x.spr");
  }
  Bytes v3 = SpriteFile_Write(TwoFrameSprite(9));
  Bytes_PutU32(v3, 4, 3);
  Put("v3.spr", v3);
  Sprite s{};
  EXPECT_EQ(CatchFatal([&] { Sprite_Load(&s, "LOCAL:v3.spr"); }),
            "Invalid sprite file: LOCAL:v3.spr");
  EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);
}

// Every count, offset and size of a VRAX file is checked before anything is made.
TEST_F(SpriteLoad, MalformedVraxFilesAreInvalid) {
  TextureImage image = SolidImage(3, 2, 2);
  Bytes v1 = SpriteFile_WriteV1(image, std::nullopt);
  Bytes v1Short = v1;
  v1Short.pop_back();
  Bytes v1PaletteOut = v1;
  // The subtraction wraps round to a huge offset when the file is shorter than 1000 bytes; if it
  // were longer, the 1000 bytes left still couldn't hold 256 colours of 4 bytes.
  Bytes_PutU32(v1PaletteOut, 12, (u32)v1.size() - 1000);
  Bytes v1Header(v1.begin(), v1.begin() + 27);

  auto patched = [](u32 version, size_t at, u32 value) {
    Bytes b = SpriteFile_Write(TwoFrameSprite(version));
    Bytes_PutU32(b, at, value);
    return b;
  };
  auto tiles = [](std::vector<u8> cells, u32 columns, u32 rows) {
    SpriteFileDesc d = TwoFrameSprite(9);
    d.tileColumns = columns;
    d.tileRows = rows;
    d.tiles = std::move(cells);
    return SpriteFile_Write(d);
  };
  Bytes v9 = SpriteFile_Write(TwoFrameSprite(9));
  Bytes v9Short = v9;
  v9Short.pop_back();  // the last frame's pixels
  Bytes tableShort = tiles({1, 2, 1, 2}, 2, 2);
  tableShort.pop_back();

  // The header takes 52 bytes, so offsets from 52 on fall in the first frame's entry. Large values
  // test for wrapping: pixel offset 0xFFFFFFF0 plus that frame's 24 bytes is 8 in 32 bits, which
  // would look valid. With zero rows no cells are needed, so the column count 0x10000 is refused
  // on its own.
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"v1 header cut", v1Header},
      {"v1 pixels cut", v1Short},
      {"v1 palette past the end", v1PaletteOut},
      {"v9 header cut", Bytes(v9.begin(), v9.begin() + 51)},
      {"v9 pixels cut", v9Short},
      {"v9 frame count past the entries", patched(9, 32, 400)},
      {"v7 frame count past the entries", patched(7, 32, 0x40000000)},
      {"v9 pixel offset past the end", patched(9, 52, 0xFFFFFFF0)},
      {"v7 pitch x height past the end", patched(7, 52 + 12, 0x10000)},
      {"v7 row wider than the pitch", patched(7, 52 + 8, 100)},
      {"palette offset past the end", patched(9, 24, (u32)v9.size() - 100)},
      {"tile table past the end", patched(9, 28, (u32)v9.size() - 8)},
      {"tile table cut", tableShort},
      {"tile cell past the frames", tiles({1, 3}, 2, 1)},
      {"tile columns past 16 bits", tiles({1}, 0x10000, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Put("bad.spr", c.file);
    Sprite s{};
    EXPECT_EQ(CatchFatal([&] { Sprite_Load(&s, "LOCAL:bad.spr"); }),
              "Invalid sprite file: LOCAL:bad.spr");
    EXPECT_FALSE(Resource_IsLoaded("LOCAL:bad.spr"));
    EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);
  }
  EXPECT_TRUE(Calls("AllocTexture").empty());
  EXPECT_TRUE(Calls("AllocPalette").empty());
}

TEST_F(SpriteLoad, CreateAndDestroyOwnTheRecord) {
  Put("font.fnt", FontFile_Write(TwoGlyphFont(1)));
  Sprite* s = Sprite_Create("LOCAL:font.fnt");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->frameCount, 2);
  Sprite_Destroy(s);
  Resource_Unload("LOCAL:font.fnt");
  EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);

  // A refused file leaves no record behind.
  Put("bad.spr", Bytes_Of("VRAX\x03"));
  EXPECT_EQ(CatchFatal([] { Sprite_Create("LOCAL:bad.spr"); }),
            "Invalid sprite file: LOCAL:bad.spr");
  EXPECT_EQ(CatchFatal([] { Picture_Load("LOCAL:bad.spr"); }),
            "Invalid sprite file: LOCAL:bad.spr");
  // A record made before the refusal has to be freed as well, for both calls.
  EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);
}

TEST_F(SpriteLoad, MonospacedBitCanBeSetAndCleared) {
  Sprite s{};
  // With no frames, frames[0] is the metrics entry. The monospaced bit, 0x10000, is kept there,
  // which is why frame 0 of a monospaced packed font still shows plain 0x22. The other flag bits
  // must survive both changes.
  Sprite_Alloc(&s, 3, 8, 12, 4, 0x22, nullptr, 0, 0);
  EXPECT_EQ(Sprite_IsMonospaced(&s), 0);
  Sprite_SetMonospaced(&s, 1);
  EXPECT_EQ(Sprite_IsMonospaced(&s), 1);
  EXPECT_EQ(s.frames[0].flags, 0x10022u);
  Sprite_SetMonospaced(&s, 0);
  EXPECT_EQ(s.frames[0].flags, 0x22u);
  Sprite_Unload(&s);
}

}  // namespace
