// The world-drawing task: a child of a 3D viewport that, when the viewport draws, walks its
// world from the viewport's camera (World_Draw) with the viewport's draw-list flags and its
// draw-world flag. The visible objects and the enabled draw lists queue their primitives into
// the viewport's layers or its sorted list.
#pragma once
#include "core/task.h"

struct World;

struct TerraDrawTask {
  QTask header;
  World* world;
};

void TerraDraw_Init();
void TerraDraw_Shutdown();
u16 TerraDraw_GetTypeId();
QTask* TerraDraw_Create(QTask* parentViewport, World* world);
