// The renderer's side of the sector types: SectorRender_Init defines Sector, SectorObject and
// SectorInteriorObject and installs their draw, camera-sector and nearest-depth handlers.
//
// A building drawn while it holds the camera starts at the camera's room; the sectors seen
// through open portals are each drawn clipped to their portal chain's rectangle, and the
// building's own exterior, when reached, sets the rectangle through which the render walk
// draws the outside world.
#pragma once
#include "core/task.h"

void SectorRender_Init();
void SectorRender_Shutdown();
// Event 4 of a building and of a room.
void SectorObject_Draw(QTask* building, void* param);
void Sector_Draw(QTask* sector, void* param);
