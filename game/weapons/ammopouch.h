// The ammo pouch that every human carries: rounds per ammunition id with an optional maximum,
// entries in order of first appearance, and the event that asks a task for its pouch. It
// needs nothing of the weapons but the core, so that the body that holds one can reach it.
#pragma once
#include "core/types.h"

struct EnumList;

constexpr u32 kAmmoPouchEntries = 32;

struct AmmoPouchEntry {
  i32 ammoId;   // -1 when empty
  i32 rounds;
  i32 maximum;  // -1 for no limit
};

struct AmmoPouch {
  i32 count;
  AmmoPouchEntry entries[kAmmoPouchEntries];
};

// Build and free the AMMO_ID_ enumeration list and the pouch event.
void AmmoPouch_Init();
void AmmoPouch_Shutdown();
int AmmoPouch_GetEventId();
// The AMMO_ID_ enumeration list (task parameters that take an ammunition id).
EnumList* AmmoPouch_GetIdEnum();
void AmmoPouch_Clear(AmmoPouch* pouch);
AmmoPouchEntry* AmmoPouch_Find(AmmoPouch* pouch, i32 ammoId);
// Both return the entry, or null when the id is new and all entries are in use (the pouch
// stays as it was).
AmmoPouchEntry* AmmoPouch_Add(AmmoPouch* pouch, i32 ammoId, i32 rounds);
AmmoPouchEntry* AmmoPouch_SetMax(AmmoPouch* pouch, i32 ammoId, i32 maximum);
