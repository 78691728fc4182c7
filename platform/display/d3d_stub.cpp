/*
 * Registers a render mode whose methods keep the display bookkeeping going without a device.
 * D3D_CreateRenderMode has to run first, because it sets the shared g_mode that is stamped on each
 * enumerated mode and handed to callers. From then on control arrives through the method table,
 * and Enum passes the host's modes on one at a time through the AddMode callback.
 */
#include "platform/display/d3d_stub.h"

#include <cstdio>
#include <cstring>

#include "core/rendermode.h"
#include "platform/display/display.h"
#include "platform/host/gpu.h"
#include "platform/settings.h"

namespace {

i32 g_mode = kRenderModeNone;
constexpr char kPrimaryId[] = "{00000000-0000-0000-0000-000000000000}";

// The first three GUID fields are stored low byte first and the last eight bytes in plain order,
// so leading bytes 12 34 56 78 print as 78563412. The text takes 38 characters and a terminator; a
// smaller buffer cuts it short.
void FormatGuid(const HostGpuAdapter& a, char* out, size_t size) {
  if (!a.hasGuid) {
    std::snprintf(out, size, "%s", kPrimaryId);
    return;
  }
  const u8* g = a.guid;
  u32 d1 = u32(g[0]) | u32(g[1]) << 8 | u32(g[2]) << 16 | u32(g[3]) << 24;
  u32 d2 = u32(g[4]) | u32(g[5]) << 8, d3 = u32(g[6]) | u32(g[7]) << 8;
  std::snprintf(out, size, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", d1, d2, d3, g[8],
                g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
}

u32 Open(void*) { return 1; }
u32 Nothing(void*) { return 0; }

u32 SetMode(void* argument) {
  const DisplayMode* request = static_cast<const DisplayMode*>(argument);
  DisplayMode* current = Display_GetMode();
  *current = *request;
  // The default id is written into the current mode, not into the caller's request.
  if (!current->deviceId[0]) std::snprintf(current->deviceId, sizeof current->deviceId, "%s", kPrimaryId);
  if (HostWindow* w = App_GetWindow()) {
    if (App_IsFullScreen()) {
      HostGpu_SetDisplayMode(w, request->width, request->height, request->bitsPerPixel);
      HostGpu_SetCooperativeLevel(w, HostGpuCooperativeLevel::FullScreenExclusive);
    } else {
      HostGpu_SetCooperativeLevel(w, HostGpuCooperativeLevel::Normal);
    }
  }
  return 1;
}

u32 UnsetMode(void*) {
  if (HostWindow* w = App_GetWindow()) HostGpu_SetCooperativeLevel(w, HostGpuCooperativeLevel::Normal);
  return 0;
}

struct ModeSink {
  const char* id;
  const char* name;
};

void AddMode(const HostGpuDisplayMode* m, void* user) {
  const ModeSink* sink = static_cast<const ModeSink*>(user);
  // Modes whose pixels are not RGB are left out of the list.
  if (!m->rgb) return;
  DisplayMode mode{};
  mode.width = m->width;
  mode.height = m->height;
  mode.backBufferCount = 2;
  mode.bitsPerPixel = m->bitsPerPixel;
  mode.requestFlag = 0;
  mode.renderMode = g_mode;
  std::snprintf(mode.deviceId, sizeof mode.deviceId, "%s", sink->id);
  std::snprintf(mode.deviceName, sizeof mode.deviceName, "%s", sink->name);
  Display_AddEnumeratedMode(&mode);
}

u32 Enum(void* argument) {
  DisplayEnumArgs* args = static_cast<DisplayEnumArgs*>(argument);
  u32 found = 0;
  int n = HostGpu_GetAdapterCount();
  for (int i = 0; i < n; ++i) {
    HostGpuAdapter a;
    if (!HostGpu_GetAdapter(i, &a) || !(a.hasHardwareDevice || a.hasHardwareTnL)) continue;
    // Adapters beyond the capacity are still counted but get no entry and no modes: with capacity
    // 1 and three usable adapters, one entry is filled and the count is 3.
    if (found < args->capacity && args->devices) {
      DisplayDeviceEntry& e = args->devices[found];
      FormatGuid(a, e.deviceId, sizeof e.deviceId);
      std::snprintf(e.deviceName, sizeof e.deviceName, "%s", a.description);
      ModeSink sink{e.deviceId, e.deviceName};
      HostGpu_EnumDisplayModes(i, AddMode, &sink);
    }
    ++found;
  }
  if (args->count) *args->count = found;
  return found;
}

}  // namespace

void D3D_CreateRenderMode() {
  g_mode = RenderMode_Create("Direct3D");
  RenderMode_SetMethod(g_mode, Display_GetOpenMethod(), Open);
  RenderMode_SetMethod(g_mode, Display_GetCloseMethod(), Nothing);
  RenderMode_SetMethod(g_mode, Display_GetSetModeMethod(), SetMode);
  RenderMode_SetMethod(g_mode, Display_GetUnsetModeMethod(), UnsetMode);
  RenderMode_SetMethod(g_mode, Display_GetSwapBuffersMethod(), Nothing);
  RenderMode_SetMethod(g_mode, Display_GetClearMethod(), Nothing);
  RenderMode_SetMethod(g_mode, Display_GetEnumMethod(), Enum);
}

// Resetting g_mode keeps D3D_GetRenderMode from handing out a freed mode.
void D3D_Shutdown() {
  RenderMode_Free(g_mode);
  g_mode = kRenderModeNone;
}

i32 D3D_GetRenderMode() { return g_mode; }
