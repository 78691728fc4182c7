/*
 * Keeps patrol paths, tasks whose command children form a route, and steps cursors along them.
 * When a level has loaded, a path lets its commands check themselves, counts them and enters a
 * registry under its level id, where PatrolPath_StartCursor finds it. PatrolPath_NextCommand then
 * hands out one command after another. A path without an END command starts again from the top;
 * one with an END runs to its last command once, and null tells that it is over. PatrolPath_Init
 * must run before paths load, since it sets up the registry.
 */
#include "ai/patrolpath.h"

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"

namespace {

u16 g_commandType = kQTaskTypeUndefined;
u16 g_pathType = kQTaskTypeUndefined;
ParamList* g_commandParams = nullptr;
// Loaded paths that have a level id, in the order they were registered.
List g_registry;

struct CommandConstant {
  const char* name;
  i32 value;
};
// One table serves both registering and unregistering, so the two cannot drift apart.
constexpr CommandConstant kConstants[] = {
    {"PATROLPATHCOMMAND_NONE", PATROLPATHCOMMAND_NONE},
    {"PATROLPATHCOMMAND_ANIMATION", PATROLPATHCOMMAND_ANIMATION},
    {"PATROLPATHCOMMAND_DELAY", PATROLPATHCOMMAND_DELAY},
    {"PATROLPATHCOMMAND_WALKTO", PATROLPATHCOMMAND_WALKTO},
    {"PATROLPATHCOMMAND_RUNTO", PATROLPATHCOMMAND_RUNTO},
    {"PATROLPATHCOMMAND_CROUCH", PATROLPATHCOMMAND_CROUCH},
    {"PATROLPATHCOMMAND_LOOKATNODE", PATROLPATHCOMMAND_LOOKATNODE},
    {"PATROLPATHCOMMAND_END", PATROLPATHCOMMAND_END},
    {"PATROLPATHCOMMAND_QUIT", PATROLPATHCOMMAND_QUIT},
    {"PATROLPATHCOMMAND_SETSPEED", PATROLPATHCOMMAND_SETSPEED},
};

// The task is the first member of a path, so node lies further in and its offset has to be
// subtracted.
PatrolPath* PathOf(ListNode* node) {
  return reinterpret_cast<PatrolPath*>(reinterpret_cast<u8*>(node) - offsetof(PatrolPath, node));
}

// Only command tasks are commands: another child type placed under a path is passed over
// instead of being read as one.
PatrolPathCommand* FirstCommand(const PatrolPath* path) {
  return path ? reinterpret_cast<PatrolPathCommand*>(QTask_FindChild(&path->task, g_commandType)) : nullptr;
}
PatrolPathCommand* NextCommandAfter(const PatrolPathCommand* command) {
  return reinterpret_cast<PatrolPathCommand*>(QTask_FindNextSibling(&command->task, g_commandType));
}
// The commands that the cursor remembers in lastMove and previousMove.
bool IsMove(const PatrolPathCommand* c) {
  return c->command == PATROLPATHCOMMAND_WALKTO || c->command == PATROLPATHCOMMAND_RUNTO;
}
bool IsEnd(const PatrolPathCommand* c) { return c->command == PATROLPATHCOMMAND_END; }

// The flag guards List_Remove: a path that never got a level id is in no list.
void Unregister(PatrolPath* path) {
  if (!path->registered) return;
  List_Remove(&path->node);
  path->registered = 0;
}

void OnCommandCreate(QTask* task, void*) {
  auto* c = reinterpret_cast<PatrolPathCommand*>(task);
  c->command = -1;
  c->parameter = -1;
}
void OnCommandDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_commandParams; }
void OnCommandLoaded(QTask* task, void*) {
  auto* c = reinterpret_cast<PatrolPathCommand*>(task);
  // A value outside the range, whether read from the level or left from creation, becomes NONE
  // before a cursor meets it.
  if (c->command < PATROLPATHCOMMAND_NONE || c->command > PATROLPATHCOMMAND_SETSPEED)
    c->command = PATROLPATHCOMMAND_NONE;
}

void OnPathCreate(QTask* task, void*) {
  auto* p = reinterpret_cast<PatrolPath*>(task);
  p->node = ListNode{nullptr, nullptr};
  p->levelId = -1;
  p->commandCount = 0;
  p->registered = 0;
}
// The list node lives inside the task, so it must be unlinked before the task goes.
void OnPathDelete(QTask* task, void*) { Unregister(reinterpret_cast<PatrolPath*>(task)); }
void OnPathDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = nullptr; }
void OnPathLoaded(QTask* task, void* param) {
  auto* p = reinterpret_cast<PatrolPath*>(task);
  // The children come first, so that their commands are checked before the path is counted and can
  // be found.
  QTask_CallChildren(task, ParamEvent_LevelLoaded(), param);
  p->commandCount = PatrolPath_CountCommands(p);
  const i32 id = Level_GetIDOfTask(task);
  // Without a level id the path keeps its count but stays out of the registry, and PatrolPath_Find
  // cannot return it.
  if (id < 0) return;
  // Keeps a second load event from linking the same node twice.
  Unregister(p);
  p->levelId = id;
  List_AddTail(&g_registry, &p->node);
  p->registered = 1;
}

}  // namespace

void PatrolPathCommand_Init() {
  g_commandType = QTaskType_Define("PatrolPathCommand", sizeof(PatrolPathCommand), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_commandType, QTaskEvent_Create, OnCommandCreate);
  QTaskType_SetHandler(g_commandType, ParamEvent_GetDeclarations(), OnCommandDeclarations);
  QTaskType_SetHandler(g_commandType, ParamEvent_LevelLoaded(), OnCommandLoaded);
  PatrolPathCommand c{};
  g_commandParams = ParamList_Create(2);
  Param_Declare(g_commandParams, &c, &c.command, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_commandParams, &c, &c.parameter, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
}

void PatrolPathCommand_Shutdown() {
  // Makes a shutdown without an Init, or a second one, do nothing.
  if (g_commandType == kQTaskTypeUndefined) return;
  ParamList_Free(g_commandParams);
  g_commandParams = nullptr;
  QTaskType_Undefine(g_commandType);
  g_commandType = kQTaskTypeUndefined;
}

u16 PatrolPathCommand_GetTypeId() { return g_commandType; }
i32 PatrolPathCommand_GetCommand(const PatrolPathCommand* command) { return command->command; }

void PatrolPath_Init() {
  List_Init(&g_registry);
  g_pathType = QTaskType_Define("PatrolPath", sizeof(PatrolPath), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_pathType, QTaskEvent_Create, OnPathCreate);
  QTaskType_SetHandler(g_pathType, QTaskEvent_Delete, OnPathDelete);
  QTaskType_SetHandler(g_pathType, ParamEvent_GetDeclarations(), OnPathDeclarations);
  QTaskType_SetHandler(g_pathType, ParamEvent_LevelLoaded(), OnPathLoaded);
  // The constants let scripts name the commands; without a running script system the paths work
  // all the same.
  if (Script_IsInitialised())
    for (const CommandConstant& c : kConstants) Script_RegisterIntConstant(c.name, c.value);
}

void PatrolPath_Shutdown() {
  if (g_pathType == kQTaskTypeUndefined) return;
  if (Script_IsInitialised())
    for (const CommandConstant& c : kConstants) Script_UnregisterSymbol(c.name);
  QTaskType_Undefine(g_pathType);
  g_pathType = kQTaskTypeUndefined;
  List_Init(&g_registry);
}

u16 PatrolPath_GetTypeId() { return g_pathType; }

PatrolPath* PatrolPath_Find(i32 levelId) {
  // Before PatrolPath_Init the registry is not a valid list and must not be walked. If two paths
  // share an id, the one registered first is returned.
  if (g_pathType == kQTaskTypeUndefined) return nullptr;
  for (ListNode* n = List_First(&g_registry); n->next; n = n->next)
    if (PathOf(n)->levelId == levelId) return PathOf(n);
  return nullptr;
}

// Counts END and NONE commands too; a null path gives 0.
i32 PatrolPath_CountCommands(const PatrolPath* path) {
  i32 n = 0;
  for (PatrolPathCommand* c = FirstCommand(path); c; c = NextCommandAfter(c)) ++n;
  return n;
}

// Counts from 0 at the start of the path, wherever the cursor stands. A negative index or one past
// the last command gives null.
PatrolPathCommand* PatrolPath_GetCommandAt(const PatrolCursor* cursor, i32 index) {
  if (index < 0) return nullptr;
  PatrolPathCommand* c = FirstCommand(cursor->path);
  for (; c && index > 0; --index) c = NextCommandAfter(c);
  return c;
}

// Commands before startIndex count as done. With WALKTO, END, RUNTO, DELAY and startIndex 3, the
// cursor stands on DELAY with lastMove at RUNTO and endPassed at END. An unknown path or an index
// past the last command leaves current null, and the cursor then yields nothing.
void PatrolPath_StartCursor(PatrolCursor* cursor, i32 pathId, i32 startIndex) {
  *cursor = PatrolCursor{PatrolPath_Find(pathId), nullptr, nullptr, nullptr, nullptr, 0, 1, -1};
  PatrolPathCommand* c = FirstCommand(cursor->path);
  for (i32 i = 0; c && i < startIndex; ++i, c = NextCommandAfter(c)) {
    if (IsMove(c)) cursor->lastMove = c;
    if (IsEnd(c)) cursor->endPassed = c;
  }
  cursor->current = c;
  if (c && IsEnd(c)) {
    // Starting on the END passes it: the part before it is not run again.
    cursor->endPassed = c;
    // When the END is the last command this gives the END itself, so the next
    // PatrolPath_NextCommand returns null.
    cursor->current = PatrolPath_PeekNextCommand(cursor);
  }
}

PatrolPathCommand* PatrolPath_GetCurrentCommand(const PatrolCursor* cursor) { return cursor->current; }

// Does not move the cursor, and may return an END, which PatrolPath_NextCommand steps over. After
// the last command it returns the END already passed, if there is one, as the sign to stop;
// otherwise the first command, which closes the loop.
PatrolPathCommand* PatrolPath_PeekNextCommand(const PatrolCursor* cursor) {
  if (!cursor->current) return nullptr;
  if (PatrolPathCommand* n = NextCommandAfter(cursor->current)) return n;
  return cursor->endPassed ? cursor->endPassed : FirstCommand(cursor->path);
}

// With WALKTO, END, DELAY, the call on WALKTO marks the END and returns DELAY; the next finds the
// marked END again and returns null, as do later calls. Without the END, DELAY would be followed
// by WALKTO. Only END is treated specially: QUIT is handed out like other commands.
PatrolPathCommand* PatrolPath_NextCommand(PatrolCursor* cursor) {
  PatrolPathCommand* n = PatrolPath_PeekNextCommand(cursor);
  if (!n) return nullptr;
  if (IsEnd(n)) {
    if (n == cursor->endPassed) return nullptr;
    cursor->endPassed = n;
    // The cursor steps onto the END so that the second peek looks behind it. If nothing follows,
    // it stays there.
    cursor->current = n;
    n = PatrolPath_PeekNextCommand(cursor);
    if (!n || n == cursor->endPassed) return nullptr;
    if (IsEnd(n)) Sys_Fatal("END command following END command");
  }
  if (IsMove(n)) {
    // Shifted only when a move is handed out, so delays or animations in between do not disturb
    // the last two moves.
    cursor->previousMove = cursor->lastMove;
    cursor->lastMove = n;
  }
  cursor->current = n;
  return n;
}
