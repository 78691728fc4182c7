// Script symbols and the C binding API: the symbol table through which modules make C
// functions, constants and variables visible to scripts, the value record that crosses the
// border, the argument record from which a handler pulls its arguments on demand, the warning
// level and the script error flag.
#pragma once
#include <cstdint>

#include "core/memory.h"
#include "core/types.h"

struct HashTable;
struct ScriptExprNode;
struct QVMInstance;

enum class ScriptSymbolKind : u32 { Variable = 0, Function = 1, Constant = 2 };
enum class ScriptValueType : u32 { None = 0, Int = 1, Real = 2, String = 3 };

// The value every getter and handler fills: all three forms, always. Where a form has no
// meaning the integer and real are 0 and the string is "".
struct ScriptValue {
  i32 intValue;
  f64 realValue;
  const char* stringValue;
};

// A symbol's user data: the variable's address, the constant's value or the handler's
// context. Pointer-wide so that addresses survive on 64-bit.
using ScriptUserData = intptr_t;

struct ScriptArgs;

// Handler and getter: fill `out` (or a value of its own) and return the value to use.
// Getters ignore `args`.
using ScriptHandler = ScriptValue* (*)(ScriptValue* out, ScriptUserData userData,
                                       const ScriptArgs* args);

struct ScriptSymbol {
  ScriptSymbolKind kind;
  ScriptValueType valueType;
  u32 bound;         // 1 for a C variable bound with Script_Bind*, else 0
  i32 size;          // variable: bytes (1, 2, 4 ints, 8 reals, buffer size strings);
                     // constant: 4; function: declared argument count, -1 for any
  ScriptHandler handler;  // getter (variables, constants) or handler (functions)
  const char* name;       // the name as stored by the symbol table
  ScriptUserData userData;
};

// A reference that parsed trees and loaded programs keep to a symbol that may go away:
// unregistering the symbol sets every live reference's `symbol` to null.
struct ScriptSymbolRef {
  ListNode link;
  ScriptSymbol* symbol;
  bool inUse;  // between Script_ResolveSymbolRef and Script_FreeSymbolRef
};

// ---------------------------------------------------------------------------------------
// Arguments. A handler pulls argument i when (and each time) it asks. Where the value comes
// from is pluggable: the accessors call the record's `ops`; a tree-mode record with null ops
// uses the tree evaluators (expression trees). The virtual machine sets its own ops.

enum class ScriptArgsMode : u32 { Tree = 0, VirtualMachine = 1 };

struct ScriptArgOps {
  // Each is called only with index < args->count.
  i32 (*getInt)(const ScriptArgs* args, u32 index);
  f64 (*getReal)(const ScriptArgs* args, u32 index);
  // Fills buffer (size >= 1) with the value cut to size - 1 characters, terminated.
  void (*getString)(const ScriptArgs* args, u32 index, char* buffer, u32 size);
  // Source line of the argument (0 when there is none).
  i32 (*getLine)(const ScriptArgs* args, u32 index);
};

struct ScriptArgs {
  u32 count = 0;
  ScriptArgsMode mode = ScriptArgsMode::Tree;
  const ScriptArgOps* ops = nullptr;        // null: the tree evaluators
  ScriptExprNode* const* trees = nullptr;   // tree mode: count argument trees
  QVMInstance* instance = nullptr;          // virtual-machine mode
  const void* codeOffsets = nullptr;        // virtual-machine mode, read by its ops
};

// Argument accessors. An index at or beyond the count reads as a missing argument: 0, 0.0,
// the empty string, line 0; nothing is evaluated and no error is set.
i32 Script_GetIntArg(const ScriptArgs* args, u32 index);
f64 Script_GetRealArg(const ScriptArgs* args, u32 index);
char* Script_GetStringArg(const ScriptArgs* args, u32 index, char* buffer, u32 size);
i32 Script_GetArgLine(const ScriptArgs* args, u32 index);
bool Script_HasArg(const ScriptArgs* args, u32 index);

// ---------------------------------------------------------------------------------------
// Start-up and shutdown of the script system.
void Script_Init();
void Script_Shutdown();
bool Script_IsInitialised();

// Registration. A name that exists already is the fatal error
// "Symbol \"%s\" already registered in hash table".
ScriptSymbol* Script_RegisterFunction(const char* name, ScriptHandler handler,
                                      ScriptUserData userData, i32 argCount);
ScriptSymbol* Script_RegisterIntFunction(const char* name, ScriptHandler handler,
                                         ScriptUserData userData, i32 argCount);
ScriptSymbol* Script_RegisterRealFunction(const char* name, ScriptHandler handler,
                                          ScriptUserData userData, i32 argCount);
ScriptSymbol* Script_RegisterIntConstant(const char* name, i32 value);
ScriptSymbol* Script_RegisterReal(const char* name, f64* variable);
ScriptSymbol* Script_BindInt(const char* name, i32* variable);
ScriptSymbol* Script_BindLong(const char* name, i32* variable);
ScriptSymbol* Script_BindShort(const char* name, i16* variable);
ScriptSymbol* Script_BindChar(const char* name, i8* variable);
ScriptSymbol* Script_BindReal(const char* name, f64* variable);
ScriptSymbol* Script_BindString(const char* name, char* buffer, u32 size);
// The general form behind all of the above.
ScriptSymbol* Script_RegisterSymbol(const char* name, ScriptSymbolKind kind,
                                    ScriptValueType valueType, u32 bound, i32 size,
                                    ScriptHandler handler, ScriptUserData userData);

// Removal: empties every live reference, frees the record. An unknown name is the fatal
// error "Undefined symbol: '%s'".
void Script_UnregisterSymbol(const char* name);
void Script_Unbind(const char* name);

// A count that moves on whenever a registered symbol goes away or its user data changes (and
// at start-up and shutdown): what a module derives from a symbol record stays valid while it
// stands.
u32 Script_GetSymbolEpoch();

// Lookup: the stored name and the record (out may be null), or null.
const char* Script_FindSymbol(const char* name, ScriptSymbol** out);
void Script_SetSymbolContext(const char* name, ScriptUserData userData);
HashTable* Script_GetSymbolTable();

// References (blocks of 1024).
ScriptSymbolRef* Script_ResolveSymbolRef(const char* name);
void Script_FreeSymbolRef(ScriptSymbolRef* ref);
u32 Script_GetSymbolRefCount();
u32 Script_GetSymbolRefPeak();

// The built-in getters, for modules that build symbols by hand.
ScriptValue* Script_IntGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args);
ScriptValue* Script_ShortGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args);
ScriptValue* Script_CharGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args);
ScriptValue* Script_RealGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args);
ScriptValue* Script_StringGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args);
ScriptValue* Script_ConstantGetter(ScriptValue* out, ScriptUserData userData,
                                   const ScriptArgs* args);

// Fills all three forms of a value.
void ScriptValue_SetInt(ScriptValue* value, i32 i);
void ScriptValue_SetReal(ScriptValue* value, f64 r);
void ScriptValue_SetString(ScriptValue* value, const char* s);

// Stores into a bound variable in its width; what the tree and machine assignments share.
// Integers: the low 1, 2 or 4 bytes; reals as double; strings cut to the buffer size - 1.
void Script_StoreInt(const ScriptSymbol* symbol, i32 value);
void Script_StoreReal(const ScriptSymbol* symbol, f64 value);
void Script_StoreString(const ScriptSymbol* symbol, const char* text);

// Real to integer: truncation toward zero, saturating outside the i32 range (NaN gives 0).
i32 Script_RealToInt(f64 value);

// ---------------------------------------------------------------------------------------
// Warning level: 0 no warnings, 1 normal (initial), 2 high.
constexpr i32 SCRIPT_WARNINGLEVEL_NO_WARNINGS = 0;
constexpr i32 SCRIPT_WARNINGLEVEL_NORMAL = 1;
constexpr i32 SCRIPT_WARNINGLEVEL_HIGH = 2;
constexpr u32 SCRIPT_WARNING_STACK_SIZE = 256;

void Script_SetWarningLevelValue(i32 level);
i32 Script_GetWarningLevel();
// Saves the current level, sets the new one; the 257th save is the fatal error
// "Script: Stack underflow.".
void Script_PushWarningLevel(i32 level);
// Restores the last saved level; without one the fatal error "Script: Stack overflow.".
void Script_PopWarningLevel();

// The script error flag: set by every reported script error (and by division by zero).
bool Script_GetErrorFlag();
void Script_SetErrorFlag(bool set);
void Script_ClearErrorFlag();

// Reports a script error: sets the flag; at warning level 0 nothing more; otherwise the text
// (cut to 1039 characters) ends the program as a fatal error.
void Script_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Stop requests of "BreakScript", honoured between statements only while enabled.
void Script_SetBreakEnabled(bool enabled);
bool Script_IsBreakEnabled();
void Script_RequestBreak();
bool Script_IsBreakRequested();
void Script_ClearBreak();

// Limits set at start-up.
void Script_SetLineBufferSize(u32 size);
u32 Script_GetLineBufferSize();
void Script_SetMaxCallArgs(u32 count);
u32 Script_GetMaxCallArgs();
