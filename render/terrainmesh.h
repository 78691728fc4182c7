// The terrain mesh renderer: the frame's terrain set-up, patch build, drawing and near-depth
// answer that the world draw calls, and the terrain's light ramp and lighting inputs.
#pragma once
#include "core/types.h"

struct World;
struct QCubeNearestDepth;

constexpr u32 kTerrainLightRampSize = 256;
constexpr f32 kTerrainMaxFogDensity = 16384.0f;

// Once at start-up: the "TerrainMesh_RenderAll" method id and the device callbacks.
void TerrainMesh_Init();
i32 TerrainMesh_GetRenderAllMethod();

void TerrainMesh_SetTextureSet(World* world);
void TerrainMesh_PrepareFrame(World* world);
void TerrainMesh_Render(World* world);
void TerrainMesh_EstimateNearZ(QCubeNearestDepth* estimate);
// Rebuilds the terrain light ramp, the light-map palette and textures, and releases every patch
// record so that the visible cubes are built again (the terrain's light-ramp hook, installed by
// QCube_Init). Without a directional light nothing changes.
void TerrainMesh_BuildLightRamp(World* world);
// 256 entries, red << 16 | green << 8 | blue, by light intensity.
const u32* TerrainMesh_GetLightRamp();

// Fog colour components clamped to 0..1, the density to 0..16384; the ambient colour as given.
void TerrainMesh_SetFog(const f32 colour[3], f32 density);
void TerrainMesh_SetAmbient(const f32 colour[3]);
void TerrainMesh_GetFog(f32 colour[3], f32* density);

// The device's lifetime: the vertex buffer and the chunk pool.
void TerrainMesh_RegisterDeviceCallbacks();
void TerrainMesh_OnDeviceCreated();
void TerrainMesh_OnDeviceReleased();
void TerrainMesh_OnDeviceRestored();
