// Building: a building model that a level places as a sector object — its rooms, portals and
// the magic objects of its model at a position and orientation, filed in the sector tree,
// blocking movement traces and marked on the map computer.
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "world/sectors/sector.h"

struct Building {
  SectorObject sector;
  Mat3 orientation;  // parameter
  char model[16];    // parameter
  Vec3d position;    // parameter
};

void Building_Init();
void Building_Shutdown();
u16 Building_GetTypeId();
