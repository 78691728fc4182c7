/*
 * Stores named values in a fixed array of linked lists, picking the list by a hash of the name.
 * Lookup, insertion and removal all go through HashTable_FindEntry, so they agree on what counts
 * as the same name. Each entry is one heap block that also holds its name, which makes a returned
 * name valid only until that entry is removed.
 */
#include "core/util/hash.h"

#include <cstring>
#include <new>

#include "core/error.h"

u32 HashTable_Hash(const char* name, u32 bucketCount) {
  u32 h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    // "ab" gives 97 * 32 + 98 = 3202, which is bucket 2 of 10. The sum wraps at 32 bits, so only
    // the last seven characters affect it.
    h = h * 32u + *p;
  }
  return bucketCount ? h % bucketCount : 0;
}

HashTable* HashTable_Create(u32 bucketCount) {
  if (bucketCount == 0) bucketCount = 1;
  auto* table = static_cast<HashTable*>(Mem_Alloc(sizeof(HashTable), alignof(HashTable)));
  table->bucketCount = bucketCount;
  table->buckets = static_cast<List*>(Mem_Alloc(sizeof(List) * bucketCount, alignof(List)));
  for (u32 i = 0; i < bucketCount; ++i) List_Init(&table->buckets[i]);
  return table;
}

bool HashTable_FindEntry(const HashTable* table, HashEntry** entry, const char* name) {
  const List* bucket = &table->buckets[HashTable_Hash(name, table->bucketCount)];
  for (ListNode* n = List_First(bucket); n->next; n = n->next) {
    auto* e = reinterpret_cast<HashEntry*>(n);
    if (std::strcmp(e->name, name) == 0) {
      if (entry) *entry = e;
      return true;
    }
  }
  if (entry) *entry = nullptr;
  return false;
}

const char* HashTable_Find(const HashTable* table, HashValue* value, const char* name) {
  HashEntry* e = nullptr;
  if (!HashTable_FindEntry(table, &e, name)) {
    // A stored value may be 0 as well, so only the returned name tells whether the entry exists.
    if (value) *value = 0;
    return nullptr;
  }
  if (value) *value = e->value;
  return e->name;
}

const char* HashTable_Insert(HashTable* table, const char* name, HashValue value) {
  if (HashTable_FindEntry(table, nullptr, name)) {
    Sys_Fatal("Symbol \"%s\" already registered in hash table", name);
  }
  size_t len = std::strlen(name);
  // The extra byte is for the terminator. Because the entry starts the block, freeing the entry
  // frees the name with it.
  auto* block = static_cast<u8*>(Mem_Alloc(sizeof(HashEntry) + len + 1, alignof(HashEntry)));
  auto* e = new (block) HashEntry{};
  char* stored = reinterpret_cast<char*>(block + sizeof(HashEntry));
  std::memcpy(stored, name, len + 1);
  e->name = stored;
  e->value = value;
  List_AddHead(&table->buckets[HashTable_Hash(name, table->bucketCount)], &e->link);
  return stored;
}

void HashTable_Remove(HashTable* table, const char* name) {
  HashEntry* e = nullptr;
  if (!HashTable_FindEntry(table, &e, name)) {
    Sys_Fatal("Unable to remove symbol \"%s\" (not registered)", name);
  }
  // The value is left alone here, whereas HashTable_Clear frees it; a caller that stored a block
  // has to fetch it before the removal.
  List_Remove(&e->link);
  Mem_Free(e);
}

void HashTable_Clear(HashTable* table) {
  for (u32 i = 0; i < table->bucketCount; ++i) {
    List* bucket = &table->buckets[i];
    while (ListNode* n = List_RemHead(bucket)) {
      auto* e = reinterpret_cast<HashEntry*>(n);
      if (e->value) Mem_Free(reinterpret_cast<void*>(e->value));
      Mem_Free(e);
    }
  }
}

void HashTable_Destroy(HashTable* table) {
  if (!table) return;
  HashTable_Clear(table);
  Mem_Free(table->buckets);
  Mem_Free(table);
}

void HashTable_ForEachAll(const HashTable* table, HashCallback callback, void* context) {
  for (u32 i = 0; i < table->bucketCount; ++i) {
    for (ListNode* n = List_First(&table->buckets[i]); n->next; n = n->next) {
      auto* e = reinterpret_cast<HashEntry*>(n);
      callback(e->name, e->value, context);
    }
  }
}

void HashTable_ForEach(const HashTable* table, HashCallback callback, void* context) {
  HashTable_ForEachAll(table, callback, context);
}
