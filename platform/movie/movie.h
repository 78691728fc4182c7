// The movie player.
#pragma once
#include "core/types.h"

bool Movie_IsPlaying();
