/*
 * Turns pointer records into selection changes among menu items. Each Run of the menu task first
 * commits last tick's hits, runs its children, gathers their screen rectangles, compares the last
 * two pointer records and then sends an input record to the addressed item and its siblings. The
 * addressed item is only marked as hit, while the others drop their selection at once, so a new
 * selection shows from the next tick on. Type ids, event ids and the current Sync sit in one
 * module record, which the start functions fill and the handlers read.
 */
#include "game/computer/menuitem.h"

#include <cstring>

#include "core/error.h"
#include "game/menu/menuwindow.h"
#include "platform/assets2d/text.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "render/screen/screen.h"

namespace {

// An event that is not allocated holds -1 and a type that is not defined holds
// kQTaskTypeUndefined. AsItem, InstallForwarders and the stops test for these values.
struct Module {
  u16 taskType = kQTaskTypeUndefined;
  u16 itemType = kQTaskTypeUndefined;
  u16 buttonType = kQTaskTypeUndefined;
  u16 syncType = kQTaskTypeUndefined;
  int collect = -1, setInput = -1, getItem = -1, input = -1, beginTick = -1;
  int syncFirst = -1, syncSecond = -1;
  Sync* currentSync = nullptr;
};
Module g_items;

// Deletion-safe: a child deleted by the event does not break the walk.
void SendToChildren(QTask* task, int event, void* param) { QTask_CallChildren(task, event, param); }

// The answer starts null, so a task that does not write it counts as no item.
MenuItem* AsItem(QTask* t) {
  MenuItem* answer = nullptr;
  if (g_items.getItem >= 0) QTask_Call(t, g_items.getItem, &answer);
  return answer;
}

// Drops the fraction toward zero: 10.9 becomes 10 and -0.5 becomes 0.
i32 Truncate(f32 v) { return i32(v); }

// ---- MenuItemTask ----

void TaskCreate(QTask* task, void*) {
  auto* t = QTask_As<MenuItemTask>(task);
  t->items = {};
  t->pointer = t->previous = {};
}

void TaskSetInput(QTask* task, void* param) {
  auto* t = QTask_As<MenuItemTask>(task);
  // Movement and newly pressed buttons are the difference between the last two records, so the
  // task needs a fresh one before each Run; without it the same press would be seen again.
  t->previous = t->pointer;
  t->pointer = *static_cast<const MenuItemPointer*>(param);
}

// Goes through the parent so that the item itself receives the record along with its siblings: one
// pass marks the new hit and clears the old selection.
void SendToSiblingsOf(MenuItem* item, MenuItemInput* input) {
  QTask* parent = item->header.parent;
  if (parent) SendToChildren(parent, g_items.input, input);
}

void TaskRun(QTask* task, void*) {
  auto* t = QTask_As<MenuItemTask>(task);
  // Has to come before the new input: it turns the previous tick's hits into the selection that
  // MenuItem_GetSelected reads below.
  SendToChildren(task, g_items.beginTick, nullptr);
  t->items = {};
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  // Collected after the children have run, because the list links rectangles embedded in the tasks
  // and a child deleted during its Run must not be in it.
  SendToChildren(task, g_items.collect, &t->items);
  MenuItemInput in{};
  in.dx = t->pointer.x - t->previous.x;
  in.dy = t->pointer.y - t->previous.y;
  in.x = t->pointer.x;
  in.y = t->pointer.y;
  in.held = t->pointer.buttons;
  // Bits down now but not before: 0x30 held after 0x10 gives pressed 0x20.
  in.pressed = t->pointer.buttons & ~t->previous.buttons;
  const bool resting = in.dx == 0 && in.dy == 0;
  if (resting) {
    // The pointer rests: the selection keeps the input, if there is one.
    MenuItem* s = MenuItem_GetSelected(task);
    if (s) {
      in.targetId = s->id;
      SendToSiblingsOf(s, &in);
      return;
    }
    // Without a selection, a resting pointer is tested against the rectangles only while one of
    // its buttons is held; direction bits alone go nowhere.
    if (!(in.held & kMenuItemPointerButtons)) return;
  }
  for (MenuItemRect* r = t->items.first; r; r = r->next) {
    const i32 x0 = Truncate(r->x), y0 = Truncate(r->y), x1 = Truncate(r->x + r->w), y1 = Truncate(r->y + r->h);
    // The point is inside when clamping it to the rectangle leaves it unchanged. Both edges count:
    // x 10 with width 20 takes in 10 to 30.
    const i32 cx = in.x < x0 ? x0 : in.x > x1 ? x1 : in.x;
    const i32 cy = in.y < y0 ? y0 : in.y > y1 ? y1 : in.y;
    if (cx == in.x && cy == in.y && r->item) {
      in.targetId = r->item->id;
      SendToSiblingsOf(r->item, &in);
    }
  }
  // No item was hit, so the children see a foreign target and drop their selection. This relies on
  // items having non-zero ids.
  if (in.targetId == 0) SendToChildren(task, g_items.input, &in);
}

// ---- MenuItem ----

void ItemGetItem(QTask* task, void* answer) { *static_cast<MenuItem**>(answer) = QTask_As<MenuItem>(task); }

void ItemInput(QTask* task, void* param) {
  MenuItem* item = QTask_As<MenuItem>(task);
  const auto* in = static_cast<const MenuItemInput*>(param);
  if (in->targetId == item->id) {
    QTask* parent = task->parent;
    // Table order settles ties: with up and left pressed together only the move up is made.
    const struct {
      u32 bit;
      i32 direction;
    } moves[] = {{kMenuItemUp, -3}, {kMenuItemDown, -4}, {kMenuItemLeft, -1}, {kMenuItemRight, -2}};
    bool moved = false;
    for (const auto& m : moves)
      if (in->pressed & m.bit) {
        if (parent) MenuItem_Move(parent, m.direction);
        moved = true;
        break;
      }
    // An item that passed the selection on must not set its own hit, or the next tick would select
    // it again. If the move found no target, selected is untouched and the selection stays here.
    if (moved) return;
    item->hit = 1;
  } else {
    item->selected = 0;
  }
  // Runs for siblings of the target as well, so a callback has to compare targetId with its item's
  // id.
  if (item->callback) item->callback(item, in);
}

void ItemBeginTick(QTask* task, void*) {
  MenuItem* item = QTask_As<MenuItem>(task);
  // A hit lasts one tick: it becomes the selection here and is cleared once the children have had
  // the event.
  if (item->hit) item->selected = 1;
  SendToChildren(task, g_items.beginTick, nullptr);
  item->hit = 0;
}

void ItemCreate(QTask* task, void*) {
  MenuItem* item = QTask_As<MenuItem>(task);
  MenuItem_Setup(item, 0, 0, 0, 0, 0, 0, nullptr);
}

// ---- PushButton ----

void ButtonCreate(QTask* task, void*) {
  auto* b = QTask_As<PushButton>(task);
  ItemCreate(task, nullptr);
  b->rect = {};
  // The hit test in TaskRun reaches the item through this pointer and ignores an entry without it.
  b->rect.item = &b->item;
  b->text = nullptr;
}

void ButtonDelete(QTask* task, void*) {
  auto* b = QTask_As<PushButton>(task);
  if (b->text) Text_Free(b->text);
  b->text = nullptr;
}

void ButtonDraw(QTask* task, void*) {
  auto* b = QTask_As<PushButton>(task);
  if (b->text) Text_Draw(b->text);
}

void ButtonCollect(QTask* task, void* param) {
  auto* b = QTask_As<PushButton>(task);
  // Without text there is no rectangle, so the pointer cannot reach the button, though
  // MenuItem_Move still can.
  if (!b->text) return;
  f32 r[4];
  Text_GetRect(b->text, r);
  b->rect.x = r[0];
  b->rect.y = r[1];
  b->rect.w = r[2];
  b->rect.h = r[3];
  MenuItem_AppendToList(param, &b->rect);
}

// ---- Sync ----

void SyncCreate(QTask* task, void*) {
  Sync* s = QTask_As<Sync>(task);
  s->selector = 0;
  for (SyncRectList& l : s->lists) l.count = 0;
  s->source = nullptr;
  s->sourcePitch = 0;
  // The newest replaces an earlier one, which does not become current again when this one is
  // deleted.
  g_items.currentSync = s;
}

void SyncDelete(QTask* task, void*) {
  if (g_items.currentSync == QTask_As<Sync>(task)) g_items.currentSync = nullptr;
}

void SyncDraw(QTask* task, void*) {
  Sync* s = QTask_As<Sync>(task);
  // selector alternates between 0 and 1, so successive draws use list 2, then list 1, then list 2;
  // list 0 is not drawn here.
  SyncRectList& list = s->lists[s->selector == 1 ? 1 : 2];
  s->selector ^= 1;
  const i32 n = list.count < 0 ? 0 : list.count > i32(kSyncRects) ? i32(kSyncRects) : list.count;
  for (i32 i = 0; s->source && i < n; ++i) {
    const auto& r = list.rects[i];
    if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0) continue;
    // The picture is 16-bit 5-6-5; the blit takes 32-bit pixels.
    static u32 row[1024];
    if (r.w > 1024) continue;
    for (i32 y = 0; y < r.h; ++y) {
      // The pitch is in bytes and r.x in pixels, hence the step through a byte pointer first.
      const u16* src = reinterpret_cast<const u16*>(reinterpret_cast<const u8*>(s->source) + size_t(r.y + y) * s->sourcePitch) + r.x;
      for (i32 x = 0; x < r.w; ++x) {
        const u16 p = src[x];
        // Stretches each channel to 0 to 255: a 5-bit 16 gives 131, a 6-bit 32 gives 129, and full
        // values give 255.
        row[x] = u32((p >> 11) & 31) * 255 / 31 << 16 | u32((p >> 5) & 63) * 255 / 63 << 8 | u32(p & 31) * 255 / 31;
      }
      BlitPrimitive b{};
      b.header.method = Display_GetBlitPrimitive();
      b.pitch = u32(r.w) * 4;
      b.x = r.x;
      b.y = r.y + y;
      b.width = u32(r.w);
      // One blit per row, as the buffer holds a single row and is overwritten for the next.
      b.height = 1;
      b.pixels = row;
      Display_DrawPrimitive(&b.header);
    }
  }
  // Emptied even when nothing was copied, so a list's rectangles serve one draw only.
  list.count = 0;
}

template <int Module::*Event>
void Forward(QTask* task, void* param) {
  // The template names the field, not the id, so the id is looked up when the event arrives.
  SendToChildren(task, g_items.*Event, param);
}

// The task passes the collect and Sync events on, the items the input and collect events;
// whichever of the types and events exist yet (the modules start in any order).
void InstallForwarders() {
  const u16 task = g_items.taskType, item = g_items.itemType;
  // Three of the starts end with this call, and each binds what the earlier ones could not. If
  // Sync starts last, its events reach the task type only through its own call.
  if (task != kQTaskTypeUndefined) {
    QTaskType_SetHandlerIfAllocated(task, g_items.collect, Forward<&Module::collect>);
    QTaskType_SetHandlerIfAllocated(task, g_items.syncFirst, Forward<&Module::syncFirst>);
    QTaskType_SetHandlerIfAllocated(task, g_items.syncSecond, Forward<&Module::syncSecond>);
  }
  if (item != kQTaskTypeUndefined) {
    QTaskType_SetHandlerIfAllocated(item, g_items.setInput, Forward<&Module::setInput>);
    QTaskType_SetHandlerIfAllocated(item, g_items.collect, Forward<&Module::collect>);
  }
}

void FreeEvent(int& e) {
  if (e >= 0) QTaskEvent_Free(e);
  e = -1;
}
void Undefine(u16& t) {
  if (t != kQTaskTypeUndefined) QTaskType_Undefine(t);
  t = kQTaskTypeUndefined;
}

}  // namespace

void MenuItemTask_Init() {
  u16 t = g_items.taskType = QTaskType_Define("MenuItemTask", sizeof(MenuItemTask), QTask_GetBaseType(), 0);
  g_items.collect = QTaskEvent_Allocate(t);
  g_items.setInput = QTaskEvent_Allocate(t);
  QTaskType_SetHandler(t, QTaskEvent_Create, TaskCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, TaskRun);
  QTaskType_SetHandler(t, Screen_GetDrawEvent(), MenuWindow_Render);
  QTaskType_SetHandler(t, g_items.setInput, TaskSetInput);
  InstallForwarders();
}

void MenuItemTask_Shutdown() {
  FreeEvent(g_items.collect);
  FreeEvent(g_items.setInput);
  Undefine(g_items.taskType);
}

void MenuItem_Init() {
  u16 t = g_items.itemType = QTaskType_Define("MenuItem", sizeof(MenuItem), QTask_GetBaseType(), 0);
  g_items.getItem = QTaskEvent_Allocate(t);
  g_items.input = QTaskEvent_Allocate(t);
  g_items.beginTick = QTaskEvent_Allocate(t);
  QTaskType_SetHandler(t, QTaskEvent_Create, ItemCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, [](QTask* task, void*) { QTask_CallChildren(task, QTaskEvent_Run, nullptr); });
  QTaskType_SetHandler(t, Screen_GetDrawEvent(), MenuWindow_Render);
  QTaskType_SetHandler(t, g_items.getItem, ItemGetItem);
  QTaskType_SetHandler(t, g_items.input, ItemInput);
  QTaskType_SetHandler(t, g_items.beginTick, ItemBeginTick);
  InstallForwarders();
}

void MenuItem_Shutdown() {
  FreeEvent(g_items.getItem);
  FreeEvent(g_items.input);
  FreeEvent(g_items.beginTick);
  Undefine(g_items.itemType);
}

void PushButton_Init() {
  // MenuItem has to be started first, as its type is the base, and MenuItemTask too, or the
  // collect event below has no id to bind.
  u16 t = g_items.buttonType = QTaskType_Define("PushButton", sizeof(PushButton), g_items.itemType, 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, ButtonCreate);
  QTaskType_SetHandler(t, QTaskEvent_Delete, ButtonDelete);
  QTaskType_SetHandler(t, Screen_GetDrawEvent(), ButtonDraw);
  QTaskType_SetHandlerIfAllocated(t, g_items.collect, ButtonCollect);
}

void PushButton_Shutdown() { Undefine(g_items.buttonType); }

void Sync_Init() {
  u16 t = g_items.syncType = QTaskType_Define("Sync", sizeof(Sync), QTask_GetBaseType(), 0);
  g_items.syncFirst = QTaskEvent_Allocate(t);
  g_items.syncSecond = QTaskEvent_Allocate(t);
  QTaskType_SetHandler(t, QTaskEvent_Create, SyncCreate);
  QTaskType_SetHandler(t, QTaskEvent_Run, QTask_NullHandler);
  QTaskType_SetHandler(t, QTaskEvent_Delete, SyncDelete);
  QTaskType_SetHandler(t, Screen_GetDrawEvent(), SyncDraw);
  InstallForwarders();
}

void Sync_Shutdown() {
  FreeEvent(g_items.syncFirst);
  FreeEvent(g_items.syncSecond);
  Undefine(g_items.syncType);
  g_items.currentSync = nullptr;
}

u16 MenuItemTask_GetTypeId() { return g_items.taskType; }
u16 MenuItem_GetTypeId() { return g_items.itemType; }
u16 PushButton_GetTypeId() { return g_items.buttonType; }
u16 Sync_GetTypeId() { return g_items.syncType; }
int MenuItemEvent_CollectItems() { return g_items.collect; }
int MenuItemTaskEvent_SetInput() { return g_items.setInput; }
int MenuItemEvent_GetItem() { return g_items.getItem; }
int MenuItemEvent_Input() { return g_items.input; }
int MenuItemEvent_BeginTick() { return g_items.beginTick; }
int SyncEvent_First() { return g_items.syncFirst; }
int SyncEvent_Second() { return g_items.syncSecond; }
Sync* Sync_GetCurrent() { return g_items.currentSync; }

MenuItemTask* MenuItemTask_New(QTask* parent) {
  return QTask_As<MenuItemTask>(QTask_New(parent, g_items.taskType, nullptr));
}

void MenuItemTask_SendInput(MenuItemTask* task, const MenuItemPointer* pointer) {
  MenuItemPointer p = *pointer;
  QTask_Call(&task->header, g_items.setInput, &p);
}

void MenuItem_Setup(MenuItem* item, i32 id, i32 up, i32 down, i32 left, i32 right, u8 skip, MenuItemCallback callback) {
  item->id = id;
  item->up = up;
  item->down = down;
  item->left = left;
  item->right = right;
  item->skip = skip;
  item->callback = callback;
  item->hit = item->selected = 0;
}

MenuItem* MenuItem_GetSelected(QTask* task) {
  MenuItem* found = nullptr;
  // Looks at direct children only; if several are selected the last one wins.
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c))
    if (MenuItem* i = AsItem(c); i && i->selected) found = i;
  return found;
}

MenuItem* MenuItem_GetFirst(QTask* task) {
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c))
    if (MenuItem* i = AsItem(c)) return i;
  return nullptr;
}

MenuItem* MenuItem_FindById(QTask* task, i32 id) {
  MenuItem* found = nullptr;
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c))
    if (MenuItem* i = AsItem(c); i && i->id == id) found = i;
  return found;
}

i32 MenuItem_Move(QTask* task, i32 direction) {
  if (direction == 0 || direction < -4) Sys_Fatal("MenuItem_Move() called with illegal direction parameter.");
  MenuItem* current = MenuItem_GetSelected(task);
  MenuItem* target = nullptr;
  if (direction > 0) {
    target = MenuItem_FindById(task, direction);
    if (!target || target->skip) return 0;
  } else if (!current) {
    // With nothing selected, any negative direction leads to the first item, and its skip flag is
    // not consulted.
    target = MenuItem_GetFirst(task);
    if (!target) return 0;
  } else {
    auto next = [direction](const MenuItem* i) {
      return direction == -1 ? i->left : direction == -2 ? i->right : direction == -3 ? i->up : i->down;
    };
    // A ring of skipped items ends the walk when it comes back round: no more steps than items.
    u32 budget = QTask_ChildCount(task) + 1;
    const MenuItem* at = current;
    // Follows the links past skipped items: from 1, with 2 skipped and linked on to 3, the target
    // is 3. A link of 0 or to an unknown id ends the move with nothing changed.
    for (;;) {
      const i32 id = next(at);
      if (id == 0) return 0;
      target = MenuItem_FindById(task, id);
      if (!target) return 0;
      if (!target->skip) break;
      if (budget-- == 0 || target == current) return 0;
      at = target;
    }
  }
  MenuItemInput in{};
  // pressed stays 0, so ItemInput marks a hit instead of starting another move.
  in.targetId = target->id;
  QTask_Call(&target->header, g_items.input, &in);
  // For the old item the record carries a foreign id, which makes it drop its selection.
  if (current) QTask_Call(&current->header, g_items.input, &in);
  return 1;
}

void MenuItem_AppendToList(void* collectParam, MenuItemRect* rect) {
  auto* list = static_cast<MenuItemRectList*>(collectParam);
  // The entry is reused every tick and may still hold last tick's link.
  rect->next = nullptr;
  if (list->last)
    list->last->next = rect;
  else
    list->first = rect;
  list->last = rect;
}

PushButton* PushButton_New(QTask* parent, i32 id, Sprite* font, f32 x, f32 y, const char* text) {
  auto* b = QTask_As<PushButton>(QTask_New(parent, g_items.buttonType, nullptr));
  // Links, skip flag and callback start empty; the caller fills them in on the returned button.
  MenuItem_Setup(&b->item, id, 0, 0, 0, 0, 0, nullptr);
  if (font) b->text = Text_Create(font, x, y, text ? text : "");
  return b;
}
