// The traces are built (world/trace.h); this name stays for the callers that still include it.
#pragma once
#include "world/trace.h"
