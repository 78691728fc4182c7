/*
 * Accepts calls to the rain switch and ignores the value.
 */
#include "render/effects/rain_stub.h"

void Rain_SetEnabled(bool) {}
