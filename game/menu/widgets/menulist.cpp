/*
 * Implements three menu widgets as sets of task callbacks over MenuWindow: a one-line spinner, a
 * slide bar and a scrolling list. Update rebuilds the entries by running the fill expression and
 * picks the starting choice, Run turns clicks and keys into a new selection or value, Draw shows
 * it, and Leave evaluates the apply expression. The arrow buttons, the list's bar and its inner
 * window have no parent, so the widget that holds them must load, place, run, draw and delete them
 * itself. The scrolling list calls the slide bar's callbacks directly and reads its first visible
 * row from the bar. SlideBar_New uses the registered bar type, so that type has to be defined
 * before a scrolling list is created.
 */
#include "game/menu/widgets/menulist.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "game/menu/menumanager.h"
#include "game/menu/widgets/menubutton.h"
#include "game/menu/widgets/menuwidget.h"
#include "game/shell/loadingscreen.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/text.h"
#include "render/screen/screen.h"

namespace {

// Type ids and parameter lists are filled by the DefineType functions and handed back through the
// Shutdown functions. Until then the ids hold the undefined value.
u16 g_listType = kQTaskTypeUndefined;
u16 g_scrollType = kQTaskTypeUndefined;
u16 g_barType = kQTaskTypeUndefined;
ParamList* g_listParams = nullptr;
ParamList* g_scrollParams = nullptr;
ParamList* g_barParams = nullptr;

MenuButton* Button(QTask* task) { return QTask_As<MenuButton>(task); }

// The arrow buttons belong to their widget: they share its owner and are placed by it.
void MakeButtons(QTask* buttons[2], QTask* owner) {
  for (int i = 0; i < 2; ++i) {
    // With a null parent the button is not in the widget's child list, so the widget's own
    // callbacks have to drive it.
    buttons[i] = MenuButton_New(nullptr);
    MenuWindow* w = QTask_As<MenuWindow>(buttons[i]);
    w->owner = owner;
    // PlaceButton gives these windows their position on every run and draw, so they do not take
    // the centring that the widgets turn on for themselves.
    w->centreHorizontally = w->centreVertically = 0;
  }
}

// Gives both arrows the widget's present owner and loads their sprites. This is repeated on each
// load because the owner may not have been known when the buttons were made.
void LoadButtons(QTask* buttons[2], const MenuWindow* widget, const char* baseName) {
  for (unsigned i = 0; i < 2; ++i) {
    MenuButton* b = Button(buttons[i]);
    b->window.owner = widget->owner;
    // The base name is cut to 24 characters and the buttons count from 1: "slidevert" gives
    // "slidevert_1.spr" for the first arrow and "slidevert_2.spr" for the second.
    std::snprintf(b->spriteName, sizeof b->spriteName, "%.24s_%u.spr", baseName, (i + 1) % 10);
    MenuButton_Load(buttons[i], nullptr);
  }
}

// Nulling each pointer after the delete makes a second call harmless and leaves no stale button
// behind.
void DeleteButtons(QTask* buttons[2]) {
  for (int i = 0; i < 2; ++i) {
    if (buttons[i]) QTask_Delete(buttons[i]);
    buttons[i] = nullptr;
  }
}

void PlaceButton(QTask* button, i32 x, i32 y) {
  MenuWindow* w = QTask_As<MenuWindow>(button);
  w->x = x;
  w->y = y;
}

i32 Max(i32 a, i32 b) { return a > b ? a : b; }

// ---- ListBox ----
ListBox* List(QTask* t) { return QTask_As<ListBox>(t); }

// Sets every field to a state that ListDelete can handle even if the list is never loaded: no text
// object, initialised expressions, nothing exported.
void ListCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  ListBox* l = List(task);
  l->window.centreHorizontally = l->window.centreVertically = 1;
  l->spriteName[0] = l->fontName[0] = 0;
  l->entries.count = 0;
  l->selected = l->selectedId = 0;
  l->textWidth = 100;
  l->exported = 0;
  l->text = nullptr;
  for (LevelExpression* e : {&l->fill, &l->select, &l->apply, &l->change}) LevelExpression_Init(e);
  // The buttons come after MenuWindow_Create because they copy window.owner.
  MakeButtons(l->buttons, l->window.owner);
}

// The exported flag makes this repeatable: ListDelete calls it too, and a list that was already
// unexported is not unbound twice.
void ListUnexport(QTask* task, void*) {
  ListBox* l = List(task);
  if (!l->exported) return;
  MenuWidget_UnbindVar(task, "%s.nActiveID");
  l->exported = 0;
}

void ListExport(QTask* task, void*) {
  ListBox* l = List(task);
  if (l->exported) return;
  // The binding receives the address of selectedId, not a value, so it must be removed before the
  // list's memory goes away.
  MenuWidget_BindVar(task, "%s.nActiveID", MenuWidget_BindLong, &l->selectedId);
  l->exported = 1;
}

// Releases what the list holds itself: the parentless buttons, the text object, the four
// expressions and, last, the script binding.
void ListDelete(QTask* task, void* param) {
  ListBox* l = List(task);
  DeleteButtons(l->buttons);
  if (l->text) Text_Free(l->text);
  l->text = nullptr;
  for (LevelExpression* e : {&l->fill, &l->select, &l->apply, &l->change}) LevelExpression_Free(e);
  ListUnexport(task, param);
}

// May run more than once on the same list: the old text object is freed before a new one is made.
// The sizes can only be worked out after the buttons are loaded, and MenuWindow_Load comes last so
// that it sees the final width and height.
void ListLoad(QTask* task, void* param) {
  ListBox* l = List(task);
  if (l->text) Text_Free(l->text);
  l->text = nullptr;
  // If the font is not found, text stays null and ListDraw leaves out the entry but still draws
  // the arrows and the frame.
  if (Sprite* font = MenuWidget_FindFont(&l->window, l->fontName)) l->text = Text_Create(font, 0, 0, "");
  for (LevelExpression* e : {&l->fill, &l->select, &l->apply, &l->change}) LevelExpression_Compile(e, task);
  if (l->window.owner) {
    LoadButtons(l->buttons, &l->window, l->spriteName);
    const MenuWindow* b0 = QTask_As<MenuWindow>(l->buttons[0]);
    const MenuWindow* b1 = QTask_As<MenuWindow>(l->buttons[1]);
    // The 6 is three gaps of 2: left edge to first arrow, first arrow to text, second arrow to
    // right edge. With a text width of 100 and arrows 16 wide the list is 138 wide; the second
    // arrow starts at 120, ends at 136 and leaves 2.
    l->window.width = l->textWidth + b0->width + b1->width + 6;
    l->window.height = Max(b0->height, b1->height) + 4;
  }
  MenuWindow_Load(task, param);
}

// Rebuilds the list from scratch, so entries and selection of an earlier update do not survive.
// The table has to be filled before the select expression's result can be looked up in it.
void ListUpdate(QTask* task, void* param) {
  ListBox* l = List(task);
  l->entries.count = 0;
  l->selected = l->selectedId = 0;
  // The fill expression has no list argument; entries go to whichever table is set here. It is
  // cleared right after the evaluation so that later additions cannot land in this list.
  ListBox_SetFilling(&l->entries);
  MenuWidget_Eval(&l->fill, task);
  ListBox_SetFilling(nullptr);
  if (MenuWidget_HasExpr(&l->select)) {
    // The select expression yields an id, not an index. If no entry has that id, selected and
    // selectedId keep 0, and the next ListRun takes the id from the first entry.
    const i32 found = MenuEntries_Find(&l->entries, Script_RealToInt(MenuWidget_Eval(&l->select, task)));
    if (found >= 0) {
      l->selected = found;
      l->selectedId = l->entries.entries[found].id;
    }
  }
  MenuWindow_ForwardUpdate(task, param);
}

// Called on every run and draw, since the arrows hold absolute positions and would stay behind if
// the window moved.
void ListPlaceButtons(ListBox* l) {
  const MenuWindow* b0 = QTask_As<MenuWindow>(l->buttons[0]);
  PlaceButton(l->buttons[0], l->window.x + 2, l->window.y + 2);
  PlaceButton(l->buttons[1], l->window.x + 2 + b0->width + 2 + l->textWidth, l->window.y + 2);
}

// Runs the arrows first so that their clicked flags are current, then moves the selection, and
// reacts only if the chosen id really changed.
void ListRun(QTask* task, void* param) {
  ListBox* l = List(task);
  const i32 old = l->selectedId;
  ListPlaceButtons(l);
  for (QTask* b : l->buttons) MenuButton_Run(b, nullptr);
  const i32 n = l->entries.count;
  if (n > 0) {
    // The selection wraps at both ends: with 3 entries, left from 0 goes to 2 and right from 2
    // goes to 0. If both directions are asked for in one run, left wins.
    if (Button(l->buttons[0])->window.clicked || l->window.pendingKey == KeyCode_Left)
      l->selected = l->selected <= 0 ? n - 1 : l->selected - 1;
    else if (Button(l->buttons[1])->window.clicked || l->window.pendingKey == KeyCode_Right)
      l->selected = l->selected >= n - 1 ? 0 : l->selected + 1;
    // Keeps the index inside the table before it is used for the id on the next line.
    if (l->selected >= n) l->selected = 0;
    l->selectedId = l->entries.entries[l->selected].id;
  }
  // The key is dropped even if the list is empty or the key meant nothing here, so it cannot act
  // again on the next run.
  l->window.pendingKey = 0;
  // Compares ids, so a list with a single entry, which wraps onto itself, neither plays the sound
  // nor runs the change expression.
  if (l->selectedId != old) {
    MenuWidget_PlayWave("menu_high");
    MenuWidget_Eval(&l->change, task);
  }
  MenuWindow_Run(task, param);
}

void ListLeave(QTask* task, void* param) {
  MenuWidget_Eval(&List(task)->apply, task);
  MenuWindow_ForwardLeave(task, param);
}

// Draws the arrows, then the chosen entry centred between them and shortened to fit, then the
// frame. The text part is skipped for an empty list or a missing font.
void ListDraw(QTask* task, void* param) {
  ListBox* l = List(task);
  MenuWindow_Render(task, param);
  ListPlaceButtons(l);
  for (QTask* b : l->buttons) MenuButton_Draw(b, nullptr);
  const f32 a = MenuWidget_TextFade(&l->window);
  if (l->entries.count > 0 && l->text && l->selected < l->entries.count) {
    // An entry's text holds at most 39 characters, so 48 bytes leave room for the three dots and
    // the terminator.
    char shown[48];
    std::snprintf(shown, sizeof shown, "%s", l->entries.entries[l->selected].text);
    const Sprite* font = l->text->grid->font;
    // Text may use the text width less 4. Longer text is cut down to the width less 12, which
    // keeps 8 units for the dots: with a width of 100, anything over 96 is shortened to 88 or less
    // first.
    if (Text_GetWidth(font, shown) > l->textWidth - 4) {
      size_t n = std::strlen(shown);
      while (n > 0 && Text_GetWidth(font, shown) > l->textWidth - 12) shown[--n] = 0;
      std::strcat(shown, "...");
    }
    Text_SetString(l->text, shown);
    // The difference between the window's display position and its own coordinates, added so that
    // the text lands where the window is shown.
    const i32 ox = MenuWindow_GetDisplayX(&l->window) - l->window.x, oy = MenuWindow_GetDisplayY(&l->window) - l->window.y;
    l->text->x = (f32)(l->window.x + (l->window.width - l->textWidth) / 2 + ox);
    l->text->y = (f32)(l->window.y + (l->window.height - Text_GetBoxHeight(l->text)) / 2 + 1 + oy);
    l->text->red = 0;
    l->text->green = 128;
    l->text->blue = 0;
    l->text->alpha = a;
    l->text->flags |= kMenuBlendFlag;
    Text_Draw(l->text);
  }
  MenuWindow_DrawFrame(&l->window, 0.5f, a, l->window.focused);
}

// ---- SlideBar ----
SlideBar* Bar(QTask* t) { return QTask_As<SlideBar>(t); }
// A plain cast for callers that hold a const task, such as SlideBar_GetIntValue. The type is not
// checked, so the task must be a SlideBar.
const SlideBar* Bar(const QTask* t) { return reinterpret_cast<const SlideBar*>(t); }

// The defaults describe a horizontal, continuous bar. SlideBar_New overrides some of them
// afterwards for the scrolling list.
void BarCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  SlideBar* b = Bar(task);
  b->window.x = 300;
  b->window.y = 230;
  b->window.centreHorizontally = b->window.centreVertically = 1;
  b->spriteName[0] = 0;
  b->thumb = nullptr;
  b->value = 0.0;
  // Without steps one arrow press moves a twentieth of the track, so 20 presses cross it. BarLoad
  // can replace this from the step expression.
  b->step = 0.05f;
  b->trackLength = 50;
  b->intValue = 0;
  b->horizontal = 1;
  b->exported = 0;
  b->stepCount = 0;
  for (LevelExpression* e : {&b->valueExpr, &b->apply, &b->change, &b->stepExpr, &b->stepsExpr}) LevelExpression_Init(e);
  MakeButtons(b->buttons, b->window.owner);
}

// Both variables are bound and unbound together under one flag, which BarDelete relies on when it
// calls this for a bar that may already be unexported.
void BarUnexport(QTask* task, void*) {
  SlideBar* b = Bar(task);
  if (!b->exported) return;
  MenuWidget_UnbindVar(task, "%s.vValue");
  MenuWidget_UnbindVar(task, "%s.nValue");
  b->exported = 0;
}

void BarExport(QTask* task, void*) {
  SlideBar* b = Bar(task);
  if (b->exported) return;
  MenuWidget_BindVar(task, "%s.vValue", MenuWidget_BindReal, &b->value);
  MenuWidget_BindVar(task, "%s.nValue", MenuWidget_BindLong, &b->intValue);
  b->exported = 1;
}

void BarDelete(QTask* task, void* param) {
  SlideBar* b = Bar(task);
  DeleteButtons(b->buttons);
  for (LevelExpression* e : {&b->valueExpr, &b->apply, &b->change, &b->stepExpr, &b->stepsExpr}) LevelExpression_Free(e);
  BarUnexport(task, param);
}

// The first frame stands for the whole thumb. A missing or empty sprite counts as size 0, so the
// size and track sums still work without a thumb.
i32 ThumbWidth(const SlideBar* b) { return b->thumb && b->thumb->frameCount ? b->thumb->frames[0].width : 0; }
i32 ThumbHeight(const SlideBar* b) { return b->thumb && b->thumb->frameCount ? b->thumb->frames[0].height : 0; }

// Compiles the expressions, finds the sprites and derives the outer size from the track length.
// The scrolling list goes the other way in SlideBar_Setup, so its setup has to follow this call or
// the height would be overwritten.
void BarLoad(QTask* task, void* param) {
  SlideBar* b = Bar(task);
  for (LevelExpression* e : {&b->valueExpr, &b->apply, &b->change, &b->stepExpr, &b->stepsExpr}) LevelExpression_Compile(e, task);
  // The step expression is evaluated only here, once per load, whereas the step count and the
  // value are evaluated on each update.
  b->step = MenuWidget_HasExpr(&b->stepExpr) ? (f32)MenuWidget_Eval(&b->stepExpr, task) : 0.05f;
  if (b->window.owner) {
    char name[40];
    std::snprintf(name, sizeof name, "%.26s_3.spr", b->spriteName);
    b->thumb = MenuWidget_FindSprite(&b->window, name);
    LoadButtons(b->buttons, &b->window, b->spriteName);
  }
  const MenuWindow* b0 = QTask_As<MenuWindow>(b->buttons[0]);
  const MenuWindow* b1 = QTask_As<MenuWindow>(b->buttons[1]);
  if (b->horizontal) {
    // The 6 is a border of 2 at each end plus a gap of 1 on either side of the track, the same
    // spacing that BarTrack and BarPlaceButtons use. Changing one means changing all three, and
    // SlideBar_Setup.
    b->window.width = b->trackLength + b0->width + b1->width + 6;
    b->window.height = Max(Max(b0->height, b1->height), ThumbHeight(b)) + 4;
  } else {
    b->window.height = b->trackLength + b0->height + b1->height + 6;
    b->window.width = Max(Max(b0->width, b1->width), ThumbWidth(b)) + 4;
  }
  MenuWindow_Load(task, param);
}

void BarUpdate(QTask* task, void* param) {
  SlideBar* b = Bar(task);
  // The step count must be settled before the value, because it decides how the value expression
  // is read.
  if (MenuWidget_HasExpr(&b->stepsExpr)) b->stepCount = Script_RealToInt(MenuWidget_Eval(&b->stepsExpr, task));
  if (MenuWidget_HasExpr(&b->valueExpr)) {
    const f64 v = MenuWidget_Eval(&b->valueExpr, task);
    // With steps the value expression gives a step number counted from 0; without steps it gives
    // the position itself. The latter is stored as it comes and is limited to 0 .. 1 by the next
    // BarRun.
    if (b->stepCount > 0) SlideBar_SetIntValue(task, Script_RealToInt(v));
    else b->value = v;
  }
  MenuWindow_ForwardUpdate(task, param);
}

// Track geometry: where the thumb runs, along and across the bar's axis.
struct Track {
  i32 x, y;  // start
  i32 room;  // track length - thumb size: how far the thumb moves
};

// The one place that knows where the thumb starts, shared by dragging, drawing and button
// placement so that they agree. The room can be 0 or negative when the thumb is as long as the
// track or longer.
Track BarTrack(const SlideBar* b) {
  const MenuWindow* b0 = reinterpret_cast<const MenuWindow*>(b->buttons[0]);
  if (b->horizontal) return {b->window.x + 2 + b0->width + 1, b->window.y + 2, b->trackLength - ThumbWidth(b)};
  return {b->window.x + 2, b->window.y + 3 + b0->height, b->trackLength - ThumbHeight(b)};
}

// The second button follows the end of the track, not the window's far edge, so trackLength must
// match the window size.
void BarPlaceButtons(SlideBar* b) {
  const Track t = BarTrack(b);
  PlaceButton(b->buttons[0], b->window.x + 2, b->window.y + 2);
  if (b->horizontal) PlaceButton(b->buttons[1], t.x + b->trackLength + 1, b->window.y + 2);
  else PlaceButton(b->buttons[1], b->window.x + 2, t.y + b->trackLength + 1);
}

// Takes at most one kind of input per run: first arrow, else second arrow, else a drag on the
// track. The wanted position is collected in v and only stored after snapping, and the change
// expression runs last, when value and intValue both hold the new state.
void BarRun(QTask* task, void* param) {
  SlideBar* b = Bar(task);
  f64 v = b->value;
  const i32 s = b->stepCount;
  // The distance of one arrow press. With 5 steps the positions are 0, 0.25, 0.5, 0.75 and 1, so
  // the press moves 1 / 4.
  const f64 move = s > 1 ? 1.0 / (s - 1) : s == 1 ? 0.0 : b->step;
  BarPlaceButtons(b);
  for (QTask* button : b->buttons) MenuButton_Run(button, nullptr);
  bool changed = false;
  // A bar of one step has nowhere to move: its arrows do nothing.
  if (Button(b->buttons[0])->window.clicked || b->window.pendingKey == KeyCode_Left) {
    // At the end of the track the press is ignored altogether, so no sound is played there.
    if (b->value > 0 && move > 0) {
      MenuWidget_PlayWave("menu_high");
      v -= move;
      changed = true;
    }
  } else if (Button(b->buttons[1])->window.clicked || b->window.pendingKey == KeyCode_Right) {
    if (b->value < 1 && move > 0) {
      MenuWidget_PlayWave("menu_high");
      v += move;
      changed = true;
    }
  } else if (b->thumb) {
    const Track t = BarTrack(b);
    i32 mx = 0, my = 0;
    if (b->horizontal) MenuWindow_HitTest(&b->window, t.x, t.y, b->trackLength, ThumbHeight(b), &mx, &my);
    else MenuWindow_HitTest(&b->window, t.x, t.y, ThumbWidth(b), b->trackLength, &mx, &my);
    // A track no longer than its thumb has no room to drag in.
    if (b->window.armed && t.room > 0) {
      // Puts the thumb's leading edge at the pointer. With 40 units of room, a pointer 10 units
      // past the track's start gives 0.25; a pointer beyond the room gives more than 1, which the
      // snap below brings back to 1.
      v = (f64)((b->horizontal ? mx - t.x : my - t.y)) / t.room;
      changed = true;
    }
  }
  const f64 old = b->value;
  // Runs even without input, so a value set by an expression is also brought into range and onto a
  // step here.
  b->value = SlideBar_Snap(b, v);
  // Has to follow the assignment above, since the whole number is derived from the stored value.
  b->intValue = SlideBar_GetIntValue(task);
  // The value is compared after snapping, so a drag that stays within the same step does not run
  // the change expression. Changes that did not come from the user do not run it either.
  if (changed && b->value != old && MenuWidget_HasExpr(&b->change)) {
    MenuWidget_Eval(&b->change, task);
    if (b->window.owner) MenuManager_NoteActivity(b->window.owner);
  }
  MenuWindow_Run(task, param);
}

void BarLeave(QTask* task, void* param) {
  MenuWidget_Eval(&Bar(task)->apply, task);
  MenuWindow_ForwardLeave(task, param);
}

void BarDraw(QTask* task, void* param) {
  SlideBar* b = Bar(task);
  BarPlaceButtons(b);
  MenuButton_Draw(b->buttons[0], nullptr);
  MenuWindow_Render(task, param);
  MenuButton_Draw(b->buttons[1], nullptr);
  const f32 a = MenuWidget_TextFade(&b->window);
  if (b->thumb) {
    const Track t = BarTrack(b);
    // The reverse of the drag calculation in BarRun: with 40 units of room a value of 0.25 puts
    // the thumb 10 units along. Only the coordinate on the bar's axis receives it.
    const i32 along = (i32)(t.room * b->value);
    const i32 ox = MenuWindow_GetDisplayX(&b->window) - b->window.x, oy = MenuWindow_GetDisplayY(&b->window) - b->window.y;
    const i32 x = t.x + (b->horizontal ? along : 0) + ox, y = t.y + (b->horizontal ? 0 : along) + oy;
    Draw2D_SpriteAlphaDepth(b->thumb, (f32)x, (f32)y, 128, 128, 128, a, 1.0f, 0, kMenuBlendFlag, 0);
  }
  MenuWindow_DrawFrame(&b->window, 0.5f, a, b->window.focused);
}

// ---- ScrollListBox ----
ScrollListBox* Scroll(QTask* t) { return QTask_As<ScrollListBox>(t); }

// Builds the list together with its two parentless helpers: the slide bar, and an inner window
// that covers just the rows so that clicks on the bar are not taken as clicks on a row.
void ScrollCreate(QTask* task, void* param) {
  MenuWindow_Create(task, param);
  ScrollListBox* s = Scroll(task);
  s->window.width = s->window.height = 100;
  s->window.centreHorizontally = s->window.centreVertically = 1;
  s->entries.count = 0;
  s->fontName[0] = 0;
  s->selected = s->selectedId = 0;
  s->lastClick = -1;
  s->ticks = 0;
  s->exported = s->barShown = s->keyboardMode = 0;
  s->font = nullptr;
  s->text = nullptr;
  for (LevelExpression* e : {&s->fill, &s->select, &s->apply, &s->action}) LevelExpression_Init(e);
  // Starts at 1 so that dividing by the row height is valid even before the first load.
  s->lineHeight = 1;
  s->bar = SlideBar_New(nullptr, s->window.owner);
  s->inner = MenuWindow_New(nullptr, s->window.owner);
}

void ScrollUnexport(QTask* task, void*) {
  ScrollListBox* s = Scroll(task);
  if (!s->exported) return;
  MenuWidget_UnbindVar(task, "%s.nActiveID");
  s->exported = 0;
}

void ScrollExport(QTask* task, void*) {
  ScrollListBox* s = Scroll(task);
  if (s->exported) return;
  MenuWidget_BindVar(task, "%s.nActiveID", MenuWidget_BindLong, &s->selectedId);
  s->exported = 1;
}

// Deletes the bar and the inner window explicitly, because without a parent they are not removed
// with the list's children.
void ScrollDelete(QTask* task, void* param) {
  ScrollListBox* s = Scroll(task);
  if (s->bar) QTask_Delete(s->bar);
  if (s->inner) QTask_Delete(s->inner);
  s->bar = s->inner = nullptr;
  if (s->text) Text_Free(s->text);
  s->text = nullptr;
  for (LevelExpression* e : {&s->fill, &s->select, &s->apply, &s->action}) LevelExpression_Free(e);
  ScrollUnexport(task, param);
}

MenuWindow* Inner(ScrollListBox* s) { return QTask_As<MenuWindow>(s->inner); }

// Lays the inner window over the list. The width is passed in because it shrinks when the bar is
// shown.
void SetInner(ScrollListBox* s, i32 width) {
  MenuWindow* in = Inner(s);
  in->x = s->window.x;
  in->y = s->window.y;
  in->width = width;
  in->height = s->window.height;
}

// Prepares the font, the row height and the two helpers. The bar is loaded here at its default
// length, because ScrollUpdate needs its width and button sizes to fit it to the list.
void ScrollLoad(QTask* task, void* param) {
  ScrollListBox* s = Scroll(task);
  if (s->text) Text_Free(s->text);
  s->text = nullptr;
  s->font = MenuWidget_FindFont(&s->window, s->fontName);
  // The long sample string gives a box height to measure; ScrollDraw replaces it with each row's
  // text.
  if (s->font) s->text = Text_Create(s->font, 0, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
  // One extra unit separates the rows. Without a font the height becomes 1, so it is still a valid
  // divisor.
  s->lineHeight = (s->text ? Text_GetBoxHeight(s->text) : 0) + 1;
  s->barShown = 0;
  Inner(s)->owner = s->window.owner;
  Bar(s->bar)->window.owner = s->window.owner;
  SetInner(s, s->window.width);
  for (LevelExpression* e : {&s->fill, &s->select, &s->apply, &s->action}) LevelExpression_Compile(e, task);
  BarLoad(s->bar, param);
  MenuWindow_Load(task, param);
}

// Number of whole rows that fit, after a margin of 2 above and 2 below: a height of 100 with rows
// of 13 gives 96 / 13, so 7.
i32 Visible(const ScrollListBox* s) { return s->lineHeight > 0 ? (s->window.height - 4) / s->lineHeight : 0; }

// Refills the table, resolves the display texts, restores the choice and then decides whether a
// bar is needed. The order matters: the bar's steps and the inner width both depend on the final
// number of entries.
void ScrollUpdate(QTask* task, void* param) {
  ScrollListBox* s = Scroll(task);
  s->entries.count = 0;
  ScrollListBox_SetFilling(&s->entries);
  MenuWidget_Eval(&s->fill, task);
  ScrollListBox_SetFilling(nullptr);
  for (i32 i = 0; i < s->entries.count; ++i)
    s->entries.entries[i].text = MenuWidget_Text(&s->window, s->entries.entries[i].textKey);
  i32 found = -1;
  if (MenuWidget_HasExpr(&s->select))
    found = MenuEntries_Find(&s->entries, Script_RealToInt(MenuWidget_Eval(&s->select, task)));
  // An id that is not found falls back to the first entry, and an empty list publishes the id 0.
  s->selected = found >= 0 ? found : 0;
  s->selectedId = s->entries.count ? s->entries.entries[s->selected].id : 0;
  const i32 visible = Visible(s);
  s->barShown = visible < s->entries.count;
  i32 width = s->window.width;
  if (s->barShown) {
    const i32 barWidth = Bar(s->bar)->window.width;
    // One step for each possible top row: 20 entries with 7 visible give 14 steps, tops 0 to 13,
    // and top 13 shows rows 13 to 19.
    SlideBar_Setup(s->bar, s->window.x + s->window.width - barWidth, s->window.y, 0, s->window.height,
                   s->entries.count - visible + 1);
    // The rows give up the bar's width and a gap of 2 beside it.
    width -= barWidth + 2;
  }
  SetInner(s, width);
  s->keyboardMode = 0;
  s->lastClick = -1;
  MenuWindow_ForwardUpdate(task, param);
}

// Keeps index and published id in step. The index is not checked, so callers must pass one that
// lies inside the table.
void Select(ScrollListBox* s, i32 index) {
  s->selected = index;
  s->selectedId = s->entries.entries[index].id;
}

// Runs the bar, then the mouse, then the keyboard. The bar goes first so that top reflects any
// scrolling done in this same run before a click is turned into a row.
void ScrollRun(QTask* task, void* param) {
  ScrollListBox* s = Scroll(task);
  ++s->ticks;
  const i32 visible = Visible(s);
  i32 top = 0;
  if (s->barShown) {
    BarRun(s->bar, nullptr);
    top = SlideBar_GetIntValue(s->bar);
  }
  MenuWindow* in = Inner(s);
  // The inner window has no parent to move it, so it is brought to the list's position before each
  // hit test.
  in->x = s->window.x;
  in->y = s->window.y;
  i32 my = 0;
  MenuWindow_HitTest(in, in->x, in->y, in->width, in->height, nullptr, &my);
  if (in->clicked && s->lineHeight > 0) {
    // With rows of 13 units and top at 5, a click 30 units below the inner window's edge gives 30
    // / 13 = 2, plus 5, so entry 7.
    const i32 row = (my - in->y) / s->lineHeight + top;
    // A click on the row already chosen, or on the space below the last entry, can complete a
    // double click. A click on another row only selects it and starts the clock, so the next click
    // there can trigger the action.
    if (row == s->selected || row >= s->entries.count) {
      u32 (*rate)() = MenuManager_GetFlowFunctions().getTickRate;
      // The limit is half a second counted in runs of this list: 30 ticks at a rate of 60, which
      // is also assumed if no rate function is set.
      const i32 half = (i32)((rate ? rate() : 60) / 2);
      if (s->lastClick >= 0 && s->ticks - s->lastClick < half) MenuWidget_Eval(&s->action, task);
      s->lastClick = s->ticks;
    } else if (row >= 0) {
      Select(s, row);
      s->lastClick = s->ticks;
      MenuWidget_PlayWave("menu_sel2");
    }
  }
  // In this mode the list reads the key queue itself and empties it on each run. Tab ends the mode
  // and gives key navigation back to the menu manager; leaving without that call would keep it
  // disabled.
  if (s->keyboardMode) {
    while (KeyQueue_HasKey()) {
      const i32 key = KeyQueue_Read();
      if (key == KeyCode_Tab) {
        s->keyboardMode = 0;
        if (s->window.owner) MenuManager_EnableKeyNavigation(s->window.owner);
      } else if (key == KeyCode_Return) {
        MenuWidget_Eval(&s->action, task);
      } else if (key == KeyCode_Down && s->selected + 1 < s->entries.count) {
        Select(s, s->selected + 1);
        // When the choice moves past the last visible row the bar is pushed on by one step, and
        // the rows follow because top is read from the bar.
        if (s->selected >= top + visible && s->barShown) SlideBar_SetIntValue(s->bar, top + 1);
        MenuWidget_PlayWave("menu_sel2");
      } else if (key == KeyCode_Up && s->selected > 0) {
        Select(s, s->selected - 1);
        if (s->selected < top && s->barShown) SlideBar_SetIntValue(s->bar, top - 1);
        MenuWidget_PlayWave("menu_sel2");
      }
    }
  }
  // Checked after the queue loop, so a list that enters keyboard mode here starts reading keys on
  // its next run.
  if (MenuWidget_Input(&s->window)->tab) {
    s->keyboardMode = 1;
    if (s->window.owner) MenuManager_DisableKeyNavigation(s->window.owner);
  }
  if (s->entries.count) s->selectedId = s->entries.entries[s->selected].id;
  MenuWindow_Run(task, param);
}

void ScrollLeave(QTask* task, void* param) {
  MenuWidget_Eval(&Scroll(task)->apply, task);
  MenuWindow_ForwardLeave(task, param);
}

// Draws only the rows from top that fit, using one text object again and again with new text,
// position and colour. Then come the bar and the frame around the rows.
void ScrollDraw(QTask* task, void*) {
  ScrollListBox* s = Scroll(task);
  // Without its font the list has nothing to draw its rows with.
  if (!s->text) return;
  const i32 visible = Visible(s);
  const i32 rows = visible < s->entries.count ? visible : s->entries.count;
  const i32 top = s->barShown ? SlideBar_GetIntValue(s->bar) : 0;
  MenuWindow* in = Inner(s);
  in->x = s->window.x;
  in->y = s->window.y;
  const f32 a = MenuWidget_TextFade(&s->window);
  const i32 dx = MenuWindow_GetDisplayX(&s->window), dy = MenuWindow_GetDisplayY(&s->window);
  // The second condition stops at the end of the table even if top lies too near the end for a
  // full page.
  for (i32 i = 0; i < rows && top + i < s->entries.count; ++i) {
    const ScrollListEntry& e = s->entries.entries[top + i];
    const i32 rowY = dy + 2 + i * s->lineHeight;
    const bool selected = top + i == s->selected;
    const MenuColour c = MenuWidget_Colour(selected ? 4 : 2);
    // If no display text was found for the key, the key itself is shown.
    Text_SetString(s->text, e.text ? e.text : e.textKey);
    s->text->x = (f32)(dx + 4);
    s->text->y = (f32)rowY;
    s->text->red = c.r;
    s->text->green = c.g;
    s->text->blue = c.b;
    s->text->alpha = a;
    s->text->flags |= kMenuBlendFlag;
    Text_Draw(s->text);
    if (selected)
      Draw2D_RectAlpha((f32)(dx + 2), (f32)rowY, (f32)(in->width - 4), (f32)s->lineHeight, 0, 80, 0, a, kMenuBlendFlag, 0);
  }
  if (s->barShown) BarDraw(s->bar, nullptr);
  // The frame's last argument follows keyboard mode here, where the other two widgets pass their
  // focus.
  MenuWindow_DrawFrame(in, 0.5f, a, s->keyboardMode);
}

}  // namespace

// Registers the callbacks by position, so their order in the braces matters and the empty slot
// must stay. The count 7 equals the parameters declared below and has to change with them.
void ListBox_DefineType() {
  g_listType = MenuWidget_DefineType("ListBox", sizeof(ListBox),
                                     {ListCreate, ListDelete, ListRun, ListDraw, ListLoad, ListUpdate, ListLeave,
                                      nullptr, ListExport, ListUnexport},
                                     7, &g_listParams);
  // A throwaway object whose own address and field addresses tell MenuWidget_Declare where each
  // parameter lies; its contents are not used afterwards.
  ListBox l{};
  MenuWidget_Declare(g_listParams, &l, &l.spriteName, ParamType_GetString32());
  MenuWidget_Declare(g_listParams, &l, &l.fontName, ParamType_GetString32());
  MenuWidget_Declare(g_listParams, &l, &l.textWidth, ParamType_GetInt32());
  for (LevelExpression* e : {&l.fill, &l.select, &l.apply, &l.change}) MenuWidget_Declare(g_listParams, &l, e, ParamType_GetVarString());
}
void ListBox_Shutdown() { MenuWidget_Undefine(&g_listType, &g_listParams); }
u16 ListBox_GetTypeId() { return g_listType; }

// Width and height are level parameters here, unlike in the other two widgets, whose loads compute
// them from sprites and text or track length.
void ScrollListBox_DefineType() {
  g_scrollType = MenuWidget_DefineType("ScrollListBox", sizeof(ScrollListBox),
                                       {ScrollCreate, ScrollDelete, ScrollRun, ScrollDraw, ScrollLoad, ScrollUpdate,
                                        ScrollLeave, nullptr, ScrollExport, ScrollUnexport},
                                       7, &g_scrollParams);
  ScrollListBox s{};
  MenuWidget_Declare(g_scrollParams, &s, &s.fontName, ParamType_GetString32());
  MenuWidget_Declare(g_scrollParams, &s, &s.fill, ParamType_GetVarString());
  MenuWidget_Declare(g_scrollParams, &s, &s.select, ParamType_GetVarString());
  MenuWidget_Declare(g_scrollParams, &s, &s.apply, ParamType_GetVarString());
  MenuWidget_Declare(g_scrollParams, &s, &s.window.width, ParamType_GetInt32());
  MenuWidget_Declare(g_scrollParams, &s, &s.window.height, ParamType_GetInt32());
  MenuWidget_Declare(g_scrollParams, &s, &s.action, ParamType_GetVarString());
}
void ScrollListBox_Shutdown() { MenuWidget_Undefine(&g_scrollType, &g_scrollParams); }
u16 ScrollListBox_GetTypeId() { return g_scrollType; }

void SlideBar_DefineType() {
  g_barType = MenuWidget_DefineType("SlideBar", sizeof(SlideBar),
                                    {BarCreate, BarDelete, BarRun, BarDraw, BarLoad, BarUpdate, BarLeave, nullptr,
                                     BarExport, BarUnexport},
                                    8, &g_barParams);
  SlideBar b{};
  MenuWidget_Declare(g_barParams, &b, &b.spriteName, ParamType_GetString32());
  MenuWidget_Declare(g_barParams, &b, &b.horizontal, ParamType_GetBool8());
  MenuWidget_Declare(g_barParams, &b, &b.trackLength, ParamType_GetInt32());
  for (LevelExpression* e : {&b.valueExpr, &b.apply, &b.change, &b.stepExpr, &b.stepsExpr})
    MenuWidget_Declare(g_barParams, &b, e, ParamType_GetVarString());
}
void SlideBar_Shutdown() { MenuWidget_Undefine(&g_barType, &g_barParams); }
u16 SlideBar_GetTypeId() { return g_barType; }

QTask* SlideBar_New(QTask* parent, QTask* owner) {
  // Depends on g_barType, so SlideBar_DefineType must have run.
  QTask* task = QTask_New(parent, g_barType, owner);
  SlideBar* b = Bar(task);
  // These settings replace the defaults from BarCreate and must be in place before BarLoad, which
  // builds the sprite names and the size from them.
  std::snprintf(b->spriteName, sizeof b->spriteName, "%s", "slidevert");
  b->horizontal = 0;
  b->trackLength = 50;
  b->stepCount = 3;
  return task;
}

// Fits an already loaded bar into a given height. The button sizes are subtracted, so calling it
// before BarLoad would work with unloaded buttons.
void SlideBar_Setup(QTask* bar, i32 x, i32 y, i32, i32 height, i32 steps) {
  SlideBar* b = Bar(bar);
  b->window.x = x;
  b->window.y = y;
  b->window.height = height;
  // The reverse of the height sum in BarLoad: a height of 200 with buttons of 16 leaves a track of
  // 200 - 32 - 6 = 162.
  b->trackLength = height - QTask_As<MenuWindow>(b->buttons[0])->height - QTask_As<MenuWindow>(b->buttons[1])->height - 6;
  b->stepCount = steps;
}

i32 SlideBar_GetIntValue(const QTask* bar) {
  const SlideBar* b = Bar(bar);
  if (b->stepCount <= 0) return 0;
  // Adding 0.5 before the cut rounds to the nearest step: with 5 steps a value of 0.5 gives 2.5,
  // so step 2.
  return (i32)((b->stepCount - 1) * b->value + 0.5);
}

void SlideBar_SetIntValue(QTask* bar, i32 n) {
  SlideBar* b = Bar(bar);
  // Aims at the middle of the n-th of stepCount equal parts, which snapping turns into step n.
  // With 14 steps and n = 3, 3.5 / 14 is 0.25, floor(13 x 0.25 + 0.5) is 3, and the value becomes
  // 3 / 13, which SlideBar_GetIntValue reads back as 3.
  if (b->stepCount > 0) b->value = SlideBar_Snap(b, (n + 0.5) / b->stepCount);
}

f64 SlideBar_Snap(const SlideBar* b, f64 v) {
  const i32 s = b->stepCount;
  // One step is a fixed value: there is no second step to divide the track by.
  if (s == 1) return 0.0;
  // Rounds to the nearest step before the range is applied: with 5 steps, 0.3 becomes floor(1.7) /
  // 4 = 0.25, while 1.3 becomes 1.25 and is then cut to 1 below.
  if (s > 1) v = std::floor((s - 1) * v + 0.5) / (s - 1);
  if (!(v > 0.0)) return 0.0;  // NaN included
  return v < 1.0 ? v : 1.0;
}
