// Entry widgets: InputBox (a one-line text field), ToggleBox ("Yes" or "No") and AsciiBox (a
// read-only, word-wrapped view of a text file).
#pragma once
#include "core/types.h"

constexpr u32 kInputBoxTextSize = 80;

// The text an input box's update fills while its value expression runs (null outside).
void InputBox_SetFilling(char* text);
// Copies the string into the text of the input box being filled, cut to 79 characters;
// nothing outside such an evaluation.
void InputBox_SetText(const char* text);
