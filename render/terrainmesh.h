// The terrain mesh renderer: the frame's terrain set-up, patch build, drawing and near-depth
// answer that the world draw calls, and the terrain's light ramp.
#pragma once
#include "core/types.h"

struct World;
struct QCubeNearestDepth;

void TerrainMesh_SetTextureSet(World* world);
void TerrainMesh_PrepareFrame(World* world);
void TerrainMesh_Render(World* world);
void TerrainMesh_EstimateNearZ(QCubeNearestDepth* estimate);
// Rebuilds the terrain light ramp and re-downloads the light maps (the terrain's light-ramp
// hook, installed by QCube_Init).
void TerrainMesh_BuildLightRamp(World* world);
