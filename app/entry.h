// The engine's entry and main cycle: the single-instance check, the window, the settings and
// options, the game's initialisation, then one game pass per cycle while the application is
// active and the message pump after it. The window procedure (platform/winproc.h) shuts the
// game down when the window is destroyed.
#pragma once
#include "core/types.h"

// Takes the command line (argv[1..] are the options), runs the program, returns the exit
// code.
int WinMain(int argc, char** argv);

bool Game_Init();
void Game_Frame();
// Abandons the rest of the game pass: unwinds to Game_Frame, which clears running.
[[noreturn]] void Game_Quit();
void Game_Shutdown();

// The graphics-interface version (0x700 = 7.0) and the platform id (0 here).
void App_GetDirectXVersion(u32* version, u32* platform);
