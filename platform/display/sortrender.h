// SortRender: draw entries collected while a viewport draws its scene and called back to
// front when its layer 0 is flushed; and render-state sets, the small cache with which the
// Direct3D mode avoids setting the same group of device states twice in a row.
//
// Entries are sorted by a 32-bit key, the bit pattern of an f32 camera depth, with a stable
// four-pass radix sort: the largest depth first, the most negative last, equal keys in the
// order they were added. Entry data comes from one scratch buffer reset after every render.
#pragma once
#include "core/types.h"
#include "platform/display/viewport.h"

using SortRenderFn = void (*)(void* data);

struct SortRenderEntry {
  SortRenderFn callback;
  void* data;  // in the scratch buffer
  u32 key;
};

// One allocation: the header, capacity entries and the sort's temporary array.
struct SortRenderList {
  u32 count;
  u32 capacity;
  SortRenderEntry* entries;
  SortRenderEntry* temp;
};

constexpr size_t kSortRenderScratchSize = 1048576 / 4 * sizeof(void*);

void SortRender_Init();
void SortRender_Shutdown();
// Freed by its creator with Mem_Free.
SortRenderList* SortRender_CreateList(u32 capacity);
void SortRender_SetList(SortRenderList* list);
bool SortRender_IsOpen();
SortRenderList* SortRender_GetList();
// Appends {callback, data, key} to the open list and answers size bytes of scratch for the
// caller to fill (aligned for pointers). Fatal when no list is open, the list is full or the
// scratch is used up.
void* SortRender_Add(SortRenderFn callback, u32 size, u32 key);
// Queues the list on layer 0 of the active viewport and closes it.
void SortRender_Submit(SortRenderList* list);
// The "SortRender" primitive: sorts, calls and empties the list; resets the scratch.
u32 SortRender_Render(void* record);
i32 SortRender_GetPrimitive();
size_t SortRender_GetScratchUsed();
// Sorts the entries in place (exposed for tests and the benchmark).
void SortRender_Sort(SortRenderList* list);

struct SortRenderPrimitive {
  PrimitiveRecord header;  // method "SortRender"
  SortRenderList* list;
};

using RenderStateFn = void (*)(void* argument);

constexpr u32 kRenderStateGuardHead = 0xabcdabcd;
constexpr u32 kRenderStateGuardTail = 0xdcbadcba;
constexpr i32 kRenderStateNone = -1;

// One allocation with its slots.
struct RenderStateSet {
  u32 guardHead;
  i32 current;  // -1: nothing applied
  u32 count;
  u32 capacity;
  u32 guardTail;
  RenderStateFn* slots;
};

RenderStateSet* RenderStateSet_Create(u32 capacity);
void RenderStateSet_Free(RenderStateSet* set);
// The next slot's index; fatal "RenderStateSet: no free slot" when full.
u32 RenderStateSet_Add(RenderStateSet* set, RenderStateFn callback);
// Empties the slot. The count shrinks past the empty slots at its end, whose indices the next
// additions take again; an emptied slot below a used one stays empty.
void RenderStateSet_Remove(RenderStateSet* set, u32 index);
// Applies state `index` unless it is the current one.
inline void RenderStateSet_Apply(RenderStateSet* set, i32 index) {
  if (set->current == index) return;
  set->current = index;
  if ((u32)index < set->count && set->slots[index]) set->slots[index](nullptr);
}
// The next apply calls its slot again.
inline void RenderStateSet_Forget(RenderStateSet* set) { set->current = kRenderStateNone; }
