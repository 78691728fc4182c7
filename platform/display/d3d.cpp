/*
 * Drives a display mode from set-up to teardown on the host's GPU layer. D3D_CreateRenderMode
 * enters the functions below in the render-mode table; D3D_SetMode then picks an adapter, makes
 * the device and vertex buffers and begins a scene, D3D_SwapBuffers closes, presents and reopens
 * the scene each frame, and D3D_UnsetMode takes the device down. They share g_state, where a null
 * device makes the per-frame functions skip their device work. Other modules follow the device
 * through three callback lists, run when it is created, released or restored, with nodes from one
 * fixed pool.
 */
#include "platform/display/d3d.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <limits>

#include "core/error.h"
#include "core/rendermode.h"
#include "platform/display/display.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "platform/winproc.h"

namespace {

// Holds kRenderModeNone until D3D_CreateRenderMode and again after D3D_Shutdown, which is how
// D3D_Shutdown and D3D_WinProc tell that there is nothing to act on.
i32 g_mode = kRenderModeNone;
D3DDriverState g_state;
D3DCallbackNode g_nodes[kD3DCallbackPoolSize];
// Head of the unused nodes. A node is either on this chain or in one of the three lists in
// g_state, linked through the same next field.
D3DCallbackNode* g_freeNodes = nullptr;

// As the limit for D3D_ChooseDepthFormat this rules out no depth.
constexpr u32 kAnyDepth = std::numeric_limits<u32>::max();

// The first three GUID fields are stored little-endian and are put together before printing, so
// the bytes 78 56 34 12 come out as 12345678; the last eight bytes print in stored order. The text
// is what EnumerateAdapters compares, so a changed format would no longer match device ids kept
// elsewhere.
void FormatGuid(const HostGpuAdapter& a, char* out, size_t size) {
  if (!a.hasGuid) {
    std::snprintf(out, size, "%s", kD3DPrimaryDeviceId);
    return;
  }
  const u8* g = a.guid;
  u32 d1 = u32(g[0]) | u32(g[1]) << 8 | u32(g[2]) << 16 | u32(g[3]) << 24;
  u32 d2 = u32(g[4]) | u32(g[5]) << 8, d3 = u32(g[6]) | u32(g[7]) << 8;
  std::snprintf(out, size, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, g[8],
                g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

// Visits every usable adapter (only the one with wantedId when given, stopping there).
// Returns the number visited.
template <typename Visit>
u32 EnumerateAdapters(const char* wantedId, Visit visit) {
  u32 found = 0;
  const int n = HostGpu_GetAdapterCount();
  for (int i = 0; i < n; ++i) {
    HostGpuAdapter a;
    if (!HostGpu_GetAdapter(i, &a)) D3D_Fatal("Couldn't create DirectDraw object", HostGpu_DDERR_NODIRECTDRAWHW);
    bool tnl = false;
    if (!D3D_IsUsableAdapter(a, &tnl)) continue;
    D3DDeviceEntry e{};
    FormatGuid(a, e.deviceId, sizeof e.deviceId);
    std::snprintf(e.description, sizeof e.description, "%s", a.description);
    std::memcpy(e.guid, a.guid, sizeof e.guid);
    e.adapter = i;
    e.renderBitDepths = a.renderBitDepths;
    e.hasHardwareTnL = tnl;
    // This compares the formatted text, so it has to come after FormatGuid. Adapters without a
    // GUID share one id; when that id is wanted, the first of them is taken.
    if (wantedId && std::strcmp(wantedId, e.deviceId) != 0) continue;
    // Points into this loop's own entry, so it holds only during the visit.
    e.guidPointer = a.hasGuid ? e.guid : nullptr;
    ++found;
    // The visit runs before wantedId is tested, so a wanted adapter is visited once and the loop
    // then ends whatever the visitor returned.
    if (!visit(e) || wantedId) break;
  }
  return found;
}

void ResetCallbacks() {
  g_freeNodes = nullptr;
  // Counts down so that the free chain starts at g_nodes[0]. The i-- > 0 test ends the loop
  // without the unsigned index being used after it wraps below zero.
  for (u32 i = kD3DCallbackPoolSize; i-- > 0;) {
    g_nodes[i] = {g_freeNodes, nullptr};
    g_freeNodes = &g_nodes[i];
  }
  // The rebuilt free chain now owns every node, so a list that kept its head would share nodes
  // with it.
  g_state.createdCallbacks = g_state.releasedCallbacks = g_state.restoredCallbacks = nullptr;
}

// New nodes go in at the head, so a list runs in the reverse order of its registrations. Adding a
// function twice takes two nodes and makes it run twice.
void AddCallback(D3DCallbackNode** list, D3DCallbackFn function) {
  D3DCallbackNode* node = g_freeNodes;
  if (!node) Sys_Fatal("No more Direct3D callbacks available.");
  g_freeNodes = node->next;
  node->function = function;
  node->next = *list;
  *list = node;
}

// The node goes back to the pool, so that a module that adds at its start and removes at its
// stop can restart any number of times.
void RemoveCallback(D3DCallbackNode** list, D3DCallbackFn function) {
  // Walking the links instead of the nodes lets the head be unlinked like any other node. If the
  // function was added twice, only the newer entry goes; if it is not in the list, nothing
  // changes.
  for (D3DCallbackNode** link = list; *link; link = &(*link)->next) {
    D3DCallbackNode* node = *link;
    if (node->function != function) continue;
    *link = node->next;
    *node = {g_freeNodes, nullptr};
    g_freeNodes = node;
    return;
  }
}

// The next pointer is read after the call, so a callback must not remove itself from the list
// being run: its node would then lead into the free chain and the rest of the list would be
// missed.
void RunCallbacks(D3DCallbackNode* node) {
  for (; node; node = node->next)
    if (node->function) node->function();
}

// Needed after a device is created or its surfaces are restored, since the sets' record of what
// was applied no longer describes the device. The pointers are null outside the span from
// D3D_CreateRenderMode to D3D_Shutdown.
void ForgetRenderStates() {
  for (RenderStateSet* s : {g_state.textureStageSet, g_state.blendSet, g_state.lightingFogSet, g_state.clippingSet})
    if (s) RenderStateSet_Forget(s);
}

// An entry of the clipping set, which can outlive the device, hence the null test.
void ClippingOn(void*) {
  if (g_state.device) HostGpu_SetRenderState(g_state.device, HostGpuRenderState::Clipping, 1);
}
void ClippingOff(void*) {
  if (g_state.device) HostGpu_SetRenderState(g_state.device, HostGpuRenderState::Clipping, 0);
}

// The layers are in device units, the single distances in world units. With the scale of 0.001,
// 204.8 world units (5 cm) give the near layer's 0.2048, 409.6 (10 cm) give the world layer's
// 0.4096, and 4.096e8 (100 km) give 409600.
void SetDepthParameters() {
  g_state.depthScale = 0.001f;
  g_state.nearLayer = {0.0f, 0.05f, 0.2048f, 6.144f};
  // The f32 one step above 409600.
  const f32 worldFar = std::nextafter(409600.0f, std::numeric_limits<f32>::infinity());
  // The viewport depth ranges do not overlap: the near layer ends at 0.05, the world starts at
  // 0.06, and the far layer sits at 1.0. So near things stay in front of the world whatever their
  // distances.
  g_state.worldLayer = {0.06f, 1.0f, 0.4096f, worldFar};
  g_state.farLayer = {1.0f, 1.0f, worldFar, worldFar};
  g_state.nearLayerNearWorld = 204.8f;
  g_state.nearPlane = 409.6f;
  g_state.farDistance = 4.096e8f;
  g_state.terrainDepthFactor = 999.99994f;
}

// Shown while the counter is >= 0: move it just across, whatever it was.
void ShowCursor(bool show) {
  // A counter at -3 takes three calls, returning -2, -1 and 0. A cursor that is already visible
  // still gains one count for each request, which is why hiding has to loop as well.
  if (show) {
    while (HostWindow_ShowCursor(true) < 0) {
    }
  } else {
    while (HostWindow_ShowCursor(false) >= 0) {
    }
  }
}

// The surfaces and the device for bits B, depth limit Z and size W x H.
HostGpuResult CreateSurfaces(const DisplayMode& r, const D3DDeviceEntry& adapter, u32 bits, u32 maxDepth,
                             u32 width, u32 height) {
  HostWindow* window = App_GetWindow();
  const bool fullScreen = App_IsFullScreen();
  if (fullScreen) {
    ShowCursor(false);
    // A refused display mode comes back as a result and not as a fatal error, so that D3D_SetMode
    // can go on to its next fallback.
    if (!HostGpu_SetDisplayMode(window, width, height, bits)) return HostGpu_DDERR_INVALIDMODE;
  } else {
    ShowCursor(true);
  }
  // Stored on each attempt, so after the fallbacks these hold the size of the one that succeeded;
  // the viewport and clip window are set from them.
  g_state.deviceWidth = width;
  g_state.deviceHeight = height;

  HostGpuDepthFormat formats[kHostGpuMaxDepthFormats];
  u32 count = HostGpu_GetDepthFormats(formats, kHostGpuMaxDepthFormats);
  HostGpuDepthFormat depth;
  // Fatal at once: having no usable depth format is not something the fallbacks in D3D_SetMode get
  // to retry.
  if (!D3D_ChooseDepthFormat(formats, count, maxDepth, &depth)) Sys_Fatal("Couldn't find zbuffer format");
  g_state.shallowZBuffer = depth.depthBits <= 24 ? 1 : 0;

  // A request for zero back buffers is raised to one.
  HostGpuDeviceRequest request{adapter.adapter, width, height, bits, depth, fullScreen,
                               r.backBufferCount ? r.backBufferCount : 1, adapter.hasHardwareTnL};
  HostGpuDevice* device = nullptr;
  HostGpuResult result = HostGpu_CreateDevice(window, request, &device);
  if (result != HostGpu_Ok) return result;
  // Set only on success, so a failed attempt never leaves a half-made device in g_state.
  g_state.device = device;
  g_state.zBufferFormat = depth;
  return HostGpu_Ok;
}

void CreateVertexBuffer(D3DVertexBuffer* vb, u32 vertexSize, u32 count) {
  HostGpuResult r = HostGpu_CreateVertexBuffer(g_state.device, vertexSize, count, !g_state.hasHardwareTnL, &vb->buffer);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't create dynamic vertex buffer", r);
  // The data pointer is fetched once and kept, so D3D_LockVertices only does arithmetic on it. It
  // belongs to this buffer and has to be fetched again whenever the buffer is recreated.
  vb->vertices = HostGpu_GetVertexData(vb->buffer);
  vb->capacity = count;
  vb->fill = 0;
  vb->stride = vertexSize;
}

// Clearing the whole record nulls the vertices pointer, which makes D3D_LockVertices return null
// until the buffer is made again.
void ReleaseVertexBuffer(D3DVertexBuffer* vb) {
  HostGpu_ReleaseVertexBuffer(vb->buffer);
  *vb = D3DVertexBuffer{};
}

void ResetVertexFill() {
  g_state.modelVertexBuffer.fill = g_state.litVertexBuffer.fill = g_state.screenVertexBuffer.fill = 0;
}

void UnbindTextures() {
  HostGpu_UnbindTexture(g_state.device, 0);
  HostGpu_UnbindTexture(g_state.device, 1);
}

void PumpMessages() {
  HostMessage m;
  // The peek leaves the message queued and HostWindow_GetMessage takes it out. A quit, close or
  // destroy message at the front therefore also holds back those behind it.
  while (HostWindow_PeekMessage(&m, false)) {
    // Quitting, closing and destroying stay for the main loop: a mode is set in the middle of a
    // frame (a movie choosing its display), and a window destroyed here would shut the game down
    // under the task that is setting it.
    if (m.message == HostMsg_Quit || m.message == HostMsg_Close || m.message == HostMsg_Destroy) break;
    if (!HostWindow_GetMessage(&m)) break;
    HostWindow_TranslateMessage(&m);
    HostWindow_DispatchMessage(&m);
  }
}

}  // namespace

bool D3D_IsUsableAdapter(const HostGpuAdapter& adapter, bool* hardwareTnL) {
  *hardwareTnL = adapter.hasHardwareTnL;
  return adapter.hasHardwareDevice || adapter.hasHardwareTnL;
}

// With 16, 24 and 32 bits on offer, a limit of 16 gives 16 and kAnyDepth gives 32. Among equal
// depths the first listed wins, and out is left untouched when nothing fits.
bool D3D_ChooseDepthFormat(const HostGpuDepthFormat* formats, u32 count, u32 maxDepthBits, HostGpuDepthFormat* out) {
  bool found = false;
  for (u32 i = 0; i < count; ++i) {
    const HostGpuDepthFormat& f = formats[i];
    if (f.stencilBits != 0 || f.depthBits == 0 || f.depthBits > maxDepthBits) continue;
    if (!found || f.depthBits > out->depthBits) *out = f;
    found = true;
  }
  return found;
}

[[noreturn]] void D3D_Fatal(const char* text, u32 result) {
  Sys_Fatal("%s\n\nDirectX error message: %s", text, D3D_GetErrorName(result));
}

D3DDriverState* D3D_GetState() { return &g_state; }
i32 D3D_GetRenderMode() { return g_mode; }

void D3D_CreateRenderMode() {
  // Wipes the state first, so everything set below must come after it. Callbacks registered before
  // this call are lost as well, since ResetCallbacks empties the lists.
  g_state = D3DDriverState{};
  // Zero is a valid adapter index, so "none" has to be -1.
  g_state.directDraw = -1;
  g_mode = RenderMode_Create("Direct3D");
  RenderMode_SetMethod(g_mode, Display_GetOpenMethod(), D3D_Open);
  RenderMode_SetMethod(g_mode, Display_GetCloseMethod(), [](void*) -> u32 { return 0; });
  RenderMode_SetMethod(g_mode, Display_GetSetModeMethod(), D3D_SetMode);
  RenderMode_SetMethod(g_mode, Display_GetUnsetModeMethod(), D3D_UnsetMode);
  RenderMode_SetMethod(g_mode, Display_GetVSyncMethod(), D3D_VSync);
  RenderMode_SetMethod(g_mode, Display_GetSwapBuffersMethod(), D3D_SwapBuffers);
  RenderMode_SetMethod(g_mode, Display_GetClearMethod(), D3D_Clear);
  RenderMode_SetMethod(g_mode, Display_GetEnumMethod(), D3D_Enum);
  RenderMode_SetMethod(g_mode, Display_GetBlitPrimitive(), D3D_Blit);
  RenderMode_SetMethod(g_mode, Display_GetClipWindowPrimitive(), D3D_ClipWindow);
  RenderMode_SetMethod(g_mode, Display_GetSnapshotPrimitive(), D3D_Snapshot);
  RenderMode_SetMethod(g_mode, Display_GetGFXCapsMethod(), D3D_GetGFXCaps);
  SetDepthParameters();
  g_state.zEnable = 1;
  ResetCallbacks();
  g_state.textureStageSet = RenderStateSet_Create(kD3DRenderStateSetSize);
  g_state.blendSet = RenderStateSet_Create(kD3DRenderStateSetSize);
  g_state.lightingFogSet = RenderStateSet_Create(kD3DRenderStateSetSize);
  g_state.clippingSet = RenderStateSet_Create(kD3DRenderStateSetSize);
  g_state.clippingOnEntry = RenderStateSet_Add(g_state.clippingSet, ClippingOn);
  g_state.clippingOffEntry = RenderStateSet_Add(g_state.clippingSet, ClippingOff);
  App_AddWinProc(D3D_WinProc);
  // Being the first registration after ResetCallbacks, this runs last when surfaces are restored,
  // after the callbacks that modules add later.
  D3D_AddRestoreCallback(D3D_RecreateVertexBuffers);
}

// Undoes D3D_CreateRenderMode roughly in reverse and does nothing on a second call. The device is
// not released here; that is the work of D3D_UnsetMode, which needs to come first.
void D3D_Shutdown() {
  if (g_mode == kRenderModeNone) return;
  D3D_RemoveRestoreCallback(D3D_RecreateVertexBuffers);
  App_RemoveWinProc(D3D_WinProc);
  RenderStateSet_Remove(g_state.clippingSet, g_state.clippingOffEntry);
  RenderStateSet_Remove(g_state.clippingSet, g_state.clippingOnEntry);
  for (RenderStateSet** s : {&g_state.textureStageSet, &g_state.blendSet, &g_state.lightingFogSet, &g_state.clippingSet}) {
    RenderStateSet_Free(*s);
    *s = nullptr;
  }
  RenderMode_Free(g_mode);
  g_mode = kRenderModeNone;
}

u32 D3D_GetFreeCallbackCount() {
  u32 n = 0;
  for (const D3DCallbackNode* node = g_freeNodes; node; node = node->next) ++n;
  return n;
}

void D3D_AddCreateCallback(D3DCallbackFn function) { AddCallback(&g_state.createdCallbacks, function); }
void D3D_AddReleaseCallback(D3DCallbackFn function) { AddCallback(&g_state.releasedCallbacks, function); }
void D3D_AddRestoreCallback(D3DCallbackFn function) { AddCallback(&g_state.restoredCallbacks, function); }

void D3D_RemoveCreateCallback(D3DCallbackFn function) { RemoveCallback(&g_state.createdCallbacks, function); }
void D3D_RemoveReleaseCallback(D3DCallbackFn function) { RemoveCallback(&g_state.releasedCallbacks, function); }
void D3D_RemoveRestoreCallback(D3DCallbackFn function) { RemoveCallback(&g_state.restoredCallbacks, function); }

u32 D3D_Open(void*) { return 1; }

u32 D3D_Enum(void* argument) {
  DisplayEnumArgs* args = static_cast<DisplayEnumArgs*>(argument);
  u32 written = 0;
  u32 found = EnumerateAdapters(nullptr, [&](const D3DDeviceEntry& e) {
    // Adapters beyond the capacity are neither written nor searched for modes, but still counted:
    // three adapters with room for two give two entries and a result of 3. A caller must limit its
    // reading by its own capacity.
    if (written >= args->capacity || !args->devices) return true;
    DisplayDeviceEntry& out = args->devices[written++];
    std::snprintf(out.deviceId, sizeof out.deviceId, "%s", e.deviceId);
    std::snprintf(out.deviceName, sizeof out.deviceName, "%s", e.description);
    struct Sink {
      const D3DDeviceEntry* entry;
    } sink{&e};
    // The host takes a plain function pointer, so this lambda cannot capture; the adapter's entry
    // reaches it through the user pointer.
    auto add = [](const HostGpuDisplayMode* m, void* user) {
      const D3DDeviceEntry* entry = static_cast<Sink*>(user)->entry;
      if (!m->rgb) return;
      if (m->bitsPerPixel != 8 && m->bitsPerPixel != 16 && m->bitsPerPixel != 24 && m->bitsPerPixel != 32) return;
      // A mode is listed only if the device can also render at its colour depth, not merely
      // display it.
      if (!(entry->renderBitDepths & HostGpu_DepthBit(m->bitsPerPixel))) return;
      DisplayMode mode{};
      mode.width = m->width;
      mode.height = m->height;
      mode.backBufferCount = 2;
      mode.bitsPerPixel = m->bitsPerPixel;
      mode.requestFlag = 0;
      mode.renderMode = g_mode;
      std::snprintf(mode.deviceId, sizeof mode.deviceId, "%s", entry->deviceId);
      std::snprintf(mode.deviceName, sizeof mode.deviceName, "%s", entry->description);
      Display_AddEnumeratedMode(&mode);  // refuses past 1000 entries
    };
    if (!HostGpu_EnumDisplayModes(e.adapter, add, &sink))
      D3D_Fatal("Couldn't enumerate display modes.", HostGpu_DDERR_GENERIC);
    return true;
  });
  if (args->count) *args->count = found;
  App_SetFpuChop();
  return found;
}

u32 D3D_SetMode(void* argument) {
  // Copied by value because the argument may be the current mode itself, which the 640 x 480
  // fallback changes.
  const DisplayMode request = *static_cast<const DisplayMode*>(argument);
  DisplayMode* current = Display_GetMode();
  *current = request;
  // An empty id becomes the one FormatGuid gives to an adapter without a GUID, so such a request
  // finds the primary display.
  if (!current->deviceId[0]) std::snprintf(current->deviceId, sizeof current->deviceId, "%s", kD3DPrimaryDeviceId);

  D3DDeviceEntry adapter{};
  bool found = false;
  EnumerateAdapters(current->deviceId, [&](const D3DDeviceEntry& e) {
    adapter = e;
    found = true;
    return false;
  });
  if (!found) Sys_Fatal("Direct3D device not found");
  // Has to be set before D3D_CreateVertexBuffers, which makes the buffers according to it.
  g_state.hasHardwareTnL = adapter.hasHardwareTnL ? 1 : 0;

  // From here on D3D_WinProc can act, provided this render mode is the active one.
  if (g_state.directDraw < 0) g_state.directDraw = adapter.adapter;
  HostWindow* window = App_GetWindow();
  const bool fullScreen = App_IsFullScreen();
  if (!HostGpu_SetCooperativeLevel(window, fullScreen ? HostGpuCooperativeLevel::FullScreenExclusive
                                                      : HostGpuCooperativeLevel::Normal))
    D3D_Fatal("Couldn't set cooperative level", HostGpu_DDERR_NOHWND);
  g_state.direct3D = true;

  // Fallbacks: the request; then 16 bits (for a refused pixel format) or a shallower depth
  // buffer; then both; then both at 640 x 480.
  const u32 w = request.width, h = request.height, bits = request.bitsPerPixel;
  HostGpuResult r = CreateSurfaces(request, adapter, bits, kAnyDepth, w, h);
  if (r != HostGpu_Ok) {
    // For example, a refused pixel format at 1024 x 768 x 32 is tried again at 16 bits with any
    // depth buffer, while any other failure keeps 32 bits and limits the depth buffer to 16.
    if (r == HostGpu_DDERR_INVALIDPIXELFORMAT) r = CreateSurfaces(request, adapter, 16, kAnyDepth, w, h);
    else r = CreateSurfaces(request, adapter, bits, 16, w, h);
  }
  if (r != HostGpu_Ok) r = CreateSurfaces(request, adapter, 16, 16, w, h);
  if (r != HostGpu_Ok) {
    r = CreateSurfaces(request, adapter, 16, 16, 640, 480);
    if (r == HostGpu_Ok) {
      // D3D_WinProc works out the largest window size from the current mode, so the smaller size
      // is written back to it.
      current->width = 640;
      current->height = 480;
    }
  }
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't create device", r);

  r = HostGpu_GetCaps(g_state.device, &g_state.deviceCaps);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't get device caps", r);
  // The depth range equals the world layer's in SetDepthParameters; the two must be changed
  // together.
  r = HostGpu_SetViewport(g_state.device, 0, 0, g_state.deviceWidth, g_state.deviceHeight, 0.06f, 1.0f);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't set viewport", r);
  // The window's drawable clips presents to the window by itself: there is no clipper to make.
  r = HostGpu_BeginScene(g_state.device);
  if (r != HostGpu_Ok) D3D_Fatal("BeginScene failed.", r);

  ClipWindowPrimitive clip{};
  clip.width = f32(g_state.deviceWidth);
  clip.height = f32(g_state.deviceHeight);
  D3D_ClipWindow(&clip);
  // These callbacks run before the vertex buffers are made, so they must not count on
  // D3D_LockVertices.
  RunCallbacks(g_state.createdCallbacks);
  D3D_CreateVertexBuffers();
  PumpMessages();
  App_SetFpuChop();
  // Comes last, so that whatever the callbacks and dispatched messages applied is forgotten too.
  ForgetRenderStates();
  return 1;
}

u32 D3D_UnsetMode(void*) {
  if (g_state.device) {
    // The scene is ended and pending blits are waited out before anything they may use is
    // released. The release callbacks run while the device still exists, so modules can free their
    // resources on it.
    HostGpu_EndScene(g_state.device);
    while (HostGpu_IsBlitBusy(g_state.device)) {
    }
    D3D_ReleaseVertexBuffers();
    RunCallbacks(g_state.releasedCallbacks);
    UnbindTextures();
    HostGpu_ReleaseDevice(g_state.device);
    g_state.device = nullptr;
  }
  g_state.direct3D = false;
  // Tested apart from the device, so the window and display mode are also put back when no device
  // exists.
  if (g_state.directDraw >= 0) {
    HostWindow* window = App_GetWindow();
    if (window && !HostGpu_SetCooperativeLevel(window, HostGpuCooperativeLevel::Normal))
      D3D_Fatal("Couldn't set cooperative level", HostGpu_DDERR_NOHWND);
    HostGpu_RestoreDisplayMode(window);
    g_state.directDraw = -1;
  }
  return 0;
}

u32 D3D_VSync(void*) {
  if (!g_state.device) return 0;
  HostGpuResult r = HostGpu_WaitForVerticalBlank(g_state.device);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't wait for vblank", r);
  return 0;
}

u32 D3D_SwapBuffers(void*) {
  HostGpuDevice* d = g_state.device;
  if (d) {
    bool present = true;
    // A failure here is taken as the sign of lost surfaces. Managed textures are evicted and both
    // stages unbound before the restore is tried.
    if (HostGpu_EndScene(d) != HostGpu_Ok) {
      // The surfaces were lost.
      HostGpuResult r = HostGpu_EvictManagedTextures(d);
      if (r != HostGpu_Ok) D3D_Fatal("Couldn't evict textures", r);
      UnbindTextures();
      if (HostGpu_RestoreSurfaces(d) != HostGpu_Ok) {
        present = false;  // the next swap tries again
      } else {
        RunCallbacks(g_state.restoredCallbacks);
        // Follows the callbacks, so that states they set during the restore are not taken as still
        // applied.
        ForgetRenderStates();
      }
    }
    if (present) {
      HostGpuResult r;
      if (App_IsFullScreen()) {
        r = HostGpu_Present(d, true);
        if (r != HostGpu_Ok) D3D_Fatal("Couldn't flip", r);
      } else {
        r = HostGpu_Present(d, false);
        // A windowed present is first tried without waiting, and waits only if the previous one is
        // still being drawn.
        if (r == HostGpu_DDERR_WASSTILLDRAWING) r = HostGpu_Present(d, true);
        if (r != HostGpu_Ok) D3D_Fatal("Couldn't update primary surface", r);
      }
      // Reopens the scene for the next frame. This is skipped when the restore failed, as there is
      // nothing to draw on yet.
      r = HostGpu_BeginScene(d);
      if (r != HostGpu_Ok) D3D_Fatal("BeginScene failed.", r);
    }
  }
  ResetVertexFill();
  return 0;
}

u32 D3D_Clear(void*) {
  if (!g_state.device) return 0;
  u32 r = 0, g = 0, b = 0;
  Display_GetClearColor(&r, &g, &b);
  // Packs the colour as red, green, blue from the high byte down: 255, 128, 0 gives 0xFF8000. Each
  // part must stay within 0 to 255, or the sum carries into its neighbour. Depth is cleared to
  // 1.0, the farthest value.
  HostGpuResult result = HostGpu_Clear(g_state.device, (r << 16) + (g << 8) + b, 1.0f, 0);
  if (result != HostGpu_Ok) D3D_Fatal("Couldn't clear screen", result);
  return 0;
}

u32 D3D_ClipWindow(void* record) {
  if (!g_state.device) return 0;
  const ClipWindowPrimitive* c = static_cast<const ClipWindowPrimitive*>(record);
  // The host wants edges, not a size: x 100 with width 200 becomes 100 to 300. The depth limits
  // are always the world layer's.
  HostGpuResult r = HostGpu_SetClipStatus(g_state.device, c->x, c->x + c->width, c->y, c->y + c->height,
                                          g_state.worldLayer.nearPlane, g_state.worldLayer.farPlane);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't set clipping window", r);
  return 0;
}

void* D3D_LockVertices(D3DVertexBuffer* vb, u32 count) {
  if (!vb->vertices || !g_state.device || HostGpu_IsLost(g_state.device) || count > vb->capacity) return nullptr;
  // With a capacity of 1000 and 900 filled, 100 more still fit exactly, but 150 start again at
  // vertex 0 and leave the fill at 150. Counts above the capacity were turned away before, so a
  // restart always has room. Vertices reserved earlier must have been drawn by then, as they are
  // overwritten.
  if (vb->fill + count > vb->capacity) vb->fill = 0;
  void* p = static_cast<u8*>(vb->vertices) + size_t(vb->fill) * vb->stride;
  vb->fill += count;
  return p;
}

void D3D_CreateVertexBuffers() {
  CreateVertexBuffer(&g_state.modelVertexBuffer, sizeof(D3DModelVertex), kD3DModelVertexCount);
  CreateVertexBuffer(&g_state.litVertexBuffer, sizeof(D3DLitVertex), kD3DLitVertexCount);
  CreateVertexBuffer(&g_state.screenVertexBuffer, sizeof(D3DScreenVertex), kD3DScreenVertexCount);
}

void D3D_ReleaseVertexBuffers() {
  ReleaseVertexBuffer(&g_state.modelVertexBuffer);
  ReleaseVertexBuffer(&g_state.litVertexBuffer);
  ReleaseVertexBuffer(&g_state.screenVertexBuffer);
}

// Also the restore callback. The new buffers start empty, so pointers obtained from
// D3D_LockVertices before this are dead.
void D3D_RecreateVertexBuffers() {
  if (!g_state.device) return;
  D3D_ReleaseVertexBuffers();
  D3D_CreateVertexBuffers();
}

void D3D_BuildMatrix(f32 out[16], const Mat3& rotation, const Vec3f* translation) {
  for (int i = 0; i < 3; ++i) {
    // The indices are swapped to transpose: m[0][2] lands in out[8]. This suits Direct3D's row
    // vectors, which are multiplied from the left and take their translation from the fourth row.
    for (int j = 0; j < 3; ++j) out[i * 4 + j] = rotation.m[j][i];
    out[i * 4 + 3] = 0.0f;
  }
  out[12] = translation ? translation->x : 0.0f;
  out[13] = translation ? translation->y : 0.0f;
  out[14] = translation ? translation->z : 0.0f;
  out[15] = 1.0f;
}

HostResult D3D_WinProc(HostWindow*, u32 message, HostWParam wParam, HostLParam lParam) {
  if (RenderMode_GetActive() != g_mode || g_mode == kRenderModeNone || g_state.directDraw < 0) return 1;
  if (message == HostMsg_Activate) {
    // The low word is zero when the window loses activation and the high word is nonzero when it
    // is minimised, so 0x00010001 means activated but minimised.
    const bool inactive = (wParam & 0xFFFF) == 0, minimised = ((wParam >> 16) & 0xFFFF) != 0;
    if ((inactive || minimised) && App_IsActive()) App_SetActive(false);
    else if (!App_IsActive()) App_SetActive(true);
  } else if (message == HostMsg_GetMinMaxInfo && lParam) {
    HostMinMaxInfo* info = reinterpret_cast<HostMinMaxInfo*>(lParam);
    info->minTrackSize = {100, 100};
    const DisplayMode* m = Display_GetMode();
    HostRect rect{0, 0, i32(m->width), i32(m->height)};
    HostGpu_AdjustWindowRect(&rect, App_IsFullScreen() ? HostStyle_Popup
                                                       : HostStyle_Caption | HostStyle_SysMenu | HostStyle_ThickFrame);
    // The adjusted rectangle grows outwards to negative left and top values, so the size is a
    // difference. If the frame adds 8 at each side, a 640-wide mode gives -8 to 648, thus 656.
    info->maxTrackSize = {rect.right - rect.left, rect.bottom - rect.top};
  }
  return 1;
}
