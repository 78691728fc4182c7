/*
 * Implements four menu widgets as tables of handlers registered with the task system: a text line,
 * its conditional variant, a box showing one chosen text, and a box that types out the credits.
 * Loading compiles the expressions and builds text objects from the menu's fonts, running advances
 * input or typing state, and drawing reads that state. The two line types share their handlers and
 * tell themselves apart by type id. Credit boxes share one static row table, built on first
 * request. Types must be defined before tasks are created, because the ids and parameter lists
 * live in the file's globals.
 */
#include "game/menu/widgets/menutext.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "game/menu/menumanager.h"
#include "game/menu/widgets/menuwidget.h"
#include "game/shell/loadingscreen.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/text.h"
#include "render/screen/screen.h"

namespace {

u16 g_textType = kQTaskTypeUndefined;
u16 g_conditionalType = kQTaskTypeUndefined;
u16 g_boxType = kQTaskTypeUndefined;
u16 g_typeType = kQTaskTypeUndefined;
ParamList* g_typeParams = nullptr;
ParamList* g_textParams = nullptr;
ParamList* g_conditionalParams = nullptr;
ParamList* g_boxParams = nullptr;

// The position in this array is the value scripts see, so TEXT_ORANGE is 3. Reordering the names
// changes the colour that existing menu data selects.
constexpr const char* kColourNames[] = {"TEXT_BLACK", "TEXT_WHITE", "TEXT_GREEN", "TEXT_ORANGE"};

// Valid for both line types, because MenuTextConditional begins with a MenuText.
MenuText* Line(QTask* t) { return QTask_As<MenuText>(t); }
// The conditional entry, or null for a plain MenuText.
MenuTextConditional* Conditional(QTask* t) {
  return t->type == g_conditionalType ? QTask_As<MenuTextConditional>(t) : nullptr;
}

// Sizes the window to its text, or to nothing when there is no text object.
void SetSize(MenuWindow* w, const TextObject* text) {
  w->width = text ? Text_GetBoxWidth(text) : 0;
  w->height = text ? Text_GetBoxHeight(text) : 0;
}

// Also creates MenuTextConditional tasks. Without an enable expression `enabled` stays 0, so such
// an entry draws at half alpha and does not react to clicks; without a visibility expression it
// stays visible.
void LineCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  MenuText* t = Line(task);
  t->window.x = 300;
  t->window.y = 230;
  t->window.centreHorizontally = t->window.centreVertically = 1;
  t->textKey[0] = t->fontName[0] = t->soundName[0] = 0;
  t->text = nullptr;
  t->colour = 0;
  t->glow = nullptr;
  LevelExpression_Init(&t->click);
  if (MenuTextConditional* c = Conditional(task)) {
    LevelExpression_Init(&c->enabledExpr);
    LevelExpression_Init(&c->visibleExpr);
    c->enabled = 0;
    c->visible = 1;
  }
}

void LineDelete(QTask* task, void*) {
  MenuText* t = Line(task);
  MenuWidget_FreeText(&t->text);
  LevelExpression_Free(&t->click);
  if (MenuTextConditional* c = Conditional(task)) {
    LevelExpression_Free(&c->enabledExpr);
    LevelExpression_Free(&c->visibleExpr);
  }
}

// Builds the text and compiles the expressions, and can run again on the same task because the old
// text is freed first. Without an owner or a matching font the window keeps size 0 and draws no
// text.
void LineLoad(QTask* task, void* param) {
  MenuText* t = Line(task);
  t->window.width = t->window.height = 0;
  if (t->window.owner) {
    Sprite* font = MenuWidget_FindFont(&t->window, t->fontName);
    t->glow = MenuWidget_FindSprite(&t->window, "glow.spr");
    MenuWidget_FreeText(&t->text);
    if (font) {
      t->text = Text_Create(font, (f32)MenuWindow_GetDisplayX(&t->window), (f32)MenuWindow_GetDisplayY(&t->window),
                            MenuWidget_Text(&t->window, t->textKey));
      t->text->layer = 0;
      SetSize(&t->window, t->text);
    }
  }
  LevelExpression_Compile(&t->click, task);
  // A line without a click expression is plain text and cannot take the focus. An enable
  // expression, when present, overrides this below.
  t->window.focusable = MenuWidget_HasExpr(&t->click);
  if (MenuTextConditional* c = Conditional(task)) {
    LevelExpression_Compile(&c->enabledExpr, task);
    LevelExpression_Compile(&c->visibleExpr, task);
    // Evaluated here as well as in LineRun, so that focusability is already right before the first
    // run. The expression has to be compiled by this point.
    if (MenuWidget_HasExpr(&c->enabledExpr)) {
      c->enabled = Script_RealToInt(MenuWidget_Eval(&c->enabledExpr, task));
      t->window.focusable = (u8)c->enabled;
    }
    // Visibility is settled at load. LineRun refreshes `enabled` but not this, so a changed
    // condition shows after the next load.
    if (MenuWidget_HasExpr(&c->visibleExpr)) c->visible = Script_RealToInt(MenuWidget_Eval(&c->visibleExpr, task));
  }
  MenuWindow_Load(task, param);
}

// Refreshes the enabled state first, so that the same run's click test already obeys it, then
// handles pointer and Return key, and finally runs the base window.
void LineRun(QTask* task, void* param) {
  MenuText* t = Line(task);
  MenuTextConditional* c = Conditional(task);
  if (c && MenuWidget_HasExpr(&c->enabledExpr)) {
    c->enabled = Script_RealToInt(MenuWidget_Eval(&c->enabledExpr, task));
    t->window.focusable = (u8)c->enabled;
  }
  if (MenuWidget_HasExpr(&t->click) && (!c || c->enabled)) {
    MenuWindow* w = &t->window;
    MenuWindow_HitTest(w, w->x, w->y, w->width, w->height, nullptr, nullptr);
    // Takes the focus only as the highlight appears, not while it lasts. A pointer resting on the
    // entry therefore does not pull the focus back after the keys have moved it elsewhere.
    if (w->highlight && !w->previousHighlight && w->owner) MenuManager_FocusItem(w->owner, w);
    if (w->clicked || w->pendingKey == KeyCode_Return) {
      MenuWidget_Eval(&t->click, task);
      MenuWidget_PlayWave(t->soundName[0] ? t->soundName : "menu_sel");
    }
  }
  // Dropped even when the entry is disabled or has no click expression; otherwise a Return
  // received while greyed out would fire once the entry became enabled.
  t->window.pendingKey = 0;
  MenuWindow_Run(task, param);
}

void LineDraw(QTask* task, void* param) {
  MenuText* t = Line(task);
  MenuTextConditional* c = Conditional(task);
  // Returns before the base render too, so a hidden entry draws nothing at all.
  if (c && !c->visible) return;
  MenuWindow_Render(task, param);
  if (!t->text) return;
  const bool glowing = t->window.owner && MenuManager_GetFade(t->window.owner) == kMenuFadeFull && t->window.focused;
  const MenuColour colour = MenuWidget_Colour(t->colour);
  f32 a = MenuWidget_TextFade(&t->window);
  // The two halvings multiply: a half-alpha colour on a disabled entry ends at a quarter of the
  // window's fade.
  if (t->colour & kMenuColourHalfAlpha) a *= 0.5f;
  if (c && !c->enabled) a *= 0.5f;
  // A focused entry has its colour pulled towards mid grey, so that the glow can pulse out from a
  // softer text: a channel of 200 becomes 164, and 0 becomes 64.
  t->text->red = glowing ? colour.r / 2 + 64 : colour.r;
  t->text->green = glowing ? colour.g / 2 + 64 : colour.g;
  t->text->blue = glowing ? colour.b / 2 + 64 : colour.b;
  t->text->alpha = a;
  t->text->flags |= kMenuBlendFlag;
  t->text->x = (f32)MenuWindow_GetDisplayX(&t->window);
  t->text->y = (f32)MenuWindow_GetDisplayY(&t->window);
  Text_Draw(t->text);
  if (glowing && t->glow) {
    const f32 w = (f32)t->window.width, h = (f32)t->window.height;
    // The glow is centred on the text and overlaps it by 40% of the width on either side and 20%
    // of the height above and below. A 100 by 20 text gets a 180 by 28 quad starting 40 left and 4
    // above.
    const f32 l = t->text->x - 0.4f * w, top = t->text->y - 0.2f * h, r = l + 1.8f * w, b = top + 1.4f * h;
    Draw2D_SpriteQuad(t->glow, l, top, r, top, l, b, r, b, colour.r * 0.2f, colour.g * 0.2f, colour.b * 0.2f, 0, 8, 0);
  }
}

// Swaps the string in the existing text object and measures it again, since the new language's
// text may have another width.
void LineReloadText(QTask* task, void* param) {
  MenuText* t = Line(task);
  t->window.width = t->window.height = 0;
  if (t->window.owner && t->text) {
    Text_SetString(t->text, MenuWidget_Text(&t->window, t->textKey));
    SetSize(&t->window, t->text);
  }
  MenuWindow_ForwardReloadText(task, param);
}

void LinePlace(QTask* task, void* placement) {
  // A hidden entry keeps out of its parent's line-up.
  if (const MenuTextConditional* c = Conditional(task); c && !c->visible) return;
  MenuWindow_PlaceChild(task, placement);
}

// ---- TextBox ----
TextBox* Box(QTask* t) { return QTask_As<TextBox>(t); }

void BoxCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  TextBox* b = Box(task);
  b->window.x = 300;
  b->window.y = 230;
  b->window.width = b->window.height = 128;
  b->window.centreHorizontally = b->window.centreVertically = 1;
  b->fontName[0] = 0;
  b->text = nullptr;
  b->font = nullptr;
  b->entries.count = 0;
  b->selected = 0;
  LevelExpression_Init(&b->fill);
  LevelExpression_Init(&b->select);
}

void BoxDelete(QTask* task, void*) {
  TextBox* b = Box(task);
  MenuWidget_FreeText(&b->text);
  LevelExpression_Free(&b->fill);
  LevelExpression_Free(&b->select);
}

// The text object is created without position or content; MenuText_DrawWrapped supplies both for
// each word it draws. With no font, `text` stays null and BoxDraw shows just the frame.
void BoxLoad(QTask* task, void* param) {
  TextBox* b = Box(task);
  LevelExpression_Compile(&b->fill, task);
  LevelExpression_Compile(&b->select, task);
  MenuWidget_FreeText(&b->text);
  b->font = MenuWidget_FindFont(&b->window, b->fontName);
  if (b->font) b->text = Text_Create(b->font, 0, 0, "");
  MenuWindow_Load(task, param);
}

// Runs the fill expression with this box's table set as the target of TextBox_AddEntry. The target
// is cleared straight afterwards, so that later calls cannot write into this box. Keys are turned
// into menu language texts once the table is complete.
void BoxUpdate(QTask* task, void* param) {
  TextBox* b = Box(task);
  b->selected = 0;
  TextBox_SetFilling(&b->entries);
  MenuWidget_Eval(&b->fill, task);
  TextBox_SetFilling(nullptr);
  for (i32 i = 0; i < b->entries.count; ++i)
    b->entries.entries[i].text = MenuWidget_Text(&b->window, b->entries.entries[i].textKey);
  MenuWindow_ForwardUpdate(task, param);
}

void BoxRun(QTask* task, void* param) {
  TextBox* b = Box(task);
  if (MenuWidget_HasExpr(&b->select)) {
    // The select expression yields an entry id, not an index. An id that is not in the table
    // leaves the previous selection standing.
    const i32 found = MenuEntries_Find(&b->entries, Script_RealToInt(MenuWidget_Eval(&b->select, task)));
    if (found >= 0) b->selected = found;
  }
  MenuWindow_Run(task, param);
}

void BoxDraw(QTask* task, void* param) {
  TextBox* b = Box(task);
  const f32 a = MenuWidget_TextFade(&b->window);
  // The index is checked against the count as well, because the table may be empty or hold fewer
  // entries than when the selection was made.
  if (b->entries.count > 0 && b->font && b->text && b->selected < b->entries.count) {
    if (const char* s = b->entries.entries[b->selected].text) {
      b->text->alpha = a;
      b->text->flags |= kMenuBlendFlag;
      // Leaves 4 pixels free on each side, so a box 128 wide wraps its text at 120.
      MenuText_DrawWrapped(b->text, s, (f32)MenuWindow_GetDisplayX(&b->window) + 4,
                           (f32)MenuWindow_GetDisplayY(&b->window) + 4, b->window.width - 8);
    }
  }
  MenuWindow_DrawFrame(&b->window, 0.5f, a, 0);
  MenuWindow_Render(task, param);
}

// ---- TypeWriterBox ----
constexpr i32 kCreditPages = 10;
constexpr i32 kRowsPerPage = 13;  // a title, eleven names, the page's end
constexpr i32 kCreditRows = kCreditPages * kRowsPerPage;
// Runs that a finished page stays up. TypeDraw uses the last 32 of them for the fade, so the page
// stands unchanged for roughly 220 runs first.
constexpr i32 kPageEndDelay = 253;
constexpr const char* kRoles[kCreditPages] = {"CREDITS_DESIGN",  "CREDITS_PROGRAMMING", "CREDITS_ENGINE",
                                              "CREDITS_ART",     "CREDITS_ANIMATION",   "CREDITS_SOUND",
                                              "CREDITS_MUSIC",   "CREDITS_LEVELS",      "CREDITS_TESTING",
                                              "CREDITS_THANKS"};
constexpr const char* kTypeWriterFontNames[kTypeWriterFonts] = {"font1.fnt", "font2.fnt", "font3.fnt", "font4.fnt"};

// Shared by all typewriter boxes, including the `resolved` pointers that ResolveRows writes. The
// name rows point into g_creditNames, which therefore has to live as long as this table.
TypeWriterRow g_credits[kCreditRows];
char g_creditNames[kCreditRows][32];

void BuildCredits() {
  // The first row's text doubles as the "already built" mark; it is null until the first title is
  // stored.
  if (g_credits[0].text) return;
  for (i32 p = 0; p < kCreditPages; ++p) {
    TypeWriterRow* page = &g_credits[p * kRowsPerPage];
    // The title row is centred, starts a page, and carries a text key instead of literal text.
    page[0] = {0, 10, 3, 1, 20, 1, 1, kRoles[p], nullptr};
    for (i32 i = 1; i < kRowsPerPage - 1; ++i) {
      char* name = g_creditNames[p * kRowsPerPage + i];
      std::snprintf(name, sizeof g_creditNames[0], "Tolvar team %u.%u", (unsigned)(p + 1) % 100u, (unsigned)i % 100u);
      // Names alternate sides: odd rows end 28 pixels from the right edge, even rows start 28
      // pixels from the left. Offsets run from 44 for row 1 to 184 for row 11.
      page[i] = {i % 2 ? -20 : 20, 30 + 14 * i, 2, 0, 5, 0, 0, name, nullptr};
    }
    page[kRowsPerPage - 1] = {-100, -1, 1, 0, -1, 0, 0, "", nullptr};
  }
}

TypeWriterBox* Typer(QTask* t) { return QTask_As<TypeWriterBox>(t); }

i32 RowLength(const TypeWriterRow& r) { return r.resolved ? (i32)std::strlen(r.resolved) : 0; }

// Has to run after the rows are set and again whenever the language changes, because drawing and
// typing read `resolved` and not `text`.
void ResolveRows(TypeWriterBox* b) {
  for (i32 i = 0; i < b->rowCount; ++i) {
    TypeWriterRow& r = b->rows[i];
    r.resolved = r.isKey ? MenuWidget_Text(&b->window, r.text) : r.text;
  }
}

void TypeCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  TypeWriterBox* b = Typer(task);
  b->window.width = b->window.height = 100;
  b->window.centreHorizontally = b->window.centreVertically = 1;
  b->exported = 0;
  b->rows = nullptr;
  b->rowCount = b->current = b->pageStart = b->typed = b->delay = b->ticks = b->pageEnd = 0;
  for (TextObject*& t : b->texts) t = nullptr;
}

void TypeFreeTexts(TypeWriterBox* b) {
  for (TextObject*& t : b->texts) MenuWidget_FreeText(&t);
}

void TypeDelete(QTask* task, void*) { TypeFreeTexts(Typer(task)); }

void TypeLoad(QTask* task, void* param) {
  TypeWriterBox* b = Typer(task);
  // The table must be in place before ResolveRows below walks it.
  b->rows = TypeWriterBox_GetCredits(&b->rowCount);
  TypeFreeTexts(b);
  if (b->window.owner)
    for (u32 i = 0; i < kTypeWriterFonts; ++i)
      if (Sprite* font = MenuWidget_FindFont(&b->window, kTypeWriterFontNames[i])) b->texts[i] = Text_Create(font, 0, 0, "");
  ResolveRows(b);
  MenuWindow_Load(task, param);
}

// The typing position is kept, so a row in progress continues in the new language. If the new text
// is shorter than `typed`, the next step simply moves on to the following row.
void TypeReloadText(QTask* task, void* param) {
  MenuWindow_ForwardReloadText(task, param);
  ResolveRows(Typer(task));
}

// Restarts the credits from the first row, with a short wait before the first character.
void TypeUpdate(QTask* task, void* param) {
  MenuWindow_ForwardUpdate(task, param);
  TypeWriterBox* b = Typer(task);
  b->typed = b->current = b->pageStart = b->ticks = b->pageEnd = 0;
  b->delay = 16;
}

// A small state machine: count `delay` down, then either type one more character or move to the
// next row. With a delay of 3 after each character, one appears every fourth run.
void TypeRun(QTask* task, void* param) {
  TypeWriterBox* b = Typer(task);
  if (b->delay != 0) {
    --b->delay;
  } else if (b->rowCount > 0) {
    b->pageEnd = 0;
    b->delay = 3;
    if (b->typed >= RowLength(b->rows[b->current])) {
      // After the last row the credits start over: row 129 is followed by row 0.
      const i32 next = b->current + 1 < b->rowCount ? b->current + 1 : 0;
      if (b->rows[next].pause == -1) {
        b->delay = kPageEndDelay;
        b->pageEnd = 1;
      } else {
        // A name row's pause of 5 gives a delay of 8, a title's pause of 20 a delay of 23.
        b->delay = b->rows[next].pause + 3;
      }
      b->current = next;
      b->typed = 0;
      // Moving the page start is what clears the screen, since TypeDraw begins at this row. A
      // page-end row leaves it alone, so the finished page stays visible while it waits.
      if (b->rows[next].pageStart) b->pageStart = next;
    } else {
      ++b->typed;
    }
  }
  ++b->ticks;
  MenuWindow_Run(task, param);
  if (b->window.owner) MenuManager_NoteActivity(b->window.owner);
}

void TypeDraw(QTask* task, void* param) {
  TypeWriterBox* b = Typer(task);
  const f32 a = MenuWidget_TextFade(&b->window);
  // Row positions are worked out from the window's own x and y; this offset then carries them to
  // where the window is displayed.
  const i32 ox = MenuWindow_GetDisplayX(&b->window) - b->window.x, oy = MenuWindow_GetDisplayY(&b->window) - b->window.y;
  // Walks from the page's first row to the row being typed, wrapping at the table's end. The
  // counter limits the walk to one round should the current row not be met.
  for (i32 n = 0, i = b->pageStart; b->rowCount > 0 && n < b->rowCount; ++n, i = (i + 1) % b->rowCount) {
    const TypeWriterRow& r = b->rows[i];
    TextObject* t = r.font >= 0 && r.font < (i32)kTypeWriterFonts ? b->texts[r.font] : nullptr;
    if (t && r.yOffset != -1) {
      MenuColour c = MenuWidget_Colour(r.colour);
      f32 alpha = a;
      if (b->pageEnd) {
        const i32 d = b->delay;
        // The fade has two stages. From 32 down to 16 the colour drains to grey 128: at 24 a
        // channel of 228 is 178. Below 16 the alpha falls to zero: at 8 it is half.
        if (d < 16) alpha = (f32)d * a / 16;
        if (d < 32) {
          const f32 k = (f32)(d - 16 > 0 ? d - 16 : 0) / 16;
          c = {(c.r - 128) * k + 128, (c.g - 128) * k + 128, (c.b - 128) * k + 128};
        }
      }
      // The row being typed shows its typed characters only.
      char shown[kMenuWrapBufferSize];
      const i32 length = i == b->current ? b->typed : RowLength(r);
      // The precision is an upper limit, so a count beyond the string's end does no harm, and the
      // buffer size cuts longer rows at 255 characters.
      std::snprintf(shown, sizeof shown, "%.*s", length, r.resolved ? r.resolved : "");
      Text_SetString(t, shown);
      // Measured on the characters shown so far. A centred row therefore spreads both ways while
      // it is typed, and a right-aligned one grows leftwards from a fixed end.
      const i32 w = Text_GetBoxWidth(t);
      const i32 x = r.placement == 0 ? b->window.x + (b->window.width - w) / 2
                    : r.placement < 0 ? b->window.x + b->window.width - (8 - r.placement) - w
                                      : b->window.x + r.placement + 8;
      const i32 y = b->window.y + r.yOffset;
      MenuWidget_DrawText(t, (f32)(x + ox), (f32)(y + oy), c.r, c.g, c.b, alpha);
      // The block cursor follows the last typed character and blinks, eight runs on and eight runs
      // off.
      if (i == b->current && (b->ticks & 8)) {
        const i32 lineHeight = Text_GetHeight(t->grid->font);
        Draw2D_RectAlpha((f32)(x + ox + w), (f32)(y + oy), (f32)(lineHeight * 3 / 4), (f32)lineHeight, c.r, c.g, c.b,
                         alpha, kMenuBlendFlag, 0);
      }
    }
    if (i == b->current) break;
  }
  MenuWindow_Render(task, param);
  MenuWindow_DrawFrame(&b->window, 0.5f, a, 0);
}

}  // namespace

// Returns the shared static table, so the caller must not free it, and writes to its rows reach
// every box using it.
TypeWriterRow* TypeWriterBox_GetCredits(i32* count) {
  BuildCredits();
  *count = kCreditRows;
  return g_credits;
}

void TypeWriterBox_DefineType() {
  g_typeType = MenuWidget_DefineType(
      "TypeWriterBox", sizeof(TypeWriterBox),
      {TypeCreate, TypeDelete, TypeRun, TypeDraw, TypeLoad, TypeUpdate, nullptr, TypeReloadText, nullptr, nullptr}, 2,
      &g_typeParams);
  // This temporary instance only lends its address and those of its fields, which together locate
  // each parameter inside the struct. The count given to MenuWidget_DefineType matches the number
  // of declarations.
  TypeWriterBox b{};
  MenuWidget_Declare(g_typeParams, &b, &b.window.width, ParamType_GetInt32());
  MenuWidget_Declare(g_typeParams, &b, &b.window.height, ParamType_GetInt32());
}
void TypeWriterBox_Shutdown() { MenuWidget_Undefine(&g_typeType, &g_typeParams); }
u16 TypeWriterBox_GetTypeId() { return g_typeType; }

void MenuText_DefineType() {
  g_textType = MenuWidget_DefineType(
      "MenuText", sizeof(MenuText),
      {LineCreate, LineDelete, LineRun, LineDraw, LineLoad, nullptr, nullptr, LineReloadText, nullptr, nullptr}, 5,
      &g_textParams);
  MenuText t{};
  MenuWidget_Declare(g_textParams, &t, &t.textKey, ParamType_GetString32());
  MenuWidget_Declare(g_textParams, &t, &t.fontName, ParamType_GetString32());
  MenuWidget_Declare(g_textParams, &t, &t.colour, ParamType_GetInt32());
  MenuWidget_Declare(g_textParams, &t, &t.click, ParamType_GetVarString());
  MenuWidget_Declare(g_textParams, &t, &t.soundName, ParamType_GetString32());
  for (i32 i = 0; i < 4; ++i) Script_RegisterIntConstant(kColourNames[i], i);
}

void MenuText_Shutdown() {
  // Guards the symbols: they are registered only together with the type, so a shutdown without a
  // definition must not unregister them.
  if (g_textType == kQTaskTypeUndefined) return;
  for (const char* name : kColourNames) Script_UnregisterSymbol(name);
  MenuWidget_Undefine(&g_textType, &g_textParams);
}

u16 MenuText_GetTypeId() { return g_textType; }

void MenuTextConditional_DefineType() {
  g_conditionalType = MenuWidget_DefineType(
      "MenuTextConditional", sizeof(MenuTextConditional),
      {LineCreate, LineDelete, LineRun, LineDraw, LineLoad, nullptr, nullptr, LineReloadText, nullptr, nullptr}, 7,
      &g_conditionalParams);
  // Registered for this type alone, since a plain MenuText has no visible flag to test.
  QTaskType_SetHandler(g_conditionalType, MenuWindowEvent_PlaceChild(), LinePlace);
  MenuTextConditional c{};
  MenuWidget_Declare(g_conditionalParams, &c, &c.line.textKey, ParamType_GetString32());
  MenuWidget_Declare(g_conditionalParams, &c, &c.line.fontName, ParamType_GetString32());
  MenuWidget_Declare(g_conditionalParams, &c, &c.line.colour, ParamType_GetInt32());
  MenuWidget_Declare(g_conditionalParams, &c, &c.enabledExpr, ParamType_GetVarString());
  MenuWidget_Declare(g_conditionalParams, &c, &c.visibleExpr, ParamType_GetVarString());
  MenuWidget_Declare(g_conditionalParams, &c, &c.line.click, ParamType_GetVarString());
  MenuWidget_Declare(g_conditionalParams, &c, &c.line.soundName, ParamType_GetString32());
}

void MenuTextConditional_Shutdown() { MenuWidget_Undefine(&g_conditionalType, &g_conditionalParams); }
u16 MenuTextConditional_GetTypeId() { return g_conditionalType; }

void TextBox_DefineType() {
  g_boxType = MenuWidget_DefineType(
      "TextBox", sizeof(TextBox),
      {BoxCreate, BoxDelete, BoxRun, BoxDraw, BoxLoad, BoxUpdate, nullptr, nullptr, nullptr, nullptr}, 5, &g_boxParams);
  TextBox b{};
  MenuWidget_Declare(g_boxParams, &b, &b.fontName, ParamType_GetString32());
  MenuWidget_Declare(g_boxParams, &b, &b.window.width, ParamType_GetInt32());
  MenuWidget_Declare(g_boxParams, &b, &b.window.height, ParamType_GetInt32());
  MenuWidget_Declare(g_boxParams, &b, &b.fill, ParamType_GetVarString());
  MenuWidget_Declare(g_boxParams, &b, &b.select, ParamType_GetVarString());
}

void TextBox_Shutdown() { MenuWidget_Undefine(&g_boxType, &g_boxParams); }
u16 TextBox_GetTypeId() { return g_boxType; }

// Needs a text object with a font. One object is reused for each word and is left holding the last
// one. An empty string draws nothing yet still returns 1.
i32 MenuText_DrawWrapped(TextObject* text, const char* string, f32 x0, f32 y0, i32 width) {
  const Sprite* font = text->grid->font;
  const i32 lineHeight = Text_GetHeight(font);
  f32 x = x0, y = y0;
  i32 room = width;
  u32 lineLength = 0;
  i32 lines = 1;
  const char* p = string;
  while (*p) {
    // The next word: up to and including the next space, or the rest of the text.
    const char* end = std::strchr(p, ' ');
    end = end ? end + 1 : p + std::strlen(p);
    char word[kMenuWrapBufferSize];
    // An overlong word is cut to 255 characters, and its remainder is skipped rather than carried
    // to the next line, as `p` moves to the real end.
    const size_t length = (size_t)(end - p) < sizeof word - 1 ? (size_t)(end - p) : sizeof word - 1;
    std::memcpy(word, p, length);
    word[length] = 0;
    p = end;
    const i32 w = Text_GetWidth(font, word);
    // The word's trailing space counts towards its width, and an exact fit already wraps. With
    // width 120 and words of 50, 60 and 30, room shrinks to 70 and 10, then the third word starts
    // a new line and leaves 90.
    if (w < room && lineLength + length < kMenuWrapBufferSize) {
      room -= w;
      lineLength += (u32)length;
    } else {
      x = x0;
      y += (f32)lineHeight;
      ++lines;
      // Goes negative for a word wider than the whole width. That word is drawn overhanging on its
      // own line, and the next one is forced to wrap.
      room = width - w;
      lineLength = (u32)length;
    }
    Text_SetString(text, word);
    text->x = x;
    text->y = y;
    Text_Draw(text);
    x += (f32)w;
  }
  return lines;
}
