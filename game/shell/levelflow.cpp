/*
 * Keeps the win-or-lose state of a mission in one current task, which the free functions at the
 * end read. The level-loaded event compiles the two expression texts; after that each tick of a
 * running level runs the children, evaluates the expressions, then advances the counter and
 * samples the keys. Scripts see this state through bound addresses of the task's fields and of the
 * module's key array, so the names must be unbound before that memory goes. The type derives from
 * EditorRigidObj, whose own type must be defined before LevelFlow_Init.
 */
#include "game/shell/levelflow.h"

#include <cmath>
#include <cstdio>

#include "core/childforward.h"
#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/game.h"
#include "game/menu/menumanager.h"
#include "game/options/gameoptions.h"
#include "level/level.h"
#include "platform/input/keyboard.h"
#include "platform/settings.h"

namespace {

// Indexed by digit, not by code: Key0 reads entry 0 (0x0B) and Key1 reads entry 1 (0x02).
constexpr u8 kKeyCodes[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
constexpr u8 kEscapeKey = 0x01;

// State shared by all flows of the process; LevelFlow_Shutdown puts it back to these defaults.
struct LevelFlowModule {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  LevelFlowTask* current = nullptr;
  // The flow that bound the number keys: one binding however many flows a level has.
  LevelFlowTask* keysBoundBy = nullptr;
  // Read by scripts as 128 while held: a signed byte would read -128.
  i32 keys[10] = {};
};
LevelFlowModule g_m;

// A real value as a flag byte: truncated toward zero, the low 8 bits kept.
u8 FlagOf(f64 v) {
  // Converting a double outside the i32 range is undefined, so such values, infinities and NaN
  // count as 0. Of the rest, 0.5 gives 0, 256 gives 0 and -1 gives 255.
  if (!std::isfinite(v) || std::fabs(v) >= 2147483648.0) return 0;
  return (u8)(i32)v;
}

// The one place the script names are built, so that binding and unbinding agree. The order of the
// four is what OnExport relies on when it pairs names with fields.
void Names(QTask* task, char (*out)[96]) {
  char display[64];
  Task_GetDisplayName(task, display);
  std::snprintf(out[0], 96, "%s.isComplete", display);
  std::snprintf(out[1], 96, "%s.isFailed", display);
  std::snprintf(out[2], 96, "%s.nTick", display);
  std::snprintf(out[3], 96, "%s.eDifficulty", display);
}

void OnExport(QTask* task, void*) {
  auto* f = QTask_As<LevelFlowTask>(task);
  // A repeated export event must not bind the same names twice.
  if (f->exported) return;
  f->exported = 1;
  char names[4][96];
  Names(task, names);
  Script_BindChar(names[0], reinterpret_cast<i8*>(&f->complete));
  Script_BindChar(names[1], reinterpret_cast<i8*>(&f->failed));
  Script_BindInt(names[2], &f->tickCount);
  Script_BindInt(names[3], &f->difficulty);
  // The key names carry no task name, so a second flow would bind the same ten again; the first to
  // export holds them.
  if (g_m.keysBoundBy) return;
  g_m.keysBoundBy = f;
  char key[32];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(key, sizeof key, "Key%d.isPressed", i);
    Script_BindInt(key, &g_m.keys[i]);
  }
}

// The names are built anew from the display name, so that must still be what it was at export. The
// key names go only with the flow that bound them.
void OnUnexport(QTask* task, void*) {
  auto* f = QTask_As<LevelFlowTask>(task);
  if (!f->exported) return;
  char names[4][96];
  Names(task, names);
  for (auto& n : names) Script_Unbind(n);
  f->exported = 0;
  if (g_m.keysBoundBy != f) return;
  g_m.keysBoundBy = nullptr;
  char key[32];
  for (int i = 0; i < 10; ++i) {
    std::snprintf(key, sizeof key, "Key%d.isPressed", i);
    Script_Unbind(key);
  }
  f->exported = 0;
}

void OnCreate(QTask* task, void*) {
  auto* f = QTask_As<LevelFlowTask>(task);
  // One level has one flow: a second one takes over, and the level designer hears of it.
  if (g_m.current) Sys_Warning("LevelFlow: a second LevelFlow in the level; the last one decides");
  // Set before anything below, and never handed back: when this flow is deleted, an earlier one
  // does not become current again.
  g_m.current = f;
  Game_StartLevel();
  LevelExpression_Init(&f->completion);
  LevelExpression_Init(&f->failure);
  f->position[0] = f->position[1] = f->position[2] = 0;
  Mat3_Identity(f->orientation);
  f->complete = f->failed = 0;
  f->tickCount = 0;
  f->startHour = 0;
  f->timeLimitShown = 0;
  f->timeLimit = 0;
  f->exported = 0;
  f->menu = nullptr;
  // The difficulty is copied here, so a profile changed later in the mission does not alter this
  // level. Without a profile the level runs at 1.
  if (const PlayerProfile* p = Config_GetActiveProfile()) {
    f->difficulty = p->difficulty;
  } else {
    Sys_Warning("LevelFlow: No player profile found");
    f->difficulty = 1;
  }
  // The in-game menu lives under the running game's screen; a level loaded without a game
  // (the tools, the tests) has none.
  if (GameTask* g = Game_GetGame(); g && g->gameScreen)
    if (QTask* menu = MenuManager_Load(g->gameScreen, "LOCAL:menusystem/ingamemenu.qsc", 0, 0, 0))
      f->menu = QTaskHandle_New(menu);
}

// Compiling waits for this event because the expression texts are parameters, which have to be
// filled in first.
void OnLevelLoaded(QTask* task, void*) {
  auto* f = QTask_As<LevelFlowTask>(task);
  LevelExpression_Compile(&f->completion, task);
  LevelExpression_Compile(&f->failure, task);
}

void OnRun(QTask* task, void*) {
  // While the level is not running neither the children nor the tick count move, so the time
  // functions stand still too.
  if (!Level_IsRunning()) return;
  auto* f = QTask_As<LevelFlowTask>(task);
  // The children go first, so the expressions judge the state they leave in this tick.
  Task_RunChildren(task);
  // The flag is written afresh each tick, so it drops back to 0 when the expression does. Without
  // an expression it keeps its value.
  if (LevelExpression_IsSet(&f->completion)) f->complete = FlagOf(LevelExpression_Evaluate(&f->completion, task));
  if (LevelExpression_IsSet(&f->failure)) f->failed = FlagOf(LevelExpression_Evaluate(&f->failure, task));
  // A level failed and complete in the same tick is failed.
  if (f->failed) f->complete = 0;
  // Counted after the expressions: in the first tick they still read nTick as 0.
  ++f->tickCount;
  // Sampled last, so a completion expression sees the keys as they were at the end of the previous
  // tick. The mask leaves 128 or 0.
  for (int i = 0; i < 10; ++i) g_m.keys[i] = Keyboard_GetState().key[kKeyCodes[i]] & 0x80;
}

void OnDelete(QTask* task, void*) {
  auto* f = QTask_As<LevelFlowTask>(task);
  if (g_m.current == f) g_m.current = nullptr;
  Game_EndLevel();
  // Does nothing when the unexport event has already come, since exported is then 0. It has to
  // precede the end of the task, whose fields the names point at.
  if (Level_GetIDOfTask(task) >= 0) OnUnexport(task, nullptr);
  LevelExpression_Free(&f->completion);
  LevelExpression_Free(&f->failure);
  // The menu may have been deleted before the level ends, in which case the handle yields null;
  // the handle itself is released either way.
  if (QTask* menu = QTaskHandle_Get(f->menu)) MenuManager_DeleteTask(menu);
  QTaskHandle_Release(f->menu);
  f->menu = nullptr;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_m.params; }

// Gives 128 while held, the same scale as the KeyN.isPressed variables.
ScriptValue* Script_BreakCutSceneKey(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetInt(out, Keyboard_IsDown(kEscapeKey) ? 128 : 0);
  return out;
}
ScriptValue* Script_LevelFailed(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetInt(out, LevelFlow_IsFailed());
  return out;
}
ScriptValue* Script_IsCountryUSA(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ScriptValue_SetInt(out, App_IsCountryUSA() ? 1 : 0);
  return out;
}

// Both Init and Shutdown walk this table, so an entry added here is registered and removed without
// further change.
constexpr struct {
  const char* name;
  ScriptHandler handler;
} kFunctions[] = {
    {"LevelFlow_GetBreakCutSceneKey", Script_BreakCutSceneKey},
    {"LevelFlow_LevelFailed", Script_LevelFailed},
    {"LevelFlow_IsCountryUSA", Script_IsCountryUSA},
};

}  // namespace

void LevelFlow_Init() {
  g_m.type = QTaskType_Define("LevelFlow", sizeof(LevelFlowTask), EditorRigidObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_m.type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_m.type, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandler(g_m.type, ParamEvent_LevelLoaded(), OnLevelLoaded);
  QTaskType_SetHandler(g_m.type, LevelEvent_ExportVars(), OnExport);
  QTaskType_SetHandler(g_m.type, LevelEvent_UnexportVars(), OnUnexport);
  // A throwaway instance: its address and those of its fields tell Param_Declare where each field
  // lies in a task.
  LevelFlowTask f{};
  // One slot for each of the seven declarations below; raise it when adding one.
  g_m.params = ParamList_Create(7);
  const u8 flags = kParamFlagsDefault;
  Param_Declare(g_m.params, &f, &f.position, i32(ParamType_GetObjectPos()), flags, nullptr);
  Param_Declare(g_m.params, &f, &f.orientation, i32(ParamType_GetReal32x9()), flags, nullptr);
  Param_Declare(g_m.params, &f, &f.startHour, i32(ParamType_GetReal32()), flags, nullptr);
  Param_Declare(g_m.params, &f, &f.completion.source, i32(ParamType_GetVarString()), flags, nullptr);
  Param_Declare(g_m.params, &f, &f.failure.source, i32(ParamType_GetVarString()), flags, nullptr);
  Param_Declare(g_m.params, &f, &f.timeLimitShown, i32(ParamType_GetBool8()), flags, nullptr);
  Param_Declare(g_m.params, &f, &f.timeLimit, i32(ParamType_GetReal32()), flags, nullptr);
  Script_RegisterIntConstant("TASKTYPE_LEVELFLOW", g_m.type);
  for (const auto& fn : kFunctions) Script_RegisterIntFunction(fn.name, fn.handler, 0, 0);
}

// Needs the flows gone already, as their type and parameter list end here.
void LevelFlow_Shutdown() {
  for (const auto& fn : kFunctions) Script_UnregisterSymbol(fn.name);
  Script_UnregisterSymbol("TASKTYPE_LEVELFLOW");
  ParamList_Free(g_m.params);
  QTaskType_Undefine(g_m.type);
  g_m = LevelFlowModule{};
}

u16 LevelFlow_GetTypeId() { return g_m.type; }
LevelFlowTask* LevelFlow_GetCurrent() { return g_m.current; }
u8 LevelFlow_IsComplete() { return g_m.current ? g_m.current->complete : 0; }
u8 LevelFlow_IsFailed() { return g_m.current ? g_m.current->failed : 0; }
i32 LevelFlow_GetTickCount() { return g_m.current ? g_m.current->tickCount : 0; }
u8 LevelFlow_IsTimeLimitShown() { return g_m.current ? g_m.current->timeLimitShown : 0; }

QTask* LevelFlow_GetMenu() { return g_m.current ? QTaskHandle_Get(g_m.current->menu) : nullptr; }

f32 LevelFlow_GetTimeOfDay() {
  if (!g_m.current) return 0.0f;
  // One hour is 30 * 3600 = 108000 ticks. With a start hour of 22.5, 54000 ticks later it is 23.0.
  // The sum is not wrapped at 24.
  return g_m.current->startHour + (f32)g_m.current->tickCount / ((f32)kGameTickRate * 3600.0f);
}

i32 LevelFlow_GetTimeLeft() {
  if (!g_m.current) return 0;
  // A limit of 90 seconds is 2700 ticks, so at tick 2690 there are 10 left. A result of 0 can mean
  // run out, a limit of 0 or no flow; running out sets no failure flag here.
  const i32 left = (i32)(g_m.current->timeLimit * 30.0f) - g_m.current->tickCount;
  return left > 0 ? left : 0;
}
