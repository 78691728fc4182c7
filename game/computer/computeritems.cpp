/*
 * Provides the map computer's two menu items, a sprite button with an optional label and a line of
 * text, with helpers to define task types and to find texts and fonts. A create function makes the
 * task, whose create handler clears the fields, then fills in the pictures, the text and the
 * rectangle. The collect handlers pass that rectangle to the menu's list, and the draw handlers
 * choose the look from the item's selected flag. The Init functions must run first, as they store
 * the type ids in g_items.
 */
#include "game/computer/computeritems.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/resource.h"
#include "game/computer/markers.h"
#include "game/menu/menumanager.h"
#include "game/shell/levelflow.h"
#include "platform/assets2d/draw2d.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"
#include "render/screen/screen.h"

namespace {

constexpr u32 kTextFlag = 0x40000;

struct Module {
  u16 buttonType = kQTaskTypeUndefined;
  u16 textType = kQTaskTypeUndefined;
};
Module g_items;

// A sprite of the resource record before its load (or after its free) has no frames.
bool Loaded(const Sprite* s) { return s && s->frames && s->frameCount; }

// Without a font there is no text object, so callers must accept null. A null text becomes an
// empty one.
TextObject* NewText(Sprite* font, f32 x, f32 y, const char* text) {
  if (!font) return nullptr;
  TextObject* t = Text_Create(font, x, y, text ? text : "");
  t->flags |= kTextFlag;
  t->depth = kComputerItemDepth;
  return t;
}

// The rectangle points back to its item, so the link has to follow the clearing. The null label is
// what ButtonDelete relies on when none is made.
void ButtonCreate(QTask* task, void*) {
  auto* b = QTask_As<ComputerButtonItem>(task);
  b->rect = {};
  b->rect.item = &b->item;
  b->label = nullptr;
  b->normal = b->selected = b->selectedOn = nullptr;
  b->on = 0;
}

// The label alone is owned; the sprites belong to whoever passed them in and must outlive the
// button.
void ButtonDelete(QTask* task, void*) {
  auto* b = QTask_As<ComputerButtonItem>(task);
  if (b->label) Text_Free(b->label);
  b->label = nullptr;
}

void ButtonDraw(QTask* task, void*) {
  auto* b = QTask_As<ComputerButtonItem>(task);
  // The on flag matters only while the button is selected: unselected shows normal, selected shows
  // selectedOn or selected.
  const Sprite* s = !b->item.selected ? b->normal : b->on ? b->selectedOn : b->selected;
  // An unloaded sprite is skipped, but the label is still drawn.
  if (Loaded(s)) Draw2D_SpriteAlphaDepth(s, b->spriteX, b->spriteY, 128, 128, 128, 1.0f, kComputerItemDepth, 0, 0, -1);
  if (b->label) Text_Draw(b->label);
}

void ButtonCollect(QTask* task, void* param) { MenuItem_AppendToList(param, &QTask_As<ComputerButtonItem>(task)->rect); }

void TextCreate(QTask* task, void*) {
  auto* t = QTask_As<ComputerTextItem>(task);
  t->rect = {};
  t->rect.item = &t->item;
  t->text = nullptr;
}

void TextDelete(QTask* task, void*) {
  auto* t = QTask_As<ComputerTextItem>(task);
  if (t->text) Text_Free(t->text);
  t->text = nullptr;
}

// The colour is worked out anew at every draw, so a text that loses the selection returns to its
// own colour.
void TextDraw(QTask* task, void*) {
  auto* t = QTask_As<ComputerTextItem>(task);
  if (!t->text) return;
  f32 c[3];
  Computer_GetTextColour(t->colour, c);
  // Moves each channel halfway towards 128: 255 becomes 191.5, 0 becomes 64 and 128 stays.
  if (t->item.selected)
    for (f32& v : c) v = v * 0.5f + 64.0f;
  t->text->red = c[0];
  t->text->green = c[1];
  t->text->blue = c[2];
  Text_Draw(t->text);
}

void TextCollect(QTask* task, void* param) { MenuItem_AppendToList(param, &QTask_As<ComputerTextItem>(task)->rect); }

}  // namespace

// A null handler is not set at all, leaving the type with what its definition gave it. Events
// beyond these four are set by the caller, as the collect handlers are.
u16 Computer_DefineType(const char* name, u32 size, u16 parent, QTaskHandler create, QTaskHandler tick,
                        QTaskHandler remove, QTaskHandler draw) {
  const u16 t = QTaskType_Define(name, size, parent, 0);
  const std::pair<int, QTaskHandler> handlers[] = {
      {QTaskEvent_Create, create}, {QTaskEvent_Run, tick}, {QTaskEvent_Delete, remove}, {Screen_GetDrawEvent(), draw}};
  for (const auto& [event, handler] : handlers)
    if (handler) QTaskType_SetHandler(t, event, handler);
  return t;
}

// Resetting the id makes a second call do nothing.
void Computer_UndefineType(u16* type) {
  if (*type != kQTaskTypeUndefined) QTaskType_Undefine(*type);
  *type = kQTaskTypeUndefined;
}

// The menu item type is the parent and must be defined before this.
void ComputerButtonItem_Init() {
  g_items.buttonType = Computer_DefineType("ComputerButtonItem", sizeof(ComputerButtonItem), MenuItem_GetTypeId(),
                                           ButtonCreate, QTask_NullHandler, ButtonDelete, ButtonDraw);
  QTaskType_SetHandler(g_items.buttonType, MenuItemEvent_CollectItems(), ButtonCollect);
}
void ComputerButtonItem_Shutdown() { Computer_UndefineType(&g_items.buttonType); }

void ComputerTextItem_Init() {
  g_items.textType = Computer_DefineType("ComputerTextItem", sizeof(ComputerTextItem), MenuItem_GetTypeId(), TextCreate,
                                         QTask_NullHandler, TextDelete, TextDraw);
  QTaskType_SetHandler(g_items.textType, MenuItemEvent_CollectItems(), TextCollect);
}
void ComputerTextItem_Shutdown() { Computer_UndefineType(&g_items.textType); }

u16 ComputerButtonItem_GetTypeId() { return g_items.buttonType; }
u16 ComputerTextItem_GetTypeId() { return g_items.textType; }

// The label starts where the normal sprite ends, and the rectangle covers both. At x = 100, a 16
// by 16 sprite and a 40 by 12 label put the label at 116 and give a rectangle 56 wide and 16 high.
// The selected sprites do not count towards the size. If the normal sprite is not loaded, the
// label starts at x.
ComputerButtonItem* ComputerButtonItem_Create(QTask* parent, i32 id, i32 up, i32 down, i32 left, i32 right, u8 skip,
                                              f32 x, f32 y, u8 on, Sprite* font, const char* label, Sprite* normal,
                                              Sprite* selected, Sprite* selectedOn, MenuItemCallback callback) {
  auto* b = QTask_As<ComputerButtonItem>(QTask_New(parent, g_items.buttonType, nullptr));
  MenuItem_Setup(&b->item, id, up, down, left, right, skip, callback);
  b->on = on;
  b->normal = normal;
  b->selected = selected;
  b->selectedOn = selectedOn;
  const f32 sw = Loaded(normal) ? Sprite_GetWidth(normal) : 0.0f;
  const f32 sh = Loaded(normal) ? Sprite_GetHeight(normal) : 0.0f;
  f32 lw = 0.0f, lh = 0.0f;
  if (label && label[0] && font) {
    b->label = NewText(font, x + sw, y, label);
    lw = f32(Text_GetWidth(font, label));
    lh = f32(Text_GetHeight(font));
  }
  b->spriteX = x;
  b->spriteY = y;
  b->rect.x = x;
  b->rect.y = y;
  b->rect.w = sw + lw;
  b->rect.h = std::max(sh, lh);
  return b;
}

// The label moves by the difference from the old position, so it must be shifted before spriteX
// and spriteY change. From x = 100 to 130, a label at 116 goes to 146.
void ComputerButtonItem_SetPosition(ComputerButtonItem* b, f32 x, f32 y) {
  if (b->label) {
    b->label->x += x - b->spriteX;
    b->label->y += y - b->spriteY;
  }
  b->spriteX = b->rect.x = x;
  b->spriteY = b->rect.y = y;
}

// The colour is kept as a number and looked up when drawn. Without a font the item has no text and
// an empty rectangle; with a font but a null text it is zero wide yet a line high.
ComputerTextItem* ComputerTextItem_Create(QTask* parent, i32 id, i32 up, i32 down, i32 left, i32 right, u8 skip, f32 x,
                                          f32 y, Sprite* font, const char* text, i32 colour,
                                          MenuItemCallback callback) {
  auto* t = QTask_As<ComputerTextItem>(QTask_New(parent, g_items.textType, nullptr));
  MenuItem_Setup(&t->item, id, up, down, left, right, skip, callback);
  t->colour = colour;
  t->x = x;
  t->y = y;
  t->text = NewText(font, x, y, text);
  t->width = font && text ? f32(Text_GetWidth(font, text)) : 0.0f;
  t->height = font ? f32(Text_GetHeight(font)) : 0.0f;
  t->rect.x = x;
  t->rect.y = y;
  t->rect.w = t->width;
  t->rect.h = t->height;
  return t;
}

// The result is always the caller's buffer, cut to size - 1 characters, so size must be at least
// 1.
const char* Computer_LookUpText(const char* name, char* buffer, u32 size) {
  ResourceRecord* record = nullptr;
  if (name && Resource_Find(name, &record) && record->data) {
    // The precision stops the copy at the record's size, so the data needs no terminating zero.
    std::snprintf(buffer, size, "%.*s", int(record->size), static_cast<const char*>(record->data));
    return buffer;
  }
  // A text that is not found shows its own name, marked with "RM: ".
  std::snprintf(buffer, size, "RM: %s", name ? name : "");
  return buffer;
}

// Null when there is no menu; the items accept that and are then made without text.
Sprite* Computer_MenuFont(const char* name) {
  QTask* menu = LevelFlow_GetMenu();
  return menu ? MenuManager_FindFont(menu, name) : nullptr;
}
