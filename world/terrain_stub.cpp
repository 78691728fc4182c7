/*
 * Supplies a weak light-ramp build that only reloads the terrain's lightmaps.
 */
#include "world/terrain_stub.h"

#include "world/terrain.h"

__attribute__((weak)) void TerrainMesh_BuildLightRamp(World* world) { Terrain_ReloadLightmaps(world); }
