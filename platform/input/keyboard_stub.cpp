/*
 * Reports both the keyboard and the mouse as absent.
 */
#include "platform/input/keyboard_stub.h"

bool Keyboard_IsPresent() { return false; }
bool Mouse_IsPresent() { return false; }
