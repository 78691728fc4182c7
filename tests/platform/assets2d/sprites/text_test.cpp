/*
 * Checks how text is laid out, measured and drawn, with a font built in memory and, in the last
 * two tests, fonts and pictures loaded from files. Characters go through the font's character
 * table into grid cells, and drawing turns each cell that has a glyph into one strip, which the
 * recording method appends to g_strips. A cell holds the frame number plus one, so 0 means no
 * glyph. Whatever a test creates it must free before TearDown compares the live block count.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/assets2d/sprites/sprites_fixture.h"

namespace {

// Cell width 8, line height 12, default advance 4; 'A' is frame 0 (width 5, advance 6,
// offsets -3, 2), 'B' frame 1 (advance 7); other characters have no glyph.
class TextTest : public SpriteTest {
 protected:
  void MakeFont(bool monospaced) {
    Sprite_Alloc(&font_, 3, 8, 12, 4, monospaced ? kSpriteMonospaced : 0, &palette_, 2, 1);
    Bytes pixels(16, 0);
    Sprite_CreateTexture(&font_, 0, pixels.data(), 8, 2, 2, 3, 0, 0);
    Sprite_SetFrame(&font_, 0, 0, 5, 9, -3, 2, 6, 0, 0.0f, 0.0f, 0.5f, 1.0f);
    Sprite_SetFrame(&font_, 1, 0, 6, 9, 0, 0, 7, 0, 0.5f, 0.0f, 1.0f, 1.0f);
    // The character table is a grid with one column per character code, so 'A' is read from column
    // 65. No test frees it by itself: Sprite_Unload must release it with the font, or the block
    // count in TearDown would not match.
    font_.grid = TextGrid_Create(256, 1, &font_);
    TextGrid_SetCell(font_.grid, 'A', 0, 1);
    TextGrid_SetCell(font_.grid, 'B', 0, 2);
    g_modeCalls.clear();
  }
  void TearDown() override {
    // Tests that load their own files never call MakeFont, so their font_ is still zeroed and must
    // not be unloaded.
    if (font_.frames) {
      font_.palette = nullptr;  // not the loader's
      Sprite_Unload(&font_);
    }
    EXPECT_EQ(Mem_GetLiveBlockCount(), liveBlocks_);
    SpriteTest::TearDown();
  }

  Sprite font_{};
  PaletteRecord palette_{};
};

TEST_F(TextTest, MonospacedRowWidthEndsAtTheLastGlyph) {
  MakeFont(true);
  TextGrid* g = TextGrid_Create(10, 2, &font_);
  EXPECT_EQ(g->mode, (u32)TextGrid_Monospaced);
  TextGrid_Print(g, "A B", 0, 0);
  EXPECT_EQ(g->rowWidths[0], 24);  // the glyph-less space counts before a glyph
  EXPECT_EQ(TextGrid_GetCell(g, 1, 0), 0);
  TextGrid_Print(g, "AB  ", 0, 1);
  EXPECT_EQ(g->rowWidths[1], 16);  // trailing ones do not
  // The start column counts toward the width: (4 + 1) * 8 = 40, now the widest row and so the
  // width of the grid.
  TextGrid_Print(g, "A", 4, 1);
  EXPECT_EQ(g->rowWidths[1], 40);
  EXPECT_EQ(TextGrid_GetWidth(g), 40);
  EXPECT_EQ(TextGrid_GetHeight(g), 24);
  TextGrid_Clear(g);
  EXPECT_EQ(TextGrid_GetWidth(g), 0);
  EXPECT_EQ(TextGrid_GetCell(g, 4, 1), 0);
  TextGrid_Free(g);
}

TEST_F(TextTest, ProportionalGlyphlessCharactersAdvanceByTheDefault) {
  MakeFont(false);
  TextObject* t = Text_Create(&font_, 100.0f, 50.0f, "A B");
  EXPECT_EQ(t->grid->mode, (u32)TextGrid_Proportional);
  // A proportional row adds up advances, here 17. Unlike in a monospaced row, a trailing space
  // counts when a string is measured, which gives 21 for "A B ".
  EXPECT_EQ(Text_GetBoxWidth(t), 6 + 4 + 7);
  EXPECT_EQ(Text_GetWidth(&font_, "A B"), 6 + 4 + 7);
  EXPECT_EQ(Text_GetWidth(&font_, "A B "), 6 + 4 + 7 + 4);
  EXPECT_EQ(Text_GetWidth(&font_, ""), 0);
  EXPECT_EQ(Text_GetHeight(&font_), 12);

  Text_Draw(t);
  ASSERT_EQ(g_strips.size(), 2u);  // one strip per glyph, none for the space
  EXPECT_FLOAT_EQ(g_strips[0].vertices[0].x, 97.0f);  // the frame's x offset of -3
  EXPECT_FLOAT_EQ(g_strips[0].vertices[0].y, 52.0f);
  // Vertices 0 and 1 are opposite corners: the frame's size of 5 by 9 added to (97, 52) gives
  // (102, 61).
  EXPECT_FLOAT_EQ(g_strips[0].vertices[1].x, 102.0f);
  EXPECT_FLOAT_EQ(g_strips[0].vertices[1].y, 61.0f);
  EXPECT_FLOAT_EQ(g_strips[1].vertices[0].x, 110.0f);
  EXPECT_FLOAT_EQ(g_strips[1].vertices[0].u, 0.5f);
  Text_Free(t);
}

TEST_F(TextTest, DrawHandsEachGlyphItsStrip) {
  MakeFont(true);
  TextObject* t = Text_Create(&font_, 10.0f, 20.0f, "B");
  t->red = 255.0f;
  t->green = 128.0f;
  t->blue = 0.0f;
  t->alpha = 0.25f;
  t->depth = 0.5f;
  t->layer = 3;
  t->flags = 0x5;
  // Text_Draw adds kTextNoDepthSort to the object's flags, while Text_DrawPlain passes them on
  // unchanged.
  Text_Draw(t);
  Text_DrawPlain(t);
  ASSERT_EQ(g_strips.size(), 2u);
  const StripCall& s = g_strips[0];
  EXPECT_EQ(s.strip.kind, (u32)QVertexStrip_Strip);
  EXPECT_EQ(s.strip.flags, 0x5u | kTextNoDepthSort);
  EXPECT_EQ(g_strips[1].strip.flags, 0x5u);
  EXPECT_EQ(s.strip.layer, 3);
  ASSERT_EQ(s.vertices.size(), 2u);
  EXPECT_EQ(s.texture, &font_.textures[0]);
  EXPECT_EQ(s.palette, &palette_);
  for (const QVertex& v : s.vertices) {
    // Colours are divided by 128, so 128 becomes 1.0 and 255 becomes 1.9921875. Alpha is passed as
    // it is.
    EXPECT_FLOAT_EQ(v.red, 1.9921875f);
    EXPECT_FLOAT_EQ(v.green, 1.0f);
    EXPECT_FLOAT_EQ(v.blue, 0.0f);
    EXPECT_FLOAT_EQ(v.alpha, 0.25f);
    EXPECT_FLOAT_EQ(v.z, 0.5f);
  }
  EXPECT_FLOAT_EQ(s.vertices[1].x, 16.0f);
  EXPECT_FLOAT_EQ(s.vertices[1].y, 29.0f);
  Text_Free(t);
}

TEST_F(TextTest, RowsStackByLineHeightAndAlignOnX) {
  MakeFont(false);
  TextGrid* g = TextGrid_Create(4, 3, &font_);
  TextGrid_Print(g, "B", 0, 0);   // width 7
  // Row 1 stays empty and gives no strip, but it still takes its line height, so row 2 is drawn at
  // 40 + 2 * 12 = 64.
  TextGrid_Print(g, "BB", 0, 2);  // width 14
  // Each row is aligned by its own width: right alignment puts row 2 at 100 - 14 = 86. With both
  // flags set, centring wins.
  const struct {
    u32 flags;
    f32 row0, row2;
  } cases[] = {
      {0, 100.0f, 100.0f},
      {kTextCentre, 97.0f, 93.0f},  // 7 / 2 rounds toward zero
      {kTextRightAlign, 93.0f, 86.0f},
      {kTextCentre | kTextRightAlign, 97.0f, 93.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    g_strips.clear();
    TextGrid_Draw(g, 100.0f, 40.0f, 128, 128, 128, 1.0f, 0.0f, c.flags, 0);
    ASSERT_EQ(g_strips.size(), 3u);
    EXPECT_FLOAT_EQ(g_strips[0].vertices[0].x, c.row0);
    EXPECT_FLOAT_EQ(g_strips[0].vertices[0].y, 40.0f);
    EXPECT_FLOAT_EQ(g_strips[1].vertices[0].x, c.row2);
    EXPECT_FLOAT_EQ(g_strips[1].vertices[0].y, 64.0f);
    EXPECT_FLOAT_EQ(g_strips[2].vertices[0].x, c.row2 + 7.0f);
  }
  TextGrid_Free(g);
}

TEST_F(TextTest, ScrollMovesRowsUpAndClearsTheBottom) {
  MakeFont(true);
  TextGrid* g = TextGrid_Create(3, 3, &font_);
  TextGrid_Print(g, "A", 0, 0);
  TextGrid_Print(g, "AB", 0, 1);
  TextGrid_Print(g, "BBB", 0, 2);
  // A count of zero or less leaves the grid as it is.
  TextGrid_Scroll(g, 0);
  TextGrid_Scroll(g, -2);
  EXPECT_EQ(g->rowWidths[0], 8);
  EXPECT_EQ(TextGrid_GetCell(g, 0, 0), 1);
  // Row widths must move with the cells: row 1's 16 becomes row 0's, and the vacated last row gets
  // width 0 and empty cells.
  TextGrid_Scroll(g, 1);
  EXPECT_EQ(g->rowWidths[0], 16);
  EXPECT_EQ(g->rowWidths[1], 24);
  EXPECT_EQ(g->rowWidths[2], 0);
  EXPECT_EQ(TextGrid_GetCell(g, 1, 0), 2);
  EXPECT_EQ(TextGrid_GetCell(g, 2, 1), 2);
  EXPECT_EQ(TextGrid_GetCell(g, 0, 2), 0);
  TextGrid_Scroll(g, 3);
  EXPECT_EQ(TextGrid_GetWidth(g), 0);
  for (i32 r = 0; r < 3; ++r)
    for (i32 c = 0; c < 3; ++c) EXPECT_EQ(TextGrid_GetCell(g, c, r), 0);
  TextGrid_Print(g, "B", 0, 0);
  TextGrid_Scroll(g, 7);
  EXPECT_EQ(TextGrid_GetCell(g, 0, 0), 0);
  TextGrid_Free(g);
}

TEST_F(TextTest, TextObjectFieldsRectAndStrings) {
  MakeFont(true);
  // Text_GetRect cuts the position toward zero, so -3.5 becomes -3, not -4. The size is two cells
  // of 8 by one line of 12.
  TextObject* t = Text_Create(&font_, 10.7f, -3.5f, "AB");
  EXPECT_FLOAT_EQ(t->depth, 0.0f);
  EXPECT_FLOAT_EQ(t->alpha, 1.0f);
  EXPECT_FLOAT_EQ(t->red, 128.0f);
  EXPECT_EQ(t->layer, 0);
  EXPECT_EQ(t->flags, 0u);
  EXPECT_EQ(t->grid->columns, 256);
  f32 rect[4];
  Text_GetRect(t, rect);
  EXPECT_FLOAT_EQ(rect[0], 10.0f);
  EXPECT_FLOAT_EQ(rect[1], -3.0f);
  EXPECT_FLOAT_EQ(rect[2], 16.0f);
  EXPECT_FLOAT_EQ(rect[3], 12.0f);

  Text_SetString(t, "");
  EXPECT_EQ(Text_GetBoxWidth(t), 0);
  EXPECT_EQ(TextGrid_GetCell(t->grid, 0, 0), 0);
  // A string longer than the row is cut at its end.
  Text_SetString(t, std::string(300, 'A').c_str());
  EXPECT_EQ(Text_GetBoxWidth(t), 256 * 8);
  EXPECT_EQ(TextGrid_GetCell(t->grid, 255, 0), 1);
  Text_Free(t);
}

// A font loaded without a character table prints empty cells; one whose table is narrower than
// the character codes gives the codes past it no glyph.
TEST_F(TextTest, MissingOrNarrowCharacterTableGivesNoGlyphs) {
  SpriteFileDesc d;
  d.version = 9;
  d.cellWidth = 5;
  d.lineHeight = 6;
  d.frames = {{SolidImage(3, 1, 1), 3, 0, 0}, {SolidImage(3, 1, 1), 3, 0, 0}};
  Put("plain.fnt", SpriteFile_Write(d));
  d.tileColumns = 66;
  d.tileRows = 1;
  // The table covers codes 0 to 65, so 'B', code 66, is the first one past its end.
  d.tiles.assign(66, 0);
  d.tiles[65] = 2;  // 'A'
  Put("narrow.fnt", SpriteFile_Write(d));

  Sprite* plain = Sprite_Create("LOCAL:plain.fnt");
  TextObject* t = Text_Create(plain, 0, 0, "AB");
  EXPECT_EQ(Text_GetBoxWidth(t), 0);
  EXPECT_EQ(Text_GetWidth(plain, "AB"), 0);  // default advance 0
  Text_Free(t);
  Sprite_Destroy(plain);

  Sprite* narrow = Sprite_Create("LOCAL:narrow.fnt");
  EXPECT_EQ(Text_GetGlyph(narrow, 'A'), 2);
  EXPECT_EQ(Text_GetGlyph(narrow, 'B'), 0);
  EXPECT_EQ(Text_GetGlyph(narrow, 0xFF), 0);
  // 'B' has no glyph but still takes column 0, so 'A' ends at 2 * 5 = 10. The last character adds
  // nothing to the width.
  t = Text_Create(narrow, 0, 0, "BA\xff");
  EXPECT_EQ(Text_GetBoxWidth(t), 10);  // monospaced through its tile table
  Text_Free(t);
  Sprite_Destroy(narrow);
}

TEST_F(TextTest, PictureMeasuresItsFirstRow) {
  SpriteFileDesc d;
  d.version = 9;
  d.cellWidth = 10;
  d.lineHeight = 14;
  d.frames = {{SolidImage(3, 2, 2), 0, 0, 0}, {SolidImage(3, 2, 2), 0, 1, 1}};
  d.tileColumns = 3;
  d.tileRows = 2;
  // Tiles are stored row by row. Row 0 has its only glyph in column 0, hence the width of 10 and
  // four strips in all.
  d.tiles = {1, 0, 0, 2, 1, 2};
  Put("map.pic", SpriteFile_Write(d));

  TextObject* p = Picture_Load("LOCAL:map.pic");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Picture_GetWidth(p), 10);  // row 1 is wider, but only row 0 is measured
  EXPECT_EQ(Picture_GetHeight(p), 28);
  EXPECT_FLOAT_EQ(p->x, 0.0f);
  EXPECT_FLOAT_EQ(p->depth, 1.0f);
  EXPECT_FLOAT_EQ(p->alpha, 1.0f);
  EXPECT_FLOAT_EQ(p->blue, 128.0f);
  p->x = 50;
  Picture_Draw(p);
  ASSERT_EQ(g_strips.size(), 4u);
  EXPECT_EQ(g_strips[0].strip.flags, 0u);  // drawn plain
  // Strip 1 is the first tile of row 1, whose frame has offsets of 1 and 1: x = 50 + 1, y = 14 +
  // 1. Strip 3 lies two cells further right.
  EXPECT_FLOAT_EQ(g_strips[1].vertices[0].x, 51.0f);
  EXPECT_FLOAT_EQ(g_strips[1].vertices[0].y, 15.0f);
  EXPECT_FLOAT_EQ(g_strips[3].vertices[0].x, 71.0f);
  Picture_Free(p);
  // Freeing a picture also frees the sprite behind it, with one texture for each of its two
  // frames.
  EXPECT_EQ(Calls("DeAllocTexture").size(), 2u);

  d.tileColumns = 0;
  d.tileRows = 0;
  d.tiles.clear();
  Put("bare.pic", SpriteFile_Write(d));
  p = Picture_Load("LOCAL:bare.pic");
  EXPECT_EQ(Picture_GetWidth(p), 0);
  EXPECT_EQ(Picture_GetHeight(p), 0);
  g_strips.clear();
  Picture_Draw(p);
  EXPECT_TRUE(g_strips.empty());
  Picture_Free(p);
}

}  // namespace
