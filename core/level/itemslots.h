// Item slots: the contract between a holder (a human body, a stationary gun) and the items it
// carries as child tasks (weapons, the medipack, binoculars, grenades). The holder embeds an
// ItemSlots array and keeps in each slot which of its items is the current one; every item
// embeds an ItemRecord and answers a handful of task events, so the holder works with any item
// type without knowing it.
//
// Handler parameters of the nine events:
//   GetSlots      ItemSlots** out    a holder answers its slot array
//   GetItem       ItemRecord** out   an item answers its record (non-null: the task is an item)
//   SetTransform  ItemSlotTransform* the item's new world position and orientation
//   Fire          item-specific
//   Reload        u8* fill           1 fills completely without taking the holder's ammunition
//   GetAmmo       i32[2]             rounds in the item, rounds the holder carries for it
//   Select        none               the item has become its slot's current item
//   Deselect      none (optional)    the item has stopped being the current item
//   Drop          QTask** out        the pickup the item made for itself, or null
#pragma once
#include "core/math.h"
#include "core/types.h"

struct QTask;

constexpr i32 kItemSlotCount = 3;

// The meaning of each index is the holder's (the human body keeps the item in its hand in 0).
struct ItemSlots {
  QTask* items[kItemSlotCount];
};

struct ItemRecord {
  u8 selected;  // 1 while the item is the current item of a slot
  i32 slot;     // the slot index the item belongs to
  u8 disabled;  // skipped when cycling
};

struct ItemSlotTransform {
  Vec3d* position;
  Mat3* orientation;
};

// Allocate the nine events in the order of the table above, and free them. Until then each
// getter answers 255.
void ItemSlots_Init();
void ItemSlots_Shutdown();

u8 ItemSlotEvent_GetSlots();
u8 ItemSlotEvent_GetItem();
u8 ItemSlotEvent_SetTransform();
u8 ItemSlotEvent_Fire();
u8 ItemSlotEvent_Reload();
u8 ItemSlotEvent_GetAmmo();
int ItemSlotEvent_Select();  // allocated without the parameter flag
int ItemSlotEvent_Deselect();
u8 ItemSlotEvent_Drop();

// The record a task answers, or null when it is no item.
ItemRecord* ItemSlot_GetRecord(QTask* task);

void ItemSlots_Clear(ItemSlots* slots);
// The slot's current item; null when empty or the index is outside 0..2.
QTask* ItemSlot_Get(const ItemSlots* slots, i32 index);
// Deselects the slot's item (when it has one), selects `item` (when not null) and stores it.
// Setting the item a slot already holds deselects and selects it again.
void ItemSlot_Set(ItemSlots* slots, i32 index, QTask* item);
// Makes the next usable item of the slot among the holder's children current: the first one
// after the current item (wrapping round), or the first one when the slot is empty. An item is
// usable when its record has this slot index and is not disabled. False when there is none
// other than the current item; the slot then keeps its item.
bool ItemSlot_SelectNext(QTask* holder, ItemSlots* slots, i32 index);
// Deletes every child of the holder that is an item; the other children keep their order.
// Slots that held a deleted item are the holder's to clear.
void ItemSlot_DeleteItems(QTask* holder);

void ItemSlot_SetTransform(QTask* item, Vec3d* position, Mat3* orientation);
void ItemSlot_Reload(QTask* item, u8 fill);
// The pickup the item made for itself in the world, or null.
QTask* ItemSlot_Drop(QTask* item);
// out[0] = rounds in the item, out[1] = rounds of its ammunition the holder carries (both 0
// when the item does not answer).
void ItemSlot_GetAmmo(QTask* item, i32 out[2]);
