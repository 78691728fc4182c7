/*
 * Supplies the legal-value descriptions that declarations carry for tools, and the enumeration
 * parameter types. An EnumList collects compiled name patterns; its fill callback walks the script
 * symbol table and offers each integer constant to a visitor, which can filter the names with
 * EnumList_Matches. The enumeration types take their behaviour from base types, so those must be
 * defined first.
 */
#include "core/level/param_enum.h"

#include <cstring>
#include <initializer_list>

#include "core/script/symbols.h"
#include "core/util/hash.h"

namespace {
ParamRange g_zeroToOne;
ParamRange g_zeroToTwo;
ParamRange g_zeroToHundred;

i32 g_enumInt32 = -1;
i32 g_enumReal32 = -1;
i32 g_enumString16 = -1;
i32 g_enumString32 = -1;
i32 g_enumString256 = -1;

// Runs once per symbol table entry, whose value is a ScriptSymbol pointer. The offer lives on the
// stack and its value points into the symbol, so a visitor must copy what it wants to keep.
void OfferConstant(const char* name, HashValue value, void* context) {
  auto* symbol = reinterpret_cast<const ScriptSymbol*>(value);
  if (!symbol || symbol->kind != ScriptSymbolKind::Constant ||
      symbol->valueType != ScriptValueType::Int)
    return;
  auto* visitor = static_cast<EnumVisitor*>(context);
  const EnumOffer offer{ParamType_GetInt32(), name, &symbol->userData};
  visitor->callback(visitor, &offer);
}
}  // namespace

ParamRange* ParamRange_ZeroToOne() {
  g_zeroToOne = {0.0f, 1.0f};
  return &g_zeroToOne;
}
ParamRange* ParamRange_ZeroToTwo() {
  g_zeroToTwo = {0.0f, 2.0f};
  return &g_zeroToTwo;
}
ParamRange* ParamRange_ZeroToHundred() {
  g_zeroToHundred = {0.0f, 100.0f};
  return &g_zeroToHundred;
}

void EnumParamTypes_Init() {
  g_enumInt32 = ParamType_Define("EnumInt32", i32(ParamType_GetInt32()));
  g_enumReal32 = ParamType_Define("EnumReal32", i32(ParamType_GetReal32()));
  g_enumString16 = ParamType_Define("EnumString16", i32(ParamType_GetString16()));
  g_enumString32 = ParamType_Define("EnumString32", i32(ParamType_GetString32()));
  g_enumString256 = ParamType_Define("EnumString256", i32(ParamType_GetString256()));
}

// An id still at -1 is ignored by ParamType_Undefine, so a second call changes nothing.
void EnumParamTypes_Shutdown() {
  for (i32* id : {&g_enumInt32, &g_enumReal32, &g_enumString16, &g_enumString32,
                  &g_enumString256}) {
    ParamType_Undefine(*id);
    *id = -1;
  }
}

u32 ParamType_GetEnumInt32() { return u32(g_enumInt32); }
u32 ParamType_GetEnumReal32() { return u32(g_enumReal32); }
u32 ParamType_GetEnumString32() { return u32(g_enumString32); }

// Resets the list without freeing entries, so a list in use has to go through EnumList_Free first.
void EnumList_SetCallback(EnumList* list, EnumFillCallback callback) {
  List_Init(&list->entries);
  list->fill = callback;
}

void EnumList_Init(EnumList* list) { EnumList_SetCallback(list, EnumList_Fill); }

void EnumList_FromConstants(EnumList* list, const char* pattern) {
  auto* e = static_cast<EnumListEntry*>(Mem_Alloc(sizeof(EnumListEntry), alignof(EnumListEntry)));
  e->link = {nullptr, nullptr};
  // A pattern that fails to compile still gets an entry, which EnumList_Matches skips.
  e->compiled = Pattern_Compile(&e->nodes, &e->classes, pattern) ? 1 : 0;
  e->pattern = pattern;
  List_AddTail(&list->entries, &e->link);
}

void EnumList_Free(EnumList* list) {
  while (ListNode* n = List_RemHead(&list->entries)) Mem_Free(n);
}

void EnumList_Fill(EnumVisitor* visitor) {
  HashTable* table = Script_GetSymbolTable();
  if (!table || !visitor || !visitor->callback) return;
  HashTable_ForEachAll(table, OfferConstant, visitor);
}

bool EnumList_Matches(const EnumList* list, const char* name) {
  const i32 len = i32(std::strlen(name));
  // The walk ends at the list's tail marker, the node without a next.
  for (ListNode* n = List_First(&list->entries); n->next; n = n->next) {
    auto* e = reinterpret_cast<const EnumListEntry*>(n);
    i32 length = 0, regions = 0;
    if (e->compiled && Pattern_Match(&length, &regions, name, &e->nodes, &e->classes, false) &&
        length == len)
      return true;
  }
  return false;
}
