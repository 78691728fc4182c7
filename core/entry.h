// The engine's entry and main cycle: the single-instance check, the window, the settings and
// options, the game's initialisation, then one game pass per cycle while the application is
// active and the message pump after it. The window procedure gives every message first to a
// chain of callbacks that other modules register, handles Alt+F4 and the window's
// destruction, which shuts the game down.
#pragma once
#include "core/types.h"
#include "platform/host/window.h"

// Takes the command line (argv[1..] are the options), runs the program, returns the exit
// code.
int WinMain(int argc, char** argv);

// Window-procedure callbacks: 0 means the message is handled and goes no further; anything
// else passes it on.
using AppWinProc = HostResult (*)(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);
constexpr int kAppWinProcSlots = 16;
void App_AddWinProc(AppWinProc callback);
void App_RemoveWinProc(AppWinProc callback);
void App_ClearWinProcs();

HostResult App_WndProc(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);

bool Game_Init();
void Game_Frame();
// Abandons the rest of the game pass: unwinds to Game_Frame, which clears running.
[[noreturn]] void Game_Quit();
void Game_Shutdown();

// Rounding control to truncation toward zero, the other control bits kept.
void App_SetFpuChop();
// The check of each pass: -1.75 must convert to -1.
bool App_IsFpuChop();
// The graphics-interface version (0x700 = 7.0) and the platform id (0 here).
void App_GetDirectXVersion(u32* version, u32* platform);
