/*
 * Gets see-through drawing into far-to-near order by two routes. A sprite is projected to the
 * screen and placed on a view layer chosen from its depth, while loose triangles are copied into a
 * list, sorted by key and drawn together. The list's draw event queues two primitives and empties
 * the list; the start primitive makes that list the open one again, and the list primitive sorts,
 * draws and closes it. The open list in g_list ties these steps together: TransparencyList_Add
 * writes to whichever list is open and refuses when there is none.
 */
#include "render/effects/sprite3d.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/d3d.h"
#include "platform/display/d3dmodel.h"
#include "platform/display/transcontext.h"
#include "platform/display/viewport.h"
#include "world/world.h"

namespace {

u16 g_spriteType = kQTaskTypeUndefined;

void Sprite3D_OnCreate(QTask* task, void*) {
  auto* s = QTask_As<Sprite3D>(task);
  DynCubeObj_Init(task);
  s->halfWidth = s->halfHeight = 0.0f;
  s->reserved[0] = s->reserved[1] = 0;
  s->frame = 0;
  // With no sprite set Sprite3D_Render returns at once, so a new object stays unseen until its
  // creator fills it in.
  s->sprite = nullptr;
  s->drawFlags = 0;
}

void Sprite3D_Render(QTask* task, void*) {
  auto* s = QTask_As<Sprite3D>(task);
  if (!s->sprite) return;
  const f64 at[3] = {s->base.qobj.position.x, s->base.qobj.position.y, s->base.qobj.position.z};
  f32 x = 0, y = 0, depth = 0;
  TransContext_ProjectPoint(&x, &y, &depth, at);
  // The negated test also rejects a depth that is NaN, along with points at or behind the view
  // plane.
  if (!(depth > 0.0f)) return;
  f32 w = 0, h = 0;
  // The half sizes are projected at the centre's depth, which makes the quad face the view
  // whatever the camera's direction.
  TransContext_ProjectVector(&w, &h, s->halfWidth, s->halfHeight, depth);
  const u32 layer = Sprite3D_LayerOfDepth(depth, Viewport_GetActive()->layerCount);
  Draw2D_SpriteQuad(s->sprite, x - w, y - h, x + w, y - h, x - w, y + h, x + w, y + h, 255.0f, 255.0f, 255.0f,
                    s->frame, s->drawFlags, i32(layer));
}

// ---- transparency list ----

struct ListPrimitive {
  PrimitiveRecord header;
  TransparencyList* list;
};

struct ListModule {
  u16 type = kQTaskTypeUndefined;
  i32 primitive = -1;
  i32 start = -1;
  TransparencyList* open = nullptr;  // whose counters and blocks the write positions are in
};
ListModule g_list;

// Clears the open list only if it is this one, so finishing or deleting one list leaves another
// that has opened since as it is.
void Close(TransparencyList* l) {
  if (g_list.open == l) g_list.open = nullptr;
}

void TransparencyList_OnCreate(QTask* task, void*) {
  auto* l = QTask_As<TransparencyList>(task);
  DynCubeObj_Init(task);
  l->world = World_GetCurrent();
  l->entryCount = 0;
  l->bytesUsed = 0;
  // Both blocks keep this size until the delete event. They are not moved or grown, which keeps
  // the batch pointers in the entries valid.
  l->data = static_cast<u8*>(Mem_Alloc(kTransparencyListBytes, alignof(TransparencyBatch)));
  l->entries = static_cast<TransparencyEntry*>(
      Mem_Alloc(kTransparencyListEntries * sizeof(TransparencyEntry), alignof(TransparencyEntry)));
  // Drawn with every view of its world.
  if (l->world) World_AddToDrawList(l->world, &l->base, 0);
}

void TransparencyList_OnDelete(QTask* task, void*) {
  auto* l = QTask_As<TransparencyList>(task);
  // Must come before the blocks are freed, or a later TransparencyList_Add would write into freed
  // memory.
  Close(l);
  if (l->world)
    for (i32 i = 0; i < kWorldDrawLists; ++i) World_RemoveFromDrawList(l->world, &l->base, i);
  l->world = nullptr;
  Mem_Free(l->data);
  Mem_Free(l->entries);
  l->data = nullptr;
  l->entries = nullptr;
}

// The record holds a pointer to the list, not a copy, so the primitive works on what the list
// contains when it runs. The list has to outlive the primitives queued for it.
void Queue(i32 method, TransparencyList* l, u32 layer) {
  auto* p = static_cast<ListPrimitive*>(FrameMemory_Alloc(sizeof(ListPrimitive)));
  p->header = PrimitiveRecord{nullptr, method, 0};
  p->list = l;
  Viewport_AddPrimitive(layer, &p->header);
}

void TransparencyList_Render(QTask* task, void*) {
  auto* l = QTask_As<TransparencyList>(task);
  Queue(g_list.primitive, l, 0);
  Queue(g_list.start, l, Viewport_GetActive()->layerCount - 1);
  // Resetting the counters is enough to empty the list: new batches overwrite the old bytes from
  // the start of the block.
  l->bytesUsed = 0;
  l->entryCount = 0;
  g_list.open = l;
}

// Runs first of the view's layers: appending goes on from what the list holds.
u32 StartPrimitive(void* record) {
  // The draw event of another list may have taken over the open place since this one was queued.
  // The counters stay as they are, because batches may already have been added.
  g_list.open = static_cast<ListPrimitive*>(record)->list;
  return 0;
}

// The casts rely on TransparencyList_Add having matched the stride to the format.
void DrawTriangle(const TransparencyBatch* b, const u8* vertices) {
  if (b->format == TransparencyVertexFormat::Lit)
    D3DModel_DrawLit(reinterpret_cast<const D3DLitVertex*>(vertices), 3);
  else
    D3DModel_DrawScreen(HostGpuPrimitive::TriangleList, reinterpret_cast<const D3DScreenVertex*>(vertices), 3);
}

u32 ListPrimitiveD3D(void* record) {
  TransparencyList* l = static_cast<ListPrimitive*>(record)->list;
  TransparencyEntry* first = l->entries;
  TransparencyEntry* last = l->entries + l->entryCount;
  // Only the entries are moved; the vertices stay where they were written. std::sort is not
  // stable, so batches with equal keys can come out in either order.
  std::sort(first, last, [](const TransparencyEntry& a, const TransparencyEntry& b) { return a.key > b.key; });
  for (TransparencyEntry* e = first; e != last; ++e) {
    const TransparencyBatch* b = e->batch;
    // The vertices start directly behind the batch header, and each triangle advances by 3 x
    // stride bytes.
    const u8* v = reinterpret_cast<const u8*>(b + 1);
    for (u32 t = 0; t < b->triangleCount; ++t, v += 3 * b->stride) DrawTriangle(b, v);
  }
  Close(l);
  return 0;
}

// An unlisted format gives 0, which no real vertex size matches, so its batch is refused.
u32 StrideOf(TransparencyVertexFormat format) {
  switch (format) {
    case TransparencyVertexFormat::Lit:
      return sizeof(D3DLitVertex);
    case TransparencyVertexFormat::Screen:
      return sizeof(D3DScreenVertex);
  }
  return 0;
}

}  // namespace

u32 Sprite3D_LayerOfDepth(f32 depth, u32 layerCount) {
  if (!(depth > 1.0f)) return 0;
  // For floats above 1.0 the bit pattern grows with the value, and the shift keeps the exponent
  // and the top three mantissa bits. Depth 2.0 gives 0x800000 >> 20 = 8 and depth 3.0 gives
  // 0xC00000 >> 20 = 12; with 10 layers the latter is held to 9.
  const u32 layer = (std::bit_cast<u32>(depth) - std::bit_cast<u32>(1.0f)) >> 20;
  return layerCount == 0 ? 0 : std::min(layer, layerCount - 1);
}

void Sprite3D_Init() {
  g_spriteType = QTaskType_Define("Sprite3D", sizeof(Sprite3D), DynCubeObj_GetTypeId(), kSprite3DPoolCount);
  QTaskType_SetHandler(g_spriteType, QTaskEvent_Create, Sprite3D_OnCreate);
  QTaskType_SetHandler(g_spriteType, QTaskEvent_Draw, Sprite3D_Render);
}

void Sprite3D_Shutdown() {
  if (g_spriteType != kQTaskTypeUndefined) QTaskType_Undefine(g_spriteType);
  g_spriteType = kQTaskTypeUndefined;
}

u16 Sprite3D_GetTypeId() { return g_spriteType; }

void TransparencyList_Init() {
  g_list.type = QTaskType_Define("TransparencyList", sizeof(TransparencyList), DynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_list.type, QTaskEvent_Create, TransparencyList_OnCreate);
  QTaskType_SetHandler(g_list.type, QTaskEvent_Draw, TransparencyList_Render);
  QTaskType_SetHandler(g_list.type, QTaskEvent_Delete, TransparencyList_OnDelete);
  g_list.primitive = Primitive_Register("TransparencyListPrimitive");
  RenderMode_SetMethod(D3D_GetRenderMode(), g_list.primitive, ListPrimitiveD3D);
  g_list.start = Primitive_Register("TransparencyListStartPrimitive");
  Primitive_SetImpl(g_list.start, StartPrimitive);
}

void TransparencyList_Shutdown() {
  if (g_list.start >= 0) Primitive_Unregister(g_list.start);
  if (g_list.primitive >= 0) Primitive_Unregister(g_list.primitive);
  if (g_list.type != kQTaskTypeUndefined) QTaskType_Undefine(g_list.type);
  // Back to the unregistered values, so that a second shutdown finds nothing to undo.
  g_list = ListModule{};
}

u16 TransparencyList_GetTypeId() { return g_list.type; }
i32 TransparencyList_GetPrimitive() { return g_list.primitive; }
i32 TransparencyList_GetStartPrimitive() { return g_list.start; }
TransparencyList* TransparencyList_GetOpen() { return g_list.open; }

bool TransparencyList_Add(f32 key, TransparencyVertexFormat format, u32 stride, u32 triangleCount,
                          const void* vertices) {
  TransparencyList* l = g_list.open;
  if (!l || stride != StrideOf(format) || triangleCount == 0) return false;
  if (u32(l->entryCount) >= kTransparencyListEntries) return false;
  // Computed in 64 bits so that a large triangle count cannot wrap. The header is eight 4-byte
  // fields, so one triangle with a stride of 32 would take 32 + 96 = 128 bytes. Rounding up keeps
  // the next header aligned.
  const u64 bytes = sizeof(TransparencyBatch) + u64(triangleCount) * 3 * stride;
  const u64 aligned = (bytes + alignof(TransparencyBatch) - 1) & ~u64(alignof(TransparencyBatch) - 1);
  // bytesUsed does not pass the block size, so the subtraction cannot wrap. Nothing has been
  // written yet, and a refused batch leaves the list unchanged.
  if (aligned > kTransparencyListBytes - u64(l->bytesUsed)) return false;
  auto* b = reinterpret_cast<TransparencyBatch*>(l->data + l->bytesUsed);
  *b = TransparencyBatch{0, triangleCount, {0, 0, 0, 0}, stride, format};
  // The vertices are copied, so the caller may reuse its own buffer at once.
  std::memcpy(b + 1, vertices, size_t(bytes - sizeof(TransparencyBatch)));
  l->bytesUsed += i32(aligned);
  l->entries[l->entryCount++] = TransparencyEntry{key, b};
  return true;
}
