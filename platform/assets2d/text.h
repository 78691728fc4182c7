// Text grids, text objects and pictures.
//
// A grid holds per cell the frame of its font to draw (frame + 1, 0 = empty) and per row its
// width in pixels: the pen position just after the row's last non-empty cell. Monospaced
// grids advance by the font's cell width; proportional ones by the frame's advance, or the
// font's default advance for an empty cell. A text object wraps a 256 x 1 grid with a
// position, colour (128 = texel colour), alpha, depth, layer and flags; a picture is a text
// object over the tile grid of a sprite file.
#pragma once
#include "core/types.h"
#include "platform/assets2d/sprite.h"

enum : u32 { TextGrid_Monospaced = 0, TextGrid_Proportional = 1 };

constexpr u32 kTextCentre = 0x80;        // each row centred on x
constexpr u32 kTextRightAlign = 0x100;   // each row ends at x
constexpr u32 kTextNoDepthSort = 0x40000000;
constexpr i16 kTextObjectColumns = 256;

// One allocation: this head, then columns x rows cells and three spare bytes.
struct TextGrid {
  u32 mode;
  i16 columns;
  i16 rows;
  Sprite* font;    // not owned
  i16* rowWidths;  // owned, a separate allocation
};

struct TextObject {
  TextGrid* grid;  // owned by a text; the sprite's grid for a picture
  f32 x, y, depth, alpha, red, green, blue;
  i32 layer;
  u32 flags;
};

TextGrid* TextGrid_Create(i32 columns, i32 rows, Sprite* font);
// `table` is a tile table already checked against its file (columns at 16, rows at 20,
// 16-byte entries from 32 with the cell at 4). Marks the sprite monospaced.
TextGrid* TextGrid_FromTable(const u8* table, Sprite* sprite);
void TextGrid_Free(TextGrid* grid);
u8* TextGrid_Cells(TextGrid* grid);
void TextGrid_SetCell(TextGrid* grid, i32 column, i32 row, u8 value);
u8 TextGrid_GetCell(const TextGrid* grid, i32 column, i32 row);
void TextGrid_UpdateRowWidth(TextGrid* grid, i32 row);
// Characters through the font's character table; what does not fit in the row is dropped.
void TextGrid_Print(TextGrid* grid, const char* string, i32 column, i32 row);
void TextGrid_Scroll(TextGrid* grid, i32 n);
void TextGrid_Clear(TextGrid* grid);
i32 TextGrid_GetWidth(const TextGrid* grid);
i32 TextGrid_GetHeight(const TextGrid* grid);
void TextGrid_Draw(const TextGrid* grid, f32 x, f32 y, f32 red, f32 green, f32 blue, f32 alpha,
                   f32 depth, u32 flags, i32 layer);

// The frame + 1 of a character in a font's table, 0 when it has none.
u8 Text_GetGlyph(const Sprite* font, u8 character);

TextObject* Text_Create(Sprite* font, f32 x, f32 y, const char* string);
void Text_SetString(TextObject* text, const char* string);
void Text_Draw(const TextObject* text);
void Text_DrawPlain(const TextObject* text);
void Text_Free(TextObject* text);
i32 Text_GetBoxWidth(const TextObject* text);
i32 Text_GetBoxHeight(const TextObject* text);
void Text_GetRect(const TextObject* text, f32 rect[4]);
i32 Text_GetWidth(const Sprite* font, const char* string);
i32 Text_GetHeight(const Sprite* font);

TextObject* Picture_Load(const char* name);
void Picture_Draw(const TextObject* picture);
i32 Picture_GetWidth(const TextObject* picture);
i32 Picture_GetHeight(const TextObject* picture);
void Picture_Free(TextObject* picture);
