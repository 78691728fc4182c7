// Least body of the loading screen, standing in until the module is built: nothing is shown.
#include "game/shell/loadingscreen.h"

LoadingScreen* LoadingScreen_Open(i32) { return nullptr; }
void LoadingScreen_Advance(LoadingScreen*, i32) {}
void LoadingScreen_Close(LoadingScreen*) {}
