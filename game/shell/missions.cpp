/*
 * Fills a fixed table of mission records by running scripts found in a folder tree. The search
 * calls Mission_Open for what it finds; that function descends into folders and runs matching
 * scripts, which call back into Script_DefineMission to append records. The table and its count
 * are the shared state, and lookups hand out pointers into the table, so a reload changes what
 * those pointers show.
 */
#include "game/shell/missions.h"

#include <cstring>

#include "core/error.h"
#include "core/file.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/util/pattern.h"
#include "platform/settings.h"

namespace {

// Only records below g_missionCount are valid; later slots may hold leftovers of an earlier load.
MissionRecord g_missions[kMissionMax];
u32 g_missionCount = 0;

// The file part of a path: after the last '/', '\' or ':'.
const char* FileNameOf(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  return name;
}

// Appends one record from eleven script arguments. A full table or a repeated id is fatal.
ScriptValue* Script_DefineMission(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  if (g_missionCount >= kMissionMax) Sys_Fatal("DefineMission(): Too many missions (at most %u)", kMissionMax);
  MissionRecord* m = &g_missions[g_missionCount];
  i32 id = Script_GetIntArg(args, 0);
  if (Mission_Find(id)) Sys_Fatal("Mission ID %d not unique", id);
  // Clears what an earlier load may have left in this slot.
  std::memset(m, 0, sizeof *m);
  m->id = id;
  Script_GetStringArg(args, 1, m->name, sizeof m->name);
  Script_GetStringArg(args, 2, m->text, sizeof m->text);
  Script_GetStringArg(args, 3, m->reservedText, sizeof m->reservedText);
  m->nextMissionId = Script_GetIntArg(args, 4);
  Script_GetStringArg(args, 5, m->dataFolder, sizeof m->dataFolder);
  Script_GetStringArg(args, 6, m->firstModelFolder, sizeof m->firstModelFolder);
  Script_GetStringArg(args, 7, m->secondModelFolder, sizeof m->secondModelFolder);
  Script_GetStringArg(args, 8, m->firstModelPack, sizeof m->firstModelPack);
  Script_GetStringArg(args, 9, m->secondModelPack, sizeof m->secondModelPack);
  Script_GetStringArg(args, 10, m->picture, sizeof m->picture);
  // Counted last, so lookups do not see a half-filled record and the id check above does not meet
  // the new slot.
  ++g_missionCount;
  ScriptValue_SetInt(out, 1);
  return out;
}

}  // namespace

void Mission_Open(const FSFindEntry* entry, void*) {
  if (entry->isFolder) {
    FS_FindFiles(entry->path, Mission_Open, nullptr);
    return;
  }
  // The file's own name is compared: a whole path never equals the bare name.
  const char* wanted = App_GetPrecompiledScripts() ? "mission.qvm" : "mission.qsc";
  char name[kFSPathSize];
  const char* file = FileNameOf(entry->path);
  u32 n = 0;
  // Lower-cases ASCII letters while copying, so "Mission.QSC" compares equal to "mission.qsc".
  for (; file[n] && n + 1 < sizeof name; ++n) {
    char c = file[n];
    name[n] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
  name[n] = 0;
  if (file[n]) return;  // longer than any path the layer handles: not ours
  i32 start = 0, length = 0, regions = 0;
  // The match must start at 0 and span the whole name; the wanted name inside a longer one does
  // not count.
  if (!Pattern_MatchWildcard(&start, &length, &regions, wanted, name, false) || start != 0 || u32(length) != n) return;

  // Script_Load takes the source's path and reads the compiled form itself when in use.
  char source[kFSPathSize];
  if (!Script_ReplaceExtension(source, sizeof source, entry->path, ".qsc"))
    Sys_Fatal("Mission_Open(): Couldn't load script: %s", entry->path);
  ScriptRecord* script = Script_Load(source);
  if (!script) Sys_Fatal("Mission_Open(): Couldn't load script: %s", entry->path);
  Script_Run(script);
  // The records hold their own copies of the strings, so the script can go at once.
  Script_Unload(script);
}

void Mission_LoadAll() {
  // Without this reset a second load would stop at the first repeated id.
  g_missionCount = 0;
  FS_FindFiles("LOCAL:missions", Mission_Open, nullptr);
}

void Mission_Init() {
  // The function and the constant must exist before loading, because the scripts use them as they
  // run.
  Script_RegisterFunction("DefineMission", Script_DefineMission, 0, -1);
  Script_RegisterIntConstant("MISSION_NEXT_MISSION_UNDEFINED", MISSION_NEXT_MISSION_UNDEFINED);
  Mission_LoadAll();
}

void Mission_Shutdown() {
  g_missionCount = 0;
  Script_UnregisterSymbol("MISSION_NEXT_MISSION_UNDEFINED");
  Script_UnregisterSymbol("DefineMission");
}

MissionRecord* Mission_Find(i32 id) {
  for (u32 i = 0; i < g_missionCount; ++i)
    if (g_missions[i].id == id) return &g_missions[i];
  return nullptr;
}

u32 Mission_GetCount() { return g_missionCount; }

MissionRecord* Mission_Get(u32 index) { return index < g_missionCount ? &g_missions[index] : nullptr; }
