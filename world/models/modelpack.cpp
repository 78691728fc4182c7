#include "world/models/modelpack.h"

// Nothing loads packs yet, so there is nothing to release.
void ModelPack_Free(void*) {}
