/*
 * Accepts the call to load parameters and leaves everything unchanged.
 */
#include "game/gamematerial_stub.h"

void GameMaterial_LoadParameters() {}
