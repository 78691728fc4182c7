/*
 * Publishes one MouseState per update, with motion from the device and buttons from the device or
 * from window messages. Mouse_WinProc collects button levels, presses and wheel notches between
 * updates, and Mouse_Update uses up the presses and one notch when App_GetWinInput selects
 * messages. Mouse_Init registers the callback only after the collected state is cleared, and
 * Mouse_Shutdown removes it before resetting the record.
 */
#include "platform/input/mouse.h"

#include "core/error.h"
#include "core/staterecord.h"
#include "platform/host/input.h"
#include "platform/input/keyboard.h"
#include "platform/settings.h"
#include "platform/winproc.h"

namespace {
// Everything the module keeps between calls; its stop resets the whole record.
struct MouseModule {
  HostInput* input = nullptr;
  HostInputDevice* device = nullptr;
  bool present = false;
  bool registered = false;
  u32 buttonCount = 0;
  MouseState state{};
  // Written by Mouse_WinProc.
  bool left = false, right = false, middle = false;
  u32 pressed = 0;  // button bits pressed since the last update: a quick click reads down once
  i32 wheel = 0;  // notches, positive up
};
MouseModule g_mouse;

// Passes the result code on so that Mouse_Update can name it in its fatal message.
i32 Read(HostMouseState* s) { return HostInputDevice_GetState(g_mouse.device, s, sizeof *s); }
}  // namespace

void Mouse_Init() {
  g_mouse.state = {};
  if (HostInput_Create(&g_mouse.input) != HostInput_Ok) Sys_Fatal("Could not create DirectInput mouse object!");
  if (HostInput_CreateDevice(g_mouse.input, HostInputDeviceKind::Mouse, 0, &g_mouse.device) != HostInput_Ok)
    Sys_Fatal("Could not create DirectInput device mouse!");
  if (HostInputDevice_SetDataFormat(g_mouse.device, HostInputFormat::Mouse) != HostInput_Ok)
    Sys_Fatal("Could not set data format for mouse!");
  if (HostInputDevice_SetCooperativeLevel(g_mouse.device, App_GetWindow(),
                                          HostInputCoop_Foreground | HostInputCoop_NonExclusive) != HostInput_Ok)
    Sys_Fatal("Could not set cooperative level for mouse!");
  HostInputCaps caps{};
  if (HostInputDevice_GetCaps(g_mouse.device, &caps) != HostInput_Ok) Sys_Fatal("Could not get mouse caps!");
  g_mouse.present = true;
  g_mouse.buttonCount = caps.buttons;
  g_mouse.left = g_mouse.right = g_mouse.middle = false;
  g_mouse.pressed = 0;
  g_mouse.wheel = 0;
  App_AddWinProc(Mouse_WinProc);
  g_mouse.registered = true;
}

void Mouse_Shutdown() {
  // The device exists only where its input object does.
  if (g_mouse.device) {
    HostInputDevice_Unacquire(g_mouse.device);
    HostInputDevice_Release(g_mouse.device);
  }
  if (g_mouse.input) HostInput_Release(g_mouse.input);
  if (g_mouse.registered) App_RemoveWinProc(Mouse_WinProc);
  // Comes last because the releases above still use the pointers.
  StateRecord_Reset(&g_mouse);
}

void Mouse_Update() {
  // Without a device the published state is left as it is.
  if (!g_mouse.device) return;
  HostMouseState s{};
  if (Read(&s) != HostInput_Ok) {
    // A lost mouse keeps its last state until it can be acquired again.
    if (HostInputDevice_Acquire(g_mouse.device) != HostInput_Ok) return;
    // Failing to acquire is tolerated and tried again at the next update, but a read that fails
    // right after a successful acquire is fatal.
    const i32 r = Read(&s);
    if (r != HostInput_Ok) Sys_Fatal("Failed get mouse state: %s", DIErr_GetName(r));
  }
  // A motion of 51 counts becomes 0.2. Nothing is clamped here, so a motion above 255 counts
  // exceeds 1.
  g_mouse.state.x = (f32)s.x * (1.0f / 255.0f);
  g_mouse.state.y = (f32)s.y * (1.0f / 255.0f);
  u32 b = 0;
  if (App_GetWinInput()) {
    if (g_mouse.left) b |= 0x1;
    if (g_mouse.right) b |= 0x2;
    if (g_mouse.middle) b |= 0x4;
    // For a click that began and ended between updates, left is already false but pressed holds
    // 0x1, so the button reads down now and up next time.
    b |= g_mouse.pressed;
    g_mouse.pressed = 0;
    // One notch per update, so that a fast turn is not lost.
    if (g_mouse.wheel > 0) {
      b |= MouseButton_WheelUp;
      // A backlog of 3 sets the bit in three successive updates. Turning the other way meanwhile
      // reduces the backlog first.
      --g_mouse.wheel;
    } else if (g_mouse.wheel < 0) {
      b |= MouseButton_WheelDown;
      ++g_mouse.wheel;
    }
  } else {
    // Button i maps straight to bit i, which keeps all eight below the wheel bits at 0x100 and
    // 0x200.
    for (u32 i = 0; i < 8; ++i)
      if (s.buttons[i]) b |= 1u << i;
    // Here only the direction counts: however far the wheel turned since the last read, one bit is
    // set for this update.
    if (s.z > 0) b |= MouseButton_WheelUp;
    if (s.z < 0) b |= MouseButton_WheelDown;
  }
  g_mouse.state.buttons = b;
}

HostResult Mouse_WinProc(HostWindow*, u32 message, HostWParam wParam, HostLParam) {
  switch (message) {
    case HostMsg_LButtonDown: g_mouse.left = true; g_mouse.pressed |= 0x1; break;
    case HostMsg_LButtonUp: g_mouse.left = false; break;
    case HostMsg_RButtonDown: g_mouse.right = true; g_mouse.pressed |= 0x2; break;
    case HostMsg_RButtonUp: g_mouse.right = false; break;
    case HostMsg_MButtonDown: g_mouse.middle = true; g_mouse.pressed |= 0x4; break;
    case HostMsg_MButtonUp: g_mouse.middle = false; break;
    // The high word of wParam is a signed distance, 120 per notch. Going through u16 to i16
    // restores the sign: 0xFF88 becomes -120, one notch down.
    case HostMsg_MouseWheel: g_mouse.wheel += (i16)(u16)((u32)wParam >> 16) / 120; break;
    default: break;
  }
  return 1;
}

bool Mouse_IsPresent() { return g_mouse.present; }
u32 Mouse_GetButtonCount() { return g_mouse.buttonCount; }
// Refers to the live state, which the next update overwrites.
const MouseState& Mouse_GetState() { return g_mouse.state; }
