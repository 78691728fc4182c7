// The task system: every object of the engine and of the game is a task that begins with a
// QTask header, belongs to one task type and hangs in a tree of tasks. Behaviour is a handler
// per (event, type) in one matrix; a derived type inherits its parent's handlers, resolved at
// store time so that a send is one lookup and one call.
//
// 64-bit layout: the header holds real pointers (sibling node, child list, parent), so it is
// larger than 32 bytes; every instance size is sizeof of the type's own record, which starts
// with a QTask. A weak handle is a pointer to a slot (QTask*) in a pool of 6064 slots.
// Handler parameters are pointer-sized (void*).
#pragma once
#include "core/memory.h"
#include "core/types.h"

struct QTask {
  QTask* next;  // node in the parent's child list
  QTask* prev;
  List children;
  QTask* parent;
  u32 handleCount;
  u16 type;
  u8 fromPool;
};

using QTaskHandler = void (*)(QTask* task, void* param);
using QTaskHandle = QTask**;

constexpr int kQTaskMaxTypes = 384;
constexpr int kQTaskMaxEvents = 254;
constexpr u16 kQTaskTypeUndefined = 385;  // QTASK_TYPE_UNDEFINED
constexpr int kQTaskFastSlots = 16;
constexpr int kQTaskHandleSlots = 6064;
constexpr u32 kClassFlagAll = 0x20000000;

enum : int {
  QTaskEvent_Create = 0,
  QTaskEvent_Run = 1,
  QTaskEvent_Delete = 2,
  QTaskEvent_PreDelete = 3,
};

struct QTaskTypeRecord {
  const char* name;
  u32 instanceSize;
  u16 parent;
  RecordPool pool;
  u8 hasPool;
  u8 defined;
  u16 fastEventMask;
  u32 classFlags;
};

struct QTaskEventRecord {
  u16 owner;
  u8 inUse;
  u8 takesParameter;
};

extern QTaskHandler g_QTaskHandlers[kQTaskMaxEvents * kQTaskMaxTypes];
extern QTaskTypeRecord g_QTaskTypes[kQTaskMaxTypes];
extern u32 QTask_HandlerGeneration;

void QTask_Init();
void QTask_Shutdown();
u16 QTask_GetBaseType();

u16 QTaskType_Define(const char* name, u32 instanceSize, u16 parent, u32 poolCount);
void QTaskType_Undefine(u16 type);
void QTaskType_SetHandler(u16 type, int event, QTaskHandler handler);
// For a handler of an event that another module allocates: sets it when the event exists,
// otherwise counts the binding as skipped (a unit test that starts fewer modules). In the
// whole program nothing is skipped: the start order allocates every event before its users.
void QTaskType_SetHandlerIfAllocated(u16 type, int event, QTaskHandler handler);
// Bindings skipped since QTask_Init, and the type of the first.
u32 QTaskType_GetSkippedBindingCount();
const char* QTaskType_GetFirstSkippedBinding();
u16 QTaskType_FindByName(const char* name);
bool QTaskType_Exists(const char* name);  // like FindByName, without the fatal error
const char* QTaskType_GetName(u16 type);
bool QTaskType_IsA(u16 type, u16 base);
void QTaskType_SetClassFlags(u16 type, u32 flags);
u32 QTaskType_GetClassFlags(u16 type);
u16 QTaskType_GetFastEventMask(u16 type);
u16 QTaskType_GetParent(u16 type);
bool QTaskType_HasExplicitHandler(u16 type, int event);
// Every handler the type would take over from its parent and does not set itself becomes the
// empty handler: for a type whose record holds none of its parent's fields.
void QTaskType_SilenceInherited(u16 type);
void QTask_NullHandler(QTask* task, void* param);

inline QTaskHandler QTask_GetHandler(u16 type, int event) {
  return g_QTaskHandlers[event * kQTaskMaxTypes + type];
}
// Calls the handler of the task's type for the event, when there is one.
inline void QTask_Call(QTask* task, int event, void* param) {
  QTaskHandler h = g_QTaskHandlers[event * kQTaskMaxTypes + task->type];
  if (h) h(task, param);
}

int QTaskEvent_Allocate(u16 owner);
int QTaskEvent_AllocatePlain(u16 owner);
void QTaskEvent_Define(u16 owner, int event);
void QTaskEvent_DefinePlain(u16 owner, int event);
void QTaskEvent_Free(int event);
bool QTaskEvent_IsInUse(int event);
void QTaskEvent_SetFastSlot(int event, int slot);
void QTaskEvent_ClearFastSlot(int event);
int QTaskEvent_GetFastSlot(int event);  // 0xFF when none

QTask* QTask_New(QTask* parent, u16 type, void* param);
QTask* QTask_NewFirst(QTask* parent, u16 type, void* param);
void QTask_Delete(QTask* task);
void QTask_DeleteChildren(QTask* task);
void QTask_Unlink(QTask* task);
void QTask_MoveBefore(QTask* task, QTask* other);
u32 QTask_GetLiveCount();

// Children in list order; null past the last.
QTask* QTask_FirstChild(const QTask* task);
QTask* QTask_LastChild(const QTask* task);
QTask* QTask_NextSibling(const QTask* task);
QTask* QTask_PrevSibling(const QTask* task);
u32 QTask_ChildCount(const QTask* task);

void QTask_SendEvent(QTask* task, int event, void* param);
void QTask_SendEventToChildren(QTask* task, int event, void* param);
void QTask_SendEventToType(QTask* task, int event, u16 type, void* param);
// Calls the handler of each direct child in order (not their subtrees), deletion-safe; each
// child's own handler decides about its children. The group tasks' tick.
void QTask_CallChildren(QTask* task, int event, void* param);

QTask* QTask_FindChild(const QTask* task, u16 type);
QTask* QTask_FindLastChild(const QTask* task, u16 type);
QTask* QTask_FindNextSibling(const QTask* task, u16 type);
QTask* QTask_FindPrevSibling(const QTask* task, u16 type);
QTask* QTask_FindAncestor(const QTask* task, u16 type);

// Deletion-safe walks for modules that walk children themselves:
//   int mark = QTask_WalkPush(next);  ...call...;  next = QTask_WalkPop(mark);
// Deleting a task replaces every pushed entry that holds it by its next sibling (or null).
int QTask_WalkPush(QTask* task);
QTask* QTask_WalkPop(int mark);
QTask* QTask_WalkPeek(int mark);

QTaskHandle QTaskHandle_New(QTask* task);
void QTaskHandle_Release(QTaskHandle handle);
inline QTask* QTaskHandle_Get(QTaskHandle handle) { return handle ? *handle : nullptr; }

template <typename T>
inline T* QTask_As(QTask* task) { return reinterpret_cast<T*>(task); }
