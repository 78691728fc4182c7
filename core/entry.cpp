#include "core/entry.h"

int WinMain(int, char**) { return 0; }
