#include "core/script/symbols.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/script/codegen.h"
#include "core/script/disasm.h"
#include "core/script/expr.h"
#include "core/script/qvm.h"
#include "core/script/qvm_asm.h"
#include "core/staterecord.h"
#include "core/util/hash.h"

namespace {

constexpr u32 kSymbolBuckets = 4999;
constexpr u32 kRefBlockSize = 1024;
constexpr u32 kErrorTextSize = 1040;  // at most 1039 characters

struct RefBlock {
  RefBlock* next;
  ScriptSymbolRef refs[kRefBlockSize];
};

struct ScriptState {
  HashTable* symbols = nullptr;
  RefBlock* refBlocks = nullptr;
  List freeRefs{};
  List usedRefs{};
  u32 refsInUse = 0;
  u32 refsPeak = 0;
  i32 warningLevel = SCRIPT_WARNINGLEVEL_NORMAL;
  i32 warningStack[SCRIPT_WARNING_STACK_SIZE] = {};
  u32 warningIndex = SCRIPT_WARNING_STACK_SIZE;  // counts down
  bool errorFlag = false;
  bool breakRequested = false;
  bool breakEnabled = false;
  u32 lineBufferSize = 2048;
  u32 maxCallArgs = 8192;
};

ScriptState g_script;
bool g_initialised = false;

// ---- the built-in functions ----

ScriptValue* SetWarningLevelHandler(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  Script_SetWarningLevelValue(Script_GetIntArg(args, 0));
  ScriptValue_SetInt(out, 0);
  return out;
}

ScriptValue* BreakScriptHandler(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  Script_RequestBreak();
  ScriptValue_SetInt(out, 0);
  return out;
}

// ---- tree-mode argument evaluation ----

ScriptExprNode* ArgTree(const ScriptArgs* args, u32 index) {
  return args->trees ? args->trees[index] : nullptr;
}

i32 TreeGetInt(const ScriptArgs* args, u32 index) { return Script_EvalIntExpr(ArgTree(args, index)); }
f64 TreeGetReal(const ScriptArgs* args, u32 index) {
  return Script_EvalRealExpr(ArgTree(args, index));
}
void TreeGetString(const ScriptArgs* args, u32 index, char* buffer, u32 size) {
  Script_EvalStringExpr(ArgTree(args, index), buffer, size);
}
i32 TreeGetLine(const ScriptArgs* args, u32 index) {
  ScriptExprNode* tree = ArgTree(args, index);
  return tree ? tree->line : 0;
}

constexpr ScriptArgOps kTreeOps = {TreeGetInt, TreeGetReal, TreeGetString, TreeGetLine};

const ScriptArgOps* OpsOf(const ScriptArgs* args) {
  if (args->ops) return args->ops;
  if (args->mode == ScriptArgsMode::Tree) return &kTreeOps;
  return nullptr;
}

ScriptSymbol* RequireSymbol(const char* name, const char* format) {
  ScriptSymbol* symbol = nullptr;
  if (!g_script.symbols || !Script_FindSymbol(name, &symbol)) Sys_Fatal(format, name);
  return symbol;
}

void EmptyRefsTo(const ScriptSymbol* symbol) {
  for (ListNode* n = List_First(&g_script.usedRefs); n->next; n = n->next) {
    auto* ref = reinterpret_cast<ScriptSymbolRef*>(n);
    if (ref->symbol == symbol) ref->symbol = nullptr;
  }
}

}  // namespace

// ---- values ----

void ScriptValue_SetInt(ScriptValue* value, i32 i) {
  value->intValue = i;
  value->realValue = i;
  value->stringValue = "";
}

void ScriptValue_SetReal(ScriptValue* value, f64 r) {
  value->intValue = Script_RealToInt(r);
  value->realValue = r;
  value->stringValue = "";
}

void ScriptValue_SetString(ScriptValue* value, const char* s) {
  value->intValue = 0;
  value->realValue = 0.0;
  value->stringValue = s ? s : "";
}

i32 Script_RealToInt(f64 value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<i32>(value);
}

// ---- getters ----

ScriptValue* Script_IntGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs*) {
  ScriptValue_SetInt(out, *reinterpret_cast<const i32*>(userData));
  return out;
}

ScriptValue* Script_ShortGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs*) {
  ScriptValue_SetInt(out, *reinterpret_cast<const i16*>(userData));
  return out;
}

ScriptValue* Script_CharGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs*) {
  ScriptValue_SetInt(out, *reinterpret_cast<const i8*>(userData));
  return out;
}

ScriptValue* Script_RealGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs*) {
  ScriptValue_SetReal(out, *reinterpret_cast<const f64*>(userData));
  return out;
}

ScriptValue* Script_StringGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs*) {
  ScriptValue_SetString(out, reinterpret_cast<const char*>(userData));
  return out;
}

ScriptValue* Script_ConstantGetter(ScriptValue* out, ScriptUserData userData, const ScriptArgs*) {
  ScriptValue_SetInt(out, static_cast<i32>(userData));
  return out;
}

// ---- stores ----

void Script_StoreInt(const ScriptSymbol* symbol, i32 value) {
  void* address = reinterpret_cast<void*>(symbol->userData);
  switch (symbol->size) {
    case 1: *static_cast<i8*>(address) = static_cast<i8>(value); break;
    case 2: *static_cast<i16*>(address) = static_cast<i16>(value); break;
    default: *static_cast<i32*>(address) = value; break;
  }
}

void Script_StoreReal(const ScriptSymbol* symbol, f64 value) {
  *reinterpret_cast<f64*>(symbol->userData) = value;
}

void Script_StoreString(const ScriptSymbol* symbol, const char* text) {
  char* buffer = reinterpret_cast<char*>(symbol->userData);
  if (symbol->size <= 0 || !buffer) return;
  size_t n = std::strlen(text);
  size_t room = static_cast<size_t>(symbol->size) - 1;
  if (n > room) n = room;
  std::memmove(buffer, text, n);
  buffer[n] = 0;
}

// ---- arguments ----

bool Script_HasArg(const ScriptArgs* args, u32 index) { return args && index < args->count; }

i32 Script_GetIntArg(const ScriptArgs* args, u32 index) {
  if (!Script_HasArg(args, index)) return 0;
  const ScriptArgOps* ops = OpsOf(args);
  return ops && ops->getInt ? ops->getInt(args, index) : 0;
}

f64 Script_GetRealArg(const ScriptArgs* args, u32 index) {
  if (!Script_HasArg(args, index)) return 0.0;
  const ScriptArgOps* ops = OpsOf(args);
  return ops && ops->getReal ? ops->getReal(args, index) : 0.0;
}

char* Script_GetStringArg(const ScriptArgs* args, u32 index, char* buffer, u32 size) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = 0;
  if (!Script_HasArg(args, index)) return buffer;
  const ScriptArgOps* ops = OpsOf(args);
  if (ops && ops->getString) ops->getString(args, index, buffer, size);
  buffer[size - 1] = 0;
  return buffer;
}

i32 Script_GetArgLine(const ScriptArgs* args, u32 index) {
  if (!Script_HasArg(args, index)) return 0;
  const ScriptArgOps* ops = OpsOf(args);
  return ops && ops->getLine ? ops->getLine(args, index) : 0;
}

// ---- start-up ----

namespace {
// Outside the state record: a start-up must not bring an old count back.
u32 g_symbolEpoch = 0;
}  // namespace

u32 Script_GetSymbolEpoch() { return g_symbolEpoch; }

void Script_Init() {
  if (g_initialised) Script_Shutdown();
  ++g_symbolEpoch;
  StateRecord_Reset(&g_script);
  g_script.symbols = HashTable_Create(kSymbolBuckets);
  List_Init(&g_script.freeRefs);
  List_Init(&g_script.usedRefs);
  g_initialised = true;
  g_script.warningLevel = SCRIPT_WARNINGLEVEL_NORMAL;
  Script_RegisterIntConstant("TRUE", 1);
  Script_RegisterIntConstant("FALSE", 0);
  Script_RegisterIntConstant("ON", 1);
  Script_RegisterIntConstant("OFF", 0);
  Script_RegisterIntConstant("SCRIPT_WARNINGLEVEL_NO_WARNINGS", SCRIPT_WARNINGLEVEL_NO_WARNINGS);
  Script_RegisterIntConstant("SCRIPT_WARNINGLEVEL_NORMAL", SCRIPT_WARNINGLEVEL_NORMAL);
  Script_RegisterIntConstant("SCRIPT_WARNINGLEVEL_HIGH", SCRIPT_WARNINGLEVEL_HIGH);
  Script_RegisterFunction("_Script_SetWarningLevel", SetWarningLevelHandler, 0, 1);
  Script_RegisterFunction("BreakScript", BreakScriptHandler, 0, 0);
  Script_SetLineBufferSize(2048);
  Script_SetMaxCallArgs(8192);
  g_script.warningIndex = SCRIPT_WARNING_STACK_SIZE;
  QVM_InitOpcodeMatrix();
  Script_GenInit();
  QVMAsm_Init();
  Script_InitDisassembler();
}

void Script_Shutdown() {
  if (!g_initialised) return;
  ++g_symbolEpoch;
  // Empty every live reference first: the symbol records go with the table.
  for (ListNode* n = List_First(&g_script.usedRefs); n->next; n = n->next) {
    reinterpret_cast<ScriptSymbolRef*>(n)->symbol = nullptr;
  }
  HashTable_Destroy(g_script.symbols);
  g_script.symbols = nullptr;
  while (RefBlock* block = g_script.refBlocks) {
    g_script.refBlocks = block->next;
    Mem_Free(block);
  }
  u32 leaked = g_script.refsInUse;
  List_Init(&g_script.freeRefs);
  List_Init(&g_script.usedRefs);
  g_script.refsInUse = 0;
  g_initialised = false;
  if (leaked) Sys_Warning("%d script symbol references not deallocated.", static_cast<int>(leaked));
}

bool Script_IsInitialised() { return g_initialised; }

// ---- registration ----

ScriptSymbol* Script_RegisterSymbol(const char* name, ScriptSymbolKind kind,
                                    ScriptValueType valueType, u32 bound, i32 size,
                                    ScriptHandler handler, ScriptUserData userData) {
  if (!g_initialised) Sys_Fatal("Script system not initialised (registering \"%s\")", name);
  if (HashTable_Find(g_script.symbols, nullptr, name)) {
    Sys_Fatal("Symbol \"%s\" already registered in hash table", name);
  }
  auto* symbol = static_cast<ScriptSymbol*>(Mem_Alloc(sizeof(ScriptSymbol), alignof(ScriptSymbol)));
  *symbol = ScriptSymbol{kind, valueType, bound, size, handler, nullptr, userData};
  symbol->name = HashTable_Insert(g_script.symbols, name, reinterpret_cast<HashValue>(symbol));
  return symbol;
}

ScriptSymbol* Script_RegisterFunction(const char* name, ScriptHandler handler,
                                      ScriptUserData userData, i32 argCount) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Function, ScriptValueType::None, 0,
                               argCount, handler, userData);
}

ScriptSymbol* Script_RegisterIntFunction(const char* name, ScriptHandler handler,
                                         ScriptUserData userData, i32 argCount) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Function, ScriptValueType::Int, 0,
                               argCount, handler, userData);
}

ScriptSymbol* Script_RegisterRealFunction(const char* name, ScriptHandler handler,
                                          ScriptUserData userData, i32 argCount) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Function, ScriptValueType::Real, 0,
                               argCount, handler, userData);
}

ScriptSymbol* Script_RegisterIntConstant(const char* name, i32 value) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Constant, ScriptValueType::Int, 0, 4,
                               Script_ConstantGetter, static_cast<ScriptUserData>(value));
}

ScriptSymbol* Script_RegisterReal(const char* name, f64* variable) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Variable, ScriptValueType::Real, 0, 8,
                               Script_RealGetter, reinterpret_cast<ScriptUserData>(variable));
}

ScriptSymbol* Script_BindInt(const char* name, i32* variable) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Variable, ScriptValueType::Int, 1, 4,
                               Script_IntGetter, reinterpret_cast<ScriptUserData>(variable));
}

ScriptSymbol* Script_BindLong(const char* name, i32* variable) {
  return Script_BindInt(name, variable);
}

ScriptSymbol* Script_BindShort(const char* name, i16* variable) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Variable, ScriptValueType::Int, 1, 2,
                               Script_ShortGetter, reinterpret_cast<ScriptUserData>(variable));
}

ScriptSymbol* Script_BindChar(const char* name, i8* variable) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Variable, ScriptValueType::Int, 1, 1,
                               Script_CharGetter, reinterpret_cast<ScriptUserData>(variable));
}

ScriptSymbol* Script_BindReal(const char* name, f64* variable) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Variable, ScriptValueType::Real, 1, 8,
                               Script_RealGetter, reinterpret_cast<ScriptUserData>(variable));
}

ScriptSymbol* Script_BindString(const char* name, char* buffer, u32 size) {
  return Script_RegisterSymbol(name, ScriptSymbolKind::Variable, ScriptValueType::String, 1,
                               static_cast<i32>(size), Script_StringGetter,
                               reinterpret_cast<ScriptUserData>(buffer));
}

void Script_UnregisterSymbol(const char* name) {
  ScriptSymbol* symbol = RequireSymbol(name, "Undefined symbol: '%s'");
  EmptyRefsTo(symbol);
  ++g_symbolEpoch;
  HashTable_Remove(g_script.symbols, name);
  Mem_Free(symbol);
}

void Script_Unbind(const char* name) { Script_UnregisterSymbol(name); }

const char* Script_FindSymbol(const char* name, ScriptSymbol** out) {
  HashValue value = 0;
  const char* stored = g_script.symbols ? HashTable_Find(g_script.symbols, &value, name) : nullptr;
  if (out) *out = stored ? reinterpret_cast<ScriptSymbol*>(value) : nullptr;
  return stored;
}

void Script_SetSymbolContext(const char* name, ScriptUserData userData) {
  RequireSymbol(name, "Script_SetSymbolContext(): Symbol not found: %s")->userData = userData;
  ++g_symbolEpoch;
}

HashTable* Script_GetSymbolTable() { return g_script.symbols; }

// ---- references ----

ScriptSymbolRef* Script_ResolveSymbolRef(const char* name) {
  ScriptSymbol* symbol = nullptr;
  if (!Script_FindSymbol(name, &symbol)) return nullptr;
  if (List_IsEmpty(&g_script.freeRefs)) {
    auto* block = static_cast<RefBlock*>(Mem_Alloc(sizeof(RefBlock), alignof(RefBlock)));
    block->next = g_script.refBlocks;
    g_script.refBlocks = block;
    for (u32 i = 0; i < kRefBlockSize; ++i) {
      block->refs[i] = ScriptSymbolRef{};
      List_AddTail(&g_script.freeRefs, &block->refs[i].link);
    }
  }
  auto* ref = reinterpret_cast<ScriptSymbolRef*>(List_RemHead(&g_script.freeRefs));
  ref->symbol = symbol;
  ref->inUse = true;
  List_AddHead(&g_script.usedRefs, &ref->link);
  if (++g_script.refsInUse > g_script.refsPeak) g_script.refsPeak = g_script.refsInUse;
  return ref;
}

bool OwnsRef(const ScriptSymbolRef* ref) {
  for (const RefBlock* block = g_script.refBlocks; block; block = block->next) {
    if (ref >= block->refs && ref < block->refs + kRefBlockSize) return true;
  }
  return false;
}

void Script_FreeSymbolRef(ScriptSymbolRef* ref) {
  // A reference from before the last shutdown went with its block; a second free is ignored.
  if (!ref || !g_initialised || !OwnsRef(ref) || !ref->inUse) return;
  List_Remove(&ref->link);
  ref->symbol = nullptr;
  List_AddHead(&g_script.freeRefs, &ref->link);
  ref->inUse = false;
  if (g_script.refsInUse) --g_script.refsInUse;
}

u32 Script_GetSymbolRefCount() { return g_script.refsInUse; }
u32 Script_GetSymbolRefPeak() { return g_script.refsPeak; }

// ---- warning level and errors ----

void Script_SetWarningLevelValue(i32 level) { g_script.warningLevel = level; }
i32 Script_GetWarningLevel() { return g_script.warningLevel; }

void Script_PushWarningLevel(i32 level) {
  if (g_script.warningIndex == 0) Sys_Fatal("Script: Stack underflow.");
  g_script.warningStack[--g_script.warningIndex] = g_script.warningLevel;
  g_script.warningLevel = level;
}

void Script_PopWarningLevel() {
  if (g_script.warningIndex >= SCRIPT_WARNING_STACK_SIZE) Sys_Fatal("Script: Stack overflow.");
  g_script.warningLevel = g_script.warningStack[g_script.warningIndex++];
}

bool Script_GetErrorFlag() { return g_script.errorFlag; }
void Script_SetErrorFlag(bool set) { g_script.errorFlag = set; }
void Script_ClearErrorFlag() { g_script.errorFlag = false; }

void Script_Error(const char* format, ...) {
  g_script.errorFlag = true;
  if (g_script.warningLevel == SCRIPT_WARNINGLEVEL_NO_WARNINGS) return;
  char text[kErrorTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Sys_Fatal("%s", text);
}

void Script_SetBreakEnabled(bool enabled) { g_script.breakEnabled = enabled; }
bool Script_IsBreakEnabled() { return g_script.breakEnabled; }
void Script_RequestBreak() { g_script.breakRequested = true; }
bool Script_IsBreakRequested() { return g_script.breakRequested; }
void Script_ClearBreak() { g_script.breakRequested = false; }

void Script_SetLineBufferSize(u32 size) { g_script.lineBufferSize = size < 16 ? 16 : size; }
u32 Script_GetLineBufferSize() { return g_script.lineBufferSize; }
void Script_SetMaxCallArgs(u32 count) { g_script.maxCallArgs = count; }
u32 Script_GetMaxCallArgs() { return g_script.maxCallArgs; }
