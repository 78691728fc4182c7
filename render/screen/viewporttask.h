// Viewport tasks: a 3D view on the screen. A ViewportQTask owns a rectangle of the display
// (fractions of its width and height), a platform viewport with 256 layers of queued render
// primitives, a sorted-render list of 5000 entries and the ViewRecord its camera comes from.
// Its draw places the rectangle, builds and activates the camera transform, runs the per-view
// draw callbacks, sends the draw event to its children (which queue the view's primitives)
// and renders its layers at once.
//
// Layer order inside a view: the camera transform is queued last into layer 255, so it runs
// first; the world's primitives run from layer 254 down to 1; layer 0 runs last and within it
// the sorted list first (it is queued after the children), then what the children queued
// there, the one queued last first. Viewports queued earlier in the frame (2D screens drawn
// before this view) are rendered before it, so they lie underneath.
//
// The module also hands out the 16 viewport ids by which renderers keep per-view state.
#pragma once
#include "core/task.h"
#include "platform/display/sortrender.h"
#include "platform/display/viewport.h"
#include "world/qobj.h"

constexpr u32 kViewportTaskLayers = 256;
constexpr u32 kViewportTaskSortEntries = 5000;
constexpr u32 kViewportIdCount = 16;
constexpr u32 kViewportDrawCallbacks = 15;
constexpr u32 kViewportDrawFlags = 9;

struct ViewportQTask {
  QTask header;
  f32 left, top, right, bottom;  // fractions of the display; (0, 0, 1, 1) is all of it
  f32 lensScale;                 // multiplies the view's lens value
  f32 pixelRect[4];              // x, y, width, height, whole pixels, placed at each draw
  ViewRecord* view;              // the camera the tick's cameras fill
  Viewport viewport;
  u32 viewportId;
  u8 drawFlags[kViewportDrawFlags];  // 0: the world's main draw list; i: extra list i - 1
  i32 fog;                           // the renderer's fog switch while this view draws
  i32 drawWorld;                     // whether the world walk draws trees, terrain, sectors
  SortRenderList* sortList;
};

using ViewportDrawCallback = void (*)(ViewRecord* view);

void ViewportQTask_Init();
void ViewportQTask_Shutdown();
u16 ViewportQTask_GetTypeId();
// Fatal when all 16 viewport ids are in use.
ViewportQTask* ViewportQTask_Create(QTask* parent, f32 left, f32 top, f32 right, f32 bottom,
                                    ViewRecord* view, f32 lensScale);
// The viewport being drawn and its view; null outside a viewport's draw.
ViewportQTask* ViewportQTask_GetActive();
ViewRecord* ViewportQTask_GetActiveView();
ViewRecord* ViewportQTask_GetView(const ViewportQTask* viewport);
// x, y, width, height as placed at the last draw.
const f32* ViewportQTask_GetRect(const ViewportQTask* viewport);
// index -1: the main draw list; 0 to 7: extra draw list index. Others are ignored.
void ViewportQTask_SetDrawListEnabled(ViewportQTask* viewport, i32 index, bool on);
const u8* ViewportQTask_GetDrawListFlags(const ViewportQTask* viewport);
void ViewportQTask_SetDrawWorld(ViewportQTask* viewport, i8 on);
i32 ViewportQTask_GetDrawWorld(const ViewportQTask* viewport);
void ViewportQTask_SetFog(ViewportQTask* viewport, i32 on);
// The first free of 15 slots; a sixteenth registration is dropped. Each runs with the drawing
// view at every viewport draw. The table lives from start-up to shutdown.
void ViewportQTask_AddDrawCallback(ViewportDrawCallback function);

// Viewport ids 0 to 15: the smallest free one is taken. Fatal when none is free.
void Viewport_AllocId(u32* id);
void Viewport_FreeId(u32 id);
bool Viewport_IsIdInUse(u32 id);
// The id of the viewport being drawn, set at the start of each viewport draw and kept until
// the next one. (The platform's Viewport_GetActive names the active viewport record.)
void Viewport_SetActiveId(u32 id);
u32 Viewport_GetActiveId();
