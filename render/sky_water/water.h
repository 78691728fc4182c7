// Water: the level's water surfaces and the colour they are drawn in.
#pragma once
#include "core/types.h"

// The water colour, from the global light's sky colour.
void Water_SetFogColor(const f32 colour[3]);
void Water_GetFogColor(f32 colour[3]);
