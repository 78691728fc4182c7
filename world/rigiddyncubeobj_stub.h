// Least body of the magic-object configuration loader (LOCAL:magicobj), standing in until the
// magic-object module that defines DefineMagicObj exists. The type itself is world/rigiddyncubeobj.h.
#pragma once
#include "world/rigiddyncubeobj.h"
