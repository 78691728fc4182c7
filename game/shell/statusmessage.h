// Status messages: the texts a level or a pickup shows on the heads-up display, and the
// screen under the status screen that lists them.
#pragma once
#include "core/task.h"
#include "core/types.h"

// Loads "LANGUAGE:messages.res"; FreeTexts flushes it (at mission start and end).
void StatusMessageScreen_LoadTexts();
void StatusMessageScreen_FreeTexts();
// Removes every message of the status screen's list.
void StatusMessageScreen_RemoveAll(QTask* screen);
