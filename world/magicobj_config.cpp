// The magic-object configuration scripts of a folder: each defines magic-object types through
// DefineMagicObj.
#include <cctype>
#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/script/scriptfile.h"
#include "platform/settings.h"
#include "world/magicobj.h"

namespace {

bool EndsWithNoCase(const char* s, size_t n, const char* tail) {
  const size_t t = std::strlen(tail);
  // Keeps n - t below from wrapping when the name is shorter than the tail.
  if (n < t) return false;
  for (size_t i = 0; i < t; ++i)
    if (std::tolower((unsigned char)s[n - t + i]) != std::tolower((unsigned char)tail[i])) return false;
  return true;
}

void OnEntry(const FSFindEntry* entry, void*) { RigidDynCubeObj_OnConfigFile(entry); }

}  // namespace

void RigidDynCubeObj_ParseConfigFile(const char* name) {
  if (std::strstr(name, "vssver")) return;
  ScriptRecord* script = Script_Load(name);
  if (!script) Sys_Fatal("RigidDynCubeObj_ParseConfigFile(): Couldn't load script: %s", name);
  Script_Run(script);
  // The script can go at once, because MagicObj_ScriptDefine copied the names into the type table.
  Script_Unload(script);
}

// Only the part after the last separator or colon is tested for the ending, but the loader gets
// the full path: "LOCAL:objs/a.qsc" is tested as "a.qsc". Folders and entries without a path are
// ignored.
void RigidDynCubeObj_OnConfigFile(const FSFindEntry* entry) {
  if (!entry || !entry->path || entry->isFolder) return;
  const char* name = entry->path;
  for (const char* p = entry->path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  const size_t n = std::strlen(name);
  // Three characters or fewer leave no room for a name before the ending.
  if (n <= 3) return;
  if (EndsWithNoCase(name, n, App_GetCompileScripts() ? "qvm" : "qsc")) RigidDynCubeObj_ParseConfigFile(entry->path);
}

void RigidDynCubeObj_LoadDir(const char* folder) { FS_FindFiles(folder, OnEntry, nullptr); }
