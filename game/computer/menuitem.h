// Menu items of the map computer's pages and the task that drives them from a pointer. A
// MenuItemTask under a page collects the screen rectangles of its MenuItem descendants every
// tick, works out which item the pointer is on (or which keeps the selection while it rests)
// and sends that item and its siblings an input record. Items keep their selected state, may be
// linked to neighbours for directional moves, and may carry a callback the page reacts with.
// PushButton is a text-only item; Sync copies screen rectangles of a picture.
#pragma once
#include "core/task.h"
#include "core/tasklist.h"
#include "core/types.h"

struct MenuItemInput {
  i32 targetId;  // 0: none
  i32 dx, dy;
  i32 x, y;
  u32 held;
  u32 pressed;  // newly this tick
};
// Button bits: directional moves and the pointer buttons.
constexpr u32 kMenuItemUp = 0x1, kMenuItemDown = 0x2, kMenuItemLeft = 0x4, kMenuItemRight = 0x8;
constexpr u32 kMenuItemPointerButtons = 0x70;

struct MenuItemPointer {
  i32 x, y;
  u32 buttons;
};

struct MenuItem;
using MenuItemCallback = void (*)(MenuItem* item, const MenuItemInput* input);

struct MenuItem {
  QTask header;
  i32 id;
  i32 up, down, left, right;
  u8 skip;
  u8 hit;
  u8 selected;
  MenuItemCallback callback;
};

// The entry an item appends to the collect list; derived items embed one.
struct MenuItemRect {
  MenuItemRect* next;
  f32 x, y, w, h;
  MenuItem* item;
};

// The collect list: entries linked in the order they were appended.
struct MenuItemRectList {
  MenuItemRect* first;
  MenuItemRect* last;
};

struct MenuItemTask {
  QTask header;
  MenuItemRectList items;
  MenuItemPointer pointer;
  MenuItemPointer previous;
};

struct TextObject;
struct PushButton {
  MenuItem item;
  MenuItemRect rect;
  TextObject* text;  // owned; none: nothing drawn or collected
};

constexpr u32 kSyncRects = 50;
struct SyncRectList {
  i32 count;
  struct {
    i32 x, y, w, h;
  } rects[kSyncRects];
};
struct Sync {
  QTask header;
  u32 selector;
  SyncRectList lists[3];
  const u16* source;  // a 16-bit picture; none: nothing is copied
  u32 sourcePitch;    // bytes
};

void MenuItemTask_Init();
void MenuItemTask_Shutdown();
void MenuItem_Init();
void MenuItem_Shutdown();
void PushButton_Init();
void PushButton_Shutdown();
void Sync_Init();
void Sync_Shutdown();

u16 MenuItemTask_GetTypeId();
u16 MenuItem_GetTypeId();
u16 PushButton_GetTypeId();
u16 Sync_GetTypeId();
int MenuItemEvent_CollectItems();
int MenuItemTaskEvent_SetInput();
int MenuItemEvent_GetItem();
int MenuItemEvent_Input();
int MenuItemEvent_BeginTick();
int SyncEvent_First();
int SyncEvent_Second();

MenuItemTask* MenuItemTask_New(QTask* parent);
void MenuItemTask_SendInput(MenuItemTask* task, const MenuItemPointer* pointer);
void MenuItem_Setup(MenuItem* item, i32 id, i32 up, i32 down, i32 left, i32 right, u8 skip, MenuItemCallback callback);
// Direction -1 left, -2 right, -3 up, -4 down; a positive direction names the item to select.
// 1 when an item was addressed. Direction 0 or below -4 is fatal.
i32 MenuItem_Move(QTask* task, i32 direction);
MenuItem* MenuItem_GetSelected(QTask* task);
MenuItem* MenuItem_GetFirst(QTask* task);
MenuItem* MenuItem_FindById(QTask* task, i32 id);
void MenuItem_AppendToList(void* collectParam, MenuItemRect* rect);
// The last Sync created and not yet deleted.
Sync* Sync_GetCurrent();
// A PushButton under parent showing `text` in `font` at (x, y); the text is copied.
PushButton* PushButton_New(QTask* parent, i32 id, struct Sprite* font, f32 x, f32 y, const char* text);
