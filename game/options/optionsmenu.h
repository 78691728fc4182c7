// The options menu back-end: the Config_ script functions of the front end's profile,
// mission, graphics, sound, controls and content-control pages. They read and change the
// profile records and the render-device table of GameOptions and fill the list, picture, text
// and input boxes whose fill expressions call them.
#pragma once
#include "core/types.h"

constexpr u32 kPerformanceLevelCount = 7;

void OptionsMenu_Define();
void OptionsMenu_Undefine();

// A display mode as one integer: (bits << 26) | (width << 13) | height, 6 + 13 + 13 bits.
i32 OptionsMenu_EncodeResolution(i32 width, i32 height, i32 bits);
void OptionsMenu_DecodeResolution(i32 value, i32* width, i32* height, i32* bits);
// The performance flags of a level (0 fastest to 6 best; 0 outside), and the level whose flags
// differ from the given ones in the fewest bits (the lowest level wins a tie).
i32 OptionsMenu_GetPerfFlagsFromLevel(i32 level);
i32 OptionsMenu_GetPerfLevelFromFlags(i32 flags);
// Profile creation and deletion as the menu does them: true on success.
bool OptionsMenu_CreateProfile(const char* name, i32 difficulty);
bool OptionsMenu_DeleteProfile(i32 index);
