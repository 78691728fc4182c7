/*
 * Keeps the display's state in one record and routes display operations to the active render mode,
 * through method ids looked up for that mode. Display_Init creates the ids before the render modes
 * that install functions under them, then opens the modes; Display_Shutdown leaves and closes the
 * modes before giving the ids back. A mode switch runs the mode callbacks, leaves the old mode,
 * places the window, activates the new render mode and then calls its set method. Display_EndFrame
 * presents and clears before it resets frame memory and runs the end-of-frame callbacks.
 */
#include "platform/display/display.h"

#include <cstring>

#include "core/error.h"
#include "core/rendermode.h"
#include "core/staterecord.h"
#include "platform/display/d3d.h"
#include "platform/display/offscreen.h"
#include "platform/display/viewport.h"
#include "platform/host/gpu.h"
#include "platform/host/window.h"
#include "platform/settings.h"

namespace {

// The order must match kMethodNames, because Display_Init pairs the two by index. A new entry also
// needs its own -1 in DisplayState::methods, since an element left out of that list would start at
// 0.
enum Method { kOpen, kClose, kSetMode, kUnsetMode, kRestore, kVSync, kSwap, kClear, kEnum, kCaps, kMethodCount };
constexpr const char* kMethodNames[kMethodCount] = {
    "DisplayOpen",  "DisplayClose",       "DisplaySetMode", "DisplayUnsetMode", "DisplayRestore",
    "DisplayVSync", "DisplaySwapBuffers", "DisplayClear",   "Enum",             "GetGFXCaps"};

// Everything the display keeps between calls; its stop resets the whole record.
struct DisplayState {
  // Entries below modeCount are filled; the rest hold nothing meaningful.
  DisplayMode modes[kDisplayModeTableSize];
  u32 modeCount = 0;
  // Display_SetMode does not copy the request in here, it just reads deviceId after the mode's set
  // method has run. The record can be written through the pointer that Display_GetMode returns.
  DisplayMode current;
  // The device id as of the last completed set, used to fill in a request that names no device.
  char currentDeviceId[kDisplayDeviceTextSize];
  bool open = false;
  bool modeSet = false;
  bool inFatalHook = false;
  u32 clear[3] = {0, 0, 0};
  u32 frameCount = 0;
  const char* profileDeviceId = nullptr;
  const char* profileDeviceName = nullptr;
  i32 methods[kMethodCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  i32 clipPrimitive = kRenderMethodNone;
  i32 blitPrimitive = kRenderMethodNone;
  i32 snapshotPrimitive = kRenderMethodNone;
  // One pool shared by the three lists; a removed node goes back to it.
  DisplayCallbackNode nodes[kDisplayCallbackPoolSize];
  DisplayCallbackNode* freeNodes = nullptr;
  DisplayCallbackNode* modeCallbacks = nullptr;
  DisplayCallbackNode* drawCallbacks = nullptr;
  DisplayCallbackNode* endFrameCallbacks = nullptr;
};
DisplayState g_display;

void ResetCallbacks() {
  g_display.freeNodes = nullptr;
  // Running from the last node down leaves nodes[0] at the head of the free list, so nodes are
  // first handed out in array order.
  for (u32 i = kDisplayCallbackPoolSize; i-- > 0;) {
    g_display.nodes[i].function = nullptr;
    g_display.nodes[i].next = g_display.freeNodes;
    g_display.freeNodes = &g_display.nodes[i];
  }
  g_display.modeCallbacks = g_display.drawCallbacks = g_display.endFrameCallbacks = nullptr;
}

void AddCallback(DisplayCallbackNode** list, DisplayCallbackFn function) {
  DisplayCallbackNode* node = g_display.freeNodes;
  if (!node) Sys_Fatal("No more Display callbacks available.");
  g_display.freeNodes = node->next;
  node->function = function;
  node->next = *list;
  *list = node;
}

// link holds the address of the pointer that leads to the node, so the head and a later node are
// unlinked by the same assignment.
bool RemoveCallback(DisplayCallbackNode** list, DisplayCallbackFn function) {
  for (DisplayCallbackNode** link = list; *link; link = &(*link)->next) {
    DisplayCallbackNode* node = *link;
    if (node->function != function) continue;
    *link = node->next;
    // Nodes in the free list hold no function, which Display_RunCallbacks tests before it calls.
    node->function = nullptr;
    node->next = g_display.freeNodes;
    g_display.freeNodes = node;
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
  // False tells the caller that nothing ran and leaves result untouched; Display_EnumDevices turns
  // it into a count of 0.
  if (!fn) return false;
  u32 r = fn(argument);
  if (result) *result = r;
  return true;
}

void CopyText(char* to, const char* from) {
  // At most 127 characters are taken, so the terminator fits a 128-byte field. memmove allows
  // source and destination to be the same buffer.
  size_t n = strnlen(from, kDisplayDeviceTextSize - 1);
  std::memmove(to, from, n);
  to[n] = 0;
}

bool SameText(const char* a, const char* b) {
  return std::strncmp(a, b, kDisplayDeviceTextSize) == 0;
}

// Goes by the mode's own id instead of CallActive, because each registered mode is opened whether
// it is active or not.
void OpenMode(const RenderModeInfo* info, void*) {
  RenderMode_CallMethod(info->id, g_display.methods[kOpen], nullptr);
}
void CloseMode(const RenderModeInfo* info, void*) {
  RenderMode_CallMethod(info->id, g_display.methods[kClose], nullptr);
}

void PlaceWindow(const DisplayMode* mode) {
  HostWindow* window = App_GetWindow();
  if (!window) return;
  // Display_GetWindowRect gives the client area, so it is adjusted for the window's style before
  // it becomes the window's rectangle.
  DisplayRect r = Display_GetWindowRect(mode, App_IsFullScreen(), HostWindow_GetScreenWidth(),
                                        HostWindow_GetScreenHeight());
  HostRect rect{r.left, r.top, r.right, r.bottom};
  HostGpu_AdjustWindowRect(&rect, HostWindow_GetStyle(window));
  HostGpu_SetWindowRect(window, rect);
  HostGpu_SetFocus(window);
}

}  // namespace

void Display_Init() {
  if (g_display.open) Sys_Fatal("Display can only be opened once!");
  g_display.inFatalHook = false;
  g_display.currentDeviceId[0] = 0;
  // The ids must exist before the render modes are created: OffscreenBuffer_Init reads them
  // through the getters below to install its functions.
  for (int i = 0; i < kMethodCount; ++i) g_display.methods[i] = Method_Create(kMethodNames[i]);
  g_display.modeSet = false;
  g_display.modeCount = 0;
  ResetCallbacks();
  g_display.clipPrimitive = Primitive_Register("ClipWindowPrimitive");
  g_display.blitPrimitive = Primitive_Register("BlitPrimitive");
  g_display.snapshotPrimitive = Primitive_Register("SnapshotPrimitive");
  D3D_CreateRenderMode();
  OffscreenBuffer_Init();
  // Runs after both creations, since a mode registered later would miss its open call.
  RenderMode_ForEach(OpenMode, nullptr);
  Sys_SetFatalHook(Display_FatalHook);
  Sys_SetWarningHook(Display_WarningHook);
  Sys_SetMessageHook(Display_WarningHook);
  g_display.open = true;
}

void Display_Shutdown() {
  if (!g_display.open) return;
  // The mode is left while its methods and ids are still registered; the steps below take them
  // away.
  if (g_display.modeSet) Display_UnsetMode(nullptr);
  RenderMode_ForEach(CloseMode, nullptr);
  D3D_Shutdown();
  OffscreenBuffer_Shutdown();
  // The ids go back to the registry so that a later start gets the same ones.
  Primitive_Unregister(g_display.snapshotPrimitive);
  Primitive_Unregister(g_display.blitPrimitive);
  Primitive_Unregister(g_display.clipPrimitive);
  for (int i = kMethodCount; i-- > 0;) Method_Free(g_display.methods[i]);
  StateRecord_Reset(&g_display);
}

bool Display_IsOpen() { return g_display.open; }
bool Display_IsModeSet() { return g_display.modeSet; }

void Display_SetMode(DisplayMode* request) {
  if (g_display.modeSet) {
    // An empty id stands for the current device. Filling it in changes the caller's request, and
    // lets the comparison below and the mode's set method see the same text.
    if (!request->deviceId[0]) CopyText(request->deviceId, g_display.currentDeviceId);
    const DisplayMode& c = g_display.current;
    // A request equal in these six fields returns before any callback runs. A difference in
    // backBufferCount or deviceName alone does not cause a switch.
    if (request->width == c.width && request->height == c.height &&
        request->bitsPerPixel == c.bitsPerPixel && request->renderMode == c.renderMode &&
        request->requestFlag == c.requestFlag && SameText(request->deviceId, c.deviceId))
      return;
  }
  // The callbacks run while the old mode, if there is one, is still set. They also run on the
  // first set.
  Display_RunCallbacks(g_display.modeCallbacks);
  // The mode being left is handed the request, so its unset method can tell what comes next; null
  // means nothing follows.
  if (g_display.modeSet) Display_UnsetMode(request);
  PlaceWindow(request);
  // Activation has to come before CallActive, which looks the method up under the active id and
  // would find none after the unset.
  RenderMode_Activate(request->renderMode);
  CallActive(g_display.methods[kSetMode], request);
  g_display.modeSet = true;
  // Taken from current and not from the request, so it holds the device that current names once
  // the set method has run.
  CopyText(g_display.currentDeviceId, g_display.current.deviceId);
}

void Display_UnsetMode(DisplayMode* next) {
  if (!g_display.modeSet) return;
  // Must run before RenderMode_Deactivate, or CallActive would find no active mode and skip the
  // method.
  CallActive(g_display.methods[kUnsetMode], next);
  g_display.current.renderMode = kRenderModeNone;
  RenderMode_Deactivate();
  g_display.modeSet = false;
}

DisplayMode* Display_GetMode() { return &g_display.current; }

double Display_GetAspectCorrection() {
  // Width 0 means no size is known yet, and 1.0 avoids the division by zero. Otherwise 640x480
  // gives 1920 / 1920 = 1.0 and 1920x1080 gives 4320 / 5760 = 0.75.
  if (g_display.current.width == 0) return 1.0;
  return double(g_display.current.height) * 4.0 / (double(g_display.current.width) * 3.0);
}

u32 Display_EnumDevices(DisplayDeviceEntry* devices, u32 capacity) {
  u32 count = 0;
  DisplayEnumArgs args{devices, &count, capacity};
  if (!CallActive(g_display.methods[kEnum], &args)) return 0;
  // The mode's method wrote this through args.count. It may exceed capacity, so a caller must not
  // walk the array by this number alone.
  return count;
}

u32 Display_EnumModes(const DisplayMode* filter, u8 mask, DisplayModeCallback callback) {
  u32 matches = 0;
  for (u32 i = 0; i < g_display.modeCount; ++i) {
    DisplayMode& e = g_display.modes[i];
    if (filter) {
      // The mask bits combine: 3 compares width and height and so accepts every colour depth of
      // that size, while 0 accepts all entries even with a filter.
      if ((mask & 1) && e.width != filter->width) continue;
      if ((mask & 2) && e.height != filter->height) continue;
      if ((mask & 4) && e.bitsPerPixel != filter->bitsPerPixel) continue;
      if ((mask & 8) && e.renderMode != filter->renderMode) continue;
    }
    // The callback gets the table entry itself, so a change it makes stays in the table. A null
    // callback makes the function a plain count.
    if (callback) callback(&e);
    ++matches;
  }
  return matches;
}

bool Display_AddEnumeratedMode(const DisplayMode* mode) {
  if (g_display.modeCount >= kDisplayModeTableSize) return false;
  DisplayMode& e = g_display.modes[g_display.modeCount++];
  e = *mode;
  // The texts come in with the whole struct, so their last bytes are forced to zero to keep them
  // terminated.
  e.deviceId[kDisplayDeviceTextSize - 1] = 0;
  e.deviceName[kDisplayDeviceTextSize - 1] = 0;
  return true;
}

u32 Display_GetModeCount() { return g_display.modeCount; }
DisplayMode* Display_GetModeEntry(u32 index) {
  return index < g_display.modeCount ? &g_display.modes[index] : nullptr;
}

void Display_SwapBuffers() {
  if (g_display.modeSet) CallActive(g_display.methods[kSwap], nullptr);
  // Counts calls, not presented images: it advances even when no mode is set.
  ++g_display.frameCount;
}

void Display_Clear() {
  if (g_display.modeSet) CallActive(g_display.methods[kClear], nullptr);
}

void Display_SetClearColor(u8 r, u8 g, u8 b) {
  // Merely stored, for a render mode's clear method to read; the off-screen mode's clear writes
  // zeros whatever is set here.
  g_display.clear[0] = r;
  g_display.clear[1] = g;
  g_display.clear[2] = b;
}

void Display_GetClearColor(u32* r, u32* g, u32* b) {
  *r = g_display.clear[0];
  *g = g_display.clear[1];
  *b = g_display.clear[2];
}

u32 Display_GetFrameCount() { return g_display.frameCount; }

void Display_EndFrame() {
  Display_SwapBuffers();
  Display_Clear();
  // Queued off-screen strip records live in frame memory, so Display_DrawFrame must have drawn
  // them before this point.
  FrameMemory_Reset();
  Display_RunCallbacks(g_display.endFrameCallbacks);
}

void Display_DrawFrame() {
  Viewport_RenderAll();
  Display_RunCallbacks(g_display.drawCallbacks);
}

void Display_DrawPrimitive(PrimitiveRecord* record) { Primitive_Call(record); }

namespace {
struct SnapshotRecord {
  // Must stay first: the primitive is handed the address of the header and reaches destination
  // from there.
  PrimitiveRecord header;
  void* destination;
};
}  // namespace

void Display_Snapshot(void* destination) {
  // The record lives on the stack, so it is called at once and must not be queued on a viewport.
  SnapshotRecord r{{nullptr, g_display.snapshotPrimitive, 0}, destination};
  Primitive_Call(&r.header);
}

void Display_AddModeCallback(DisplayCallbackFn f) { AddCallback(&g_display.modeCallbacks, f); }
bool Display_RemoveModeCallback(DisplayCallbackFn f) { return RemoveCallback(&g_display.modeCallbacks, f); }
void Display_AddEndFrameCallback(DisplayCallbackFn f) { AddCallback(&g_display.endFrameCallbacks, f); }
bool Display_RemoveEndFrameCallback(DisplayCallbackFn f) {
  return RemoveCallback(&g_display.endFrameCallbacks, f);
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
  g_display.profileDeviceId = deviceId;
  g_display.profileDeviceName = deviceName;
}
const char* Display_GetProfileDeviceId() { return g_display.profileDeviceId; }
const char* Display_GetProfileDeviceName() { return g_display.profileDeviceName; }

DisplayRect Display_GetWindowRect(const DisplayMode* mode, bool fullScreen, i32 screenWidth,
                                  i32 screenHeight) {
  if (fullScreen) return {0, 0, screenWidth, screenHeight};
  i32 w = i32(mode->width), h = i32(mode->height);
  // A 640x480 mode on a 1024x768 screen gives left 192, top 144, right 832 and bottom 624. A
  // 1024-wide mode on an 800-wide screen starts at -112.
  i32 left = (screenWidth - w) / 2, top = (screenHeight - h) / 2;
  return {left, top, left + w, top + h};
}

// These ids are -1 until Display_Init has created them, so a render mode may install functions
// under them only after that.
i32 Display_GetOpenMethod() { return g_display.methods[kOpen]; }
i32 Display_GetCloseMethod() { return g_display.methods[kClose]; }
i32 Display_GetSetModeMethod() { return g_display.methods[kSetMode]; }
i32 Display_GetUnsetModeMethod() { return g_display.methods[kUnsetMode]; }
i32 Display_GetVSyncMethod() { return g_display.methods[kVSync]; }
i32 Display_GetSwapBuffersMethod() { return g_display.methods[kSwap]; }
i32 Display_GetClearMethod() { return g_display.methods[kClear]; }
i32 Display_GetEnumMethod() { return g_display.methods[kEnum]; }
i32 Display_GetGFXCapsMethod() { return g_display.methods[kCaps]; }
i32 Display_GetClipWindowPrimitive() { return g_display.clipPrimitive; }
i32 Display_GetBlitPrimitive() { return g_display.blitPrimitive; }
i32 Display_GetSnapshotPrimitive() { return g_display.snapshotPrimitive; }

void Display_FatalHook(const char* text) {
  // A fatal error raised while leaving the mode must not leave it again.
  if (g_display.open && !g_display.inFatalHook) {
    g_display.inFatalHook = true;
    // Unlike the warning hook, this one does not set the mode again after the box.
    Display_UnsetMode(nullptr);
    g_display.inFatalHook = false;
  }
  App_MessageBox(text);
}

void Display_WarningHook(const char* text) {
  // A window keeps its mode under the box: leaving it would release the device, and the
  // textures made on it keep the device they were made on. Only an exclusive full-screen mode
  // is left for the box and set again (the models' buffers follow through the device
  // callbacks).
  if (!App_IsFullScreen()) {
    App_MessageBox(text);
    return;
  }
  // A copy is needed because Display_UnsetMode writes kRenderModeNone into current. As modeSet is
  // then false, the later Display_SetMode skips its equality test and runs the full switch, mode
  // callbacks included.
  DisplayMode saved = g_display.current;
  bool wasSet = g_display.modeSet;
  if (g_display.open) Display_UnsetMode(nullptr);
  App_MessageBox(text);
  // Only a mode that was set comes back: before the first set the record is all zero, and
  // after an unset it names no render mode.
  if (g_display.open && wasSet) Display_SetMode(&saved);
}
