// QTaskList: a fixed-capacity, unordered registry of task pointers that a module scans to
// find tasks of interest without walking the tree. Removal swaps in the last entry.
#pragma once
#include "core/task.h"

struct QTaskList {
  u32 count;
  u32 capacity;
  QTask* tasks[1];  // [capacity]
};

QTaskList* QTaskList_Create(u32 capacity);
void QTaskList_Destroy(void* list);  // also frees other single-block records
void QTaskList_Add(QTaskList* list, QTask* task);
void QTaskList_Remove(QTaskList* list, QTask* task);
