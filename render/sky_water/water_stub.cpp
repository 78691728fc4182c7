// Least body until the water surfaces exist: the colour is kept for them.
#include "render/sky_water/water.h"

namespace {
f32 g_colour[3] = {0, 0, 0};
}

void Water_SetFogColor(const f32 colour[3]) {
  for (int k = 0; k < 3; ++k) g_colour[k] = colour[k];
}

void Water_GetFogColor(f32 colour[3]) {
  for (int k = 0; k < 3; ++k) colour[k] = g_colour[k];
}
