#include "world/rigiddyncubeobj_stub.h"

#include "core/task.h"

void RigidDynCubeObj_LoadDir(const char*) {}
u16 RigidDynCubeObj_GetTypeId() {
  return QTaskType_Exists("RigidDynCubeObj") ? QTaskType_FindByName("RigidDynCubeObj")
                                               : kQTaskTypeUndefined;
}
