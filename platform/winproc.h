// The window procedure and its callback chain. The procedure gives every message first to the
// callbacks that modules register (keyboard, mouse, the display driver, the key queue), in
// registration order, while the application runs; then it handles creation, Alt+F4, the
// activation change and the window's destruction, which shuts the program down through the
// function the program entry installs.
#pragma once
#include "core/types.h"
#include "platform/host/window.h"

// Window-procedure callbacks: 0 means the message is handled and goes no further; anything
// else passes it on.
using AppWinProc = HostResult (*)(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);
constexpr int kAppWinProcSlots = 16;
void App_AddWinProc(AppWinProc callback);
void App_RemoveWinProc(AppWinProc callback);
// Empties the chain and forgets a held Alt key.
void App_ClearWinProcs();

HostResult App_WndProc(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);

// What the destroy message runs between showing the cursor and posting the quit message: the
// program's shutdown. Null: nothing.
using AppShutdownFunction = void (*)();
void App_SetShutdownFunction(AppShutdownFunction shutdown);

// Rounding control to truncation toward zero, the other control bits kept.
void App_SetFpuChop();
// The check of each pass: -1.75 must convert to -1.
bool App_IsFpuChop();
