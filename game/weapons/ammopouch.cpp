/*
 * Keeps rounds and limits per ammunition id in a fixed array whose first count slots are in use.
 * AmmoPouch_Add and AmmoPouch_SetMax both find or append the entry through Entry, change it and
 * finish with Clamp. A pouch must be cleared before its first use, since a new entry takes over
 * what its slot held.
 */
#include "game/weapons/ammopouch.h"

#include <cstdint>

#include "core/level/param_enum.h"
#include "core/task.h"

namespace {

int g_pouchEvent = -1;
EnumList g_idEnum;

void Clamp(AmmoPouchEntry* e) {
  // Without a limit neither bound applies. With a maximum of 30, 25 rounds plus 10 end at 30, and
  // 3 minus 5 end at 0.
  if (e->maximum == -1) return;
  if (e->rounds < 0) e->rounds = 0;
  if (e->rounds > e->maximum) e->rounds = e->maximum;
}

// The entry of the id, or a new one appended at count; null when the pouch is full.
AmmoPouchEntry* Entry(AmmoPouch* pouch, i32 ammoId, bool* created) {
  *created = false;
  if (AmmoPouchEntry* e = AmmoPouch_Find(pouch, ammoId)) return e;
  if (pouch->count < 0 || pouch->count >= i32(kAmmoPouchEntries)) return nullptr;
  AmmoPouchEntry* e = &pouch->entries[pouch->count++];
  e->ammoId = ammoId;
  *created = true;
  return e;
}

}  // namespace

void AmmoPouch_Init() {
  EnumList_Init(&g_idEnum);
  EnumList_FromConstants(&g_idEnum, "AMMO_ID_.*");
  g_pouchEvent = QTaskEvent_Allocate(QTask_GetBaseType());
}

void AmmoPouch_Shutdown() {
  if (g_pouchEvent >= 0) QTaskEvent_Free(g_pouchEvent);
  g_pouchEvent = -1;
  EnumList_Free(&g_idEnum);
}

int AmmoPouch_GetEventId() { return g_pouchEvent; }
EnumList* AmmoPouch_GetIdEnum() { return &g_idEnum; }

void AmmoPouch_Clear(AmmoPouch* pouch) {
  pouch->count = 0;
  for (AmmoPouchEntry& e : pouch->entries) e = {-1, 0, -1};
}

AmmoPouchEntry* AmmoPouch_Find(AmmoPouch* pouch, i32 ammoId) {
  // Capping the count keeps the scan inside the array even if the stored count is larger than 32.
  const i32 used = pouch->count < i32(kAmmoPouchEntries) ? pouch->count : i32(kAmmoPouchEntries);
  for (i32 i = 0; i < used; ++i)
    if (pouch->entries[i].ammoId == ammoId) return &pouch->entries[i];
  return nullptr;
}

AmmoPouchEntry* AmmoPouch_Add(AmmoPouch* pouch, i32 ammoId, i32 rounds) {
  bool created = false;
  AmmoPouchEntry* e = Entry(pouch, ammoId, &created);
  if (!e) return nullptr;
  // A new entry keeps the slot's maximum (-1 after a clear).
  i64 sum = i64(created ? 0 : e->rounds) + rounds;
  // The sum is made in 64 bits and then held to the 32-bit range, so adding 10 to 2147483647
  // rounds stays there instead of overflowing.
  if (sum > INT32_MAX) sum = INT32_MAX;
  if (sum < INT32_MIN) sum = INT32_MIN;
  e->rounds = i32(sum);
  Clamp(e);
  return e;
}

AmmoPouchEntry* AmmoPouch_SetMax(AmmoPouch* pouch, i32 ammoId, i32 maximum) {
  bool created = false;
  AmmoPouchEntry* e = Entry(pouch, ammoId, &created);
  if (!e) return nullptr;
  e->maximum = maximum;  // a new entry's rounds are what the slot held
  // A lowered maximum takes effect at once: 50 rounds under a new maximum of 30 become 30.
  Clamp(e);
  return e;
}
