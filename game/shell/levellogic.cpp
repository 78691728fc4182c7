/*
 * Provides level objects that switch, respawn, load or count things under the control of level
 * expressions. Each type follows the same path: its create handler sets defaults, its parameters
 * receive expression texts or a path, the level-loaded event compiles or loads them, and the run
 * handler acts on the results each tick. Exported variables are bound to fields inside the tasks,
 * so the delete handlers unbind them. The guard generator goes further and turns its first child
 * into a template, from which it later builds copies and sends them the level-loaded event
 * themselves. The module record holds the type ids and parameter lists between each Init and its
 * Shutdown.
 */
#include "game/shell/levellogic.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "core/childforward.h"
#include "core/file.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "world/childforward.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/rigiddyncubeobj.h"

// One captured task: what it was and the values of its parameters.
struct GuardTemplateNode {
  // Passed to QTask_New to make the copy, so the type must stay defined as long as the template is
  // used.
  u16 type;
  // Read from the captured task and given to its copy, if above 0.
  i32 levelId;
  ParamList* params;          // the type's list (owned by the type)
  std::vector<void*> values;  // one per declaration; null where the type saves nothing
  // Owned by this node and kept in the order of the captured siblings.
  std::vector<GuardTemplateNode*> children;
};

namespace {

// Each type's id and list are set by its Init and reset by its Shutdown, independently of the
// other three.
struct Module {
  u16 conditional = kQTaskTypeUndefined;
  u16 guard = kQTaskTypeUndefined;
  u16 subLevel = kQTaskTypeUndefined;
  u16 editVariable = kQTaskTypeUndefined;
  ParamList* conditionalParams = nullptr;
  ParamList* guardParams = nullptr;
  ParamList* subLevelParams = nullptr;
  ParamList* editVariableParams = nullptr;
};
Module g_m;

// An expression's value as an integer: truncated toward zero; what does not fit is 0.
i64 IntegerOf(LevelExpression* e, QTask* self) {
  // The limit lies just under 2^63 (about 9.22e18), beyond which the conversion is undefined.
  // Callers narrow the result further: as a u8 flag, 0.9 and 256 both give 0, while -1 gives 255.
  const f64 v = LevelExpression_Evaluate(e, self);
  if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
  return (i64)v;
}

// Only its address is used, as the data that Spawn sends along with the level-loaded event.
u8 kLoadedFlag = 1;

// ---- ConditionalContainer ----

ConditionalContainerTask* Conditional(QTask* t) { return QTask_As<ConditionalContainerTask>(t); }

// Goes straight to the children and not through CondWorldInsert, so the caller must set
// childrenInWorld itself. The same holds for SendRemove.
void SendInsert(QTask* task) {
  DynCubeTreeInsertParam insert{0, Game_GetWorld(), 2};
  Task_ForwardWorldInsertToChildren(task, &insert);
}
void SendRemove(QTask* task) {
  DynCubeTreeRemoveParam remove{Game_GetWorld()};
  Task_ForwardWorldRemoveToChildren(task, &remove);
}

void CondExport(QTask* task, void*) {
  ConditionalContainerTask* c = Conditional(task);
  // CondUnexport must repeat this table exactly, as the names to unbind come from it.
  const LevelVar v[] = {{"isRun", LevelVarKind::Char, &c->running}};
  LevelVars_Bind(task, v, 1, &c->exported);
}
void CondUnexport(QTask* task, void*) {
  ConditionalContainerTask* c = Conditional(task);
  const LevelVar v[] = {{"isRun", LevelVarKind::Char, &c->running}};
  LevelVars_Unbind(task, v, 1, &c->exported);
}

void CondCreate(QTask* task, void*) {
  ConditionalContainerTask* c = Conditional(task);
  LevelExpression_Init(&c->condition);
  LevelExpression_Init(&c->onEnable);
  LevelExpression_Init(&c->onDisable);
  c->running = 0;
  c->exported = 0;
  // Starts at 1 although running is 0: the children count as present until the first tick finds
  // the condition false and takes them out.
  c->childrenInWorld = 1;
}

void CondDelete(QTask* task, void*) {
  ConditionalContainerTask* c = Conditional(task);
  // The variable points into this task, so its name has to go before the task does.
  if (Level_GetIDOfTask(task) >= 0) CondUnexport(task, nullptr);
  LevelExpression_Free(&c->condition);
  LevelExpression_Free(&c->onEnable);
  LevelExpression_Free(&c->onDisable);
}

// The children leave the world with their deletion, so they must be in it.
void CondPreDelete(QTask* task, void*) {
  ConditionalContainerTask* c = Conditional(task);
  if (!c->childrenInWorld) {
    SendInsert(task);
    c->childrenInWorld = 1;
  }
}

// Keeps the children's place in the world in step with the condition and fires the expressions on
// its edges. For a condition of 0, 1, 1, 0, 0 over five ticks: the first removes the children; the
// second inserts and runs them, then evaluates onEnable; the third runs them; the fourth runs them
// a last time, then evaluates onDisable; the fifth removes them.
void CondRun(QTask* task, void*) {
  ConditionalContainerTask* c = Conditional(task);
  // Kept from before the condition is evaluated; the edge tests below compare against it.
  const u8 previous = c->running;
  // Without a condition running keeps its value, which is 0 from creation.
  if (LevelExpression_IsSet(&c->condition)) c->running = (u8)IntegerOf(&c->condition, task);
  // Both must be 0, which gives the children one more tick after the condition falls before they
  // leave the world.
  if (!c->running && !previous) {
    if (c->childrenInWorld) {
      SendRemove(task);
      c->childrenInWorld = 0;
    }
  } else {
    // Inserted before they run, so no child ticks while it is out of the world.
    if (!c->childrenInWorld) {
      SendInsert(task);
      c->childrenInWorld = 1;
    }
    Task_RunChildren(task);
  }
  // Evaluated after the children have been inserted and run, so onEnable finds them in place.
  if (c->running && !previous && LevelExpression_IsSet(&c->onEnable)) LevelExpression_Evaluate(&c->onEnable, task);
  if (!c->running && previous && LevelExpression_IsSet(&c->onDisable)) LevelExpression_Evaluate(&c->onDisable, task);
}

void CondWorldInsert(QTask* task, void* record) {
  ConditionalContainerTask* c = Conditional(task);
  // While the condition is off the children stay out, even if the parent enters the world; CondRun
  // inserts them once it turns on. Children already in are not inserted twice.
  if (!c->running || c->childrenInWorld) return;
  Task_ForwardWorldInsertToChildren(task, record);
  c->childrenInWorld = 1;
}

void CondWorldRemove(QTask* task, void* record) {
  ConditionalContainerTask* c = Conditional(task);
  // Children that CondRun has already taken out must not be removed a second time.
  if (!c->childrenInWorld) return;
  Task_ForwardWorldRemoveToChildren(task, record);
  c->childrenInWorld = 0;
}

// The map computer's drawing reaches what a container holds while it is in the world.
void CondDrawOnMap(QTask* task, void* record) {
  if (Conditional(task)->childrenInWorld) QTask_CallChildren(task, ComputerObject_GetDrawEventId(), record);
}

void CondLevelLoaded(QTask* task, void*) {
  ConditionalContainerTask* c = Conditional(task);
  LevelExpression_Compile(&c->condition, task);
  LevelExpression_Compile(&c->onEnable, task);
  LevelExpression_Compile(&c->onDisable, task);
}

void CondDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_m.conditionalParams; }

// ---- GuardGenerator ----

GuardGeneratorTask* Guard(QTask* t) { return QTask_As<GuardGeneratorTask>(t); }

// Frees the children first, then the saved values, then the node. Null is accepted, as a generator
// may have no template.
void FreeTemplate(GuardTemplateNode* node) {
  if (!node) return;
  for (GuardTemplateNode* child : node->children) FreeTemplate(child);
  for (void* v : node->values) Mem_Free(v);
  // The node sits in memory from Mem_Alloc, so its destructor is called by hand; without it the
  // two vectors would leak their storage.
  node->~GuardTemplateNode();
  Mem_Free(node);
}

// The task and its descendants, pre-order; a task without a parameter list is left out with
// everything below it.
GuardTemplateNode* Capture(QTask* task) {
  // Reads the live task, so it has to be called before that task is deleted.
  ParamList* params = Param_GetDeclarations(task);
  if (!params) return nullptr;
  auto* node = new (Mem_Alloc(sizeof(GuardTemplateNode), alignof(GuardTemplateNode))) GuardTemplateNode{};
  node->type = task->type;
  node->levelId = Level_GetIDOfTask(task);
  node->params = params;
  // Same index as the declarations, which is how Recreate finds the field for a value. Entries
  // start out null.
  node->values.resize(params->count, nullptr);
  for (u32 i = 0; i < params->count; ++i) {
    const ParamDecl& d = params->entries[i];
    void* field = reinterpret_cast<u8*>(task) + d.offset;
    // The size is asked for the field's present content, not just its type. Where it is 0 the
    // entry stays null, and Recreate leaves that field as creation set it.
    const u32 size = ParamType_GetSize(field, (i32)d.type);
    if (size == 0) continue;
    node->values[i] = Mem_Alloc(size, 8);
    ParamType_Store(field, (i32)d.type, node->values[i]);
  }
  // The children are captured in sibling order, and Recreate makes them in the same order.
  for (QTask* child = QTask_FirstChild(task); child; child = QTask_NextSibling(child))
    if (GuardTemplateNode* c = Capture(child)) node->children.push_back(c);
  return node;
}

// Builds the parent before its children, since each child needs it to be created under. The
// template is only read, so it serves any number of spawns.
void Recreate(const GuardTemplateNode* node, QTask* parent) {
  QTask* task = QTask_New(parent, node->type, nullptr);
  // The copy takes over the captured task's id. The previous holder is gone by then:
  // GuardLevelLoaded deletes the captured task and GuardRun deletes the dead copy before it
  // spawns.
  if (node->levelId > 0) Level_SetTaskID(node->levelId, task);
  // Each value goes in through its type's load: a heap text gets a copy of its own.
  for (u32 i = 0; i < node->params->count; ++i) {
    if (!node->values[i]) continue;
    const ParamDecl& d = node->params->entries[i];
    ParamType_Load(reinterpret_cast<u8*>(task) + d.offset, (i32)d.type, node->values[i]);
  }
  for (const GuardTemplateNode* child : node->children) Recreate(child, task);
}

// Shared by export and unexport, so the two cannot name different variables.
void GuardVariables(GuardGeneratorTask* g, LevelVar (&out)[3]) {
  out[0] = {"isOn", LevelVarKind::Char, &g->on};
  out[1] = {"isSpawned", LevelVarKind::Char, &g->spawned};
  out[2] = {"nSpawns", LevelVarKind::Int, &g->spawnCount};
}
void GuardExport(QTask* task, void*) {
  LevelVar v[3];
  GuardVariables(Guard(task), v);
  LevelVars_Bind(task, v, 3, &Guard(task)->exported);
}
void GuardUnexport(QTask* task, void*) {
  LevelVar v[3];
  GuardVariables(Guard(task), v);
  LevelVars_Unbind(task, v, 3, &Guard(task)->exported);
}

void GuardCreate(QTask* task, void*) {
  GuardGeneratorTask* g = Guard(task);
  LevelExpression_Init(&g->condition);
  g->on = g->exported = g->spawned = 0;
  // With maxSpawns at 0 nothing spawns; the level has to give a limit above 0.
  g->spawnCount = g->maxSpawns = 0;
  g->templateRoot = nullptr;
}

void GuardDelete(QTask* task, void*) {
  GuardGeneratorTask* g = Guard(task);
  // The template is no task and is not among the children, so it must be freed here.
  FreeTemplate(g->templateRoot);
  g->templateRoot = nullptr;
  if (Level_GetIDOfTask(task) >= 0) GuardUnexport(task, nullptr);
  LevelExpression_Free(&g->condition);
}

void GuardLevelLoaded(QTask* task, void*) {
  GuardGeneratorTask* g = Guard(task);
  // Done on every level-loaded event, even when the template already exists.
  LevelExpression_Compile(&g->condition, task);
  // Captured once: the copies this generator makes hear the level-loaded event too.
  if (g->templateRoot) return;
  // Only the first child becomes the template. Without a child there is none, and GuardRun then
  // never spawns.
  QTask* first = QTask_FirstChild(task);
  if (!first) return;
  // The original is read and then deleted, so the level starts without the guard and the first one
  // appears when the condition allows.
  g->templateRoot = Capture(first);
  QTask_Delete(first);
}

void Spawn(QTask* task) {
  GuardGeneratorTask* g = Guard(task);
  // The count only ever rises, so it is the total spawned and not the number alive.
  ++g->spawnCount;
  g->spawned = 1;
  if (!g->templateRoot) return;
  Recreate(g->templateRoot, task);
  // Sent after all values are loaded, because the handlers for it use them: a ConditionalContainer
  // in the copy, for instance, compiles its expression texts on this event.
  QTask_SendEventToChildren(task, ParamEvent_LevelLoaded(), &kLoadedFlag);
}

// The map computer's drawing reaches the spawned guard.
void GuardDrawOnMap(QTask* task, void* record) {
  if (Guard(task)->spawned) QTask_CallChildren(task, ComputerObject_GetDrawEventId(), record);
}

// Keeps at most one guard from the template at a time. With maxSpawns 3, it spawns at counts 0, 1
// and 2; at 3 the last guard is left where it is, dead or not.
void GuardRun(QTask* task, void*) {
  GuardGeneratorTask* g = Guard(task);
  // Without a condition, on keeps the 0 it was created with.
  if (LevelExpression_IsSet(&g->condition)) g->on = (u8)IntegerOf(&g->condition, task);
  QTask* child = QTask_FirstChild(task);
  if (g->on && g->spawnCount < g->maxSpawns && g->templateRoot) {
    if (!child) {
      Spawn(task);
    } else if (Game_IsHumanDead(child) && !Game_IsHumanInWorld(child)) {
      QTask_Delete(child);
      Spawn(task);
    }
  }
  // Spawned is a latch: it stays 1 between one guard and the next while the generator is on, and
  // clears once it is off and has no child.
  if (!g->on && !QTask_FirstChild(task)) g->spawned = 0;
  // Runs whatever the condition says: turning the generator off stops new guards, not the one
  // already there. A guard spawned above gets its first tick here.
  Task_RunChildren(task);
}

void GuardDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_m.guardParams; }

// ---- SubLevel ----

void SubLevelCreate(QTask* task, void*) { QTask_As<SubLevelTask>(task)->path[0] = '\0'; }

void SubLevelLoaded(QTask* task, void*) {
  SubLevelTask* s = QTask_As<SubLevelTask>(task);
  // Clears what an earlier load left, so a second level-loaded event replaces the contents and
  // does not double them. It also means that an empty path leaves the task without children.
  QTask_DeleteChildren(task);
  if (!s->path[0]) return;
  // Opened only to learn whether the file exists and closed again before the script runs. A
  // missing file leaves the sublevel empty, without a message from here.
  FSFile* f = FS_Open(s->path, "r");
  if (!f) return;
  FS_Close(f);
  Level_RunScript(task, s->path, 0);
}

void SubLevelDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_m.subLevelParams; }

// ---- EditVariable ----

EditVariableTask* EditVar(QTask* t) { return QTask_As<EditVariableTask>(t); }

void EditExport(QTask* task, void*) {
  EditVariableTask* e = EditVar(task);
  const LevelVar v[] = {{"nValue", LevelVarKind::Int, &e->value}};
  LevelVars_Bind(task, v, 1, &e->exported);
}
void EditUnexport(QTask* task, void*) {
  EditVariableTask* e = EditVar(task);
  const LevelVar v[] = {{"nValue", LevelVarKind::Int, &e->value}};
  LevelVars_Unbind(task, v, 1, &e->exported);
}

// The value set here is only a default: value is also a declared parameter, so the level can give
// its own start.
void EditCreate(QTask* task, void*) {
  EditVariableTask* e = EditVar(task);
  e->position[0] = e->position[1] = e->position[2] = 0;
  LevelExpression_Init(&e->increment);
  LevelExpression_Init(&e->decrement);
  e->value = 0;
  e->exported = 0;
}

void EditDelete(QTask* task, void*) {
  EditVariableTask* e = EditVar(task);
  if (Level_GetIDOfTask(task) >= 0) EditUnexport(task, nullptr);
  LevelExpression_Free(&e->increment);
  LevelExpression_Free(&e->decrement);
}

// Applies both expressions every tick, so one that stays at 1 adds 1 per tick and not once per
// change. From 5, an increment of 2 and a decrement of 1 give 6. The children, if there are any,
// are not run.
void EditRun(QTask* task, void*) {
  EditVariableTask* e = EditVar(task);
  // The low 32 bits, wrapping as the counter does.
  if (LevelExpression_IsSet(&e->increment)) e->value = (i32)((u32)e->value + (u32)IntegerOf(&e->increment, task));
  // Uses the value already incremented above. The arithmetic is unsigned because signed overflow
  // is undefined: 1 taken from the lowest i32 gives the highest.
  if (LevelExpression_IsSet(&e->decrement)) e->value = (i32)((u32)e->value - (u32)IntegerOf(&e->decrement, task));
}

void EditLevelLoaded(QTask* task, void*) {
  EditVariableTask* e = EditVar(task);
  LevelExpression_Compile(&e->increment, task);
  LevelExpression_Compile(&e->decrement, task);
}

void EditDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_m.editVariableParams; }

// Sets the handlers that all four types have in common. A null handler can be passed, as SubLevel
// does for deletion.
void SetCommon(u16 t, QTaskHandler create, QTaskHandler run, QTaskHandler del, QTaskHandler declarations,
               QTaskHandler loaded) {
  QTaskType_SetHandler(t, QTaskEvent_Create, create);
  QTaskType_SetHandler(t, QTaskEvent_Run, run);
  QTaskType_SetHandler(t, QTaskEvent_Delete, del);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(), declarations);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), loaded);
}

// Takes references so that the module's own fields are reset; the type's GetTypeId then returns
// kQTaskTypeUndefined again.
void Undefine(u16& type, ParamList*& params) {
  ParamList_Free(params);
  params = nullptr;
  if (type != kQTaskTypeUndefined) QTaskType_Undefine(type);
  type = kQTaskTypeUndefined;
}

}  // namespace

void ConditionalContainer_Init() {
  g_m.conditional = QTaskType_Define("ConditionalContainer", sizeof(ConditionalContainerTask), Container_GetTypeId(), 0);
  const u16 t = g_m.conditional;
  SetCommon(t, CondCreate, CondRun, CondDelete, CondDeclarations, CondLevelLoaded);
  QTaskType_SetHandler(t, QTaskEvent_PreDelete, CondPreDelete);
  // Insert and remove need handlers of their own here, because childrenInWorld has to follow them.
  // GuardGenerator has no such state and uses the plain forwarders.
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldInsert(), CondWorldInsert);
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldRemove(), CondWorldRemove);
  QTaskType_SetHandlerIfAllocated(t, RigidDynCubeObjEvent_ParentMoved(), Task_ForwardParentMoveToChildren);
  QTaskType_SetHandlerIfAllocated(t, RigidDynCubeObjEvent_DrawPart(), MagicObjContainer_DrawChildren);
  QTaskType_SetHandlerIfAllocated(t, ComputerObject_GetDrawEventId(), CondDrawOnMap);
  QTaskType_SetHandler(t, LevelEvent_ExportVars(), CondExport);
  QTaskType_SetHandler(t, LevelEvent_UnexportVars(), CondUnexport);
  // Never becomes a task: it only lends its field addresses to the declarations.
  ConditionalContainerTask c{};
  g_m.conditionalParams = ParamList_Create(3);
  // The order in this list is the order of the parameters, so reordering it changes which text
  // each expression receives.
  for (LevelExpression* e : {&c.condition, &c.onEnable, &c.onDisable})
    Param_Declare(g_m.conditionalParams, &c, &e->source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
}
void ConditionalContainer_Shutdown() { Undefine(g_m.conditional, g_m.conditionalParams); }
u16 ConditionalContainer_GetTypeId() { return g_m.conditional; }

void GuardGenerator_Init() {
  g_m.guard = QTaskType_Define("GuardGenerator", sizeof(GuardGeneratorTask), QTask_GetBaseType(), 0);
  const u16 t = g_m.guard;
  SetCommon(t, GuardCreate, GuardRun, GuardDelete, GuardDeclarations, GuardLevelLoaded);
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldInsert(), Task_ForwardWorldInsertToChildren);
  QTaskType_SetHandlerIfAllocated(t, DynCubeTreeEvent_WorldRemove(), Task_ForwardWorldRemoveToChildren);
  QTaskType_SetHandlerIfAllocated(t, RigidDynCubeObjEvent_ParentMoved(), Task_ForwardParentMoveToChildren);
  QTaskType_SetHandlerIfAllocated(t, RigidDynCubeObjEvent_DrawPart(), MagicObjContainer_DrawChildren);
  QTaskType_SetHandlerIfAllocated(t, ComputerObject_GetDrawEventId(), GuardDrawOnMap);
  QTaskType_SetHandler(t, LevelEvent_ExportVars(), GuardExport);
  QTaskType_SetHandler(t, LevelEvent_UnexportVars(), GuardUnexport);
  GuardGeneratorTask g{};
  // Only the condition and the limit are parameters. The switch, the spawned flag and the count
  // are run-time state and begin at 0 in each generator.
  g_m.guardParams = ParamList_Create(2);
  Param_Declare(g_m.guardParams, &g, &g.condition.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(g_m.guardParams, &g, &g.maxSpawns, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
}
void GuardGenerator_Shutdown() { Undefine(g_m.guard, g_m.guardParams); }
u16 GuardGenerator_GetTypeId() { return g_m.guard; }

void SubLevel_Init() {
  g_m.subLevel = QTaskType_Define("SubLevel", sizeof(SubLevelTask), QTask_GetBaseType(), 0);
  const u16 t = g_m.subLevel;
  // No delete handler is given: the path is stored inside the task, and there are no expressions
  // or exported variables to release.
  SetCommon(t, SubLevelCreate, Task_RunChildren, nullptr, SubLevelDeclarations, SubLevelLoaded);
  QTaskType_SetHandlerIfAllocated(t, RigidDynCubeObjEvent_DrawPart(), MagicObjContainer_DrawChildren);
  SubLevelTask s{};
  g_m.subLevelParams = ParamList_Create(1);
  // The path is a single fixed-size text field, filled before SubLevelLoaded reads it.
  Param_Declare(g_m.subLevelParams, &s, &s.path, i32(ParamType_GetString256()), kParamFlagsDefault, nullptr);
}
void SubLevel_Shutdown() { Undefine(g_m.subLevel, g_m.subLevelParams); }
u16 SubLevel_GetTypeId() { return g_m.subLevel; }

void EditVariable_Init() {
  g_m.editVariable = QTaskType_Define("EditVariable", sizeof(EditVariableTask), EditorRigidObj_GetTypeId(), 0);
  const u16 t = g_m.editVariable;
  SetCommon(t, EditCreate, EditRun, EditDelete, EditDeclarations, EditLevelLoaded);
  QTaskType_SetHandler(t, QTaskEvent_PreDelete, nullptr);
  QTaskType_SetHandler(t, LevelEvent_ExportVars(), EditExport);
  QTaskType_SetHandler(t, LevelEvent_UnexportVars(), EditUnexport);
  EditVariableTask e{};
  // One slot for each of the four declarations: position, start value and the two expression
  // texts.
  g_m.editVariableParams = ParamList_Create(4);
  const u8 flags = kParamFlagsDefault;
  Param_Declare(g_m.editVariableParams, &e, &e.position, i32(ParamType_GetObjectPos()), flags, nullptr);
  Param_Declare(g_m.editVariableParams, &e, &e.value, i32(ParamType_GetInt32()), flags, nullptr);
  Param_Declare(g_m.editVariableParams, &e, &e.increment.source, i32(ParamType_GetVarString()), flags, nullptr);
  Param_Declare(g_m.editVariableParams, &e, &e.decrement.source, i32(ParamType_GetVarString()), flags, nullptr);
}
void EditVariable_Shutdown() { Undefine(g_m.editVariable, g_m.editVariableParams); }
u16 EditVariable_GetTypeId() { return g_m.editVariable; }
