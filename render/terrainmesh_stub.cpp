// Least body of the terrain mesh renderer, standing in until it is built: it draws nothing, so
// every terrain cube of the walk stays without render data, and its light ramp only reloads
// the light maps.
#include "render/terrainmesh.h"

#include "world/terrain.h"

void TerrainMesh_SetTextureSet(World*) {}
void TerrainMesh_PrepareFrame(World*) {}
void TerrainMesh_Render(World*) {}
void TerrainMesh_EstimateNearZ(QCubeNearestDepth*) {}
void TerrainMesh_BuildLightRamp(World* world) { Terrain_ReloadLightmaps(world); }
