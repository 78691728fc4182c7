// A chained hash table mapping unique, case-sensitive names to one pointer-wide value each.
// No resizing: the creator picks the bucket count.
#pragma once
#include <cstdint>

#include "core/memory.h"
#include "core/types.h"

using HashValue = uintptr_t;

// An entry and a copy of its name are one block; the name stands behind the entry.
struct HashEntry {
  ListNode link;
  const char* name;
  HashValue value;
};

struct HashTable {
  List* buckets;
  u32 bucketCount;
};

using HashCallback = void (*)(const char* name, HashValue value, void* context);

u32 HashTable_Hash(const char* name, u32 bucketCount);
HashTable* HashTable_Create(u32 bucketCount);
// The stored copy of the name; a name present already is the fatal error
// "Symbol \"%s\" already registered in hash table".
const char* HashTable_Insert(HashTable* table, const char* name, HashValue value);
// The stored name or null; *value (if given) receives the value, 0 when not found.
const char* HashTable_Find(const HashTable* table, HashValue* value, const char* name);
bool HashTable_FindEntry(const HashTable* table, HashEntry** entry, const char* name);
// A missing name is the fatal error "Unable to remove symbol \"%s\" (not registered)".
void HashTable_Remove(HashTable* table, const char* name);
// Frees every entry; a non-null value is freed as a Mem_Alloc block too.
void HashTable_Clear(HashTable* table);
void HashTable_Destroy(HashTable* table);
// Every entry, bucket by bucket from each bucket's head. The callback must not insert or remove.
void HashTable_ForEachAll(const HashTable* table, HashCallback callback, void* context);
void HashTable_ForEach(const HashTable* table, HashCallback callback, void* context);
