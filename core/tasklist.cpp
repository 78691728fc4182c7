/*
 * Keeps task pointers packed at the front of one fixed-size block; overfilling it or removing an
 * absent task is fatal.
 */
#include "core/tasklist.h"

#include <cstddef>

#include "core/error.h"

QTaskList* QTaskList_Create(u32 capacity) {
  // The struct already declares one element, so the size counts from the offset of tasks: capacity
  // 8 needs that offset plus 8 pointers.
  size_t bytes = offsetof(QTaskList, tasks) + sizeof(QTask*) * (capacity ? capacity : 1);
  auto* list = static_cast<QTaskList*>(Mem_Alloc(bytes, alignof(QTaskList)));
  list->count = 0;
  list->capacity = capacity;
  return list;
}

void QTaskList_Destroy(void* list) { Mem_Free(list); }

void QTaskList_Add(QTaskList* list, QTask* task) {
  if (list->count >= list->capacity) Sys_Fatal("QTaskList is full");
  list->tasks[list->count++] = task;
}

void QTaskList_Remove(QTaskList* list, QTask* task) {
  for (u32 i = 0; i < list->count; ++i)
    if (list->tasks[i] == task) {
      list->tasks[i] = list->tasks[--list->count];
      return;
    }
  Sys_Fatal("Trying to remove unrigistered QTask from QTaskList");
}
