#include "render/terrainmesh_stub.h"

void TerrainMesh_SetTextureSet(World*) {}
void TerrainMesh_PrepareFrame(World*) {}
void TerrainMesh_Render(World*) {}
void TerrainMesh_EstimateNearZ(QCubeNearestDepth*) {}
