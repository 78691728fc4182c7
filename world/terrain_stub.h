// Least bodies of the modules the terrain loader calls that are not built yet: the terrain
// texture set file and the terrain mesh's light ramp.
// They are weak, so that the real modules replace them when they link in.
#pragma once
#include "core/types.h"
#include "world/world.h"

struct TextureSet;

// Terrain texture set file: loads the set, or null (the least body loads nothing).
TextureSet* TextureFile_Load(const char* name);
void TextureFile_Unload(TextureSet* set);
// Rebuilds the terrain light ramp and re-downloads the light maps.
void TerrainMesh_BuildLightRamp(World* world);
