/*
 * Accepts the detail-distance scale and ignores it, keeping no state.
 */
#include "world/objectdraw_stub.h"

void ObjectDraw_SetLODScale(f32) {}
