/*
 * Owns the level's root task and its four group tasks, and loads and unloads what hangs below the
 * root. The tasks note themselves in one shared record on creation, so the getters need no search.
 * Level_Init must run before Level_New, and Level_New before a load; Level_Unload empties the
 * level but keeps its root. A run event passes from the level to its children, and each group's
 * handler decides whether it goes further.
 */
#include "level/level.h"

#include <cstdio>
#include <initializer_list>

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_types.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"
#include "core/staterecord.h"
#include "world/dyncubetree.h"
#include "world/models/modelpack.h"

namespace {
struct Types {
  u16 level = kQTaskTypeUndefined, statics = kQTaskTypeUndefined, dynamic = kQTaskTypeUndefined,
      idle = kQTaskTypeUndefined, cameraBase = kQTaskTypeUndefined;
};

// Everything the module keeps between calls; its stop resets the whole record, so that a second
// start holds no task or model pack of the first (the model modules free every pack at their own
// stop).
struct LevelState {
  Types types;
  QTask* level = nullptr;
  QTask* statics = nullptr;
  QTask* dynamic = nullptr;
  QTask* idle = nullptr;
  QTask* cameraBase = nullptr;
  void* modelPack = nullptr;
  bool paused = false;
  bool singleStep = false;
};
LevelState g_levelState;

LevelTask* AsLevel(QTask* t) { return reinterpret_cast<LevelTask*>(t); }

// The clock reads 0 until Level_Load sets it: a fresh task's memory is not cleared.
void LevelCreate(QTask* t, void*) {
  LevelTask* l = AsLevel(t);
  l->elapsedMs = l->tick = l->rate = l->msPerTick = 0;
  g_levelState.level = t;
}
void LevelDelete(QTask*, void*) { g_levelState.level = nullptr; }
void LevelRun(QTask* t, void*) {
  QTask_CallChildren(t, QTaskEvent_Run, nullptr);
  // The children run before the clock moves, so in the first tick after a load they read 0. The
  // shared pointer is tested here instead of using t because a child's run could delete the level,
  // and LevelDelete then clears it.
  if (g_levelState.level) {
    AsLevel(g_levelState.level)->elapsedMs += AsLevel(g_levelState.level)->msPerTick;
    AsLevel(g_levelState.level)->tick += 1;
  }
}

void StaticCreate(QTask* t, void*) {
  // A later Static does not replace the one recorded, whereas Dynamic, Idle and CameraBase record
  // the latest created.
  if (!g_levelState.statics) g_levelState.statics = t;
}
void StaticDelete(QTask*, void*) { g_levelState.statics = nullptr; }
void StaticForward(QTask* t, int event, void* param) { QTask_CallChildren(t, event, param); }

void DynamicCreate(QTask* t, void*) { g_levelState.dynamic = t; }
void DynamicDelete(QTask*, void*) { g_levelState.dynamic = nullptr; }
void DynamicRun(QTask* t, void*) {
  // Pausing holds back only what lies under Dynamic; the level clock and CameraBase keep running.
  if (!g_levelState.paused) QTask_CallChildren(t, QTaskEvent_Run, nullptr);
}

void IdleCreate(QTask* t, void*) { g_levelState.idle = t; }
void IdleDelete(QTask*, void*) { g_levelState.idle = nullptr; }

void CameraBaseCreate(QTask* t, void*) { g_levelState.cameraBase = t; }
void CameraBaseDelete(QTask*, void*) { g_levelState.cameraBase = nullptr; }
void CameraBaseRun(QTask* t, void*) { QTask_CallChildren(t, QTaskEvent_Run, nullptr); }

// The world's insert and remove events reach the Static group's objects through it.
void StaticWorldInsert(QTask* t, void* p) { StaticForward(t, DynCubeTreeEvent_WorldInsert(), p); }
void StaticWorldRemove(QTask* t, void* p) { StaticForward(t, DynCubeTreeEvent_WorldRemove(), p); }
bool IsAllocated(int event) { return event >= 32 && event < kQTaskMaxEvents; }

// The five types in the order they are defined and given their handlers.
struct TypeRow {
  const char* name;
  u32 size;
  // The pointer to member lets a constant table say where in g_levelState.types each id is stored,
  // so the reset at shutdown clears the ids too.
  u16 Types::*type;
  QTaskHandler create, run, destroy;
};
const TypeRow kTypeRows[] = {
    {"Level", sizeof(LevelTask), &Types::level, LevelCreate, LevelRun, LevelDelete},
    {"Static", sizeof(QTask), &Types::statics, StaticCreate, QTask_NullHandler, StaticDelete},
    {"Dynamic", sizeof(QTask), &Types::dynamic, DynamicCreate, DynamicRun, DynamicDelete},
    {"Idle", sizeof(QTask), &Types::idle, IdleCreate, QTask_NullHandler, IdleDelete},
    {"CameraBase", sizeof(QTask), &Types::cameraBase, CameraBaseCreate, CameraBaseRun, CameraBaseDelete},
};
}  // namespace

void Level_Init() {
  LevelIDs_Clear();
  Types& types = g_levelState.types;
  for (const TypeRow& r : kTypeRows) types.*r.type = QTaskType_Define(r.name, r.size, QTask_GetBaseType(), 0);

  // Needs the Level id, so the types are defined in a first pass and get their handlers in a
  // second.
  LevelEvents_Allocate(types.level);

  for (const TypeRow& r : kTypeRows) {
    QTaskType_SetHandler(types.*r.type, QTaskEvent_Create, r.create);
    QTaskType_SetHandler(types.*r.type, QTaskEvent_Run, r.run);
    QTaskType_SetHandler(types.*r.type, QTaskEvent_Delete, r.destroy);
    if (r.type != &Types::statics) continue;
    // The world's events exist from the layer below unless the world module is not started.
    if (IsAllocated(DynCubeTreeEvent_WorldInsert()))
      QTaskType_SetHandler(types.statics, DynCubeTreeEvent_WorldInsert(), StaticWorldInsert);
    if (IsAllocated(DynCubeTreeEvent_WorldRemove()))
      QTaskType_SetHandler(types.statics, DynCubeTreeEvent_WorldRemove(), StaticWorldRemove);
  }

  ParamTypes_DefineStandard();
  LevelLoader_RegisterScriptFunctions();
  g_levelState.paused = false;
  g_levelState.singleStep = false;
  QTaskNote_InitTable();
}

void Level_Shutdown() {
  QTaskNote_FreeAll();
  LevelLoader_UnregisterScriptFunctions();
  ParamTypes_UndefineStandard();
  LevelEvents_Free();
  // t refers into the shared record, so the record may be reset only after the loop below has used
  // the ids. Ids that were never defined are skipped.
  const Types& t = g_levelState.types;
  for (u16 type : {t.statics, t.dynamic, t.idle, t.cameraBase, t.level})
    if (type != kQTaskTypeUndefined) QTaskType_Undefine(type);
  LevelIDs_Clear();
  StateRecord_Reset(&g_levelState);
}

QTask* Level_New(QTask* parent) { return QTask_New(parent, g_levelState.types.level, nullptr); }
QTask* Level_GetTask() { return g_levelState.level; }
QTask* Level_GetStaticRoot() { return g_levelState.statics; }
QTask* Level_GetDynamicRoot() { return g_levelState.dynamic; }
QTask* Level_GetIdleRoot() { return g_levelState.idle; }
QTask* Level_GetCameraBaseRoot() { return g_levelState.cameraBase; }
i32 Level_GetTick() { return g_levelState.level ? AsLevel(g_levelState.level)->tick : 0; }
i32 Level_GetElapsedMs() { return g_levelState.level ? AsLevel(g_levelState.level)->elapsedMs : 0; }
bool Level_IsRunning() { return g_levelState.singleStep || !g_levelState.paused; }

void Level_ResetClock(i32 rate) {
  if (!g_levelState.level) return;
  LevelTask* l = AsLevel(g_levelState.level);
  // A rate of zero or less becomes 30. The division below drops the fraction: 30 gives 33 ms, so
  // 30 ticks count as 990 ms.
  if (rate <= 0) rate = 30;
  l->elapsedMs = 0;
  l->tick = 0;
  l->rate = rate;
  l->msPerTick = 1000 / rate;
}

void Level_Load(const char* file, i32 rate) {
  LevelIDs_Clear();
  QTask* level = Level_GetTask();
  // The former parent is kept and bound again after the script, so a caller's own binding survives
  // the load.
  QTask* saved = Level_GetTaskNewParent();
  Level_BindTaskNew(level);
  ScriptRecord* script = Script_Load(file);
  if (!script) Sys_Fatal("Level_Load(): Couldn't load script: %s", file);
  Level_SetLoadContext(file, 1, 0, 0);
  Script_Run(script);
  Script_Unload(script);
  Level_BindTaskNew(saved);
  if (level) {
    // The event goes out after the script has run but before the clock is reset, so its handlers
    // still read the old time. The byte lives only to the end of this block; a receiver must not
    // keep the pointer.
    u8 one = 1;
    QTask_SendEvent(level, ParamEvent_LevelLoaded(), &one);
  }
  Level_ResetClock(rate);
}

void Level_LoadMission(const char* folder, i32 rate) {
  char path[256];
  int n = std::snprintf(path, sizeof path, "%s/objects.qsc", folder);
  // snprintf returns the length the whole path needs, so 256 or more means it was cut.
  // "/objects.qsc" takes 12 characters, which leaves 243 for the folder.
  if (n < 0 || n >= (int)sizeof path) Sys_Fatal("Level_LoadMission(): mission path too long: %s", folder);
  Level_Load(path, rate);
}

void Level_Unload() {
  // Level_Load deletes no tasks itself, so this has to come first when another level is loaded
  // under the same root.
  if (QTask* level = Level_GetTask()) QTask_DeleteChildren(level);
  LevelIDs_Clear();
}

// Overwrites the pointer without freeing the pack before it; call Level_FreeModelPack first when
// replacing one.
void Level_SetModelPack(void* pack) { g_levelState.modelPack = pack; }
void* Level_GetModelPack() { return g_levelState.modelPack; }
void Level_FreeModelPack() {
  if (g_levelState.modelPack) ModelPack_Free(static_cast<ModelPack*>(g_levelState.modelPack));
  // Cleared so that a second call does nothing instead of freeing the pack twice.
  g_levelState.modelPack = nullptr;
}

u16 Level_GetType() { return g_levelState.types.level; }
u16 Static_GetType() { return g_levelState.types.statics; }
u16 Dynamic_GetType() { return g_levelState.types.dynamic; }
u16 Idle_GetType() { return g_levelState.types.idle; }
u16 CameraBase_GetType() { return g_levelState.types.cameraBase; }
