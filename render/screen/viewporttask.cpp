/*
 * Draws a viewport task in one pass: the rectangle and camera are set, the children queue their
 * primitives, and the queued layers are rendered before the handler returns. One state record
 * holds the viewport being drawn, the callback slots, the id table and the active id, and the
 * accessors answer from it. ViewportQTask_Init needs the Screen's draw event to exist, and it
 * resets the record, so draw callbacks must be registered after it.
 */
#include "render/screen/viewporttask.h"

#include <cstring>

#include "core/childforward.h"
#include "core/error.h"
#include "core/memory.h"
#include "core/staterecord.h"
#include "platform/display/display.h"
#include "platform/display/transcontext.h"
#include "render/objectdraw.h"
#include "render/screen/screen.h"

namespace {
// Everything the module keeps between calls; its stop resets the whole record.
struct ViewportTaskState {
  u16 type = kQTaskTypeUndefined;
  ViewportQTask* drawing = nullptr;  // the viewport task being drawn
  ViewportDrawCallback callbacks[kViewportDrawCallbacks] = {};
  u8 idInUse[kViewportIdCount] = {};
  u32 activeId = 0;
};
ViewportTaskState g_viewports;

// Step 3: the rectangle, letterboxed about its vertical centre by the view's second lens.
void PlaceRect(ViewportQTask* vp, f32 W, f32 H) {
  // Only the height is scaled. With top 0, bottom 1, lensB 0.75 and 480 lines, the centre is 0.5,
  // y0 is 60 and y1 is 420, which leaves a band 360 high. Without a view the factor is 1.
  const f32 k = vp->view ? vp->view->lensB : 1.0f;
  const f32 c = (vp->top + vp->bottom) * 0.5f;
  const f32 y0 = ((vp->top - c) * k + c) * H;
  const f32 y1 = ((vp->bottom - c) * k + c) * H;
  const f32 x0 = vp->left * W, x1 = vp->right * W;
  // Differences first, then each cut toward zero.
  vp->pixelRect[0] = f32(i32(x0));
  vp->pixelRect[1] = f32(i32(y0));
  // Edges at 10.6 and 20.4 give a width of 9 (9.8 cut), where subtracting the cut edges would give
  // 10.
  vp->pixelRect[2] = f32(i32(x1 - x0));
  vp->pixelRect[3] = f32(i32(y1 - y0));
  Viewport_SetRect(&vp->viewport, vp->pixelRect);
  Viewport_Activate(&vp->viewport, true);
}

void ViewportQTask_Draw(QTask* task, void*) {
  auto* vp = QTask_As<ViewportQTask>(task);
  const DisplayMode* mode = Display_GetMode();
  const f32 W = f32(mode->width), H = f32(mode->height);
  // Set before the callbacks and children run, because they find their viewport and view through
  // it.
  g_viewports.drawing = vp;
  Viewport_SetActiveId(vp->viewportId);
  PlaceRect(vp, W, H);

  TransContext camera;
  ViewRecord* view = vp->view;
  if (view) {
    const f64 position[3] = {view->position.x, view->position.y, view->position.z};
    TransContext_Build(&camera, view->orientation, position, view->lensA * vp->lensScale);
    TransContext_SetNearPlane(&camera, 1.0f);
    TransContext_SetActive(&camera);
  } else {
    TransContext_ClearActive();  // no camera: the world walk sees no world view
  }
  Render_SetFogEnabled(vp->fog);
  if (view)
    for (ViewportDrawCallback f : g_viewports.callbacks)
      if (f) f(view);
  // Must be current before the children are called, so that what they sort lands in this
  // viewport's list.
  SortRender_SetList(vp->sortList);

  // A child may delete the viewport; the walk survives that, and a handle tells whether the
  // rest of the draw still has a viewport to finish.
  QTaskHandle alive = QTaskHandle_New(task);
  QTask_CallChildren(task, Screen_GetDrawEvent(), nullptr);
  const bool live = QTaskHandle_Get(alive) != nullptr;
  QTaskHandle_Release(alive);
  if (live) {
    // A child with a viewport of its own (a fade, an overlay) has made that one active: the
    // sorted list and the camera belong to this view's layers.
    Viewport_Activate(&vp->viewport, false);
    SortRender_Submit(vp->sortList);
    // The camera is a local of this function; it is still in scope when Viewport_RenderAll runs
    // below.
    if (view) TransContext_Queue(&camera);
  } else {
    // The list went with the viewport, so it must not stay the current one.
    SortRender_SetList(nullptr);
  }
  // From here on the accessors answer null, also while the layers are rendered.
  g_viewports.drawing = nullptr;
  Viewport_RenderAll();
}

void ViewportQTask_OnDelete(QTask* task, void*) {
  auto* vp = QTask_As<ViewportQTask>(task);
  // A viewport deleted during its own draw must not stay reachable through the accessors.
  if (g_viewports.drawing == vp) g_viewports.drawing = nullptr;
  if (vp->sortList) {
    // The current list is cleared before the memory is freed, so nothing can be queued into a
    // freed list.
    if (SortRender_GetList() == vp->sortList) SortRender_SetList(nullptr);
    Mem_Free(vp->sortList);
  }
  vp->sortList = nullptr;
  Viewport_Free(&vp->viewport);
  Viewport_FreeId(vp->viewportId);
}
}  // namespace

void ViewportQTask_Init() {
  StateRecord_Reset(&g_viewports);
  g_viewports.type = QTaskType_Define("ViewportQTask", sizeof(ViewportQTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_viewports.type, QTaskEvent_Run, Task_RunChildren);
  QTaskType_SetHandler(g_viewports.type, QTaskEvent_Delete, ViewportQTask_OnDelete);
  QTaskType_SetHandler(g_viewports.type, Screen_GetDrawEvent(), ViewportQTask_Draw);
}

void ViewportQTask_Shutdown() {
  QTaskType_Undefine(g_viewports.type);
  StateRecord_Reset(&g_viewports);
}

u16 ViewportQTask_GetTypeId() { return g_viewports.type; }

ViewportQTask* ViewportQTask_Create(QTask* parent, f32 left, f32 top, f32 right, f32 bottom,
                                    ViewRecord* view, f32 lensScale) {
  u32 id = 0;
  Viewport_AllocId(&id);  // before the task exists: a full table leaves nothing half made
  auto* vp = QTask_As<ViewportQTask>(QTask_New(parent, g_viewports.type, nullptr));
  // Every draw list starts enabled, the main one and the eight extra ones.
  std::memset(vp->drawFlags, 1, sizeof vp->drawFlags);
  vp->fog = 1;
  vp->drawWorld = 1;
  vp->viewportId = id;
  vp->left = left;
  vp->top = top;
  vp->right = right;
  vp->bottom = bottom;
  vp->lensScale = lensScale;
  // ViewportQTask_GetRect answers zeros until the first draw places the rectangle.
  std::memset(vp->pixelRect, 0, sizeof vp->pixelRect);
  vp->view = view;
  Viewport_Create(&vp->viewport, kViewportTaskLayers);
  // Owned by the task and freed in ViewportQTask_OnDelete.
  vp->sortList = SortRender_CreateList(kViewportTaskSortEntries);
  return vp;
}

ViewportQTask* ViewportQTask_GetActive() { return g_viewports.drawing; }
ViewRecord* ViewportQTask_GetActiveView() { return g_viewports.drawing ? g_viewports.drawing->view : nullptr; }
ViewRecord* ViewportQTask_GetView(const ViewportQTask* vp) { return vp->view; }
const f32* ViewportQTask_GetRect(const ViewportQTask* vp) { return vp->pixelRect; }

void ViewportQTask_SetDrawListEnabled(ViewportQTask* vp, i32 index, bool on) {
  // Indices are shifted by one: -1 sets flag 0 and 7 sets flag 8. An index of 8 would land past
  // the nine flags and is refused.
  if (index < -1 || index >= i32(kViewportDrawFlags) - 1) return;
  vp->drawFlags[index + 1] = on ? 1 : 0;
}

const u8* ViewportQTask_GetDrawListFlags(const ViewportQTask* vp) { return vp->drawFlags; }
void ViewportQTask_SetDrawWorld(ViewportQTask* vp, i8 on) { vp->drawWorld = on; }
i32 ViewportQTask_GetDrawWorld(const ViewportQTask* vp) { return vp->drawWorld; }
void ViewportQTask_SetFog(ViewportQTask* vp, i32 on) { vp->fog = on; }

// Duplicates are not looked for: a function registered twice takes two slots and runs twice per
// draw.
void ViewportQTask_AddDrawCallback(ViewportDrawCallback function) {
  for (ViewportDrawCallback& slot : g_viewports.callbacks)
    if (!slot) {
      slot = function;
      return;
    }
}

void Viewport_AllocId(u32* id) {
  // The scan starts at 0, so a freed id is soon used again: with 0, 1 and 2 taken and 1 freed, the
  // next viewport gets 1.
  for (u32 i = 0; i < kViewportIdCount; ++i)
    if (!g_viewports.idInUse[i]) {
      g_viewports.idInUse[i] = 1;
      *id = i;
      return;
    }
  Sys_Fatal("Viewport_AllocId: all %u viewport ids are in use", kViewportIdCount);
}

void Viewport_FreeId(u32 id) {
  // An id outside the table is ignored.
  if (id < kViewportIdCount) g_viewports.idInUse[id] = 0;
}

bool Viewport_IsIdInUse(u32 id) { return id < kViewportIdCount && g_viewports.idInUse[id]; }
void Viewport_SetActiveId(u32 id) { g_viewports.activeId = id; }
u32 Viewport_GetActiveId() { return g_viewports.activeId; }
