#include "platform/host/gpu.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "platform/host/window.h"

namespace {

bool StartVideo() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}


constexpr u32 DepthBit(u32 bits) { return HostGpu_DepthBit(bits); }
constexpr u32 kDepths[] = {16, 32};

bool HasDepth(u32 mask, u32 bits) { return (mask & DepthBit(bits)) != 0; }

}  // namespace

int HostGpu_GetAdapterCount() {
  if (!StartVideo()) return 0;
  int n = SDL_GetNumVideoDisplays();
  return n > 0 ? n : 0;
}

bool HostGpu_GetAdapter(int index, HostGpuAdapter* out) {
  if (index < 0 || index >= HostGpu_GetAdapterCount()) return false;
  std::memset(out, 0, sizeof *out);
  if (index > 0) {
    // 'Tolv' 'gl' display index: stable across runs for the same display order.
    const u8 guid[16] = {0x76, 0x6C, 0x6F, 0x54, 0x6C, 0x67, 0x00, 0x00,
                         0, 0, 0, 0, 0, 0, u8(index >> 8), u8(index)};
    std::memcpy(out->guid, guid, sizeof guid);
    out->hasGuid = true;
  }
  const char* name = SDL_GetDisplayName(index);
  std::snprintf(out->description, sizeof out->description, "OpenGL on %s",
                name && *name ? name : "display");
  out->hasHardwareDevice = true;
  out->hasHardwareTnL = true;
  for (u32 d : kDepths) out->renderBitDepths |= DepthBit(d);
  return true;
}

bool HostGpu_EnumDisplayModes(int index, HostGpuModeCallback callback, void* user) {
  if (index < 0 || index >= HostGpu_GetAdapterCount()) return false;
  HostGpuAdapter adapter;
  HostGpu_GetAdapter(index, &adapter);
  auto report = [&](int w, int h) {
    for (u32 d : kDepths) {
      if (!HasDepth(adapter.renderBitDepths, d)) continue;
      HostGpuDisplayMode mode{u32(w), u32(h), d, true};
      if (callback) callback(&mode, user);
    }
  };
  int n = SDL_GetNumDisplayModes(index);
  int reported = 0;
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(index, i, &m) != 0 || m.w <= 0 || m.h <= 0) continue;
    // SDL lists a resolution once per refresh rate and format; the GL back buffer can take
    // any of the render depths at every resolution.
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) {
      SDL_DisplayMode p;
      seen = SDL_GetDisplayMode(index, j, &p) == 0 && p.w == m.w && p.h == m.h;
    }
    if (seen) continue;
    report(m.w, m.h);
    ++reported;
  }
  // Some drivers (the offscreen one) list only an empty mode: the desktop's is the one there is.
  SDL_DisplayMode desktop;
  if (reported == 0 && SDL_GetDesktopDisplayMode(index, &desktop) == 0 && desktop.w > 0 && desktop.h > 0)
    report(desktop.w, desktop.h);
  return true;
}

void HostGpu_AdjustWindowRect(HostRect*, u32) {}

void HostGpu_SetWindowRect(HostWindow* window, const HostRect& rect) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (!w) return;
  int width = rect.right - rect.left, height = rect.bottom - rect.top;
  SDL_SetWindowPosition(w, rect.left, rect.top);
  if (width > 0 && height > 0) SDL_SetWindowSize(w, width, height);
  SDL_ShowWindow(w);
}

void HostGpu_SetFocus(HostWindow* window) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  // Only X11 and a few others can move the focus; elsewhere it stays where it is.
  if (w) SDL_SetWindowInputFocus(w);
}

bool HostGpu_SetCooperativeLevel(HostWindow* window, HostGpuCooperativeLevel level) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (!w) return false;
  Uint32 flags = level == HostGpuCooperativeLevel::FullScreenExclusive ? SDL_WINDOW_FULLSCREEN : 0;
  return SDL_SetWindowFullscreen(w, flags) == 0;
}

HostGpuCooperativeLevel HostGpu_GetCooperativeLevel(const HostWindow* window) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (w && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN) == SDL_WINDOW_FULLSCREEN)
    return HostGpuCooperativeLevel::FullScreenExclusive;
  return HostGpuCooperativeLevel::Normal;
}

bool HostGpu_SetDisplayMode(HostWindow* window, u32 width, u32 height, u32 bitsPerPixel) {
  SDL_Window* w = window ? HostWindow_GetSDLWindow(window) : nullptr;
  if (!w) return false;
  int display = SDL_GetWindowDisplayIndex(w);
  if (display < 0) display = 0;
  SDL_DisplayMode want{};
  want.w = int(width);
  want.h = int(height);
  want.format = bitsPerPixel == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888;
  SDL_DisplayMode got;
  if (!SDL_GetClosestDisplayMode(display, &want, &got) || got.w != want.w || got.h != want.h)
    return false;
  return SDL_SetWindowDisplayMode(w, &got) == 0;
}
