/*
 * Accepts the view range and ignores it, keeping no state.
 */
#include "world/qcube_stub.h"

void QCube_SetViewRange(i32) {}
