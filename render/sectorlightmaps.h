// A building's answer to the light-map code's request for its light-mapped parts: one list over
// the building, its rooms and the light-mapped parts they and the building's rigid children
// carry, one entry per detail level of each, under the building's merged bounding sphere. The
// list is freed and its owner told by the rigid objects' handlers, which SectorObject inherits.
#pragma once
#include "core/task.h"

// Sets SectorObject's handler of ObjectDrawEvent_GetLightmapParts (the events must exist).
void SectorLightmaps_Install();
// The handler: frees the request's old list, answers the new one (null when nothing is taken
// in).
void SectorObject_OnGetLightmapParts(QTask* building, void* param);
