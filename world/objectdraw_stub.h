// Least body of the object draw's detail-distance scale, standing in until it is built.
#pragma once
#include "core/types.h"

void ObjectDraw_SetLODScale(f32 scale);
