// The tracked heap (Mem_Alloc / Mem_Free with a leak report at shutdown), record pools of
// equal records, and the doubly linked list with a sentinel header.
#pragma once
#include "core/types.h"

// List node: the first two words of a linked record.
struct ListNode {
  ListNode* next;
  ListNode* prev;
};

// List header {head, tail (always null), tail-predecessor}. Empty: head points at the tail
// word and tail-predecessor at the head word, so the first node's prev and the last node's
// next point into the header. A node is a real node when its next is not null.
struct List {
  ListNode* head;
  ListNode* tail;
  ListNode* tailPred;
};

void List_Init(List* list);
bool List_IsEmpty(const List* list);
void List_AddTail(List* list, ListNode* node);
void List_AddHead(List* list, ListNode* node);
void List_Insert(ListNode* before, ListNode* node);  // links node just before `before`
void List_Remove(ListNode* node);                    // unlinks, clears links; harmless twice
ListNode* List_RemHead(List* list);
u32 List_Count(const List* list);
// The header's sentinels seen as nodes: a walk runs from First while node->next != null.
inline ListNode* List_First(const List* list) { return list->head; }
inline ListNode* List_Last(const List* list) { return list->tailPred; }
inline ListNode* List_HeadSentinel(List* list) { return reinterpret_cast<ListNode*>(&list->head); }
inline ListNode* List_TailSentinel(List* list) { return reinterpret_cast<ListNode*>(&list->tail); }

void Mem_Init();
void* Mem_Alloc(size_t size, size_t alignment);
void Mem_Free(void* pointer);
void Mem_Shutdown();
u32 Mem_GetLiveBlockCount();
size_t Mem_GetRequestedTotal();
// Blocks handed out since the start of the run: a steady tick or frame leaves it unchanged.
u64 Mem_GetAllocCount();

struct RecordPool {
  u8* base = nullptr;   // records, then the index stack
  u32* stack = nullptr; // [0, used) used indices, [used, capacity) free ones
  u32 used = 0;
  u32 capacity = 0;
  u32 stride = 0;
  u32 backWordOffset = 0;  // the record's position in the stack lives just after its bytes
};

void Pool_Create(RecordPool* pool, u32 recordSize, u32 count, u32 alignment);
void Pool_Destroy(RecordPool* pool);
void* Pool_Alloc(RecordPool* pool);
void Pool_Free(RecordPool* pool, void* record);
inline u32 Pool_UsedCount(const RecordPool* pool) { return pool->used; }
// The used record at stack position i (0 <= i < used).
void* Pool_UsedRecord(const RecordPool* pool, u32 i);
bool Pool_Owns(const RecordPool* pool, const void* record);
