// Level-object base types: the type EditorRigidObj (a plain QTask with no fields of its own)
// that the level objects derive from.
#pragma once
#include "core/types.h"

void EditorRigidObj_Init();
void EditorRigidObj_Shutdown();
u16 EditorRigidObj_GetTypeId();
