// What the weapon and ammunition definition scripts share: the script being run (for errors
// that name it), reading a call's fixed arguments into a record by a table, registering the
// constants that the definitions name, and type-level handlers of task types that a script
// names by number.
#pragma once
#include "core/script/symbols.h"
#include "core/task.h"
#include "core/types.h"

struct FSFindEntry;

enum class DefArgKind : u8 { Int, Real, Text, Skip };  // Skip: read elsewhere
struct DefArg {
  u32 offset;  // into the record
  DefArgKind kind;
  u32 size;  // texts: characters read plus the terminator
};

// The definition script of one kind that is running now, if any.
class DefScript {
 public:
  explicit constexpr DefScript(const char* what) : what_(what) {}
  const char* FileName() const { return file_ ? file_ : what_; }

 private:
  friend bool DefScript_Run(DefScript& script, const char* path);
  const char* what_;
  const char* file_ = nullptr;
};

// Loads, runs and unloads the script (compiled form when the settings say so); false when it
// does not load.
bool DefScript_Run(DefScript& script, const char* path);
// For a folder entry of a file search: runs "<folder>/<file>", fatal when it does not load
// ("<caller>(): Couldn't load script: <path>"); other entries are skipped.
void DefScript_OpenFolder(DefScript& script, const FSFindEntry* entry, const char* file, const char* caller);
// Fills the record's fields from the call's arguments 0 to count - 1.
void DefScript_ReadArgs(void* record, const ScriptArgs* args, const DefArg* table, u32 count);
// Registers an integer constant; a name that is taken is fatal, naming the script.
void DefScript_RegisterConstant(const DefScript& script, const char* name, i32 value);
// Removes a symbol that exists; nothing otherwise.
void DefScript_UnregisterSymbol(const char* name);
// The handler of a defined task type for an event, or null for a number that is no type.
QTaskHandler DefScript_TypeHandler(i32 type, int event);
