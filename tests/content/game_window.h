// The game window's id, for the whole-program tests that push keys, buttons and mouse motion
// into SDL's queue as the window would get them.
#pragma once
#include <SDL.h>

#include "platform/host/window.h"
#include "platform/settings.h"
#include "tests/platform/input/input_fixture.h"

inline u32 GameWindowId() { return SDL_GetWindowID(HostWindow_GetSDLWindow(App_GetWindow())); }
