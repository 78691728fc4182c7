/*
 * Collects draw records on the layers of viewports and draws them in one deferred pass.
 * Viewport_Activate copies a viewport into the shared state and can queue it;
 * Viewport_AddPrimitive then links records into the active copy's buckets, and Viewport_RenderAll
 * runs each queued viewport's clip window and chain before it empties buckets and queue.
 * FrameMemory_Alloc hands out storage from one arena. Viewport_RenderAll does not reset that
 * arena, so FrameMemory_Reset may only follow once the records in it have run.
 */
#include "platform/display/viewport.h"

#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "core/staterecord.h"
#include "platform/display/display.h"
#include "platform/display/transcontext.h"

namespace {

// Everything the module keeps between calls; every start resets the whole record.
struct ViewportState {
  Viewport* queueHead = nullptr;
  Viewport* queueTail = nullptr;
  // A copy that shares the layers pointer with its source: pushes through it reach the source's
  // buckets, but a later change to the source's rectangle does not show here until the next copy.
  Viewport active{};
  bool hasActive = false;
  u32 changeCount = 0;
  size_t frameUsed = 0;
};
ViewportState g_viewport;

// The frame's bytes; only the used count above is state.
constexpr size_t kFrameAlign = alignof(void*) > 8 ? alignof(void*) : 8;
alignas(16) u8 g_frameMemory[kFrameMemorySize];

// With three buckets the chain is 2, 1, 0, null. After A and then B are pushed on layer 1 it reads
// 2, 1, B, A, 0, so layer 1 runs newest first and still before layer 0.
void ResetBuckets(PrimitiveRecord* buckets, u32 count) {
  for (u32 i = 0; i < count; ++i) {
    buckets[i].next = i > 0 ? &buckets[i - 1] : nullptr;
    buckets[i].method = kRenderMethodNone;
    buckets[i].spare = 0;
  }
}

// Walks the queue because the links alone can't tell: a viewport queued by itself has null next
// and prev, just like one that is not queued.
bool IsQueued(const Viewport* viewport) {
  for (Viewport* v = g_viewport.queueHead; v; v = v->next)
    if (v == viewport) return true;
  return false;
}

// The viewport must be queued. With null links on an unqueued one, both else branches would run
// and empty the whole queue.
void Unqueue(Viewport* viewport) {
  if (viewport->prev)
    viewport->prev->next = viewport->next;
  else
    g_viewport.queueHead = viewport->next;
  if (viewport->next)
    viewport->next->prev = viewport->prev;
  else
    g_viewport.queueTail = viewport->prev;
  viewport->next = viewport->prev = nullptr;
}

struct BindArgs {
  i32 id;
  RenderMethodFn function;
};

void BindInMode(const RenderModeInfo* info, void* user) {
  const BindArgs* a = static_cast<const BindArgs*>(user);
  RenderMode_SetMethod(info->id, a->id, a->function);
}

}  // namespace

// The module has no stop: a start drops what the last run left.
void Viewport_Init() { StateRecord_Reset(&g_viewport); }

void Viewport_Create(Viewport* viewport, u32 layerCount) {
  // Overwrites the record without freeing anything, so it must not be queued or own buckets at
  // this point.
  std::memset(viewport, 0, sizeof *viewport);
  viewport->renderMode = kRenderModeNone;
  const f32 rect[4] = {0, 0, 0, 0};
  Viewport_SetRect(viewport, rect);
  viewport->layerCount = layerCount;
  if (layerCount > 0) {
    viewport->layers = static_cast<PrimitiveRecord*>(
        Mem_Alloc(sizeof(PrimitiveRecord) * layerCount, alignof(PrimitiveRecord)));
    ResetBuckets(viewport->layers, layerCount);
  }
  viewport->spareBucket =
      static_cast<PrimitiveRecord*>(Mem_Alloc(sizeof(PrimitiveRecord), alignof(PrimitiveRecord)));
  ResetBuckets(viewport->spareBucket, 1);
}

void Viewport_Free(Viewport* viewport) {
  // A viewport freed while queued would leave the queue pointing at it.
  if (IsQueued(viewport)) Unqueue(viewport);
  // Nor may the active copy keep pushing into its freed buckets.
  if (g_viewport.hasActive && g_viewport.active.layers == viewport->layers) g_viewport.hasActive = false;
  if (viewport->layers) Mem_Free(viewport->layers);
  if (viewport->spareBucket) Mem_Free(viewport->spareBucket);
  viewport->layers = nullptr;
  viewport->spareBucket = nullptr;
  viewport->layerCount = 0;
}

void Viewport_SetRect(Viewport* viewport, const f32 rect[4]) {
  ClipWindowPrimitive& c = viewport->clip;
  c.header.method = Display_GetClipWindowPrimitive();
  c.x = rect[0];
  c.y = rect[1];
  c.width = rect[2];
  c.height = rect[3];
  c.halfWidth = rect[2] * 0.5f;
  c.halfHeight = rect[3] * 0.5f;
  // The rectangle {10, 20, 100, 50} gives half sizes 50 and 25 and bounds from (10, 20) to (110,
  // 70). Bounds set separately through Viewport_SetBounds are replaced here, so they must be set
  // after the rectangle.
  const f32 min[2] = {rect[0], rect[1]};
  const f32 max[2] = {rect[0] + rect[2], rect[1] + rect[3]};
  Viewport_SetBounds(viewport, min, max);
}

void Viewport_SetBounds(Viewport* viewport, const f32 min[2], const f32 max[2]) {
  viewport->bounds[0] = min[0];
  viewport->bounds[1] = min[1];
  viewport->bounds[2] = max[0];
  viewport->bounds[3] = max[1];
  ++g_viewport.changeCount;
}

void Viewport_Activate(Viewport* viewport, bool queue) {
  g_viewport.active = *viewport;
  g_viewport.hasActive = true;
  ++g_viewport.changeCount;
  if (!queue) return;
  // Appending a record that is queued already would link it twice and make the queue a loop.
  if (IsQueued(viewport)) Unqueue(viewport);
  viewport->next = nullptr;
  viewport->prev = g_viewport.queueTail;
  if (g_viewport.queueTail)
    g_viewport.queueTail->next = viewport;
  else
    g_viewport.queueHead = viewport;
  g_viewport.queueTail = viewport;
}

Viewport* Viewport_GetActive() { return &g_viewport.active; }
u32 Viewport_GetChangeCount() { return g_viewport.changeCount; }

PrimitiveRecord* Viewport_AddPrimitive(u32 layer, PrimitiveRecord* record) {
  if (!g_viewport.hasActive || layer >= g_viewport.active.layerCount || !g_viewport.active.layers)
    Sys_Fatal("Viewport_AddPrimitive: layer %u outside the active viewport's %u layers", layer,
              g_viewport.hasActive ? g_viewport.active.layerCount : 0u);
  PrimitiveRecord* bucket = &g_viewport.active.layers[layer];
  // The bucket itself stays in place as the layer's fixed entry; the new record takes over its
  // link, which leads to older records or to the next lower bucket.
  record->next = bucket->next;
  bucket->next = record;
  return bucket;
}

void Viewport_AddClipWindow(const ClipWindowPrimitive* clip, u32 layer) {
  auto* copy = static_cast<ClipWindowPrimitive*>(FrameMemory_Alloc(sizeof(ClipWindowPrimitive)));
  *copy = *clip;
  // The method is set on the copy, so the caller need not fill in the header's method.
  copy->header.method = Display_GetClipWindowPrimitive();
  Viewport_AddPrimitive(layer, &copy->header);
}

void Viewport_RenderAll() {
  TransContext_ClearActive();
  for (Viewport* v = g_viewport.queueHead; v; v = v->next) {
    // Copied again so that code run by the primitives sees this viewport as the active one, with
    // any changes made since it was queued.
    g_viewport.active = *v;
    g_viewport.hasActive = true;
    bool pushed = v->renderMode != kRenderModeNone;
    if (pushed) RenderMode_Push(v->renderMode);
    // Called after the push, so that the viewport's own render mode sets the clip window.
    Primitive_Call(&v->clip.header);
    if (v->layers && v->layerCount > 0) {
      Primitive_RunList(&v->layers[v->layerCount - 1]);
      // Unlinks the records even when no mode was active to draw them; otherwise the next frame
      // would walk into reused frame memory.
      ResetBuckets(v->layers, v->layerCount);
    }
    if (pushed) RenderMode_Pop();
  }
  // The links are cleared only after every viewport has run, since the loop above follows them. A
  // viewport must be activated with the queue flag again to be drawn next frame.
  for (Viewport* v = g_viewport.queueHead; v;) {
    Viewport* next = v->next;
    v->next = v->prev = nullptr;
    v = next;
  }
  g_viewport.queueHead = g_viewport.queueTail = nullptr;
  TransContext_ClearActive();
}

u32 Viewport_GetQueuedCount() {
  u32 n = 0;
  for (Viewport* v = g_viewport.queueHead; v; v = v->next) ++n;
  return n;
}

i32 Primitive_Register(const char* name) { return Method_Create(name); }
void Primitive_Unregister(i32 id) { Method_Free(id); }

void Primitive_SetImpl(i32 id, u32 (*function)(void* record)) {
  BindArgs args{id, function};
  RenderMode_ForEach(BindInMode, &args);
}

void Primitive_Call(PrimitiveRecord* record) {
  if (RenderMode_GetActive() == kRenderModeNone) return;
  RenderMethod_Call(record->method, record);
}

void Primitive_RunList(PrimitiveRecord* first) {
  if (RenderMode_GetActive() == kRenderModeNone) return;
  for (PrimitiveRecord* r = first; r;) {
    // The implementation may reuse the record; read the link first.
    PrimitiveRecord* next = r->next;
    if (r->method != kRenderMethodNone) RenderMethod_Call(r->method, r);
    r = next;
  }
}

void* FrameMemory_Alloc(size_t size) {
  // Rounds up to a multiple of the alignment, which keeps frameUsed aligned too: with 8, a request
  // for 13 bytes takes (13 + 7) & ~7 = 16.
  size_t rounded = (size + kFrameAlign - 1) & ~(kFrameAlign - 1);
  // The first test catches a size so large that rounding wrapped round to a small number. The
  // second compares with the space left, which can't overflow as a sum with frameUsed could.
  if (rounded < size || rounded > kFrameMemorySize - g_viewport.frameUsed)
    Sys_Fatal("Frame memory exhausted: %zu bytes asked, %zu of %zu free", size,
              kFrameMemorySize - g_viewport.frameUsed, kFrameMemorySize);
  void* p = g_frameMemory + g_viewport.frameUsed;
  g_viewport.frameUsed += rounded;
  return p;
}

void FrameMemory_Reset() { g_viewport.frameUsed = 0; }
size_t FrameMemory_GetUsed() { return g_viewport.frameUsed; }
