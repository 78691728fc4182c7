// The mouse, read once per tick by the input port's sampling task: its motion since the last
// read and its button bits. With the WinInput option the buttons and the wheel come from
// window messages, the motion still from the device.
#pragma once
#include "core/types.h"
#include "platform/host/window.h"

// Button bits: bits 0 to 7 for buttons 1 to 8, then the wheel turned up or down in this update.
constexpr u32 MouseButton_WheelUp = 0x100;
constexpr u32 MouseButton_WheelDown = 0x200;

struct MouseState {
  f32 x, y;  // the device's relative motion times 1/255
  u32 buttons;
};

void Mouse_Init();
void Mouse_Shutdown();
void Mouse_Update();

// Window-message callback: the left, right and middle buttons and the wheel notches. Always
// passes the message on (1).
HostResult Mouse_WinProc(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);

bool Mouse_IsPresent();
u32 Mouse_GetButtonCount();
const MouseState& Mouse_GetState();
