/*
 * Takes the world straight from World_GetCurrent, keeping no world of its own.
 */
#include "game/game_world_stub.h"

#include "world/world.h"

World* Game_GetWorld() { return World_GetCurrent(); }
u8 GameEvent_CollisionTraceFilter() { return 255; }
