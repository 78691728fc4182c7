// The player's parameters.
#pragma once
#include "core/types.h"

void HumanPlayer_LoadParameters();
