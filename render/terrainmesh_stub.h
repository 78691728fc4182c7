// Least bodies of the terrain mesh renderer, standing in until it is built: the frame's terrain
// set-up, patch build, drawing and near-depth answer that the world draw calls. They draw
// nothing, so every terrain cube of the walk stays without render data.
#pragma once
#include "core/types.h"

struct World;
struct QCubeNearestDepth;

void TerrainMesh_SetTextureSet(World* world);
void TerrainMesh_PrepareFrame(World* world);
void TerrainMesh_Render(World* world);
void TerrainMesh_EstimateNearZ(QCubeNearestDepth* estimate);
