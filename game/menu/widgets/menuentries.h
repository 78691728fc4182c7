// The entry tables that list, text and picture boxes fill from their fill expressions: the
// options back-end adds {text, id} entries to the box being filled, and an id already present
// is not added again.
#pragma once
#include "core/types.h"

template <typename Entry, u32 N>
struct MenuEntryTable {
  Entry entries[N];
  i32 count;
};

// The next free entry with the id set, or null when an entry has that id already or the table
// is full (entries past the capacity are ignored).
template <typename Entry, u32 N>
Entry* MenuEntries_Add(MenuEntryTable<Entry, N>* table, i32 id) {
  if (!table || table->count < 0) return nullptr;
  for (i32 i = 0; i < table->count; ++i)
    if (table->entries[i].id == id) return nullptr;
  if ((u32)table->count >= N) return nullptr;
  Entry* e = &table->entries[table->count++];
  *e = Entry{};
  e->id = id;
  return e;
}

// The index of the first entry with the id, or -1.
template <typename Entry, u32 N>
i32 MenuEntries_Find(const MenuEntryTable<Entry, N>* table, i32 id) {
  for (i32 i = 0; i < table->count; ++i)
    if (table->entries[i].id == id) return i;
  return -1;
}
