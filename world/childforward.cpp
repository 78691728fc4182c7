#include "world/childforward.h"

#include "world/dyncubetree.h"
#include "world/rigiddyncubeobj.h"

namespace {
// An event that is not allocated (before its owner's start or after its stop: the getters then
// answer 255, past the handler table) reaches nobody.
void Forward(QTask* task, int event, void* record) {
  if (event >= 0 && event < kQTaskMaxEvents) QTask_CallChildren(task, event, record);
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
