#include "engine_objects/level_objects/editorrigidobj_stub.h"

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
