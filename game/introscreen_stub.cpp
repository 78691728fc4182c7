#include "game/introscreen_stub.h"
#include "core/error.h"

void IntroScreen_Start(QTask*, u32 mode, u32) { if (mode > 1) Sys_Fatal("Invalid introscreen mode"); }
