// Forwarders of the world events that grouping types (level logic objects, containers)
// install for events they do not handle themselves, so that the event reaches their children.
// Each sends the event with the same record to each direct child in child order, through the
// task system's deletion-safe walk; a child without a handler is skipped and nothing descends
// further: a child that groups further tasks installs the same handlers. The event numbers are
// read from their getters at every call.
#pragma once
#include "core/task.h"

void Task_ForwardWorldInsertToChildren(QTask* task, void* record);
void Task_ForwardWorldRemoveToChildren(QTask* task, void* record);
void Task_ForwardParentMoveToChildren(QTask* task, void* record);
