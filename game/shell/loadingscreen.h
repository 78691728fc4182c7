// The loading screen: a picture with a progress bar, drawn straight to the display while a
// mission loads (nothing ticks or renders meanwhile), and the key queue that turns the
// window's key and character messages into codes for the menus' text entry and navigation.
#pragma once
#include "core/types.h"
#include "platform/winproc.h"

constexpr i32 kLoadingBarWidth = 560;
constexpr i32 kLoadingBarHeight = 10;
constexpr u32 kLoadingBarEmpty = 0x007F00;   // red 0, green 127, blue 0
constexpr u32 kLoadingBarFilled = 0x00FF00;  // red 0, green 255, blue 0

struct LoadingScreen;

// A screen for `steps` steps, shown at once with an empty bar.
LoadingScreen* LoadingScreen_Open(i32 steps);
// Fills n more steps of the bar and shows it again.
void LoadingScreen_Advance(LoadingScreen* screen, i32 n);
// Clears the display to black and frees the screen.
void LoadingScreen_Close(LoadingScreen* screen);
// Where the bar lies on the display, and how many pixels of each row are filled.
void LoadingScreen_GetBar(const LoadingScreen* screen, i32* x, i32* y, i32* filled);

// Codes of the keys the queue takes; characters are queued as themselves (positive).
enum : i32 {
  KeyCode_Left = -1,
  KeyCode_Right = -2,
  KeyCode_Up = -3,
  KeyCode_Down = -4,
  KeyCode_Backspace = -5,
  KeyCode_Delete = -6,
  KeyCode_Return = -7,
  KeyCode_Escape = -8,
  KeyCode_Home = -9,
  KeyCode_End = -10,
  KeyCode_Tab = -11,
};
constexpr u32 kKeyQueueSize = 32;

void KeyQueue_Start();
void KeyQueue_Stop();
void KeyQueue_Clear();
// The oldest code, removed; 0 when the queue is empty.
i32 KeyQueue_Read();
i32 KeyQueue_HasKey();
HostResult KeyQueue_OnMessage(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);
