// The loading screen: a picture with a progress bar, drawn straight to the display while a
// mission loads (nothing ticks or renders meanwhile).
#pragma once
#include "core/types.h"

struct LoadingScreen;

// A screen for `steps` steps, shown at once with an empty bar.
LoadingScreen* LoadingScreen_Open(i32 steps);
// Fills n more steps of the bar.
void LoadingScreen_Advance(LoadingScreen* screen, i32 n);
// Clears the display to black and frees the screen.
void LoadingScreen_Close(LoadingScreen* screen);
