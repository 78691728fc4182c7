// Viewports, primitive layers and frame memory.
//
// Drawing is deferred: modules build small primitive records in frame memory and queue them on
// numbered layers of the active viewport. At the end of the render every queued viewport sets
// its clip window and runs its layers from the highest number down to 0, each layer newest
// first. Primitives are named render methods, so a record is drawn by whichever render mode is
// active when its viewport runs.
//
// A viewport's layer buckets are link records chained from the last to the first: the head of
// bucket i starts out pointing at bucket i - 1, so one walk from the last bucket visits every
// layer in order. Pushing on layer i links a record in front of bucket i's head.
#pragma once
#include "core/types.h"

// Any record whose first word links to the next record of its layer and whose second is a
// method id; the payload follows. Method id -1 marks a link record that the walk skips.
struct PrimitiveRecord {
  PrimitiveRecord* next;
  i32 method;
  u32 spare;
};

struct ClipWindowPrimitive {
  PrimitiveRecord header;  // method "ClipWindowPrimitive"
  f32 x, y, width, height, halfWidth, halfHeight;
};

struct Viewport {
  Viewport* next;  // the frame's viewport queue
  Viewport* prev;
  i32 renderMode;  // -1: whatever mode is active
  ClipWindowPrimitive clip;
  f32 bounds[4];  // min x, min y, max x, max y
  u32 layerCount;
  PrimitiveRecord* layers;       // layerCount buckets
  PrimitiveRecord* spareBucket;  // initialised like the others, never run
};

void Viewport_Init();
void Viewport_Create(Viewport* viewport, u32 layerCount);
void Viewport_Free(Viewport* viewport);
// rect: x, y, width, height.
void Viewport_SetRect(Viewport* viewport, const f32 rect[4]);
void Viewport_SetBounds(Viewport* viewport, const f32 min[2], const f32 max[2]);
// Copies the record into the active viewport; with the queue flag the record itself joins
// the end of the frame's queue (once: a queued record moves to the end).
void Viewport_Activate(Viewport* viewport, bool queue);
Viewport* Viewport_GetActive();  // the active copy
u32 Viewport_GetChangeCount();
// Fatal when no viewport is active or the layer is not below its layer count.
PrimitiveRecord* Viewport_AddPrimitive(u32 layer, PrimitiveRecord* record);
void Viewport_AddClipWindow(const ClipWindowPrimitive* clip, u32 layer);
void Viewport_RenderAll();
u32 Viewport_GetQueuedCount();

// Primitive names are render methods.
i32 Primitive_Register(const char* name);
void Primitive_Unregister(i32 id);
// Binds the function in every render mode that exists.
void Primitive_SetImpl(i32 id, u32 (*function)(void* record));
// The active mode's implementation, at once; skipped when it has none.
void Primitive_Call(PrimitiveRecord* record);
// Walks the chain, skipping link records (-1) and records the active mode does not bind.
void Primitive_RunList(PrimitiveRecord* first);

// Frame memory: a bump arena reset once per frame. Pieces are aligned for any record with
// pointers; fatal "Frame memory exhausted" past the arena's end.
constexpr size_t kFrameMemorySize = 400000 / 4 * sizeof(void*);
void* FrameMemory_Alloc(size_t size);
void FrameMemory_Reset();
size_t FrameMemory_GetUsed();
