// Straight 3D lines between two world points with a colour and an intensity at each end, cut
// at a near plane 409.6 units in front of the camera: queued in layer 0 of the active viewport,
// or drawn at once by a caller that is itself running inside a primitive.
#pragma once
#include "core/math.h"
#include "core/types.h"

void Line3D_Queue(const Vec3d* start, const Vec3d* end, const f32 startColour[3], f32 startIntensity,
                  const f32 endColour[3], f32 endIntensity);
void Line3D_DrawNow(const Vec3d* start, const Vec3d* end, const f32 startColour[3], f32 startIntensity,
                    const f32 endColour[3], f32 endIntensity);
