// Least body of the level-object base types module, standing in until it is built: the type
// EditorRigidObj (a plain QTask with no fields of its own) so that the types derived from it
// can be defined.
#pragma once
#include "core/types.h"

void EditorRigidObj_Init();
void EditorRigidObj_Shutdown();
u16 EditorRigidObj_GetTypeId();
