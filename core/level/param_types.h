// Parameter types: a named record of handlers, one per operation, that reads a task field from
// script arguments (Parse), says how many arguments that takes (ArgCount), gives its stored
// size (Size), copies it out to a buffer (Store) and back (Load), and appends it as text
// (ToText). A derived type starts as a copy of its parent and differs only in name. No type
// converts units: a value is stored as the script wrote it.
//
// Handler propagation differs on purpose from the task types': setting a handler on a type
// sets it on every derived type too, also where that type had set its own.
#pragma once
#include <cstdint>

#include "core/level/param_decl.h"
#include "core/types.h"

struct QTask;

// Every operation is handler(field, param); field is the parameter's address in the task.
//   Parse:    param = ParamCursor*; checks, reads and advances the cursor
//   ArgCount: param = u32* out, the number of arguments Parse reads
//   Size:     param = u32* out, the number of bytes Store writes
//   Store:    param = void** dest; copies the value to *dest (the pointer is not advanced)
//   Load:     param = void** src; copies the value from *src into the field
//   ToText:   param = ParamToText*; appends the value's text to its buffer
using ParamTypeHandler = void (*)(void* field, void* param);

constexpr int kParamTypeMax = 64;
constexpr int kParamTypeEventMax = 16;

struct ParamTypeRecord {
  const char* name;  // not copied
  i32 parent;        // -1 for none
  ParamTypeHandler handlers[kParamTypeEventMax];
  u32 inUse;
};

// The record ToText appends to: the text buffer is its second member; the capacity bounds
// the append (the text is cut, always terminated).
struct ParamToText {
  u32 flags;
  char* text;
  u32 capacity;
};

// Defined in order: ToText 0, Parse 1, Store 2, Load 3, Size 4, ArgCount 5 (255 when not set).
i8 ParamTypeEvent_ToText();
i8 ParamTypeEvent_Parse();
i8 ParamTypeEvent_Store();
i8 ParamTypeEvent_Load();
i8 ParamTypeEvent_Size();
i8 ParamTypeEvent_ArgCount();

// Empties the event flags and the records, allocates the two parameter task events and takes
// the six operation ids. Before Level_Init.
void ParamTypes_Init();
void ParamTypes_Shutdown();

// First free record; with a parent, a copy of the parent's whole record. Fatal
// "Unable to allocate parameter type" when all 64 are in use.
i32 ParamType_Define(const char* name, i32 parent);
void ParamType_Undefine(i32 id);
// Stores the handler, then does the same for every in-use type whose parent is `id`.
void ParamType_SetHandler(i32 id, i8 event, ParamTypeHandler handler);
// Calls the type's handler; an empty slot is fatal, naming the type and the operation.
void ParamType_CallHandler(void* field, i32 id, i8 event, void* param);
const ParamTypeRecord* ParamType_GetRecord(i32 id);  // null for a free or invalid id
const char* ParamType_GetName(i32 id);               // null for a free or invalid id
i32 ParamType_FindByName(const char* name);          // -1 when none
// A handler that does nothing: an operation that the type has but that has no effect.
void ParamType_EmptyHandler(void* field, void* param);

// The operations through the current event ids.
void ParamType_Parse(void* field, i32 id, ParamCursor* cursor);
u32 ParamType_GetArgCount(void* field, i32 id);
u32 ParamType_GetSize(void* field, i32 id);
void ParamType_Store(void* field, i32 id, void* dest);
void ParamType_Load(void* field, i32 id, const void* src);
void ParamType_ToText(void* field, i32 id, ParamToText* out);

// First free of the 16 operation ids; fatal "Unable to allocate parameter event".
i8 ParamTypeEvent_Allocate();
void ParamTypeEvent_Free(i8 id);

// The call must have arguments at cursor->next + 0 .. n - 1; the first missing one is fatal
// "Too few parameters in line %d of file '%s'" with the cursor's line and file.
void Param_CheckArgCount(ParamCursor* cursor, i32 n);

// The standard types with their handlers, defined by Level_Init and undefined by
// Level_Shutdown, in the order Quat32, Real32, Real32x3, Real32x9, Real64, Real64x3, Int32,
// Int16, VarString, String16, String32, String256, LevelExpression, QTaskNote, bool8, Graph,
// GraphEnvelope, then the derived ScriptFile, Bitfield, PitchGraph, RGB, Angle, Degrees,
// ObjectPos, PushButton, DropDownCombo. The parse of Graph stays empty until the navigation
// graph module installs it.
//
// Field forms: VarString, DropDownCombo and LevelExpression hold a char* to a Mem_Alloc copy
// (null for the empty text) that the owner frees with Mem_Free; the owner's create handler
// sets it to null. String16/32/256 (and ScriptFile) are char[16/32/256]. Quat32 is a Quat,
// Real32x9 a Mat3, GraphEnvelope eleven f32.
void ParamTypes_DefineStandard();
void ParamTypes_UndefineStandard();

// Type ids through which task types declare parameters (-1 as u32 when not defined).
u32 ParamType_GetPushButton();
u32 ParamType_GetDropDownCombo();
u32 ParamType_GetScriptFile();
u32 ParamType_GetAngle();
u32 ParamType_GetDegrees();
u32 ParamType_GetRGB();
u32 ParamType_GetReal32();
u32 ParamType_GetReal32x3();
u32 ParamType_GetReal32x9();
u32 ParamType_GetReal64();
u32 ParamType_GetReal64x3();
u32 ParamType_GetInt32();
u32 ParamType_GetInt16();
u32 ParamType_GetVarString();
u32 ParamType_GetString16();
u32 ParamType_GetString32();
u32 ParamType_GetString256();
u32 ParamType_GetBool8();
u32 ParamType_GetObjectPos();
u32 ParamType_GetGraph();

// The task-note table behind QTaskNote: 251 buckets keyed by the task (a QTaskNote parameter
// is declared on the task's header, so its field address is the task). Finding a key frees,
// on the way, every entry of its bucket whose task has died. Nothing in the game adds notes,
// so every lookup yields the empty text.
constexpr u32 kQTaskNoteBuckets = 251;
constexpr u32 kQTaskNoteLength = 64;
void QTaskNote_InitTable();
void QTaskNote_FreeAll();
// Sets (or replaces) the note of a live task; the text is cut to 64 characters.
void QTaskNote_Set(QTask* task, const char* text);
// The note of the key, or "" when there is none.
const char* QTaskNote_Find(const void* key);
u32 QTaskNote_Count();
