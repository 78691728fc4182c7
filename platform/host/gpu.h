// Host graphics services the display layer and the render modes call: the adapters and the
// display modes they offer, placing and sizing the main window for a mode, and the
// cooperative level (full screen or a window on the desktop).
//
// One adapter per SDL video display. Adapter 0 is the primary display driver, which has no
// GUID; the others get a stable GUID made from their display index. Every adapter renders
// through OpenGL (Mesa's llvmpipe where no GPU exists), so each one offers the hardware device
// and hardware transform and lighting, and renders at 16 and 32 bits per pixel.
#pragma once
#include "core/types.h"

struct HostWindow;

constexpr u32 HostGpu_DepthBit(u32 bitsPerPixel) { return 1u << (bitsPerPixel / 8 - 1); }

struct HostGpuAdapter {
  u8 guid[16];  // Data1 (LE u32), Data2 (LE u16), Data3 (LE u16), then eight bytes
  bool hasGuid;  // false for the primary display driver
  char description[128];
  bool hasHardwareDevice;
  bool hasHardwareTnL;
  u32 renderBitDepths;  // bits 0..3: renders at 8, 16, 24, 32 bits per pixel
};

struct HostGpuDisplayMode {
  u32 width, height, bitsPerPixel;
  bool rgb;  // false for palettised and other non-RGB formats
};
using HostGpuModeCallback = void (*)(const HostGpuDisplayMode* mode, void* user);

// Starts the video system when needed; 0 when it cannot start.
int HostGpu_GetAdapterCount();
bool HostGpu_GetAdapter(int index, HostGpuAdapter* out);
// Each distinct resolution of the adapter's display once per render bit depth, in the
// display's order; false when the adapter does not exist.
bool HostGpu_EnumDisplayModes(int index, HostGpuModeCallback callback, void* user);

struct HostRect {
  i32 left, top, right, bottom;
};
// Grows a client rectangle to the window rectangle for a window style (no menu). SDL places
// and sizes a window by its client area and the window manager draws the frame outside it,
// so the rectangle stays as it is.
void HostGpu_AdjustWindowRect(HostRect* rect, u32 style);
// Moves and sizes the window to the rectangle and shows it without raising it.
void HostGpu_SetWindowRect(HostWindow* window, const HostRect& rect);
// Gives the window the keyboard focus (where the video driver can).
void HostGpu_SetFocus(HostWindow* window);

enum class HostGpuCooperativeLevel { Normal, FullScreenExclusive };
// Full screen exclusive: the window covers its display at the display mode last set; normal:
// an ordinary window on the desktop. False when the driver refuses.
bool HostGpu_SetCooperativeLevel(HostWindow* window, HostGpuCooperativeLevel level);
HostGpuCooperativeLevel HostGpu_GetCooperativeLevel(const HostWindow* window);
// The display mode used while the window is full screen; false when the display offers no
// mode of that size.
bool HostGpu_SetDisplayMode(HostWindow* window, u32 width, u32 height, u32 bitsPerPixel);
