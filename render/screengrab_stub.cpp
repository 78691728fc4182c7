/*
 * Answers that no grab is active, whatever the state of the program.
 */
#include "render/screengrab_stub.h"

bool ScreenGrab_IsActive() { return false; }
