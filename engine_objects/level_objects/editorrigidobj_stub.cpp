// Least body of the level-object base types, standing in until the module is built: the type
// is defined with no handlers of its own.
#include "engine_objects/level_objects/editorrigidobj.h"

#include "core/task.h"

namespace {
u16 g_type = kQTaskTypeUndefined;
}

void EditorRigidObj_Init() {
  g_type = QTaskType_Define("EditorRigidObj", sizeof(QTask), QTask_GetBaseType(), 0);
}

void EditorRigidObj_Shutdown() {
  if (g_type != kQTaskTypeUndefined) QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 EditorRigidObj_GetTypeId() { return g_type; }
