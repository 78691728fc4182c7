/*
 * Puts pixel blocks straight on the surface the window shows, so progress is visible while no
 * frame is rendered; a separate part buffers keyboard input. Opening draws the picture once
 * through an off-screen buffer, and each advance then repaints just the bar, which has a pixel
 * buffer of its own. Closing blacks out the display and puts back the clear colour saved at
 * opening. The key queue is one global ring buffer: the window procedure hook fills it between
 * start and stop, and reading takes codes out in order of arrival.
 */
#include "game/shell/loadingscreen.h"

#include <algorithm>

#include "core/memory.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/assets2d/text.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/offscreen.h"
#include "platform/settings.h"

// The bar's position is worked out once at opening from the display size of that moment. clear
// holds the display's clear colour for Close to restore.
struct LoadingScreen {
  i32 steps;
  i32 done;
  i32 barX;
  i32 barY;
  OffscreenPixelBuffer bar;
  u32 clear[3];
};

namespace {

constexpr const char* kResource = "LOCAL:menusystem/loadingscreen.res";

i32 DisplayWidth() { return (i32)Display_GetMode()->width; }
i32 DisplayHeight() { return (i32)Display_GetMode()->height; }

// Copies a width x height block of pixels to the display at (x, y). Only the part that lies on
// the display is sent: on a display smaller than the 640 x 480 frame the block hangs over its
// edges.
void Present(const u32* pixels, i32 x, i32 y, i32 width, i32 height) {
  const i32 x0 = std::max(x, 0), y0 = std::max(y, 0);
  const i32 x1 = std::min(x + width, DisplayWidth()), y1 = std::min(y + height, DisplayHeight());
  // A block wholly off the display is skipped. On a 512 x 384 display the bar's y is -48 + 440 =
  // 392, below the last row, so no bar is shown.
  if (x1 <= x0 || y1 <= y0) return;
  BlitPrimitive b{};
  b.header.method = Display_GetBlitPrimitive();
  b.pitch = (u32)width * 4;
  b.x = x0;
  b.y = y0;
  b.width = (u32)(x1 - x0);
  b.height = (u32)(y1 - y0);
  // The pitch stays that of the full block, so moving the start pointer is enough to crop: with x
  // = -24 and y = 0 the copy begins 24 pixels into each row.
  b.pixels = pixels + (size_t)(y0 - y) * (size_t)width + (size_t)(x0 - x);
  // The loading screen is not part of a frame: it goes to the surface the window shows.
  b.toPrimary = 1;
  Display_DrawPrimitive(&b.header);
}

i32 Filled(const LoadingScreen* s) {
  // A screen announced with no steps has nothing to fill.
  if (s->steps <= 0) return s->done > 0 ? kLoadingBarWidth : 0;
  // Widened to 64 bits so the product cannot overflow. Step 3 of 8 gives 560 * 3 / 8 = 210 pixels;
  // counts past the end are clamped to the full bar.
  const i64 filled = (i64)kLoadingBarWidth * s->done / s->steps;
  return (i32)std::clamp<i64>(filled, 0, kLoadingBarWidth);
}

void DrawPicture() {
  const i32 w = DisplayWidth(), h = DisplayHeight();
  if (w <= 0 || h <= 0) return;
  OffscreenPixelBuffer frame{};
  OffscreenBuffer_Create(&frame, (u32)w, (u32)h);
  // Kept as a copy before the target changes, so that it can be put back below.
  const OffscreenPixelBuffer previousTarget = OffscreenBuffer_GetTarget();
  RenderMode_Push(OffscreenBuffer_GetRenderMode());
  OffscreenBuffer_SetTarget(&frame);
  void* resource = Resource_Load(kResource, nullptr);
  TextObject* picture =
      Picture_Load(App_IsCountryUSA() ? "LOCAL:menusystem/loading_us.pic" : "LOCAL:menusystem/loading.pic");
  if (picture) {
    picture->layer = -1;
    picture->x = (f32)((w - 640) / 2);
    picture->y = (f32)((h - 480) / 2);
    Picture_Draw(picture);
  }
  RenderMode_Pop();
  // The buffer mode keeps serving whoever drew into it before.
  OffscreenBuffer_SetTarget(previousTarget.pixels ? &previousTarget : nullptr);
  Present(frame.pixels, 0, 0, w, h);
  OffscreenBuffer_Free(&frame);
  if (picture) Picture_Free(picture);
  Resource_Flush(resource);
}

}  // namespace

LoadingScreen* LoadingScreen_Open(i32 steps) {
  auto* s = static_cast<LoadingScreen*>(Mem_Alloc(sizeof(LoadingScreen), alignof(LoadingScreen)));
  *s = LoadingScreen{};
  s->steps = steps;
  // The bar is placed within the centred 640 x 480 picture: on 1024 x 768 it lies at 192 + 40 =
  // 232 and 144 + 440 = 584.
  s->barX = (DisplayWidth() - 640) / 2 + 40;
  s->barY = (DisplayHeight() - 480) / 2 + 440;
  Display_GetClearColor(&s->clear[0], &s->clear[1], &s->clear[2]);
  OffscreenBuffer_Create(&s->bar, kLoadingBarWidth, kLoadingBarHeight);
  std::fill_n(s->bar.pixels, kLoadingBarWidth * kLoadingBarHeight, kLoadingBarEmpty);
  DrawPicture();
  // Zero steps leave the count alone but present the empty bar, which must come after the picture
  // or be covered by it.
  LoadingScreen_Advance(s, 0);
  return s;
}

void LoadingScreen_Advance(LoadingScreen* s, i32 n) {
  if (!s) return;
  s->done += n;
  const i32 filled = Filled(s);
  // Just the filled part of a row is written, so the bar can grow but does not shrink.
  for (i32 row = 0; row < kLoadingBarHeight; ++row)
    std::fill_n(s->bar.pixels + (size_t)row * kLoadingBarWidth, filled, kLoadingBarFilled);
  Present(s->bar.pixels, s->barX, s->barY, kLoadingBarWidth, kLoadingBarHeight);
}

void LoadingScreen_Close(LoadingScreen* s) {
  if (!s) return;
  Display_SetClearColor(0, 0, 0);
  Display_Clear();
  Display_SetClearColor((u8)s->clear[0], (u8)s->clear[1], (u8)s->clear[2]);
  OffscreenBuffer_Free(&s->bar);
  Mem_Free(s);
}

// Unlike Advance and Close, this needs a screen that is not null; the out pointers may each be
// null.
void LoadingScreen_GetBar(const LoadingScreen* s, i32* x, i32* y, i32* filled) {
  if (x) *x = s->barX;
  if (y) *y = s->barY;
  if (filled) *filled = Filled(s);
}

// ---- key queue ----

namespace {

struct KeyQueueState {
  i32 codes[kKeyQueueSize];
  u32 head;
  u32 count;
};
KeyQueueState g_keys;

constexpr u32 kVirtualKeyDelete = 0x2E;

constexpr struct {
  u32 key;
  i32 code;
} kKeyCodes[] = {
    {HostKey_Left, KeyCode_Left},     {HostKey_Right, KeyCode_Right},   {HostKey_Up, KeyCode_Up},
    {HostKey_Down, KeyCode_Down},     {HostKey_Back, KeyCode_Backspace}, {kVirtualKeyDelete, KeyCode_Delete},
    {HostKey_Return, KeyCode_Return}, {HostKey_Escape, KeyCode_Escape}, {HostKey_Home, KeyCode_Home},
    {HostKey_End, KeyCode_End},       {HostKey_Tab, KeyCode_Tab},
};

void Queue(i32 code) {
  // The queue holds at most 31 codes. When it is full the new code is dropped and the older ones
  // stay.
  if (g_keys.count >= kKeyQueueSize - 1) return;
  // The write position wraps: head 30 with 3 codes queued gives 33 % 32 = slot 1.
  g_keys.codes[(g_keys.head + g_keys.count) % kKeyQueueSize] = code;
  ++g_keys.count;
}

}  // namespace

void KeyQueue_Start() {
  KeyQueue_Clear();
  App_AddWinProc(KeyQueue_OnMessage);
}

// Codes still queued stay readable after this; the next start clears them.
void KeyQueue_Stop() { App_RemoveWinProc(KeyQueue_OnMessage); }

void KeyQueue_Clear() { g_keys = KeyQueueState{}; }

i32 KeyQueue_Read() {
  if (g_keys.count == 0) return 0;
  const i32 code = g_keys.codes[g_keys.head];
  g_keys.head = (g_keys.head + 1) % kKeyQueueSize;
  --g_keys.count;
  return code;
}

i32 KeyQueue_HasKey() { return g_keys.count != 0 ? 1 : 0; }

HostResult KeyQueue_OnMessage(HostWindow*, u32 message, HostWParam wParam, HostLParam) {
  if (message == HostMsg_KeyDown) {
    for (const auto& k : kKeyCodes)
      if (k.key == (u32)wParam) Queue(k.code);
  } else if (message == HostMsg_Char) {
    // These three arrive as key codes instead.
    if (wParam != 8 && wParam != 13 && wParam != 27) Queue((i32)wParam);
  }
  return 1;
}
