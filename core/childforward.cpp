#include "core/childforward.h"

void Task_RunChildren(QTask* task, void*) { QTask_CallChildren(task, QTaskEvent_Run, nullptr); }
