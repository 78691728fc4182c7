/*
 * Keeps the state of the mission objectives and a bounded log of texts. A definition is blanked on
 * creation, has its conditions compiled once the level is loaded, and evaluates them at each Run,
 * claiming the active place that ComputerObjective_Get reads. The log is a separate array in the
 * same module record, filled oldest first and emptied when the module stops.
 */
#include "game/computer/objectives.h"

#include <cmath>
#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "game/computer/computer.h"
#include "world/rigiddyncubeobj.h"

namespace {

// active is borrowed from the task tree, while the log owns its first logCount strings.
struct Module {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
  DefineComputerObjective* active = nullptr;
  char* log[kComputerLogSize] = {};
  u32 logCount = 0;
};
Module g_obj;

DefineComputerObjective* Self(QTask* t) { return QTask_As<DefineComputerObjective>(t); }

void Create(QTask* task, void*) {
  DefineComputerObjective* d = Self(task);
  LevelExpression_Init(&d->condition);
  for (ComputerObjective& o : d->objectives) {
    o.name[0] = 0;
    o.target = -1;
    LevelExpression_Init(&o.completedCondition);
    LevelExpression_Init(&o.failedCondition);
    o.completed = o.failed = 0;
  }
}

void LevelLoaded(QTask* task, void*) {
  DefineComputerObjective* d = Self(task);
  LevelExpression_Compile(&d->condition, task);
  for (ComputerObjective& o : d->objectives) {
    // A name that fills all 32 bytes is cut to 31 characters.
    o.name[sizeof o.name - 1] = 0;
    LevelExpression_Compile(&o.completedCondition, task);
    LevelExpression_Compile(&o.failedCondition, task);
  }
}

void Run(QTask* task, void*) {
  DefineComputerObjective* d = Self(task);
  // A definition without a condition counts as enabled. The test uses the 8-bit state, so 0.5 and
  // 256 both read as off; a definition that is off keeps its last results.
  if (LevelExpression_IsSet(&d->condition) && ComputerObjective_StateOf(LevelExpression_Evaluate(&d->condition, task)) == 0)
    return;
  g_obj.active = d;
  for (ComputerObjective& o : d->objectives) {
    // An objective without a condition stays at 0.
    o.completed = LevelExpression_IsSet(&o.completedCondition)
                      ? ComputerObjective_StateOf(LevelExpression_Evaluate(&o.completedCondition, task))
                      : 0;
    o.failed = LevelExpression_IsSet(&o.failedCondition)
                   ? ComputerObjective_StateOf(LevelExpression_Evaluate(&o.failedCondition, task))
                   : 0;
  }
}

void Delete(QTask* task, void*) {
  DefineComputerObjective* d = Self(task);
  LevelExpression_Free(&d->condition);
  for (ComputerObjective& o : d->objectives) {
    LevelExpression_Free(&o.completedCondition);
    LevelExpression_Free(&o.failedCondition);
  }
  // A surviving definition takes the place back at its next Run with its condition met.
  g_obj.active = nullptr;  // whichever definition goes
}

}  // namespace

i32 ComputerObjective_StateOf(f64 v) {
  // Converting such a value to a 32-bit integer would be undefined in C++.
  if (!std::isfinite(v) || std::fabs(v) >= 2147483648.0) return 0;
  // 1.9 gives 1, 200 gives -56 and 256 gives 0.
  return i32(i8(u8(i32(v))));
}

void DefineComputerObjective_Init() {
  u16 t = g_obj.type =
      QTaskType_Define("DefineComputerObjective", sizeof(DefineComputerObjective), RigidDynCubeObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, Create);
  QTaskType_SetHandler(t, QTaskEvent_Run, Run);
  QTaskType_SetHandler(t, QTaskEvent_Delete, Delete);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), LevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_obj.params; });
  // The record holds none of a rigid object's fields: nothing inherited may read them.
  QTaskType_SilenceInherited(t);
  // This record only lends its field addresses to the declarations; it is gone after the return,
  // so nothing may keep pointers into it.
  DefineComputerObjective d{};
  // One entry for the definition's own condition and four for each of the six objectives: 1 + 6 *
  // 4 = 25.
  ParamList* l = g_obj.params = ParamList_Create(25);
  Param_Declare(l, &d, &d.condition.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  for (ComputerObjective& o : d.objectives) {
    Param_Declare(l, &d, &o.name, i32(ParamType_GetString32()), kParamFlagsDefault, nullptr);
    Param_Declare(l, &d, &o.target, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
    Param_Declare(l, &d, &o.completedCondition.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
    Param_Declare(l, &d, &o.failedCondition.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  }
  g_obj.active = nullptr;
}

void DefineComputerObjective_Shutdown() {
  if (g_obj.params) ParamList_Free(g_obj.params);
  g_obj.params = nullptr;
  if (g_obj.type != kQTaskTypeUndefined) QTaskType_Undefine(g_obj.type);
  g_obj.type = kQTaskTypeUndefined;
  g_obj.active = nullptr;
  ComputerLog_Clear();
}

u16 DefineComputerObjective_GetTypeId() { return g_obj.type; }

ComputerObjective* ComputerObjective_Get(i32 slot) {
  if (!g_obj.active || slot < 0 || slot >= i32(kComputerObjectives)) return nullptr;
  // Points into the live task, so it is valid only until that task is deleted.
  return &g_obj.active->objectives[slot];
}

// The log keeps copies: the texts it is given may live in buffers their owners reuse.
void ComputerLog_AddText(const char* text) {
  if (!text) return;
  if (g_obj.logCount == kComputerLogSize) {
    Mem_Free(g_obj.log[0]);
    // Moves the 49 newer pointers down one place. The last slot is filled again below, so the
    // count goes 50, 49, 50.
    std::memmove(&g_obj.log[0], &g_obj.log[1], sizeof(g_obj.log[0]) * (kComputerLogSize - 1));
    --g_obj.logCount;
  }
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(Mem_Alloc(n, 1));
  std::memcpy(copy, text, n);
  g_obj.log[g_obj.logCount++] = copy;
}

void ComputerLog_Clear() {
  for (u32 i = 0; i < g_obj.logCount; ++i) Mem_Free(g_obj.log[i]);
  std::memset(g_obj.log, 0, sizeof g_obj.log);
  g_obj.logCount = 0;
}

u32 ComputerLog_GetCount() { return g_obj.logCount; }
// i is unsigned, so a negative number passed in is also past the count.
const char* ComputerLog_GetEntry(u32 i) { return i < g_obj.logCount ? g_obj.log[i] : nullptr; }
