/*
 * Turns strings into rows of frame numbers and draws those rows as sprites. A character goes
 * through the font's own grid to a cell value, TextGrid_Print stores it, and TextGrid_Draw hands
 * cell - 1 to Draw2D as the frame. Row widths are cached when a row is printed, and alignment and
 * box sizes read that cache, so code that writes cells directly must call TextGrid_UpdateRowWidth
 * afterwards. A text object owns its grid while a picture borrows its sprite's, so each kind has
 * its own free function.
 */
#include "platform/assets2d/text.h"

#include <cstring>

#include "core/kxff.h"
#include "core/memory.h"
#include "platform/assets2d/draw2d.h"

namespace {

constexpr u32 kSpareCellBytes = 3;
constexpr u32 kTileTableHeaderSize = 32;
constexpr u32 kTileEntrySize = 16;

const u8* Cells(const TextGrid* grid) { return reinterpret_cast<const u8*>(grid + 1); }

// A grid cell names a frame of its font; a value past the font's frames draws nothing and
// advances like an empty cell.
const SpriteFrame* CellFrame(const Sprite* font, u8 cell) {
  // With 10 frames, cell 10 gives frames[9] and cell 11 gives null, which also keeps the metrics
  // entry behind the last frame from being drawn.
  return cell != 0 && cell <= font->frameCount ? &font->frames[cell - 1] : nullptr;
}

// Goes by the grid's own mode, copied from the font at creation, so a later Sprite_SetMonospaced
// on the font does not by itself change this grid.
i32 Advance(const TextGrid* grid, u8 cell, i32 cellWidth, i32 defaultAdvance) {
  if (grid->mode == TextGrid_Monospaced) return cellWidth;
  const SpriteFrame* f = CellFrame(grid->font, cell);
  return f ? f->advance : defaultAdvance;
}

bool RowInside(const TextGrid* grid, i32 row) { return row >= 0 && row < grid->rows; }

TextObject* NewTextObject(TextGrid* grid, f32 x, f32 y, f32 depth) {
  auto* t = static_cast<TextObject*>(Mem_Alloc(sizeof(TextObject), alignof(TextObject)));
  *t = {grid, x, y, depth, 1.0f, 128.0f, 128.0f, 128.0f, 0, 0};
  return t;
}

}  // namespace

// Negative sizes become 0, and a grid without cells is valid: it draws nothing and measures 0.
TextGrid* TextGrid_Create(i32 columns, i32 rows, Sprite* font) {
  if (columns < 0) columns = 0;
  if (rows < 0) rows = 0;
  const size_t cells = (size_t)columns * rows;
  auto* grid = static_cast<TextGrid*>(
      Mem_Alloc(sizeof(TextGrid) + cells + kSpareCellBytes, alignof(TextGrid)));
  grid->mode = Sprite_IsMonospaced(font) ? TextGrid_Monospaced : TextGrid_Proportional;
  grid->columns = (i16)columns;
  grid->rows = (i16)rows;
  grid->font = font;
  // A grid without rows still gets one entry, so the request is never for zero bytes.
  grid->rowWidths = static_cast<i16*>(Mem_Alloc(sizeof(i16) * (rows ? rows : 1), alignof(i16)));
  // Needs columns, rows and rowWidths, so it has to come after they are set.
  TextGrid_Clear(grid);
  std::memset(TextGrid_Cells(grid) + cells, 0, kSpareCellBytes);
  return grid;
}

TextGrid* TextGrid_FromTable(const u8* table, Sprite* sprite) {
  // Must precede TextGrid_Create, which copies this flag into the grid's mode; otherwise tiles
  // could be spaced by their frames' advance. The row widths are still 0 on return.
  Sprite_SetMonospaced(sprite, 1);
  const i32 columns = (i32)Chunk_ReadU32(table + 16), rows = (i32)Chunk_ReadU32(table + 20);
  TextGrid* grid = TextGrid_Create(columns, rows, sprite);
  u8* cells = TextGrid_Cells(grid);
  // Cell 2, for example, comes from byte 32 + 2 x 16 + 4 = 68 of the table.
  for (size_t i = 0; i < (size_t)columns * rows; ++i)
    cells[i] = table[kTileTableHeaderSize + i * kTileEntrySize + 4];
  return grid;
}

void TextGrid_Free(TextGrid* grid) {
  Mem_Free(grid->rowWidths);
  Mem_Free(grid);
}

u8* TextGrid_Cells(TextGrid* grid) { return reinterpret_cast<u8*>(grid + 1); }

// Column and row must lie inside the grid. The cached row width is left as it was.
void TextGrid_SetCell(TextGrid* grid, i32 column, i32 row, u8 value) {
  TextGrid_Cells(grid)[row * grid->columns + column] = value;
}

u8 TextGrid_GetCell(const TextGrid* grid, i32 column, i32 row) {
  return Cells(grid)[row * grid->columns + column];
}

void TextGrid_UpdateRowWidth(TextGrid* grid, i32 row) {
  if (!RowInside(grid, row)) return;
  const Sprite* font = grid->font;
  const i32 cellWidth = Sprite_GetWidth(font), defaultAdvance = Sprite_GetAdvance(font);
  const u8* cells = Cells(grid) + (size_t)row * grid->columns;
  i32 pen = 0, width = 0;
  for (i32 c = 0; c < grid->columns; ++c) {
    pen += Advance(grid, cells[c], cellWidth, defaultAdvance);
    // Gaps inside the row count, trailing ones do not: advances 8, 5 (empty), 8, 5 (empty) move
    // the pen to 8, 13, 21, 26 and leave the width at 21. A value past the font's frames is not 0,
    // so it counts too.
    if (cells[c]) width = pen;
  }
  grid->rowWidths[row] = (i16)width;
}

u8 Text_GetGlyph(const Sprite* font, u8 character) {
  const TextGrid* table = font->grid;
  if (!table || table->rows < 1 || character >= table->columns) return 0;
  return Cells(table)[character];
}

// Overwrites just the cells the string reaches; older cells behind it stay and still count in the
// row width. From column 250 of 256, at most 6 characters fit.
void TextGrid_Print(TextGrid* grid, const char* string, i32 column, i32 row) {
  if (!RowInside(grid, row) || column < 0) return;
  u8* cells = TextGrid_Cells(grid) + (size_t)row * grid->columns;
  for (const char* p = string; *p && column < grid->columns; ++p, ++column)
    cells[column] = Text_GetGlyph(grid->font, (u8)*p);
  TextGrid_UpdateRowWidth(grid, row);
}

// Moves rows up. With 5 rows and n = 2, rows 2 to 4 become rows 0 to 2, and rows 3 and 4 are
// emptied.
void TextGrid_Scroll(TextGrid* grid, i32 n) {
  if (n < 1) return;
  const i32 rows = grid->rows;
  // Keeps `kept` from going negative, which would turn into a huge byte count below.
  if (n > rows) n = rows;
  const size_t rowBytes = (size_t)grid->columns;
  u8* cells = TextGrid_Cells(grid);
  const i32 kept = rows - n;
  std::memmove(cells, cells + n * rowBytes, kept * rowBytes);
  std::memmove(grid->rowWidths, grid->rowWidths + n, kept * sizeof(i16));
  std::memset(cells + kept * rowBytes, 0, n * rowBytes);
  std::memset(grid->rowWidths + kept, 0, n * sizeof(i16));
}

void TextGrid_Clear(TextGrid* grid) {
  std::memset(TextGrid_Cells(grid), 0, (size_t)grid->columns * grid->rows);
  std::memset(grid->rowWidths, 0, sizeof(i16) * grid->rows);
}

i32 TextGrid_GetWidth(const TextGrid* grid) {
  if (!grid) return 0;
  i32 width = 0;
  for (i32 r = 0; r < grid->rows; ++r)
    if (grid->rowWidths[r] > width) width = grid->rowWidths[r];
  return width;
}

i32 TextGrid_GetHeight(const TextGrid* grid) {
  return grid ? grid->rows * Sprite_GetHeight(grid->font) : 0;
}

// Centring wins when both alignment flags are set. A row 21 wide centred on x = 100 starts at 90,
// as the half is a whole number.
void TextGrid_Draw(const TextGrid* grid, f32 x, f32 y, f32 red, f32 green, f32 blue, f32 alpha,
                   f32 depth, u32 flags, i32 layer) {
  if (!grid) return;
  const Sprite* font = grid->font;
  const i32 cellWidth = Sprite_GetWidth(font), lineHeight = Sprite_GetHeight(font);
  const i32 defaultAdvance = Sprite_GetAdvance(font);
  const u8* cells = Cells(grid);
  for (i32 r = 0; r < grid->rows; ++r) {
    const f32 top = y + (f32)(r * lineHeight);
    const i32 rowWidth = grid->rowWidths[r];
    f32 pen = x;
    if (flags & kTextCentre)
      pen = x - (f32)(rowWidth / 2);
    else if (flags & kTextRightAlign)
      pen = x - (f32)rowWidth;
    for (i32 c = 0; c < grid->columns; ++c) {
      // Runs on from row to row, so the inner loop has to visit each column, empty cells included.
      const u8 cell = *cells++;
      if (CellFrame(font, cell))
        Draw2D_SpriteAlphaDepth(font, pen, top, red, green, blue, alpha, depth, cell - 1u, flags,
                                layer);
      pen += (f32)Advance(grid, cell, cellWidth, defaultAdvance);
    }
  }
}

TextObject* Text_Create(Sprite* font, f32 x, f32 y, const char* string) {
  TextObject* text = NewTextObject(TextGrid_Create(kTextObjectColumns, 1, font), x, y, 0.0f);
  Text_SetString(text, string);
  return text;
}

void Text_SetString(TextObject* text, const char* string) {
  // Without this, a shorter string would leave the tail of the previous one visible.
  TextGrid_Clear(text->grid);
  TextGrid_Print(text->grid, string, 0, 0);
}

void Text_Draw(const TextObject* text) {
  TextGrid_Draw(text->grid, text->x, text->y, text->red, text->green, text->blue, text->alpha,
                text->depth, text->flags | kTextNoDepthSort, text->layer);
}

void Text_DrawPlain(const TextObject* text) {
  TextGrid_Draw(text->grid, text->x, text->y, text->red, text->green, text->blue, text->alpha,
                text->depth, text->flags, text->layer);
}

void Text_Free(TextObject* text) {
  TextGrid_Free(text->grid);
  Mem_Free(text);
}

i32 Text_GetBoxWidth(const TextObject* text) { return TextGrid_GetWidth(text->grid); }
i32 Text_GetBoxHeight(const TextObject* text) { return TextGrid_GetHeight(text->grid); }

// Gives position and size, not two corners. The position is cut towards zero (10.7 becomes 10) and
// ignores the alignment flags.
void Text_GetRect(const TextObject* text, f32 rect[4]) {
  rect[0] = (f32)(i32)text->x;
  rect[1] = (f32)(i32)text->y;
  rect[2] = (f32)Text_GetBoxWidth(text);
  rect[3] = (f32)Text_GetBoxHeight(text);
}

// Sums frame advances even for a monospaced font, and counts trailing characters without a glyph,
// so the result can differ from Text_GetBoxWidth.
i32 Text_GetWidth(const Sprite* font, const char* string) {
  i32 width = 0;
  for (const char* p = string; *p; ++p) {
    const SpriteFrame* f = CellFrame(font, Text_GetGlyph(font, (u8)*p));
    width += f ? f->advance : Sprite_GetAdvance(font);
  }
  return width;
}

i32 Text_GetHeight(const Sprite* font) { return Sprite_GetHeight(font); }

TextObject* Picture_Load(const char* name) {
  Sprite* sprite = Sprite_Create(name);
  if (!sprite) return nullptr;
  // A sprite file without a tile table gets an empty grid: the picture draws nothing and
  // measures 0, and the grid still leads to the sprite for Picture_Free.
  if (!sprite->grid) sprite->grid = TextGrid_Create(0, 0, sprite);
  // TextGrid_FromTable leaves the widths at 0, so row 0 is measured here. On an empty grid the row
  // check makes this do nothing.
  TextGrid_UpdateRowWidth(sprite->grid, 0);
  return NewTextObject(sprite->grid, 0.0f, 0.0f, 1.0f);
}

void Picture_Draw(const TextObject* picture) { Text_DrawPlain(picture); }
i32 Picture_GetWidth(const TextObject* picture) { return Text_GetBoxWidth(picture); }
i32 Picture_GetHeight(const TextObject* picture) { return Text_GetBoxHeight(picture); }

// Text_Free must not be used on a picture: it would free the grid while the sprite still points to
// it.
void Picture_Free(TextObject* picture) {
  // The sprite owns the grid; the grid knows the sprite.
  Sprite_Destroy(picture->grid->font);
  Mem_Free(picture);
}
