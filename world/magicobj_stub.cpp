// Least body of the physics part type's trace exclude, standing in until that module exists:
// a part is not the task to exclude unless it is the part itself or its owner.
#include "world/magicobj.h"
#include "world/trace.h"

void PhysicsMagicObj_IsOtherTask(QTask* task, void* param) {
  auto* f = static_cast<TraceFilterRecord*>(param);
  f->answer = f->exclude != task && f->exclude != QTask_As<MagicObj>(task)->owner;
}
