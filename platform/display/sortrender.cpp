/*
 * Collects draw callbacks during a scene and runs them later in key order, and separately keeps
 * sets of state callbacks with the index last applied. A list is opened with SortRender_SetList,
 * filled through SortRender_Add and closed by SortRender_Submit, which queues a small record
 * pointing at it. When the viewport runs that record, SortRender_Render sorts the entries, calls
 * them, and empties both the list and the scratch buffer. The list and its scratch data must
 * therefore stay untouched between submit and render.
 */
#include "platform/display/sortrender.h"

#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/staterecord.h"

namespace {

// Everything the module keeps between calls; its stop resets the whole record.
struct SortRenderState {
  SortRenderList* list = nullptr;
  bool open = false;
  // Bytes handed out since the last render, kept a multiple of kScratchAlign.
  size_t scratchUsed = 0;
  i32 primitive = kRenderMethodNone;
};
SortRenderState g_sortRender;

// The entries' bytes; only the used count above is state.
alignas(16) u8 g_scratch[kSortRenderScratchSize];

// At least 8 even where pointers take 4 bytes, so that entry data may also hold 64-bit values.
constexpr size_t kScratchAlign = alignof(void*) > 8 ? alignof(void*) : 8;

// Ascending unsigned order of the result is descending order of the f32 depths.
inline u32 TransformKey(u32 key) { return (key & 0x80000000u) ? key : key ^ 0x7fffffffu; }

}  // namespace

void SortRender_Init() {
  g_sortRender.primitive = Primitive_Register("SortRender");
  Primitive_SetImpl(g_sortRender.primitive, SortRender_Render);
  g_sortRender.list = nullptr;
  g_sortRender.open = false;
  g_sortRender.scratchUsed = 0;
}

void SortRender_Shutdown() {
  Primitive_Unregister(g_sortRender.primitive);
  StateRecord_Reset(&g_sortRender);
}

// Both arrays lie directly behind the header, so one Mem_Free releases everything. A capacity of
// 100 reserves 200 entries: the first 100 are the list, the rest the sort's temporary array. The
// entries start uninitialised; count tells which are valid.
SortRenderList* SortRender_CreateList(u32 capacity) {
  size_t bytes = sizeof(SortRenderList) + 2 * sizeof(SortRenderEntry) * size_t(capacity);
  auto* list = static_cast<SortRenderList*>(Mem_Alloc(bytes, alignof(SortRenderList)));
  list->count = 0;
  list->capacity = capacity;
  list->entries = reinterpret_cast<SortRenderEntry*>(list + 1);
  list->temp = list->entries + capacity;
  return list;
}

// Null closes the current list. A list that already holds entries keeps them, and new ones are
// appended.
void SortRender_SetList(SortRenderList* list) {
  g_sortRender.list = list;
  g_sortRender.open = list != nullptr;
}

bool SortRender_IsOpen() { return g_sortRender.open; }
SortRenderList* SortRender_GetList() { return g_sortRender.list; }

void* SortRender_Add(SortRenderFn callback, u32 size, u32 key) {
  if (!g_sortRender.open || !g_sortRender.list) Sys_Fatal("SortRender_Add: no list is open");
  if (g_sortRender.list->count >= g_sortRender.list->capacity)
    Sys_Fatal("SortRender_Add: list full (%u entries)", g_sortRender.list->capacity);
  // Rounds up to the alignment so that the next entry starts aligned: with 8, a size of 20 takes
  // 24 bytes.
  size_t rounded = (size_t(size) + kScratchAlign - 1) & ~(kScratchAlign - 1);
  // Compares with the room left instead of adding to the used count, so a huge size cannot
  // overflow the sum.
  if (rounded > kSortRenderScratchSize - g_sortRender.scratchUsed)
    Sys_Fatal("SortRender_Add: scratch buffer full (%zu bytes)", kSortRenderScratchSize);
  void* data = g_scratch + g_sortRender.scratchUsed;
  g_sortRender.scratchUsed += rounded;
  g_sortRender.list->entries[g_sortRender.list->count++] = {callback, data, key};
  return data;
}

void SortRender_Submit(SortRenderList* list) {
  auto* r = static_cast<SortRenderPrimitive*>(FrameMemory_Alloc(sizeof(SortRenderPrimitive)));
  r->header.method = g_sortRender.primitive;
  r->header.spare = 0;
  r->list = list;
  Viewport_AddPrimitive(0, &r->header);
  // Closing the list here makes a later SortRender_Add fatal until another list is set.
  g_sortRender.list = nullptr;
  g_sortRender.open = false;
}

void SortRender_Sort(SortRenderList* list) {
  u32 n = list->count;
  if (n < 2) return;
  SortRenderEntry* src = list->entries;
  SortRenderEntry* dst = list->temp;
  u32 counts[4][256] = {};
  for (u32 i = 0; i < n; ++i) {
    u32 k = TransformKey(src[i].key);
    // The transformed key replaces the original, so a list must be sorted once per filling: a
    // second transform would turn non-negative depths back and reverse their order. As an example,
    // 2.0 (0x40000000) becomes 0x3fffffff and 1.0 (0x3f800000) becomes 0x407fffff, which puts 2.0
    // first.
    src[i].key = k;
    // One scan can count the digits for all four passes, since moving entries does not change how
    // often a digit occurs.
    ++counts[0][k & 0xff];
    ++counts[1][(k >> 8) & 0xff];
    ++counts[2][(k >> 16) & 0xff];
    ++counts[3][k >> 24];
  }
  // Turns each count into the first output position of its digit: counts 3, 0, 2 become 0, 3, 3.
  for (auto& table : counts) {
    u32 sum = 0;
    for (u32& c : table) {
      u32 v = c;
      c = sum;
      sum += v;
    }
  }
  // Four passes, so the result ends in the list's own array.
  for (int pass = 0; pass < 4; ++pass) {
    u32* start = counts[pass];
    int shift = pass * 8;
    // Reading forwards and advancing the start keeps entries with equal digits in order, which the
    // later passes rely on to preserve the work of the earlier ones.
    for (u32 i = 0; i < n; ++i) dst[start[(src[i].key >> shift) & 0xff]++] = src[i];
    SortRenderEntry* t = src;
    src = dst;
    dst = t;
  }
}

u32 SortRender_Render(void* record) {
  SortRenderList* list = static_cast<SortRenderPrimitive*>(record)->list;
  if (list && list->count > 0) {
    SortRender_Sort(list);
    for (u32 i = 0; i < list->count; ++i)
      if (list->entries[i].callback) list->entries[i].callback(list->entries[i].data);
    list->count = 0;
  }
  // Done for a null or empty list too. The buffer is shared by all lists, so this also gives up
  // the bytes of any other list still waiting.
  g_sortRender.scratchUsed = 0;
  return 0;
}

i32 SortRender_GetPrimitive() { return g_sortRender.primitive; }
size_t SortRender_GetScratchUsed() { return g_sortRender.scratchUsed; }

RenderStateSet* RenderStateSet_Create(u32 capacity) {
  size_t bytes = sizeof(RenderStateSet) + sizeof(RenderStateFn) * size_t(capacity);
  auto* set = static_cast<RenderStateSet*>(Mem_Alloc(bytes, alignof(RenderStateSet)));
  set->guardHead = kRenderStateGuardHead;
  set->current = kRenderStateNone;
  set->count = 0;
  set->capacity = capacity;
  set->guardTail = kRenderStateGuardTail;
  set->slots = reinterpret_cast<RenderStateFn*>(set + 1);
  for (u32 i = 0; i < capacity; ++i) set->slots[i] = nullptr;
  return set;
}

void RenderStateSet_Free(RenderStateSet* set) {
  if (set) Mem_Free(set);
}

// Appends at count and does not search for emptied slots lower down.
u32 RenderStateSet_Add(RenderStateSet* set, RenderStateFn callback) {
  if (set->count >= set->capacity)
    Sys_Fatal("RenderStateSet: no free slot (%u callbacks)", set->capacity);
  set->slots[set->count] = callback;
  return set->count++;
}

// With slots 0, 1 and 2 in use, removing 1 leaves the count at 3; removing 2 then drops it to 1,
// and the next addition gets index 1.
void RenderStateSet_Remove(RenderStateSet* set, u32 index) {
  if (index < set->count) set->slots[index] = nullptr;
  // A later entry at this index must be applied when first asked for.
  if (set->current == i32(index)) set->current = kRenderStateNone;
  // Empty slots at the end are given back, so that a module that adds at its start and removes
  // at its stop can restart any number of times; no other entry's index changes.
  while (set->count > 0 && !set->slots[set->count - 1]) --set->count;
}
