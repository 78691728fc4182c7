#include "core/level/loader.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <unordered_map>

#include "core/error.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"

namespace {
QTaskHandle g_ids[kLevelMaxIDs];

// The file name is kept as a copy: a caller's name (Level_LoadMission's formed path) may not
// outlive the load, while later messages still name the current file.
struct LoadContext {
  char file[256] = "";
  bool creationAllowed = true;
  i32 line = 0;
  bool atHead = false;
  QTask* firstCreated = nullptr;
} g_ctx;

// The last id given to a task, keyed by the task, so that the display name of a level's
// objects needs no scan of the table; every hint is checked against the table.
std::unordered_map<const QTask*, i32> g_idHint;
bool g_registered = false;

struct Events {
  u8 getInfo = 255, getName = 255, exportVars = 255, unexportVars = 255, postCreate = 255;
} g_events;

bool ValidID(i32 id) { return id >= 0 && id < kLevelMaxIDs; }

ScriptValue* TaskNew(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args) {
  if (!g_ctx.creationAllowed) Sys_Fatal("Too few parameters in line %d of file '%s'", g_ctx.line, g_ctx.file);
  g_ctx.line = Script_GetArgLine(args, 0);
  i32 id = Script_GetIntArg(args, 0);
  char typeName[100];
  char instanceName[64];
  Script_GetStringArg(args, 1, typeName, sizeof typeName);
  Script_GetStringArg(args, 2, instanceName, sizeof instanceName);

  u16 type = QTaskType_FindByName(typeName);
  QTask* parent = reinterpret_cast<QTask*>(userData);
  QTask* task;
  if (g_ctx.atHead) {
    g_ctx.atHead = false;
    task = QTask_NewFirst(parent, type, nullptr);
  } else {
    task = QTask_New(parent, type, nullptr);
  }
  if (!g_ctx.firstCreated) g_ctx.firstCreated = task;

  // A duplicate live id, or one outside the table, leaves the task without an id.
  bool hasID = ValidID(id) && !Level_GetTaskByID(id);
  if (hasID) Level_SetTaskID(id, task);

  u32 next = 3;
  if (ParamList* list = Param_GetDeclarations(task)) {
    ParamCursor cursor{3, args, g_ctx.file, (u32)(g_ctx.line < 0 ? 0 : g_ctx.line)};
    g_ctx.creationAllowed = false;
    for (u32 i = 0; i < list->count; ++i) {
      const ParamDecl& d = list->entries[i];
      if (!(d.flags & kParamFlagRead)) continue;
      ParamType_Parse(reinterpret_cast<u8*>(task) + d.offset, (i32)d.type, &cursor);
    }
    next = cursor.next;
  }
  g_ctx.creationAllowed = true;

  // The task may have been deleted by its own handlers; its children go nowhere then.
  QTaskHandle alive = QTaskHandle_New(task);
  if (hasID) QTask_Call(task, LevelEvent_ExportVars(), nullptr);
  if (QTaskHandle_Get(alive)) QTask_Call(task, LevelEvent_PostCreate(), nullptr);
  bool live = QTaskHandle_Get(alive) != nullptr;
  QTaskHandle_Release(alive);

  if (live) {
    Script_SetSymbolContext("Task_New", reinterpret_cast<ScriptUserData>(task));
    for (u32 i = next; i < args->count; ++i) Script_GetIntArg(args, i);
    Script_SetSymbolContext("Task_New", userData);
  }
  ScriptValue_SetInt(out, (i32)args->count);
  return out;
}

ScriptValue* TaskDeclareParameters(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetInt(out, 0);
  return out;
}

bool HoldsTask(i32 id, const QTask* task) { return g_ids[id] && QTaskHandle_Get(g_ids[id]) == task; }

i32 ScanIDOfTask(const QTask* task) {
  for (i32 id = 0; id < kLevelMaxIDs; ++id)
    if (HoldsTask(id, task)) return id;
  return -1;
}

void ClearIDsBelow(QTask* task) {
  for (i32 id = 0; id < kLevelMaxIDs; ++id)
    if (HoldsTask(id, task)) Level_ClearTaskID(id);
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) ClearIDsBelow(c);
}
}  // namespace

void LevelLoader_RegisterScriptFunctions() {
  Script_RegisterFunction("Task_New", TaskNew, 0, -1);
  Script_RegisterFunction("Task_DeclareParameters", TaskDeclareParameters, 0, -1);
  g_registered = true;
  g_ctx = LoadContext{};
}

void LevelLoader_UnregisterScriptFunctions() {
  if (!g_registered) return;
  Script_UnregisterSymbol("Task_New");
  Script_UnregisterSymbol("Task_DeclareParameters");
  g_registered = false;
}

void Level_BindTaskNew(QTask* parent) {
  Script_SetSymbolContext("Task_New", reinterpret_cast<ScriptUserData>(parent));
}

QTask* Level_GetTaskNewParent() {
  ScriptSymbol* sym = nullptr;
  if (!Script_FindSymbol("Task_New", &sym) || !sym) return nullptr;
  return reinterpret_cast<QTask*>(sym->userData);
}

void Level_SetLoadContext(const char* file, u8 creationAllowed, i32 line, u8 atHead) {
  std::snprintf(g_ctx.file, sizeof g_ctx.file, "%s", file ? file : "");
  g_ctx.creationAllowed = creationAllowed != 0;
  g_ctx.line = line;
  g_ctx.atHead = atHead != 0;
  g_ctx.firstCreated = nullptr;
}

QTask* Level_GetFirstCreated() { return g_ctx.firstCreated; }

QTask* Level_RunScript(QTask* parent, const char* file, u8 atHead) {
  // The binding goes back afterwards, so that a later script never creates under a parent
  // that has been deleted in between.
  QTask* saved = Level_GetTaskNewParent();
  Level_BindTaskNew(parent);
  ScriptRecord* script = Script_Load(file);
  if (!script) {
    Level_BindTaskNew(saved);
    return nullptr;
  }
  // A script run from inside another load (by a type's handler) leaves that load's context
  // as it was: its file in messages, and its own first created task.
  LoadContext outer = g_ctx;
  Level_SetLoadContext(file, 1, 0, atHead);
  Script_Run(script);
  Script_Unload(script);
  QTask* first = g_ctx.firstCreated;
  g_ctx = outer;
  Level_BindTaskNew(saved);
  return first;
}

QTask* Level_GetTaskByID(i32 id) {
  if (!ValidID(id) || !g_ids[id]) return nullptr;
  return QTaskHandle_Get(g_ids[id]);
}

i32 Level_GetIDOfTask(const QTask* task) {
  if (!task) return -1;
  if (auto it = g_idHint.find(task); it != g_idHint.end() && HoldsTask(it->second, task)) return it->second;
  return ScanIDOfTask(task);
}

void Level_SetTaskID(i32 id, QTask* task) {
  if (!ValidID(id)) Sys_Fatal("LevelQTaskID %d out of range (0 to %d)", id, kLevelMaxIDs - 1);
  if (g_ids[id]) {
    if (QTaskHandle_Get(g_ids[id])) Sys_Fatal("LevelQTaskID %d already defined", id);
    QTaskHandle_Release(g_ids[id]);
  }
  g_ids[id] = QTaskHandle_New(task);
  // The hint holds the task's lowest id. A stale one (its id was cleared, or it belonged to a
  // dead task at the same address) says nothing about the task's other ids: scan for it.
  auto [it, inserted] = g_idHint.try_emplace(task, id);
  if (!inserted) it->second = HoldsTask(it->second, task) ? std::min(it->second, id) : ScanIDOfTask(task);
}

void Level_ClearTaskID(i32 id) {
  if (!ValidID(id) || !g_ids[id]) return;
  QTaskHandle_Release(g_ids[id]);
  g_ids[id] = nullptr;
}

void Level_ClearTaskIDs(QTask* task) { ClearIDsBelow(task); }

i32 Level_FirstFreeID() {
  for (i32 id = 0; id < kLevelMaxIDs; ++id)
    if (!Level_GetTaskByID(id)) return id;
  return kLevelMaxIDs;
}

void LevelIDs_Clear() {
  g_idHint.clear();
  for (QTaskHandle& h : g_ids) {
    if (h) QTaskHandle_Release(h);
    h = nullptr;
  }
}

void Task_GetDisplayName(QTask* task, char* out) {
  out[0] = 0;
  u8 ev = LevelEvent_GetName();
  if (ev != 255 && QTask_GetHandler(task->type, ev)) {
    QTask_Call(task, ev, out);
    out[63] = 0;
    if (out[0]) return;
  }
  std::snprintf(out, 64, "%s_%d", QTaskType_GetName(task->type), Level_GetIDOfTask(task));
}

void LevelEvents_Allocate(u16 levelType) {
  g_events.getInfo = (u8)QTaskEvent_Allocate(levelType);
  g_events.getName = (u8)QTaskEvent_Allocate(levelType);
  g_events.exportVars = (u8)QTaskEvent_AllocatePlain(levelType);
  g_events.unexportVars = (u8)QTaskEvent_AllocatePlain(levelType);
  g_events.postCreate = (u8)QTaskEvent_AllocatePlain(levelType);
}

void LevelEvents_Free() {
  for (u8* e : {&g_events.getInfo, &g_events.getName, &g_events.exportVars, &g_events.unexportVars,
                &g_events.postCreate}) {
    if (*e != 255) QTaskEvent_Free(*e);
    *e = 255;
  }
}

u8 LevelEvent_GetInfo() { return g_events.getInfo; }
u8 LevelEvent_GetName() { return g_events.getName; }
u8 LevelEvent_ExportVars() { return g_events.exportVars; }
u8 LevelEvent_UnexportVars() { return g_events.unexportVars; }
u8 LevelEvent_PostCreate() { return g_events.postCreate; }
