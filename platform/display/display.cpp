#include "platform/display/display.h"

#include <cstring>

#include "core/error.h"
#include "core/rendermode.h"
#include "platform/display/d3d.h"
#include "platform/display/offscreen.h"
#include "platform/display/viewport.h"
#include "platform/host/gpu.h"
#include "platform/host/window.h"
#include "platform/settings.h"

namespace {

DisplayMode g_modes[kDisplayModeTableSize];
u32 g_modeCount = 0;
DisplayMode g_current;
char g_currentDeviceId[kDisplayDeviceTextSize];
bool g_open = false;
bool g_modeSet = false;
u32 g_clear[3] = {0, 0, 0};
u32 g_frameCount = 0;
const char* g_profileDeviceId = nullptr;
const char* g_profileDeviceName = nullptr;
bool g_inFatalHook = false;

enum Method { kOpen, kClose, kSetMode, kUnsetMode, kRestore, kVSync, kSwap, kClear, kEnum, kCaps, kMethodCount };
constexpr const char* kMethodNames[kMethodCount] = {
    "DisplayOpen",  "DisplayClose",       "DisplaySetMode", "DisplayUnsetMode", "DisplayRestore",
    "DisplayVSync", "DisplaySwapBuffers", "DisplayClear",   "Enum",             "GetGFXCaps"};
i32 g_methods[kMethodCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
i32 g_clipPrimitive = kRenderMethodNone;
i32 g_blitPrimitive = kRenderMethodNone;
i32 g_snapshotPrimitive = kRenderMethodNone;

// One pool shared by the three lists; a removed node goes back to it.
DisplayCallbackNode g_nodes[kDisplayCallbackPoolSize];
DisplayCallbackNode* g_freeNodes = nullptr;
DisplayCallbackNode* g_modeCallbacks = nullptr;
DisplayCallbackNode* g_drawCallbacks = nullptr;
DisplayCallbackNode* g_endFrameCallbacks = nullptr;

void ResetCallbacks() {
  g_freeNodes = nullptr;
  for (u32 i = kDisplayCallbackPoolSize; i-- > 0;) {
    g_nodes[i].function = nullptr;
    g_nodes[i].next = g_freeNodes;
    g_freeNodes = &g_nodes[i];
  }
  g_modeCallbacks = g_drawCallbacks = g_endFrameCallbacks = nullptr;
}

void AddCallback(DisplayCallbackNode** list, DisplayCallbackFn function) {
  DisplayCallbackNode* node = g_freeNodes;
  if (!node) Sys_Fatal("No more Display callbacks available.");
  g_freeNodes = node->next;
  node->function = function;
  node->next = *list;
  *list = node;
}

bool RemoveCallback(DisplayCallbackNode** list, DisplayCallbackFn function) {
  for (DisplayCallbackNode** link = list; *link; link = &(*link)->next) {
    DisplayCallbackNode* node = *link;
    if (node->function != function) continue;
    *link = node->next;
    node->function = nullptr;
    node->next = g_freeNodes;
    g_freeNodes = node;
    return true;
  }
  return false;
}

// The active mode's implementation; the dispatch table keeps a left mode's functions, so the
// active id is tested first.
bool CallActive(i32 method, void* argument, u32* result = nullptr) {
  i32 mode = RenderMode_GetActive();
  if (mode == kRenderModeNone) return false;
  RenderMethodFn fn = RenderMode_GetMethod(mode, method);
  if (!fn) return false;
  u32 r = fn(argument);
  if (result) *result = r;
  return true;
}

void CopyText(char* to, const char* from) {
  size_t n = strnlen(from, kDisplayDeviceTextSize - 1);
  std::memmove(to, from, n);
  to[n] = 0;
}

bool SameText(const char* a, const char* b) {
  return std::strncmp(a, b, kDisplayDeviceTextSize) == 0;
}

void OpenMode(const RenderModeInfo* info, void*) {
  RenderMode_CallMethod(info->id, g_methods[kOpen], nullptr);
}
void CloseMode(const RenderModeInfo* info, void*) {
  RenderMode_CallMethod(info->id, g_methods[kClose], nullptr);
}

void PlaceWindow(const DisplayMode* mode) {
  HostWindow* window = App_GetWindow();
  if (!window) return;
  DisplayRect r = Display_GetWindowRect(mode, App_IsFullScreen(), HostWindow_GetScreenWidth(),
                                        HostWindow_GetScreenHeight());
  HostRect rect{r.left, r.top, r.right, r.bottom};
  HostGpu_AdjustWindowRect(&rect, HostWindow_GetStyle(window));
  HostGpu_SetWindowRect(window, rect);
  HostGpu_SetFocus(window);
}

}  // namespace

void Display_Init() {
  if (g_open) Sys_Fatal("Display can only be opened once!");
  g_inFatalHook = false;
  g_currentDeviceId[0] = 0;
  for (int i = 0; i < kMethodCount; ++i) g_methods[i] = Method_Create(kMethodNames[i]);
  g_modeSet = false;
  g_modeCount = 0;
  ResetCallbacks();
  g_clipPrimitive = Primitive_Register("ClipWindowPrimitive");
  g_blitPrimitive = Primitive_Register("BlitPrimitive");
  g_snapshotPrimitive = Primitive_Register("SnapshotPrimitive");
  D3D_CreateRenderMode();
  OffscreenBuffer_Init();
  RenderMode_ForEach(OpenMode, nullptr);
  Sys_SetFatalHook(Display_FatalHook);
  Sys_SetWarningHook(Display_WarningHook);
  Sys_SetMessageHook(Display_WarningHook);
  g_open = true;
}

void Display_Shutdown() {
  if (!g_open) return;
  if (g_modeSet) Display_UnsetMode(nullptr);
  RenderMode_ForEach(CloseMode, nullptr);
  D3D_Shutdown();
  OffscreenBuffer_Shutdown();
  // The ids go back to the registry so that a later start gets the same ones.
  Primitive_Unregister(g_snapshotPrimitive);
  Primitive_Unregister(g_blitPrimitive);
  Primitive_Unregister(g_clipPrimitive);
  g_clipPrimitive = g_blitPrimitive = g_snapshotPrimitive = kRenderMethodNone;
  for (int i = kMethodCount; i-- > 0;) {
    Method_Free(g_methods[i]);
    g_methods[i] = kRenderMethodNone;
  }
  std::memset(&g_current, 0, sizeof g_current);
  g_frameCount = 0;
  g_clear[0] = g_clear[1] = g_clear[2] = 0;
  g_open = false;
}

bool Display_IsOpen() { return g_open; }
bool Display_IsModeSet() { return g_modeSet; }

void Display_SetMode(DisplayMode* request) {
  if (g_modeSet) {
    if (!request->deviceId[0]) CopyText(request->deviceId, g_currentDeviceId);
    const DisplayMode& c = g_current;
    if (request->width == c.width && request->height == c.height &&
        request->bitsPerPixel == c.bitsPerPixel && request->renderMode == c.renderMode &&
        request->requestFlag == c.requestFlag && SameText(request->deviceId, c.deviceId))
      return;
  }
  Display_RunCallbacks(g_modeCallbacks);
  if (g_modeSet) Display_UnsetMode(request);
  PlaceWindow(request);
  RenderMode_Activate(request->renderMode);
  CallActive(g_methods[kSetMode], request);
  g_modeSet = true;
  CopyText(g_currentDeviceId, g_current.deviceId);
}

void Display_UnsetMode(DisplayMode* next) {
  if (!g_modeSet) return;
  CallActive(g_methods[kUnsetMode], next);
  g_current.renderMode = kRenderModeNone;
  RenderMode_Deactivate();
  g_modeSet = false;
}

DisplayMode* Display_GetMode() { return &g_current; }

double Display_GetAspectCorrection() {
  if (g_current.width == 0) return 1.0;
  return double(g_current.height) * 4.0 / (double(g_current.width) * 3.0);
}

u32 Display_EnumDevices(DisplayDeviceEntry* devices, u32 capacity) {
  u32 count = 0;
  DisplayEnumArgs args{devices, &count, capacity};
  if (!CallActive(g_methods[kEnum], &args)) return 0;
  return count;
}

u32 Display_EnumModes(const DisplayMode* filter, u8 mask, DisplayModeCallback callback) {
  u32 matches = 0;
  for (u32 i = 0; i < g_modeCount; ++i) {
    DisplayMode& e = g_modes[i];
    if (filter) {
      if ((mask & 1) && e.width != filter->width) continue;
      if ((mask & 2) && e.height != filter->height) continue;
      if ((mask & 4) && e.bitsPerPixel != filter->bitsPerPixel) continue;
      if ((mask & 8) && e.renderMode != filter->renderMode) continue;
    }
    if (callback) callback(&e);
    ++matches;
  }
  return matches;
}

bool Display_AddEnumeratedMode(const DisplayMode* mode) {
  if (g_modeCount >= kDisplayModeTableSize) return false;
  DisplayMode& e = g_modes[g_modeCount++];
  e = *mode;
  e.deviceId[kDisplayDeviceTextSize - 1] = 0;
  e.deviceName[kDisplayDeviceTextSize - 1] = 0;
  return true;
}

u32 Display_GetModeCount() { return g_modeCount; }
DisplayMode* Display_GetModeEntry(u32 index) { return index < g_modeCount ? &g_modes[index] : nullptr; }

void Display_SwapBuffers() {
  if (g_modeSet) CallActive(g_methods[kSwap], nullptr);
  ++g_frameCount;
}

void Display_Clear() {
  if (g_modeSet) CallActive(g_methods[kClear], nullptr);
}

void Display_SetClearColor(u8 r, u8 g, u8 b) {
  g_clear[0] = r;
  g_clear[1] = g;
  g_clear[2] = b;
}

void Display_GetClearColor(u32* r, u32* g, u32* b) {
  *r = g_clear[0];
  *g = g_clear[1];
  *b = g_clear[2];
}

u32 Display_GetFrameCount() { return g_frameCount; }

void Display_EndFrame() {
  Display_SwapBuffers();
  Display_Clear();
  FrameMemory_Reset();
  Display_RunCallbacks(g_endFrameCallbacks);
}

void Display_DrawFrame() {
  Viewport_RenderAll();
  Display_RunCallbacks(g_drawCallbacks);
}

void Display_DrawPrimitive(PrimitiveRecord* record) { Primitive_Call(record); }

namespace {
struct SnapshotRecord {
  PrimitiveRecord header;
  void* destination;
};
}  // namespace

void Display_Snapshot(void* destination) {
  SnapshotRecord r{{nullptr, g_snapshotPrimitive, 0}, destination};
  Primitive_Call(&r.header);
}

void Display_AddModeCallback(DisplayCallbackFn f) { AddCallback(&g_modeCallbacks, f); }
bool Display_RemoveModeCallback(DisplayCallbackFn f) { return RemoveCallback(&g_modeCallbacks, f); }
void Display_AddEndFrameCallback(DisplayCallbackFn f) { AddCallback(&g_endFrameCallbacks, f); }
bool Display_RemoveEndFrameCallback(DisplayCallbackFn f) {
  return RemoveCallback(&g_endFrameCallbacks, f);
}

void Display_RunCallbacks(DisplayCallbackNode* first) {
  for (DisplayCallbackNode* n = first; n;) {
    // A callback may remove itself.
    DisplayCallbackNode* next = n->next;
    if (n->function) n->function();
    n = next;
  }
}

void Display_SetDeviceNames(const char* deviceId, const char* deviceName) {
  g_profileDeviceId = deviceId;
  g_profileDeviceName = deviceName;
}
const char* Display_GetProfileDeviceId() { return g_profileDeviceId; }
const char* Display_GetProfileDeviceName() { return g_profileDeviceName; }

DisplayRect Display_GetWindowRect(const DisplayMode* mode, bool fullScreen, i32 screenWidth,
                                  i32 screenHeight) {
  if (fullScreen) return {0, 0, screenWidth, screenHeight};
  i32 w = i32(mode->width), h = i32(mode->height);
  i32 left = (screenWidth - w) / 2, top = (screenHeight - h) / 2;
  return {left, top, left + w, top + h};
}

i32 Display_GetOpenMethod() { return g_methods[kOpen]; }
i32 Display_GetCloseMethod() { return g_methods[kClose]; }
i32 Display_GetSetModeMethod() { return g_methods[kSetMode]; }
i32 Display_GetUnsetModeMethod() { return g_methods[kUnsetMode]; }
i32 Display_GetVSyncMethod() { return g_methods[kVSync]; }
i32 Display_GetSwapBuffersMethod() { return g_methods[kSwap]; }
i32 Display_GetClearMethod() { return g_methods[kClear]; }
i32 Display_GetEnumMethod() { return g_methods[kEnum]; }
i32 Display_GetGFXCapsMethod() { return g_methods[kCaps]; }
i32 Display_GetClipWindowPrimitive() { return g_clipPrimitive; }
i32 Display_GetBlitPrimitive() { return g_blitPrimitive; }
i32 Display_GetSnapshotPrimitive() { return g_snapshotPrimitive; }

void Display_FatalHook(const char* text) {
  // A fatal error raised while leaving the mode must not leave it again.
  if (g_open && !g_inFatalHook) {
    g_inFatalHook = true;
    Display_UnsetMode(nullptr);
    g_inFatalHook = false;
  }
  App_MessageBox(text);
}

void Display_WarningHook(const char* text) {
  DisplayMode saved = g_current;
  bool wasSet = g_modeSet;
  if (g_open) Display_UnsetMode(nullptr);
  App_MessageBox(text);
  // Only a mode that was set comes back: before the first set the record is all zero, and
  // after an unset it names no render mode.
  if (g_open && wasSet) Display_SetMode(&saved);
}
