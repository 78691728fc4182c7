// Least body of the intro screen, standing in until the module is built: it checks its mode and
// shows nothing.
#include "game/introscreen.h"
#include "core/error.h"

void IntroScreen_Start(QTask*, u32 mode, u32) { if (mode > 1) Sys_Fatal("Invalid introscreen mode"); }
