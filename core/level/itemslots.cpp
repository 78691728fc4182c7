/*
 * Lets a holder drive the items among its child tasks purely by task events. The event ids in
 * g_events are the shared state: ItemSlots_Init fills them, and until then Send drops every
 * request. Whether a task is an item is decided by the answer to ItemSlot_GetRecord, on which
 * selecting, cycling and deleting all build. Slots hold plain task pointers that ItemSlot_Set and
 * ItemSlot_SelectNext follow, so a holder must clear a slot whose item has been deleted before
 * using it again.
 */
#include "core/level/itemslots.h"

#include "core/task.h"

namespace {

// Fits in a byte, so the u8 getters pass it on unchanged.
constexpr int kNone = 255;

struct Events {
  int getSlots = kNone;
  int getItem = kNone;
  int setTransform = kNone;
  int fire = kNone;
  int reload = kNone;
  int getAmmo = kNone;
  int select = kNone;
  int deselect = kNone;
  int drop = kNone;
};
Events g_events;

// An item type must answer the events its holder sends; a task that does not is passed over
// rather than called through an empty handler.
void Send(QTask* task, int event, void* param) {
  // Accepting null lets callers pass the content of an empty slot straight on; an out parameter
  // then keeps its preset value.
  if (!task || event == kNone) return;
  QTask_Call(task, event, param);
}

bool InRange(i32 index) { return index >= 0 && index < kItemSlotCount; }

bool Qualifies(QTask* task, i32 index) {
  const ItemRecord* r = ItemSlot_GetRecord(task);
  return r && r->slot == index && r->disabled == 0;
}

// Resetting the id makes a repeated shutdown harmless and turns later sends into no-ops.
void FreeEvent(int& event) {
  if (event != kNone) QTaskEvent_Free(event);
  event = kNone;
}

}  // namespace

// Pair with ItemSlots_Shutdown: a second call in a row would overwrite ids that could then no
// longer be freed from here.
void ItemSlots_Init() {
  const u16 owner = QTask_GetBaseType();
  g_events.getSlots = QTaskEvent_Allocate(owner);
  g_events.getItem = QTaskEvent_Allocate(owner);
  g_events.setTransform = QTaskEvent_Allocate(owner);
  g_events.fire = QTaskEvent_Allocate(owner);
  g_events.reload = QTaskEvent_Allocate(owner);
  g_events.getAmmo = QTaskEvent_Allocate(owner);
  // Send passes null with these two, hence the plain allocation.
  g_events.select = QTaskEvent_AllocatePlain(owner);
  g_events.deselect = QTaskEvent_AllocatePlain(owner);
  g_events.drop = QTaskEvent_Allocate(owner);
}

void ItemSlots_Shutdown() {
  FreeEvent(g_events.drop);
  FreeEvent(g_events.deselect);
  FreeEvent(g_events.select);
  FreeEvent(g_events.getAmmo);
  FreeEvent(g_events.reload);
  FreeEvent(g_events.fire);
  FreeEvent(g_events.setTransform);
  FreeEvent(g_events.getItem);
  FreeEvent(g_events.getSlots);
}

u8 ItemSlotEvent_GetSlots() { return u8(g_events.getSlots); }
u8 ItemSlotEvent_GetItem() { return u8(g_events.getItem); }
u8 ItemSlotEvent_SetTransform() { return u8(g_events.setTransform); }
u8 ItemSlotEvent_Fire() { return u8(g_events.fire); }
u8 ItemSlotEvent_Reload() { return u8(g_events.reload); }
u8 ItemSlotEvent_GetAmmo() { return u8(g_events.getAmmo); }
int ItemSlotEvent_Select() { return g_events.select; }
int ItemSlotEvent_Deselect() { return g_events.deselect; }
u8 ItemSlotEvent_Drop() { return u8(g_events.drop); }

// The record belongs to the item, so writes through it, such as `selected` in ItemSlot_Set, change
// the item itself. Do not keep it beyond the item's life.
ItemRecord* ItemSlot_GetRecord(QTask* task) {
  ItemRecord* record = nullptr;
  Send(task, g_events.getItem, &record);
  return record;
}

void ItemSlots_Clear(ItemSlots* slots) {
  for (QTask*& item : slots->items) item = nullptr;
}

QTask* ItemSlot_Get(const ItemSlots* slots, i32 index) {
  return InRange(index) ? slots->items[index] : nullptr;
}

// Does not check that the item's record names this slot; ItemSlot_SelectNext does so through
// Qualifies before calling.
void ItemSlot_Set(ItemSlots* slots, i32 index, QTask* item) {
  if (!InRange(index)) return;
  if (QTask* old = slots->items[index]) {
    if (ItemRecord* r = ItemSlot_GetRecord(old)) r->selected = 0;
    Send(old, g_events.deselect, nullptr);
  }
  if (item) {
    if (ItemRecord* r = ItemSlot_GetRecord(item)) r->selected = 1;
    Send(item, g_events.select, nullptr);
  }
  // Stored last, so during both handlers the slot still shows the previous item.
  slots->items[index] = item;
}

bool ItemSlot_SelectNext(QTask* holder, ItemSlots* slots, i32 index) {
  if (!InRange(index)) return false;
  QTask* current = slots->items[index];
  // A current item that is no longer one of the holder's children cannot end a round of the
  // holder's children: walk them once from the first, as for an empty slot.
  if (!current || current->parent != holder) {
    for (QTask* c = QTask_FirstChild(holder); c; c = QTask_NextSibling(c)) {
      if (Qualifies(c, index)) {
        // Returning right after the change means that handlers which alter the child list cannot
        // upset the walk.
        ItemSlot_Set(slots, index, c);
        return true;
      }
    }
    return false;
  }
  QTask* c = QTask_NextSibling(current);
  if (!c) c = QTask_FirstChild(holder);
  // The current item is known to be a child here, so the wrapping walk must come back to it. With
  // children A, B, C and B current it tries C, then A, then stops; an only child ends it at once.
  while (c != current) {
    if (Qualifies(c, index)) {
      ItemSlot_Set(slots, index, c);
      return true;
    }
    c = QTask_NextSibling(c);
    if (!c) c = QTask_FirstChild(holder);
  }
  return false;
}

void ItemSlot_DeleteItems(QTask* holder) {
  QTask* c = QTask_FirstChild(holder);
  while (c) {
    if (ItemSlot_GetRecord(c)) {
      QTask_Delete(c);
      // The deleted task's sibling link cannot be followed, so the walk restarts from the first
      // child. This needs QTask_Delete to take the task off the list at once, or the loop would
      // meet it again.
      c = QTask_FirstChild(holder);
    } else {
      c = QTask_NextSibling(c);
    }
  }
}

// The parameter block lives on the stack for the length of the call, so a handler must copy
// whatever it wants to keep.
void ItemSlot_SetTransform(QTask* item, Vec3d* position, Mat3* orientation) {
  ItemSlotTransform t{position, orientation};
  Send(item, g_events.setTransform, &t);
}

void ItemSlot_Reload(QTask* item, u8 fill) { Send(item, g_events.reload, &fill); }

QTask* ItemSlot_Drop(QTask* item) {
  QTask* pickup = nullptr;
  Send(item, g_events.drop, &pickup);
  return pickup;
}

void ItemSlot_GetAmmo(QTask* item, i32 out[2]) {
  out[0] = 0;
  out[1] = 0;
  Send(item, g_events.getAmmo, out);
}
