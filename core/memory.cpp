/*
 * Provides a doubly linked list, a heap over malloc that links its blocks into such a list, and
 * record pools that take their storage from that heap. A block stays linked until Mem_Free, which
 * lets Mem_Shutdown find, free and report what is left. A pool takes one heap block at creation;
 * Pool_Alloc and Pool_Free then just move a boundary in an index stack.
 */
#include "core/memory.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/error.h"

// ---- lists ----

void List_Init(List* list) {
  // The header doubles as two overlapping nodes: {head, tail} is the front one and {tail,
  // tailPred} the back one. Their shared word, tail, must stay null, as it ends walks in both
  // directions.
  list->head = List_TailSentinel(list);
  list->tail = nullptr;
  list->tailPred = List_HeadSentinel(list);
}

bool List_IsEmpty(const List* list) { return list->head->next == nullptr; }

// Needs no case for either end, since a neighbour may be one of the header's sentinels. The node
// must not be linked already: its old neighbours would keep pointing at it.
void List_Insert(ListNode* before, ListNode* node) {
  ListNode* prev = before->prev;
  node->next = before;
  node->prev = prev;
  prev->next = node;
  before->prev = node;
}

void List_AddTail(List* list, ListNode* node) { List_Insert(List_TailSentinel(list), node); }

void List_AddHead(List* list, ListNode* node) { List_Insert(list->head, node); }

void List_Remove(ListNode* node) {
  if (node->next == nullptr || node->prev == nullptr) return;  // not linked
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->next = nullptr;
  node->prev = nullptr;
}

ListNode* List_RemHead(List* list) {
  ListNode* node = list->head;
  if (node->next == nullptr) return nullptr;
  List_Remove(node);
  return node;
}

u32 List_Count(const List* list) {
  u32 n = 0;
  for (ListNode* node = list->head; node->next; node = node->next) ++n;
  return n;
}

// ---- tracked heap ----

namespace {
// node has to stay the first member, because Totals and Mem_Shutdown cast a list node straight to
// its block.
struct BlockHeader {
  ListNode node;
  void* user;
  u32 total;
  u32 requested;
};

List g_blocks;
u32 g_liveBlocks = 0;
u64 g_allocCount = 0;
bool g_initialised = false;

constexpr size_t kOverhead = sizeof(BlockHeader) + sizeof(void*);

BlockHeader** BackPointer(void* user) {
  uintptr_t p = reinterpret_cast<uintptr_t>(user) - sizeof(void*);
  p &= ~(uintptr_t)(alignof(void*) - 1);
  return reinterpret_cast<BlockHeader**>(p);
}

// The message's %d fields: sizes past INT_MAX show as INT_MAX rather than wrapping negative.
int ShownSize(size_t n) { return n > (size_t)INT_MAX ? INT_MAX : (int)n; }

void Totals(size_t* requested, size_t* total) {
  *requested = 0;
  *total = 0;
  if (!g_initialised) return;
  for (ListNode* n = g_blocks.head; n->next; n = n->next) {
    auto* b = reinterpret_cast<BlockHeader*>(n);
    *requested += b->requested;
    *total += b->total;
  }
}
}  // namespace

void Mem_Init() {
  List_Init(&g_blocks);
  g_initialised = true;
}

// Block layout: header, padding, back pointer, user bytes. With 8-byte pointers the overhead is
// 40, so 100 bytes at alignment 16 take 156; if start is 0x1000, u goes from 0x1028 to 0x1030 and
// the back pointer sits at 0x1028, past the 32-byte header. The mask needs a power-of-two
// alignment.
void* Mem_Alloc(size_t size, size_t alignment) {
  if (alignment < alignof(void*)) alignment = alignof(void*);
  // A size near the top of size_t (a negative count from a file, say) must not wrap into a
  // small block: it fails like any request the heap cannot give.
  const bool fits = size <= SIZE_MAX - alignment - kOverhead;
  size_t total = fits ? size + alignment + kOverhead : SIZE_MAX;
  auto* start = fits ? static_cast<u8*>(std::malloc(total)) : nullptr;
  if (!start) {
    size_t requested, taken;
    Totals(&requested, &taken);
    Sys_Fatal("Mem_Alloc() failed to allocate %d bytes.\r\nTotal allocated by user: %d.\r\nTotal by Mem_Alloc():%d.",
              ShownSize(total), ShownSize(requested), ShownSize(taken));
  }
  ++g_allocCount;
  ++g_liveBlocks;  // after the check: a caught fatal error (tests) leaves the count right
  uintptr_t u = reinterpret_cast<uintptr_t>(start) + kOverhead;
  u = (u + alignment - 1) & ~(uintptr_t)(alignment - 1);
  void* user = reinterpret_cast<void*>(u);
  auto* block = reinterpret_cast<BlockHeader*>(start);
  *BackPointer(user) = block;
  // Covers an allocation made before Mem_Init or after Mem_Shutdown; the list must be set up
  // before the block is linked.
  if (!g_initialised) Mem_Init();
  List_AddTail(&g_blocks, &block->node);
  block->user = user;
  block->total = (u32)total;
  block->requested = (u32)size;
  return user;
}

void Mem_Free(void* pointer) {
  if (!pointer) return;
  --g_liveBlocks;
  BlockHeader* block = *BackPointer(pointer);
  List_Remove(&block->node);
  std::free(block);
}

u32 Mem_GetLiveBlockCount() { return g_liveBlocks; }
u64 Mem_GetAllocCount() { return g_allocCount; }

size_t Mem_GetRequestedTotal() {
  size_t requested, total;
  Totals(&requested, &total);
  return requested;
}

void Mem_Shutdown() {
  int count = 0;
  if (g_initialised) {
    while (g_blocks.head->next) {
      auto* b = reinterpret_cast<BlockHeader*>(g_blocks.head);
      Mem_Free(b->user);
      ++count;
    }
  }
  g_initialised = false;
  if (count != 0) Sys_Warning("%d block%s of memory have not been deallocated.", count, count == 1 ? "" : "s");
  if (g_liveBlocks != 0) Sys_Warning("Internal memory allocator inconsistency: Totalalloc: %d", (int)g_liveBlocks);
}

// ---- record pools ----

void Pool_Create(RecordPool* pool, u32 recordSize, u32 count, u32 alignment) {
  if (alignment < 4) alignment = 4;
  // Room for the record and its 4-byte back word, rounded up to the alignment (a power of two): at
  // alignment 8, 20 bytes give 24 and 24 bytes give 32.
  u32 stride = (recordSize + 4 + alignment - 1) & ~(alignment - 1);
  pool->stride = stride;
  pool->backWordOffset = recordSize;
  pool->base = static_cast<u8*>(Mem_Alloc((size_t)(stride + 4) * count, alignment));
  pool->stack = reinterpret_cast<u32*>(pool->base + (size_t)stride * count);
  for (u32 i = 0; i < count; ++i) pool->stack[i] = i;
  pool->used = 0;
  pool->capacity = count;
}

void Pool_Destroy(RecordPool* pool) {
  Mem_Free(pool->base);
  pool->base = nullptr;
  pool->stack = nullptr;
  pool->used = pool->capacity = 0;
}

static u32* BackWord(const RecordPool* pool, u8* record) {
  return reinterpret_cast<u32*>(record + pool->backWordOffset);
}

void* Pool_Alloc(RecordPool* pool) {
  if (pool->used >= pool->capacity) return nullptr;
  u32 index = pool->stack[pool->used];
  u8* record = pool->base + (size_t)index * pool->stride;
  // Copied with memcpy because the back word directly follows the record and is misaligned when
  // recordSize is not a multiple of 4.
  std::memcpy(BackWord(pool, record), &pool->used, 4);
  ++pool->used;
  return record;
}

// Swaps the freed index with the last used one to keep the used part contiguous. With stack [0, 1,
// 2] and three used, freeing record 0 gives [2, 1, 0] with two used, and record 2's back word
// becomes 0. Since positions shift, a loop over Pool_UsedRecord that frees as it goes should run
// downwards.
void Pool_Free(RecordPool* pool, void* record) {
  auto* r = static_cast<u8*>(record);
  --pool->used;
  u32 p;
  std::memcpy(&p, BackWord(pool, r), 4);
  if (p != pool->used) {
    u32 moved = pool->stack[pool->used];
    pool->stack[pool->used] = pool->stack[p];
    pool->stack[p] = moved;
    u8* movedRecord = pool->base + (size_t)moved * pool->stride;
    std::memcpy(BackWord(pool, movedRecord), &p, 4);
  }
}

void* Pool_UsedRecord(const RecordPool* pool, u32 i) {
  return pool->base + (size_t)pool->stack[i] * pool->stride;
}

// Tests the address range alone: a free record, or a pointer into the middle of one, also passes.
bool Pool_Owns(const RecordPool* pool, const void* record) {
  auto* r = static_cast<const u8*>(record);
  return pool->base && r >= pool->base && r < pool->base + (size_t)pool->stride * pool->capacity;
}
