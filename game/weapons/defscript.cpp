/*
 * Runs definition scripts and turns the arguments of their calls into record fields. A folder
 * entry leads to a script path; the script is loaded, run and unloaded, and while it runs the
 * DefScript holds its path so that errors can name it. The other helpers serve the functions that
 * such a script calls.
 */
#include "game/weapons/defscript.h"

#include <cstring>
#include <string>

#include "core/error.h"
#include "core/file.h"
#include "core/script/scriptfile.h"

bool DefScript_Run(DefScript& script, const char* path) {
  ScriptRecord* record = Script_Load(path);
  if (!record) return false;
  struct Running {  // also when a fatal error leaves the run
    DefScript& s;
    const char* outer;
    Running(DefScript& s, const char* f) : s(s), outer(s.file_) { s.file_ = f; }
    // Puts back the outer path rather than null, so the name stays right when one run starts
    // inside another on the same DefScript.
    ~Running() { s.file_ = outer; }
  } running(script, path);
  Script_Run(record);
  Script_Unload(record);
  return true;
}

void DefScript_OpenFolder(DefScript& script, const FSFindEntry* entry, const char* file, const char* caller) {
  if (!entry || !entry->path || !entry->isFolder) return;
  const std::string path = std::string(entry->path) + "/" + file;
  if (!DefScript_Run(script, path.c_str())) Sys_Fatal("%s(): Couldn't load script: %s", caller, path.c_str());
}

void DefScript_ReadArgs(void* record, const ScriptArgs* args, const DefArg* table, u32 count) {
  u8* base = static_cast<u8*>(record);
  for (u32 i = 0; i < count; ++i) {
    u8* field = base + table[i].offset;
    switch (table[i].kind) {
      case DefArgKind::Int: {
        const i32 v = Script_GetIntArg(args, i);
        std::memcpy(field, &v, sizeof v);
        break;
      }
      case DefArgKind::Real: {
        const f32 v = f32(Script_GetRealArg(args, i));
        std::memcpy(field, &v, sizeof v);
        break;
      }
      case DefArgKind::Text:
        Script_GetStringArg(args, i, reinterpret_cast<char*>(field), table[i].size);
        break;
      case DefArgKind::Skip:
        break;
    }
  }
}

void DefScript_RegisterConstant(const DefScript& script, const char* name, i32 value) {
  if (!name[0]) Sys_Fatal("%s: a definition without a name for its id %d", script.FileName(), value);
  if (Script_FindSymbol(name, nullptr))
    Sys_Fatal("%s: the name %s of id %d is already a script symbol", script.FileName(), name, value);
  Script_RegisterIntConstant(name, value);
}

void DefScript_UnregisterSymbol(const char* name) {
  // The order of the tests matters: no symbol is looked up once the script system is down, and an
  // empty name, as a cleared table slot has, is passed over.
  if (Script_IsInitialised() && name[0] && Script_FindSymbol(name, nullptr)) Script_UnregisterSymbol(name);
}

QTaskHandler DefScript_TypeHandler(i32 type, int event) {
  // The range is checked before the type table is indexed; an event that was not allocated, -1,
  // gives null too.
  if (type < 0 || type >= kQTaskMaxTypes || event < 0 || !g_QTaskTypes[type].defined) return nullptr;
  return QTask_GetHandler(u16(type), event);
}
