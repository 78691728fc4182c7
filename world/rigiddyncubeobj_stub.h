// Kept for the callers that include it: the magic-object configuration loader is declared in
// world/rigiddyncubeobj.h.
#pragma once
#include "world/rigiddyncubeobj.h"
