// Least body of the cube tree's view range, standing in until the world draw is built.
#pragma once
#include "core/types.h"

void QCube_SetViewRange(i32 range);
