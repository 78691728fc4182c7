#include "world/childforward.h"

#include "world/dyncubetree.h"
#include "world/rigiddyncubeobj.h"

namespace {
// An event that is not allocated (before start-up or after shutdown) reaches nobody.
void Forward(QTask* task, int event, void* record) {
  if (event >= 0) QTask_CallChildren(task, event, record);
}
}  // namespace

void Task_ForwardWorldInsertToChildren(QTask* task, void* record) {
  Forward(task, DynCubeTreeEvent_WorldInsert(), record);
}

void Task_ForwardWorldRemoveToChildren(QTask* task, void* record) {
  Forward(task, DynCubeTreeEvent_WorldRemove(), record);
}

void Task_ForwardParentMoveToChildren(QTask* task, void* record) {
  Forward(task, RigidDynCubeObjEvent_ParentMoved(), record);
}
