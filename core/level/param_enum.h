// Descriptions of a parameter's legal values, carried in a declaration's extra word for tools
// that edit level files: a value range for a number, or an enumeration list naming a family
// of script integer constants by name patterns. The game does not check values against
// them. The enumeration parameter types read, store and copy exactly like their base types.
#pragma once
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/types.h"
#include "core/util/pattern.h"

struct ParamRange {
  f32 min;
  f32 max;
};

// Shared static ranges: the functions write the record and return its address.
ParamRange* ParamRange_ZeroToOne();      // {0, 1}
ParamRange* ParamRange_ZeroToTwo();      // {0, 2}, colours
ParamRange* ParamRange_ZeroToHundred();  // {0, 100}

// What EnumList_Fill offers the visitor for each integer script constant.
struct EnumOffer {
  u32 type;           // the parameter type id of Int32
  const char* name;   // the constant's name
  const void* value;  // its value (an i32-ranged ScriptUserData)
};

struct EnumVisitor;
using EnumVisitCallback = void (*)(EnumVisitor* visitor, const EnumOffer* offer);
// The visitor's second member is its callback; what it keeps besides is its own business.
struct EnumVisitor {
  const struct EnumList* list;
  EnumVisitCallback callback;
  void* user;
};
using EnumFillCallback = void (*)(EnumVisitor* visitor);

struct EnumListEntry {
  ListNode link;
  PatternNodes nodes;
  PatternClasses classes;
  const char* pattern;  // the caller's text, not copied
  u8 compiled;          // 0 when the pattern did not compile
};

struct EnumList {
  List entries;
  EnumFillCallback fill;
};

// Defines EnumInt32, EnumReal32, EnumString16, EnumString32, EnumString256 (parents Int32,
// Real32, String16, String32, String256); after Level_Init.
void EnumParamTypes_Init();
void EnumParamTypes_Shutdown();
u32 ParamType_GetEnumInt32();
u32 ParamType_GetEnumReal32();
u32 ParamType_GetEnumString32();

void EnumList_Init(EnumList* list);  // empty, fill callback EnumList_Fill
void EnumList_SetCallback(EnumList* list, EnumFillCallback callback);
// Appends an entry holding the compiled pattern; a list may hold several patterns.
void EnumList_FromConstants(EnumList* list, const char* pattern);
// Unlinks and frees every entry; the header stays usable.
void EnumList_Free(EnumList* list);
// Offers every integer constant of the symbol table, unfiltered, to the visitor's callback.
void EnumList_Fill(EnumVisitor* visitor);
// Whether a name matches one of the list's patterns in full (for visitors and tools).
bool EnumList_Matches(const EnumList* list, const char* name);
