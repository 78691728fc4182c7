// Text widgets: MenuText, a line of text in the menu language that can act as a menu entry;
// MenuTextConditional, the same with conditions that enable, grey out or hide it; TextBox, a
// framed box showing one of the texts a fill expression adds, word-wrapped; TypeWriterBox, a
// framed box that types out the credits page by page.
#pragma once
#include "core/level/levelexpr.h"
#include "core/types.h"
#include "game/menu/menuwindow.h"
#include "game/menu/widgets/menuentries.h"

struct Sprite;
struct TextObject;

constexpr u32 kTextBoxMaxEntries = 32;
constexpr u32 kMenuWrapBufferSize = 256;  // a wrapped word or line holds at most 255 characters

struct MenuText {
  MenuWindow window;
  char textKey[32];
  char fontName[32];
  char soundName[32];  // empty: "menu_sel"
  TextObject* text;
  i32 colour;  // table index in the low four bits, 0x10: half alpha
  LevelExpression click;
  Sprite* glow;
};

struct MenuTextConditional {
  MenuText line;
  LevelExpression enabledExpr, visibleExpr;
  i32 enabled;  // 0 at creation
  i32 visible;  // 1 at creation
};

struct TextBoxEntry {
  char textKey[256];
  i32 id;
  const char* text;
};
using TextBoxEntries = MenuEntryTable<TextBoxEntry, kTextBoxMaxEntries>;

struct TextBox {
  MenuWindow window;
  char fontName[32];
  TextObject* text;
  Sprite* font;
  TextBoxEntries entries;
  i32 selected;
  LevelExpression fill, select;
};

// A row of the typewriter's table. Placement 0 centres the row, a negative p ends it 8 - p
// pixels left of the box's right edge, a positive p starts it p + 8 pixels from its left edge.
// A row with y offset -1 and pause -1 ends a page and is not drawn.
struct TypeWriterRow {
  i32 placement, yOffset, colour, font, pause, pageStart, isKey;
  const char* text;
  const char* resolved;  // the text, or a key row's text in the menu language
};

constexpr u32 kTypeWriterFonts = 4;

struct TypeWriterBox {
  MenuWindow window;
  i32 exported;
  TypeWriterRow* rows;
  i32 rowCount;
  i32 current;    // the row being typed
  i32 pageStart;  // the first row of the current page
  i32 typed;      // characters typed of the current row
  i32 delay;      // ticks before the next step
  i32 ticks;
  i32 pageEnd;    // 1 while a finished page waits (and fades) before the next
  TextObject* texts[kTypeWriterFonts];  // one per "font1.fnt" .. "font4.fnt", null when missing
};

void MenuText_DefineType();
void MenuText_Shutdown();
u16 MenuText_GetTypeId();
void MenuTextConditional_DefineType();
void MenuTextConditional_Shutdown();
u16 MenuTextConditional_GetTypeId();
void TypeWriterBox_DefineType();
void TypeWriterBox_Shutdown();
u16 TypeWriterBox_GetTypeId();
// The credits: 130 rows in 10 pages.
TypeWriterRow* TypeWriterBox_GetCredits(i32* count);
void TextBox_DefineType();
void TextBox_Shutdown();
u16 TextBox_GetTypeId();

// The table a text box's update fills while its fill expression runs (null outside a fill).
void TextBox_SetFilling(TextBoxEntries* entries);
// Adds {text key, id} to the text box being filled unless the id is there; past 32 entries
// nothing is added.
void TextBox_AddEntry(const char* textKey, i32 id);

// Draws the text word by word from (x, y) within `width`, a new line when a word does not fit;
// a word (and a line) longer than 255 characters is cut. Returns the number of lines.
i32 MenuText_DrawWrapped(TextObject* text, const char* string, f32 x, f32 y, i32 width);
