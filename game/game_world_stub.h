// Least body of the running game's world and trace filter, standing in until the Game module is
// built: what the world's floor probe asks of the running game.
#pragma once
#include "core/types.h"

struct World;

// The running game's world: here the world that World_SetCurrent names.
World* Game_GetWorld();
// The filter event of movement traces and floor probes: here none (255).
u8 GameEvent_CollisionTraceFilter();
