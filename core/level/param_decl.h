// Parameter declarations: a task type that a level file can create lists which of its fields
// are parameters, of which parameter type each is and in which order the level file gives
// them. The list is built once when the type is defined and handed out through the task event
// ParamEvent_GetDeclarations; ParamEvent_LevelLoaded tells a freshly loaded tree that every
// object exists. A Parse operation reads its arguments through a ParamCursor.
//
// The lists live in memory only, so the entry's extra word is pointer-wide.
#pragma once
#include "core/types.h"

struct ScriptArgs;
struct QTask;

// Flag bit 0: the field is read from Task_New arguments. Bits 1 and 2 are set by most
// declarations (7 is the common value) and read by nothing.
constexpr u8 kParamFlagRead = 0x01;
constexpr u8 kParamFlagsDefault = 0x07;

struct ParamDecl {
  u32 offset;         // of the field from the start of the task
  u32 type;           // parameter type id
  const void* extra;  // a ParamRange, an EnumList, a module's own record, or null (for tools)
  u8 flags;
};

// The entries follow the header in the same allocation: one Mem_Free releases the list.
struct ParamList {
  u32 count;
  u32 capacity;
  ParamDecl* entries;
};

// The parameter of every Parse operation.
struct ParamCursor {
  u32 next;                // index of the next unread argument (3 at a Task_New's first)
  const ScriptArgs* args;  // the call's arguments
  const char* file;        // current file name, for messages
  u32 line;                // current source line (0 for compiled scripts)
};

ParamList* ParamList_Create(u32 capacity);
// A new list with room for count + extra, holding a copy of the old entries (the parent's
// parameters come first); the old list is unchanged. A null list grows like an empty one.
ParamList* ParamList_Grow(const ParamList* list, u32 extra);
void ParamList_Free(ParamList* list);

// Appends {field - base, type, extra, flags}. Type -1 is fatal "Undefined parameter type.";
// a declaration beyond the list's capacity is fatal as well.
void Param_Declare(ParamList* list, const void* base, const void* field, i32 type, u8 flags,
                   const void* extra);

// The two task events, allocated by ParamTypes_Init (255 when not allocated).
// GetDeclarations: handler (task, ParamList** out) writes the type's list to *out.
// LevelLoaded: parameter is a pointer to a byte holding 1 (level and menu loaders) or null.
u8 ParamEvent_GetDeclarations();
u8 ParamEvent_LevelLoaded();
// Allocate (GetDeclarations, then LevelLoaded) and free the two events; ParamTypes_Init and
// ParamTypes_Shutdown call them.
void ParamEvent_AllocateEvents();
void ParamEvent_FreeEvents();

// The list a task answers, or null when its type does not handle the event.
ParamList* Param_GetDeclarations(QTask* task);
