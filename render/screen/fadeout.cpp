/*
 * Lays a darkening and a coloured rectangle over what is drawn between a start task and an end
 * task. The start's draw publishes its record as the open fade, resets it to no effect and takes
 * over the current view's rectangle. Until the end's draw, other code can fetch the record through
 * FadeOut_GetOpen and set its level and colour; the end then closes the fade and queues the
 * rectangles. A single pointer holds the open fade, so brackets do not nest: a second start
 * replaces the first.
 */
#include "render/screen/fadeout.h"

#include <algorithm>

#include "core/staterecord.h"
#include "platform/assets2d/draw2d.h"
#include "render/screen/screen.h"
#include "render/screen/viewporttask.h"

namespace {
// Everything the module keeps between calls; its stop resets the whole record.
struct FadeOutState {
  u16 startType = kQTaskTypeUndefined;
  u16 endType = kQTaskTypeUndefined;
  FadeOutTask* open = nullptr;  // set by a start's draw, cleared by the end's
};
FadeOutState g_fade;

constexpr u32 kDarkenFlags = 16;
constexpr u32 kAddFlags = 8;

void FadeOutStart_OnCreate(QTask* task, void*) {
  auto* f = QTask_As<FadeOutTask>(task);
  f->red = f->green = f->blue = 0;
  f->level = 255;
  Viewport_Create(&f->viewport, 1);
}

void FadeOutStart_OnDelete(QTask* task, void*) {
  auto* f = QTask_As<FadeOutTask>(task);
  // A start deleted between its own draw and the end's would otherwise leave the end drawing from
  // a dead record.
  if (g_fade.open == f) g_fade.open = nullptr;
  Viewport_Free(&f->viewport);
}

void FadeOutStart_OnDraw(QTask* task, void*) {
  auto* f = QTask_As<FadeOutTask>(task);
  g_fade.open = f;
  // Reset on every draw, so a level or colour lasts for one pass and has to be set again after
  // this point in the next.
  f->level = 255;
  f->red = f->green = f->blue = 0;
  if (const ViewportQTask* view = ViewportQTask_GetActive()) {
    Viewport_SetRect(&f->viewport, ViewportQTask_GetRect(view));
  } else {
    // With no view task active, the clip rectangle of the active viewport serves instead.
    const ClipWindowPrimitive& c = Viewport_GetActive()->clip;
    const f32 rect[4] = {c.x, c.y, c.width, c.height};
    Viewport_SetRect(&f->viewport, rect);
  }
}

// Without an open fade there is nothing to draw or close.
void FadeOutEnd_OnDraw(QTask*, void*) {
  FadeOutTask* f = g_fade.open;
  if (!f) return;
  g_fade.open = nullptr;
  FadeOut_DrawFade(f);
}

i32 Channel(i32 v) { return std::clamp(v, 0, 255); }
}  // namespace

void FadeOut_Init() {
  StateRecord_Reset(&g_fade);
  const u32 size = sizeof(FadeOutTask);
  g_fade.startType = QTaskType_Define("FadeOutStart", size, QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_fade.startType, QTaskEvent_Create, FadeOutStart_OnCreate);
  QTaskType_SetHandler(g_fade.startType, QTaskEvent_Delete, FadeOutStart_OnDelete);
  QTaskType_SetHandler(g_fade.startType, Screen_GetDrawEvent(), FadeOutStart_OnDraw);
  // This type binds no create or delete handler, so its viewport field is neither made nor freed.
  g_fade.endType = QTaskType_Define("FadeOutEnd", size, QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_fade.endType, Screen_GetDrawEvent(), FadeOutEnd_OnDraw);
}

void FadeOut_Shutdown() {
  QTaskType_Undefine(g_fade.endType);
  QTaskType_Undefine(g_fade.startType);
  StateRecord_Reset(&g_fade);
}

u16 FadeOutStart_GetTypeId() { return g_fade.startType; }
u16 FadeOutEnd_GetTypeId() { return g_fade.endType; }
QTask* FadeOut_CreateStart(QTask* parent) { return QTask_New(parent, g_fade.startType, nullptr); }
QTask* FadeOut_CreateEnd(QTask* parent) { return QTask_New(parent, g_fade.endType, nullptr); }
FadeOutTask* FadeOut_GetOpen() { return g_fade.open; }

void FadeOut_DrawFade(FadeOutTask* f) {
  const i32 red = Channel(f->red), green = Channel(f->green), blue = Channel(f->blue);
  // Integer halves: level 155 gives 50 and level 0 gives 127, while 254 gives 0 and counts as no
  // darkening.
  const i32 d = (255 - Channel(f->level)) / 2;
  const bool black = red == 0 && green == 0 && blue == 0;
  if (d == 0 && black) return;
  Viewport_Activate(&f->viewport, true);
  const f32* b = f->viewport.bounds;
  const i16 x0 = i16(b[0]), y0 = i16(b[1]), x1 = i16(b[2]), y1 = i16(b[3]);
  // The bounds are two corners, cut to whole pixels before the size is taken: 10.5 to 330.9 gives
  // x 10 and width 320.
  const f32 x = x0, y = y0, w = f32(x1 - x0), h = f32(y1 - y0);
  // Darkening is queued first, so the colour added next is not darkened with the view.
  if (d != 0) Draw2D_Rect(x, y, w, h, f32(d), f32(d), f32(d), kDarkenFlags, 0);
  if (!black) Draw2D_Rect(x, y, w, h, f32(red), f32(green), f32(blue), kAddFlags, 0);
}
