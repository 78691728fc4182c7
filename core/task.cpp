/*
 * Keeps the tree of tasks and delivers events to them through one flat table of handlers indexed
 * by event and type. A new type copies its parent's handlers, and later stores are pushed down to
 * derived types, so a send never climbs the type chain. Creation links a task into the tree before
 * its Create handler runs; deletion runs PreDelete, removes the children, runs Delete, then clears
 * weak handles and frees the memory. Tree sends keep their place on a shared stack that
 * QTask_Delete patches. QTask_Init has to run first, because it clears the tables and creates the
 * handle pool.
 */
#include "core/task.h"

#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/script/symbols.h"

QTaskHandler g_QTaskHandlers[kQTaskMaxEvents * kQTaskMaxTypes];
QTaskTypeRecord g_QTaskTypes[kQTaskMaxTypes];
// Goes up by one for each matrix entry StoreHandler writes, derived types included; the first
// store wraps it to 0.
u32 QTask_HandlerGeneration = 0xFFFFFFFFu;

namespace {
// Indexed like the matrix: 1 where the handler was set on that very type, 0 where it came down
// from a parent.
u8 g_explicit[kQTaskMaxEvents * kQTaskMaxTypes];
QTaskEventRecord g_events[kQTaskMaxEvents];
// Two maps that must stay the inverse of each other. 0xFF means none, which cannot clash with an
// event because the highest is 253.
u8 g_slotToEvent[kQTaskFastSlots];
u8 g_eventToSlot[kQTaskMaxEvents];
u16 g_baseType = kQTaskTypeUndefined;
u32 g_liveTasks = 0;
int g_storeDepth = 0;
RecordPool g_handlePool;
bool g_handlePoolLive = false;

// The walk stack: entries are patched by QTask_Delete. It grows past its first size rather
// than overrunning, since level files decide how deep trees nest.
std::vector<QTask*> g_walk;

u32 g_skippedBindings = 0;
const char* g_firstSkipped = nullptr;

inline QTaskHandler& Slot(int event, u16 type) { return g_QTaskHandlers[event * kQTaskMaxTypes + type]; }

// Sets bit s when the event in slot s has a handler for this type; bit 15 is set in any case.
// Handlers for the events in slots 0 and 3 give 0x8009. The mask is derived data, so it has to be
// recomputed after a change to handlers or slots.
void RecomputeMask(u16 type) {
  u16 mask = 0x8000;
  for (int s = 0; s < kQTaskFastSlots; ++s) {
    u8 e = g_slotToEvent[s];
    if (e != 0xFF && Slot(e, type)) mask |= (u16)(1u << s);
  }
  g_QTaskTypes[type].fastEventMask = mask;
}

void RecomputeAllMasks() {
  for (int t = 0; t < kQTaskMaxTypes; ++t)
    if (g_QTaskTypes[t].defined) RecomputeMask((u16)t);
}

void CheckType(u16 type, const char* what) {
  if (type >= kQTaskMaxTypes || !g_QTaskTypes[type].defined) Sys_Fatal("%s: QTask type %d not defined", what, (int)type);
}

void CheckEvent(int event, const char* what) {
  if (event < 0 || event >= kQTaskMaxEvents) Sys_Fatal("%s: QTask event %d out of range", what, event);
}

// The casts rely on next and prev being the first members of QTask, where they serve as the list
// node.
inline QTask* ChildFromNode(ListNode* n) { return reinterpret_cast<QTask*>(n); }
inline ListNode* NodeOf(QTask* t) { return reinterpret_cast<ListNode*>(t); }

// Tries the type's pool first and falls back to the heap when the pool is full, so poolCount is no
// limit on the number of tasks. Only the header is filled in; the fields behind it are left to the
// Create handler.
QTask* Allocate(QTask* parent, u16 type, bool first) {
  CheckType(type, "QTask_New");
  QTaskTypeRecord& rec = g_QTaskTypes[type];
  ++g_liveTasks;
  QTask* task = nullptr;
  u8 fromPool = 0;
  if (rec.hasPool) {
    task = static_cast<QTask*>(Pool_Alloc(&rec.pool));
    if (task) fromPool = 1;
  }
  if (!task) task = static_cast<QTask*>(Mem_Alloc(rec.instanceSize, alignof(QTask)));
  task->next = nullptr;
  task->prev = nullptr;
  List_Init(&task->children);
  task->parent = parent;
  task->handleCount = 0;
  task->type = type;
  task->fromPool = fromPool;
  if (parent) {
    if (first)
      List_AddHead(&parent->children, NodeOf(task));
    else
      List_AddTail(&parent->children, NodeOf(task));
  }
  return task;
}

// The task is already linked when its Create handler runs, so the handler can look at its parent
// and siblings. One handler runs: a derived type's own Create replaces the inherited one and is
// not added to it.
QTask* NewTask(QTask* parent, u16 type, void* param, bool first) {
  QTask* task = Allocate(parent, type, first);
  if (QTaskHandler h = Slot(QTaskEvent_Create, type)) h(task, param);
  return task;
}
}  // namespace

static_assert(sizeof(QTask) % alignof(QTask) == 0);

void QTask_NullHandler(QTask*, void*) {}

void QTask_Init() {
  g_walk.clear();
  g_walk.reserve(256);
  std::memset(g_events, 0, sizeof g_events);
  for (auto& t : g_QTaskTypes) t = QTaskTypeRecord{};
  // Has to come before the first QTaskType_Define, which recomputes the masks: a zero here would
  // read as event 0 sitting in every slot.
  std::memset(g_slotToEvent, 0xFF, sizeof g_slotToEvent);
  std::memset(g_eventToSlot, 0xFF, sizeof g_eventToSlot);
  std::memset(g_QTaskHandlers, 0, sizeof g_QTaskHandlers);
  std::memset(g_explicit, 0, sizeof g_explicit);
  g_liveTasks = 0;
  g_storeDepth = 0;
  g_skippedBindings = 0;
  g_firstSkipped = nullptr;
  // The table was just cleared, so the base type receives id 0 and starts with no handlers.
  g_baseType = QTaskType_Define("QTask", sizeof(QTask), kQTaskTypeUndefined, 0);
  QTaskEvent_Define(g_baseType, QTaskEvent_Create);
  QTaskEvent_DefinePlain(g_baseType, QTaskEvent_Run);
  QTaskEvent_DefinePlain(g_baseType, QTaskEvent_Delete);
  QTaskEvent_DefinePlain(g_baseType, QTaskEvent_PreDelete);
  if (g_handlePoolLive) Pool_Destroy(&g_handlePool);  // initialised again without a shutdown
  Pool_Create(&g_handlePool, sizeof(QTask*), kQTaskHandleSlots, alignof(QTask*));
  g_handlePoolLive = true;
  // The script system starts first; a second QTask_Init within one script run keeps the constant.
  if (Script_IsInitialised() && !Script_FindSymbol("QTASK_TYPE_UNDEFINED", nullptr))
    Script_RegisterIntConstant("QTASK_TYPE_UNDEFINED", kQTaskTypeUndefined);
}

void QTask_Shutdown() {
  if (g_handlePoolLive) {
    Pool_Destroy(&g_handlePool);
    g_handlePoolLive = false;
  }
  // The system's own four events and its base type go first, so that the warnings below name only
  // what other modules left behind.
  for (int e = 0; e <= 3; ++e) QTaskEvent_Free(e);
  if (g_baseType != kQTaskTypeUndefined && g_QTaskTypes[g_baseType].defined) QTaskType_Undefine(g_baseType);
  g_baseType = kQTaskTypeUndefined;
  for (auto& t : g_QTaskTypes)
    if (t.defined) Sys_Warning("QTasktype \"%s\" not deallocated", t.name);
  for (auto& e : g_events)
    if (e.inUse) Sys_Warning("QTask event not deallocated");
  g_walk.clear();
  g_walk.shrink_to_fit();
}

u16 QTask_GetBaseType() { return g_baseType; }

// Takes the lowest free id, so the id of an undefined type is used again. The name is kept as a
// pointer and must outlive the type. A poolCount of 0 means that every instance comes from the
// heap.
u16 QTaskType_Define(const char* name, u32 instanceSize, u16 parent, u32 poolCount) {
  int id = -1;
  for (int t = 0; t < kQTaskMaxTypes; ++t)
    if (!g_QTaskTypes[t].defined) {
      id = t;
      break;
    }
  if (id < 0) Sys_Fatal("Unable to allocate task type");
  if (parent != kQTaskTypeUndefined) CheckType(parent, "QTaskType_Define");
  QTaskTypeRecord& rec = g_QTaskTypes[id];
  rec = QTaskTypeRecord{};
  rec.defined = 1;
  rec.name = name;
  rec.instanceSize = instanceSize < sizeof(QTask) ? (u32)sizeof(QTask) : instanceSize;
  rec.parent = parent;
  for (int e = 0; e < kQTaskMaxEvents; ++e) {
    // Copies the parent's handlers as they stand now. With the explicit marks at 0, later stores
    // on the parent still reach this type through StoreHandler.
    Slot(e, (u16)id) = parent == kQTaskTypeUndefined ? nullptr : Slot(e, parent);
    g_explicit[e * kQTaskMaxTypes + id] = 0;
  }
  rec.classFlags = parent == kQTaskTypeUndefined ? kClassFlagAll : g_QTaskTypes[parent].classFlags;
  if (poolCount) {
    Pool_Create(&rec.pool, rec.instanceSize, poolCount, alignof(QTask));
    rec.hasPool = 1;
  }
  RecomputeAllMasks();
  return (u16)id;
}

// The type's tasks must be deleted before this: once hasPool is 0, QTask_Delete would pass a
// pooled task to Mem_Free.
void QTaskType_Undefine(u16 type) {
  if (type >= kQTaskMaxTypes) return;
  QTaskTypeRecord& rec = g_QTaskTypes[type];
  if (rec.hasPool) Pool_Destroy(&rec.pool);
  rec.hasPool = 0;
  rec.defined = 0;
}

// Writes the handler, then recurses into each derived type that has not set its own. With A the
// parent of B and B of C, and an explicit handler on B, a store on A stops at B and C keeps what
// it got from B. Only the outermost call marks its type as explicit, and it does so for a null
// handler too, which then blocks inheritance.
static void StoreHandler(u16 type, int event, QTaskHandler handler) {
  ++g_storeDepth;
  ++QTask_HandlerGeneration;
  Slot(event, type) = handler;
  g_explicit[event * kQTaskMaxTypes + type] = g_storeDepth == 1 ? 1 : 0;
  for (int t = 0; t < kQTaskMaxTypes; ++t) {
    const QTaskTypeRecord& rec = g_QTaskTypes[t];
    if (rec.defined && rec.parent == type && (u16)t != type && !g_explicit[event * kQTaskMaxTypes + t])
      StoreHandler((u16)t, event, handler);
  }
  // Once is enough, after the outermost call has written all the derived types.
  if (g_storeDepth == 1) RecomputeAllMasks();
  --g_storeDepth;
}

void QTaskType_SetHandler(u16 type, int event, QTaskHandler handler) {
  CheckType(type, "QTaskType_SetHandler");
  CheckEvent(event, "QTaskType_SetHandler");
  StoreHandler(type, event, handler);
}

void QTaskType_SetHandlerIfAllocated(u16 type, int event, QTaskHandler handler) {
  if (event >= 0 && event < kQTaskMaxEvents) {
    QTaskType_SetHandler(type, event, handler);
    return;
  }
  if (g_skippedBindings++ == 0) g_firstSkipped = QTaskType_GetName(type);
}

u32 QTaskType_GetSkippedBindingCount() { return g_skippedBindings; }
const char* QTaskType_GetFirstSkippedBinding() { return g_firstSkipped; }

bool QTaskType_HasExplicitHandler(u16 type, int event) { return g_explicit[event * kQTaskMaxTypes + type] != 0; }

bool QTaskType_Exists(const char* name) {
  for (auto& t : g_QTaskTypes)
    if (t.defined && std::strcmp(t.name, name) == 0) return true;
  return false;
}

u16 QTaskType_FindByName(const char* name) {
  for (int t = 0; t < kQTaskMaxTypes; ++t)
    if (g_QTaskTypes[t].defined && std::strcmp(g_QTaskTypes[t].name, name) == 0) return (u16)t;
  Sys_Fatal("QTask type \"%s\" not defined", name);
}

const char* QTaskType_GetName(u16 type) { return type < kQTaskMaxTypes ? g_QTaskTypes[type].name : nullptr; }

// A type counts as its own base. The climb ends at kQTaskTypeUndefined, which is 385 and so fails
// the range test of 384.
bool QTaskType_IsA(u16 type, u16 base) {
  while (type < kQTaskMaxTypes) {
    if (type == base) return true;
    type = g_QTaskTypes[type].parent;
  }
  return false;
}

// The flag accessors and the two getters after them index without a range check, so
// kQTaskTypeUndefined must not be passed. kClassFlagAll cannot be cleared through here.
void QTaskType_SetClassFlags(u16 type, u32 flags) { g_QTaskTypes[type].classFlags = flags | kClassFlagAll; }
u32 QTaskType_GetClassFlags(u16 type) { return g_QTaskTypes[type].classFlags; }
u16 QTaskType_GetFastEventMask(u16 type) { return g_QTaskTypes[type].fastEventMask; }
u16 QTaskType_GetParent(u16 type) { return g_QTaskTypes[type].parent; }

// ---- events ----

static int AllocateEvent(u16 owner, bool takesParameter) {
  // Numbers below 32 are not handed out; they are for events with fixed numbers, such as the four
  // in QTask_Init. That leaves 222 to allocate.
  for (int e = 32; e < kQTaskMaxEvents; ++e)
    if (!g_events[e].inUse) {
      g_events[e] = QTaskEventRecord{owner, 1, (u8)(takesParameter ? 1 : 0)};
      return e;
    }
  Sys_Fatal("Unable to allocate event");
}

int QTaskEvent_Allocate(u16 owner) { return AllocateEvent(owner, true); }
int QTaskEvent_AllocatePlain(u16 owner) { return AllocateEvent(owner, false); }

void QTaskEvent_Define(u16 owner, int event) {
  CheckEvent(event, "QTaskEvent_Define");
  g_events[event] = QTaskEventRecord{owner, 1, 1};
}

void QTaskEvent_DefinePlain(u16 owner, int event) {
  CheckEvent(event, "QTaskEvent_DefinePlain");
  g_events[event] = QTaskEventRecord{owner, 1, 0};
}

// Marks only the record as free; handlers stored for the event and its fast slot stay as they are.
void QTaskEvent_Free(int event) {
  if (event >= 0 && event < kQTaskMaxEvents) g_events[event].inUse = 0;
}

bool QTaskEvent_IsInUse(int event) { return event >= 0 && event < kQTaskMaxEvents && g_events[event].inUse; }

void QTaskEvent_SetFastSlot(int event, int slot) {
  CheckEvent(event, "QTaskEvent_SetFastSlot");
  if (slot < 0 || slot >= kQTaskFastSlots) Sys_Fatal("QTaskEvent_SetFastSlot: slot %d out of range", slot);
  // Evicts the slot's present event first, to keep both maps in step. With event 40 in slot 2 and
  // 41 in slot 5, moving 40 to slot 5 leaves 41 without a slot and slot 2 empty.
  if (g_slotToEvent[slot] != 0xFF) g_eventToSlot[g_slotToEvent[slot]] = 0xFF;
  // An event holds one slot: moving it empties the one it had.
  if (g_eventToSlot[event] != 0xFF) g_slotToEvent[g_eventToSlot[event]] = 0xFF;
  g_slotToEvent[slot] = (u8)event;
  g_eventToSlot[event] = (u8)slot;
  RecomputeAllMasks();
}

void QTaskEvent_ClearFastSlot(int event) {
  CheckEvent(event, "QTaskEvent_ClearFastSlot");
  u8 slot = g_eventToSlot[event];
  if (slot != 0xFF) g_slotToEvent[slot] = 0xFF;
  g_eventToSlot[event] = 0xFF;
  RecomputeAllMasks();
}

int QTaskEvent_GetFastSlot(int event) { return event >= 0 && event < kQTaskMaxEvents ? g_eventToSlot[event] : 0xFF; }

// ---- tree ----

QTask* QTask_FirstChild(const QTask* task) {
  // In an empty list, head is the end marker, whose next is null. A linked task has a non-null
  // next, so this test tells the two apart.
  ListNode* n = task->children.head;
  return n->next ? ChildFromNode(n) : nullptr;
}

QTask* QTask_LastChild(const QTask* task) {
  ListNode* n = task->children.tailPred;
  return n->prev ? ChildFromNode(n) : nullptr;
}

QTask* QTask_NextSibling(const QTask* task) {
  // For the last child, next is the end marker, hence the second test; a root that is in no list
  // has a null next.
  QTask* n = task->next;
  return n && n->next ? n : nullptr;
}

QTask* QTask_PrevSibling(const QTask* task) {
  QTask* p = task->prev;
  return p && p->prev ? p : nullptr;
}

u32 QTask_ChildCount(const QTask* task) { return List_Count(&task->children); }

QTask* QTask_New(QTask* parent, u16 type, void* param) { return NewTask(parent, type, param, false); }
QTask* QTask_NewFirst(QTask* parent, u16 type, void* param) { return NewTask(parent, type, param, true); }

void QTask_Unlink(QTask* task) { List_Remove(NodeOf(task)); }

// Takes over the other task's parent, so this can also move a task to another parent. The walk
// stack is not patched: a walk due to continue at the moved task goes on from its new place.
void QTask_MoveBefore(QTask* task, QTask* other) {
  QTask_Unlink(task);
  List_Insert(NodeOf(other), NodeOf(task));
  task->parent = other->parent;
}

u32 QTask_GetLiveCount() { return g_liveTasks; }

void QTask_Delete(QTask* task) {
  --g_liveTasks;
  // Done while the links are intact. If a handler below deletes that sibling as well, its own
  // QTask_Delete moves the entry on again.
  if (!g_walk.empty()) {
    QTask* next = QTask_NextSibling(task);
    for (QTask*& e : g_walk)
      if (e == task) e = next;
  }
  u16 type = task->type;
  // PreDelete still sees the children; Delete runs when they are gone. The loop between them
  // fetches the last child anew each round, so a child's handlers may change the list.
  if (QTaskHandler h = Slot(QTaskEvent_PreDelete, type)) h(task, nullptr);
  while (QTask* child = QTask_LastChild(task)) QTask_Delete(child);
  if (QTaskHandler h = Slot(QTaskEvent_Delete, type)) h(task, nullptr);
  // The count spares tasks without handles a scan of the pool. The slots are set to null but stay
  // allocated until their holders call QTaskHandle_Release.
  if (task->handleCount && g_handlePoolLive) {
    for (u32 i = 0; i < g_handlePool.used; ++i) {
      auto* slot = static_cast<QTask**>(Pool_UsedRecord(&g_handlePool, i));
      if (*slot == task) *slot = nullptr;
    }
  }
  // Unlinked only now, so that both handlers could still reach the parent and siblings.
  QTask_Unlink(task);
  QTaskTypeRecord& rec = g_QTaskTypes[type];
  if (task->fromPool && rec.hasPool)
    Pool_Free(&rec.pool, task);
  else
    Mem_Free(task);
}

void QTask_DeleteChildren(QTask* task) {
  while (QTask* child = QTask_FirstChild(task)) QTask_Delete(child);
}

// ---- walks ----

int QTask_WalkPush(QTask* task) {
  g_walk.push_back(task);
  return (int)g_walk.size() - 1;
}

QTask* QTask_WalkPeek(int mark) { return g_walk[(size_t)mark]; }

QTask* QTask_WalkPop(int mark) {
  // The entry may have been patched since the push, so the value read here is the one to continue
  // with. Everything above the mark is dropped too, so nested walks must be finished by then.
  QTask* t = g_walk[(size_t)mark];
  g_walk.resize((size_t)mark);
  return t;
}

static void SendSubtree(QTask* task, int event, void* param, bool filter, u16 type);

static void SendToSiblings(QTask* first, int event, void* param, bool filter, u16 type) {
  QTask* cur = first;
  while (cur) {
    // The next sibling is pushed before the call because the handler may delete either task. For
    // children A, B and C, if A's handler deletes B, the entry becomes C. A child added at the
    // tail while the last one runs is not visited.
    int mark = QTask_WalkPush(QTask_NextSibling(cur));
    SendSubtree(cur, event, param, filter, type);
    cur = QTask_WalkPop(mark);
  }
}

static void SendSubtree(QTask* task, int event, void* param, bool filter, u16 type) {
  int self = QTask_WalkPush(task);
  // The filter wants the exact type; derived types do not match, but their children are still
  // searched.
  if (!filter || task->type == type)
    if (QTaskHandler h = Slot(event, task->type)) h(task, param);
  // If the handler deleted the task, its entry now holds the sibling or null, and the freed memory
  // is not touched.
  if (QTask_WalkPeek(self) == task) SendToSiblings(QTask_FirstChild(task), event, param, filter, type);
  QTask_WalkPop(self);
}

void QTask_SendEvent(QTask* task, int event, void* param) { SendSubtree(task, event, param, false, 0); }

void QTask_SendEventToType(QTask* task, int event, u16 type, void* param) { SendSubtree(task, event, param, true, type); }

void QTask_SendEventToChildren(QTask* task, int event, void* param) {
  QTask* cur = QTask_FirstChild(task);
  while (cur) {
    int mark = QTask_WalkPush(QTask_NextSibling(cur));
    SendSubtree(cur, event, param, false, 0);
    cur = QTask_WalkPop(mark);
  }
}

void QTask_CallChildren(QTask* task, int event, void* param) {
  QTask* cur = QTask_FirstChild(task);
  while (cur) {
    int mark = QTask_WalkPush(QTask_NextSibling(cur));
    QTask_Call(cur, event, param);
    cur = QTask_WalkPop(mark);
  }
}

// ---- searches ----

QTask* QTask_FindChild(const QTask* task, u16 type) {
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c))
    if (c->type == type) return c;
  return nullptr;
}

QTask* QTask_FindLastChild(const QTask* task, u16 type) {
  for (QTask* c = QTask_LastChild(task); c; c = QTask_PrevSibling(c))
    if (c->type == type) return c;
  return nullptr;
}

QTask* QTask_FindNextSibling(const QTask* task, u16 type) {
  for (QTask* c = QTask_NextSibling(task); c; c = QTask_NextSibling(c))
    if (c->type == type) return c;
  return nullptr;
}

QTask* QTask_FindPrevSibling(const QTask* task, u16 type) {
  for (QTask* c = QTask_PrevSibling(task); c; c = QTask_PrevSibling(c))
    if (c->type == type) return c;
  return nullptr;
}

QTask* QTask_FindAncestor(const QTask* task, u16 type) {
  // Unlike the child and sibling searches, this accepts derived types.
  for (QTask* p = task->parent; p; p = p->parent)
    if (QTaskType_IsA(p->type, type)) return p;
  return nullptr;
}

// ---- weak handles ----

QTaskHandle QTaskHandle_New(QTask* task) {
  auto* slot = static_cast<QTask**>(Pool_Alloc(&g_handlePool));
  if (!slot) Sys_Fatal("QTaskHandle_New: all %d weak task handles are in use", kQTaskHandleSlots);
  *slot = task;
  // QTask_Delete looks for handles only when this count is not zero. A null task is allowed and
  // gives a handle that reads as null.
  if (task) ++task->handleCount;
  return slot;
}

void QTaskHandle_Release(QTaskHandle handle) {
  if (!handle) return;
  if (*handle && (*handle)->handleCount) --(*handle)->handleCount;
  *handle = nullptr;
  Pool_Free(&g_handlePool, handle);
}

// The empty handler counts as explicit, so later stores on the parent no longer reach these
// events. Events that inherit nothing yet are passed over and stay open to inheritance, so call
// this after the parent's handlers are set.
void QTaskType_SilenceInherited(u16 type) {
  for (int e = 0; e < kQTaskMaxEvents; ++e)
    if (!QTaskType_HasExplicitHandler(type, e) && QTask_GetHandler(type, e)) QTaskType_SetHandler(type, e, QTask_NullHandler);
}
