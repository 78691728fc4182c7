/*
 * Builds the lists of parameters that task types hand out and holds the two task events that go
 * with them. A type creates a list, or grows its parent's, fills it through Param_Declare and
 * answers with it in its GetDeclarations handler. Param_GetDeclarations fetches that list from a
 * task, which works only between allocating and freeing the events.
 */
#include "core/level/param_decl.h"

#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/task.h"

namespace {
u8 g_getDeclarationsEvent = 255;
u8 g_levelLoadedEvent = 255;
}  // namespace

ParamList* ParamList_Create(u32 capacity) {
  const size_t bytes = sizeof(ParamList) + sizeof(ParamDecl) * size_t(capacity);
  auto* list = static_cast<ParamList*>(Mem_Alloc(bytes, alignof(ParamDecl)));
  list->count = 0;
  list->capacity = capacity;
  // The entries start right behind the header (its size is a multiple of their alignment).
  static_assert(sizeof(ParamList) % alignof(ParamDecl) == 0);
  list->entries = reinterpret_cast<ParamDecl*>(list + 1);
  return list;
}

ParamList* ParamList_Grow(const ParamList* list, u32 extra) {
  const u32 count = list ? list->count : 0;
  // The new list gets its own entries pointer from ParamList_Create; copying the header as well
  // would leave it pointing into the old block.
  ParamList* grown = ParamList_Create(count + extra);
  if (count) std::memcpy(grown->entries, list->entries, sizeof(ParamDecl) * count);
  grown->count = count;
  return grown;
}

void ParamList_Free(ParamList* list) {
  if (list) Mem_Free(list);
}

void Param_Declare(ParamList* list, const void* base, const void* field, i32 type, u8 flags,
                   const void* extra) {
  if (type == -1) Sys_Fatal("Undefined parameter type.");
  if (list->count >= list->capacity)
    Sys_Fatal("Param_Declare(): parameter list full (capacity %u)", list->capacity);
  ParamDecl& d = list->entries[list->count++];
  // Kept as a distance so that one list serves every object of the type: a field 24 bytes into the
  // task gives 24, which the loader adds to each task's address.
  d.offset = u32(static_cast<const u8*>(field) - static_cast<const u8*>(base));
  d.type = u32(type);
  d.extra = extra;
  d.flags = flags;
}

u8 ParamEvent_GetDeclarations() { return g_getDeclarationsEvent; }
u8 ParamEvent_LevelLoaded() { return g_levelLoadedEvent; }

void ParamEvent_AllocateEvents() {
  g_getDeclarationsEvent = u8(QTaskEvent_Allocate(QTask_GetBaseType()));
  g_levelLoadedEvent = u8(QTaskEvent_Allocate(QTask_GetBaseType()));
}

void ParamEvent_FreeEvents() {
  if (g_getDeclarationsEvent != 255) QTaskEvent_Free(g_getDeclarationsEvent);
  if (g_levelLoadedEvent != 255) QTaskEvent_Free(g_levelLoadedEvent);
  g_getDeclarationsEvent = 255;
  g_levelLoadedEvent = 255;
}

ParamList* Param_GetDeclarations(QTask* task) {
  if (g_getDeclarationsEvent == 255) return nullptr;
  QTaskHandler h = QTask_GetHandler(task->type, g_getDeclarationsEvent);
  if (!h) return nullptr;
  ParamList* list = nullptr;
  h(task, &list);
  return list;
}
