#include "platform/input/mouse.h"

#include "core/entry.h"
#include "core/error.h"
#include "platform/host/input.h"
#include "platform/input/keyboard.h"
#include "platform/settings.h"

namespace {
HostInput* g_input = nullptr;
HostInputDevice* g_device = nullptr;
bool g_present = false;
bool g_registered = false;
u32 g_buttonCount = 0;
MouseState g_state;
// Written by Mouse_WinProc.
bool g_left = false, g_right = false, g_middle = false;
i32 g_wheel = 0;  // notches, positive up

i32 Read(HostMouseState* s) { return HostInputDevice_GetState(g_device, s, sizeof *s); }
}  // namespace

void Mouse_Init() {
  g_state = {};
  if (HostInput_Create(&g_input) != HostInput_Ok) Sys_Fatal("Could not create DirectInput mouse object!");
  if (HostInput_CreateDevice(g_input, HostInputDeviceKind::Mouse, 0, &g_device) != HostInput_Ok)
    Sys_Fatal("Could not create DirectInput device mouse!");
  if (HostInputDevice_SetDataFormat(g_device, HostInputFormat::Mouse) != HostInput_Ok)
    Sys_Fatal("Could not set data format for mouse!");
  if (HostInputDevice_SetCooperativeLevel(g_device, App_GetWindow(),
                                          HostInputCoop_Foreground | HostInputCoop_NonExclusive) != HostInput_Ok)
    Sys_Fatal("Could not set cooperative level for mouse!");
  HostInputCaps caps{};
  if (HostInputDevice_GetCaps(g_device, &caps) != HostInput_Ok) Sys_Fatal("Could not get mouse caps!");
  g_present = true;
  g_buttonCount = caps.buttons;
  g_left = g_right = g_middle = false;
  g_wheel = 0;
  App_AddWinProc(Mouse_WinProc);
  g_registered = true;
}

void Mouse_Shutdown() {
  if (g_input) {
    if (g_device) {
      HostInputDevice_Unacquire(g_device);
      HostInputDevice_Release(g_device);
      g_device = nullptr;
    }
    HostInput_Release(g_input);
    g_input = nullptr;
  }
  if (g_registered) App_RemoveWinProc(Mouse_WinProc);
  g_registered = false;
  g_present = false;
  g_buttonCount = 0;
}

void Mouse_Update() {
  if (!g_device) return;
  HostMouseState s{};
  if (Read(&s) != HostInput_Ok) {
    // A lost mouse keeps its last state until it can be acquired again.
    if (HostInputDevice_Acquire(g_device) != HostInput_Ok) return;
    const i32 r = Read(&s);
    if (r != HostInput_Ok) Sys_Fatal("Failed get mouse state: %s", DIErr_GetName(r));
  }
  g_state.x = (f32)s.x * (1.0f / 255.0f);
  g_state.y = (f32)s.y * (1.0f / 255.0f);
  u32 b = 0;
  if (App_GetWinInput()) {
    if (g_left) b |= 0x1;
    if (g_right) b |= 0x2;
    if (g_middle) b |= 0x4;
    // One notch per update, so that a fast turn is not lost.
    if (g_wheel > 0) {
      b |= MouseButton_WheelUp;
      --g_wheel;
    } else if (g_wheel < 0) {
      b |= MouseButton_WheelDown;
      ++g_wheel;
    }
  } else {
    for (u32 i = 0; i < 8; ++i)
      if (s.buttons[i]) b |= 1u << i;
    if (s.z > 0) b |= MouseButton_WheelUp;
    if (s.z < 0) b |= MouseButton_WheelDown;
  }
  g_state.buttons = b;
}

HostResult Mouse_WinProc(HostWindow*, u32 message, HostWParam wParam, HostLParam) {
  switch (message) {
    case HostMsg_LButtonDown: g_left = true; break;
    case HostMsg_LButtonUp: g_left = false; break;
    case HostMsg_RButtonDown: g_right = true; break;
    case HostMsg_RButtonUp: g_right = false; break;
    case HostMsg_MButtonDown: g_middle = true; break;
    case HostMsg_MButtonUp: g_middle = false; break;
    case HostMsg_MouseWheel: g_wheel += (i16)(u16)((u32)wParam >> 16) / 120; break;
    default: break;
  }
  return 1;
}

bool Mouse_IsPresent() { return g_present; }
u32 Mouse_GetButtonCount() { return g_buttonCount; }
const MouseState& Mouse_GetState() { return g_state; }
