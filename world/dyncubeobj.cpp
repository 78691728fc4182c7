// The DynCubeObj type.
#include "world/dyncubeobj.h"

#include "world/dyncubetree.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
int g_occupiesAreaEvent = 255;

void DynCubeObj_OnCreate(QTask* task, void*) { DynCubeObj_Init(task); }

// A filed object that is deleted leaves its tree, so that no node keeps a pointer to freed memory.
void DynCubeObj_OnDelete(QTask* task, void*) {
  DynCubeObj* obj = DynCubeObj_Of(task);
  // An object that was never filed, or was removed before, has a null node and needs no unlinking.
  if (!obj->node) return;
  if (World* world = DynCube_FindWorld(obj->node)) DynCubeTree_Remove(world, obj);
  obj->node = nullptr;
}

}  // namespace

// Not for a filed object: node is cleared without unlinking, so the tree would keep its pointer to
// the object.
void DynCubeObj_Init(QTask* task) {
  DynCubeObj* obj = DynCubeObj_Of(task);
  obj->qobj.position = Vec3d{0.0, 0.0, 0.0};
  obj->qobj.radius = 0.0f;
  obj->qobj.drawParam = 0;
  obj->node = nullptr;
  obj->prev = obj->next = nullptr;
  obj->fastMask = 0x8000;
  obj->drawSuppress = 0;
  obj->slot = 0;
}

void DynCubeObj_DefineType() {
  g_type = QTaskType_Define("DynCubeObj", sizeof(DynCubeObj), QObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, DynCubeObj_OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, DynCubeObj_OnDelete);
  g_occupiesAreaEvent = QTaskEvent_Allocate(g_type);
}

// A second call returns at once, because the first leaves the id undefined.
void DynCubeObj_UndefineType() {
  if (g_type == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  if (g_occupiesAreaEvent != 255) QTaskEvent_Free(g_occupiesAreaEvent);
  g_occupiesAreaEvent = 255;
}

u16 DynCubeObj_GetTypeId() { return g_type; }
int DynCubeObjEvent_OccupiesArea() { return g_occupiesAreaEvent; }

// Writing a filed object's position through this pointer does not re-file it, and the next move
// would derive the old centre from the changed value.
Vec3d* DynCubeObj_GetPosition(QTask* obj) { return &DynCubeObj_Of(obj)->qobj.position; }
void DynCubeObj_ClearDrawParam(QTask* obj) { DynCubeObj_Of(obj)->qobj.drawParam = 0; }
