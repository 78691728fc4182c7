/*
 * Keeps a brain's actions in two fixed pools, records and argument items, and moves them between a
 * pending list and the stack. A script function takes an item, fills it and hands it to
 * HumanAI_PushAction, which marks a record as used and queues it for the running dispatch.
 * HumanAI_StartActions later empties that queue onto the stack and calls each begin operation, and
 * HumanAI_RunActionStack gives a tick to one action. HumanAI_RemoveAction returns both record and
 * item to their pools. HumanAI_InitActions has to come first, because the other functions rely on
 * initialised lists.
 */
#include "ai/aiaction.h"

#include <cstring>

#include "ai/aistates.h"
#include "ai/humanai.h"
#include "core/error.h"
#include "core/random.h"
#include "core/script/symbols.h"
#include "engine_objects/graphs/aigraph.h"
#include "engine_objects/graphs/graph.h"
#include "humans/human.h"

namespace {

// The cast holds only while link is the first member of AIAction.
AIAction* Of(ListNode* node) { return reinterpret_cast<AIAction*>(node); }

// The cast drops the fraction: r = 0 gives 6 ticks, r = 0.25 gives 7.5 and so 7, r = 0.5 gives 9.
i32 ReactionDelay() {
  const f64 r = Rand_Float(*HumanAI_GetRandom());
  return i32((r + 1.0) * 0.2 * 30.0);
}

// The action is linked and has its delay before begin runs, so begin may change the delay or
// remove the action again. begin is called without a null test and has to be set.
void PutOnTop(HumanAI* ai, AIAction* a) {
  List_AddHead(&ai->actionStack, &a->link);
  a->delay = ReactionDelay();
  a->begin(ai, a);
}

}  // namespace

// Meant for a brain without live actions: the lists are emptied without calling any end operation.
void HumanAI_InitActions(HumanAI* ai) {
  List_Init(&ai->actionStack);
  List_Init(&ai->freeItems);
  // All zero also means inUse = 0, which is what marks a record as free; records have no free
  // list.
  for (AIAction& a : ai->actionRecords) std::memset(&a, 0, sizeof a);
  for (AIActionItem& item : ai->actionItems) {
    std::memset(&item, 0, sizeof item);
    // Linked after the memset, which would otherwise wipe the link.
    List_AddTail(&ai->freeItems, &item.link);
  }
}

// Takes over the item in both outcomes: it goes into the record, or back to the pool when no
// dispatch is running. begin is only stored here and runs later, from PutOnTop. A record counts as
// used while it is still pending, so queued and stacked actions share the same 32 records.
AIAction* HumanAI_PushAction(AIActionOp begin, AIActionItem* item, u32 flags) {
  AIDispatchContext* c = HumanAI_GetDispatchContext();
  HumanAI* ai = c->brain;
  if (!ai || !c->queue) {  // outside a dispatch nothing collects the action
    if (ai && item) HumanAI_FreeActionItem(ai, item);
    return nullptr;
  }
  AIAction* a = nullptr;
  for (AIAction& r : ai->actionRecords)
    if (!r.inUse) {
      a = &r;
      break;
    }
  // The lines below use the record without another test, so they depend on Sys_Fatal not
  // returning.
  if (!a) Sys_Fatal("ActionStack full");
  // Records are reused; this clears run, end, stateWord and the delay left by the previous action.
  std::memset(a, 0, sizeof *a);
  a->rank = c->rank;
  a->flags = flags;
  a->begin = begin;
  a->item = item;
  a->inUse = 1;
  List_AddTail(&c->pending, &a->link);
  return a;
}

// The action must not be in a list any more, since it is linked onto the stack without being
// removed from anywhere.
void HumanAI_StartAction(HumanAI* ai, AIAction* action) {
  HumanAI_DropReplaceableActions(ai);
  PutOnTop(ai, action);
}

// Works from the back of the list, so the first action pushed ends on top. Pending A, B, C: C
// begins first, then B, then A, and the stack reads A, B, C from the top down, the order in which
// the script asked for them.
void HumanAI_StartActions(HumanAI* ai, List* pending) {
  // Done before the test for an empty list: a call with nothing pending still ends the replaceable
  // actions.
  HumanAI_DropReplaceableActions(ai);
  if (List_IsEmpty(pending)) return;
  // The last action pushed decides for the whole batch. With A pushed as 0 and B as PUSHABLE both
  // become PUSHABLE, so a later drop keeps or removes them together.
  const u32 flags = Of(List_Last(pending))->flags;
  while (!List_IsEmpty(pending)) {
    AIAction* a = Of(List_Last(pending));
    // One link serves both lists, so the action must leave the pending list before it can join the
    // stack.
    List_Remove(&a->link);
    a->flags = flags;
    PutOnTop(ai, a);
  }
}

// Finds the highest action whose run is set and runs that one alone. Actions above it without run
// are passed over, and the first of them with a delay left counts down by one. With delays 6 and 9
// the upper one reaches 0 before the lower one starts to count. The delay does not hold back an
// action whose run is already set.
void HumanAI_RunActionStack(HumanAI* ai) {
  bool counted = false;
  for (ListNode* n = List_First(&ai->actionStack); n->next; n = n->next) {
    AIAction* a = Of(n);
    if (a->run) {
      a->run(ai, a);
      // The walk must stop here, because run may have removed this action or changed the stack
      // around it.
      return;
    }
    if (!counted && a->delay > 0) {
      --a->delay;
      counted = true;
    }
  }
}

// Null and an action already removed are ignored, so a caller need not know whether the action has
// ended in the meantime.
void HumanAI_RemoveAction(HumanAI* ai, AIAction* action) {
  if (!action || !action->inUse) return;
  // Cleared first: an end operation that removes its own action again finds it gone.
  AIActionOp end = action->end;
  action->end = nullptr;
  // Runs while the action is still linked and still has its item, so the end operation can read
  // its arguments.
  if (end) end(ai, action);
  List_Remove(&action->link);
  action->inUse = 0;
  action->run = nullptr;
  if (action->item) HumanAI_FreeActionItem(ai, action->item);
  // Cleared so that the item cannot go back to the pool a second time through this record.
  action->item = nullptr;
}

// Reads the top anew in each round because an end operation may change the stack. It finishes only
// if stacked actions have inUse set; otherwise HumanAI_RemoveAction would return early and the top
// would stay the same.
void HumanAI_RemoveAllActions(HumanAI* ai) {
  while (AIAction* top = HumanAI_GetTopAction(ai)) HumanAI_RemoveAction(ai, top);
}

// With flags 0, 0, 1, 0 from the top down, two actions go and the walk stops at the third. The
// fourth stays although it is replaceable, being covered by a pushable one.
void HumanAI_DropReplaceableActions(HumanAI* ai) {
  while (AIAction* top = HumanAI_GetTopAction(ai)) {
    if (top->flags & AIACTIONFLAG_PUSHABLE) return;
    HumanAI_RemoveAction(ai, top);
  }
}

// This need not be the action that runs: the top may still be waiting without a run operation.
AIAction* HumanAI_GetTopAction(HumanAI* ai) {
  return List_IsEmpty(&ai->actionStack) ? nullptr : Of(List_First(&ai->actionStack));
}

u32 HumanAI_CountActions(HumanAI* ai) { return List_Count(&ai->actionStack); }

// Null when the pool is empty. The arguments are zeroed, so fields that a script function does not
// fill start at 0 for the states. The caller owns the item until it is pushed or freed.
AIActionItem* HumanAI_AllocActionItem(HumanAI* ai) {
  ListNode* n = List_RemHead(&ai->freeItems);
  if (!n) return nullptr;
  AIActionItem* item = reinterpret_cast<AIActionItem*>(n);
  std::memset(item->args, 0, sizeof item->args);
  return item;
}

// Call it once per item taken: linking the same node twice would damage the free list.
void HumanAI_FreeActionItem(HumanAI* ai, AIActionItem* item) {
  if (item) List_AddTail(&ai->freeItems, &item->link);
}

// ---- The AIAction_ script functions

namespace {

struct Call {
  HumanAI* ai;
  const ScriptArgs* args;
};

// The count is the number of script arguments, the same as in the function's table row, and does
// not tell whether an action was pushed: FallFlat returns 2 in both cases.
ScriptValue* Result(ScriptValue* out, i32 count) {
  out->intValue = count;
  out->realValue = count;
  out->stringValue = "";
  return out;
}

// The flags are the last script argument in each handler below.
u32 Flags(const ScriptArgs* args, u32 index) { return u32(Script_GetIntArg(args, index)); }

// An item for the arguments, or null (a full pool, or no brain to take it from).
template <typename T>
T* Take(HumanAI* ai, AIActionItem** item) {
  *item = ai ? HumanAI_AllocActionItem(ai) : nullptr;
  // On null the handlers skip the arguments but still push the action, so begin operations have to
  // cope with a missing item.
  return *item ? AIActionItem_Args<T>(*item) : nullptr;
}

// Without a current event the output is left as it was, which for a fresh item means 0, 0, 0.
void CopyEventPosition(f64 out[3]) {
  if (const AIEventEntry* e = HumanAI_GetCurrentEvent()) {
    out[0] = e->position.x;
    out[1] = e->position.y;
    out[2] = e->position.z;
  }
}

HumanAI* Brain() { return HumanAI_GetDispatchContext()->brain; }

ScriptValue* Patrol(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsPatrol>(Brain(), &item)) {
    a->pathId = Script_GetIntArg(args, 0);
    a->startIndex = Script_GetIntArg(args, 1);
  }
  HumanAI_PushAction(AIPatrol_Begin, item, Flags(args, 2));
  return Result(out, 3);
}

// Fixed types come first, then the type's name decides. Guard is tested before patrol, so a name
// with both parts gets the guard combat. Null means that the type does not fight.
AIActionOp CombatBegin(i32 type) {
  switch (type) {
    case AITYPE_RPG: return AICombat_BeginRPG;
    case AITYPE_GUNNER: return AICombat_BeginGunner;
    case AITYPE_SNIPER:
    case AITYPE_KASTEL: return AICombat_BeginGuard;
    case AITYPE_VESKA:
    case AITYPE_DROMM: return AICombat_BeginFemale;
    case AITYPE_CIVILIAN: return nullptr;
    default: break;
  }
  const char* name = HumanAI_GetTypeName(type);
  if (std::strstr(name, "_GUARD_")) return AICombat_BeginGuard;
  if (std::strstr(name, "_PATROL_")) return AICombat_Begin;
  return nullptr;
}

ScriptValue* Combat(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  HumanAI* ai = Brain();
  const u32 flags = Flags(args, 0);
  AIActionOp begin = ai ? CombatBegin(ai->aiType) : nullptr;
  // Left before an item is taken, so there is nothing to give back.
  if (!begin) return Result(out, 1);
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsCombat>(ai, &item)) {
    // The begin operation runs after the dispatch code has queued the action, so the event list is
    // passed along for JoinGroup, which clears the pointer once read. The combat states view these
    // same bytes as AICombatBlock, so the layouts must agree.
    a->queue = HumanAI_GetDispatchContext()->queue;
    a->firstRun = 1;
  }
  HumanAI_PushAction(begin, item, flags);
  return Result(out, 1);
}

ScriptValue* Dead(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  HumanAI_PushAction(AIDead_Begin, nullptr, Flags(args, 0));
  return Result(out, 1);
}

ScriptValue* Idle(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  HumanAI_PushAction(AIIdle_Begin, nullptr, Flags(args, 0));
  return Result(out, 1);
}

// No fall on a stair, nor with the event's human closer than the fall-flat distance.
bool MayFallFlat(HumanAI* ai) {
  if (ai->graph && ai->currentNode >= 0) {
    const GraphNodeData* node = Graph_GetNode(&ai->graph->graph, ai->currentNode);
    if (node && AIGraphNode_HasCriteria(node, AIGraph_GetStairCriteria())) return false;
  }
  const AIEventEntry* e = HumanAI_GetCurrentEvent();
  QTask* source = e ? QTaskHandle_Get(e->sourceHuman) : nullptr;
  // The type test has to come before Human_Of, since the source of an event may be another kind of
  // task.
  if (source && QTaskType_IsA(source->type, Human_GetTypeId())) {
    const Vec3d& p = Human_Position(Human_Of(source));
    Human* body = HumanAI_GetBody(ai);
    // Strictly closer: a human at exactly the fall-flat distance does not prevent the fall.
    if (body && Vec3d_Distance(p, Human_Position(body)) < HumanAI_GetFallFlatDistance(ai)) return false;
  }
  return true;
}

ScriptValue* FallFlat(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  HumanAI* ai = Brain();
  const f32 time = f32(Script_GetRealArg(args, 0));
  const u32 flags = Flags(args, 1);
  if (!ai || !MayFallFlat(ai)) return Result(out, 2);
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsTime>(ai, &item)) a->time = time;
  HumanAI_PushAction(AIFallFlat_Begin, item, flags);
  return Result(out, 2);
}

ScriptValue* Activate(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsActivate>(Brain(), &item)) {
    a->objectId = Script_GetIntArg(args, 0);
    // Only the low eight bits are kept, so 256 would become 0.
    a->mode = u8(Script_GetIntArg(args, 1));
  }
  HumanAI_PushAction(AIActivate_Begin, item, Flags(args, 2));
  return Result(out, 3);
}

template <AIActionOp begin>
ScriptValue* ToNode(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsNode>(Brain(), &item)) a->nodeId = Script_GetIntArg(args, 0);
  HumanAI_PushAction(begin, item, Flags(args, 1));
  return Result(out, 2);
}

template <AIActionOp begin>
ScriptValue* FireAt(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsFireAt>(Brain(), &item)) {
    a->id = Script_GetIntArg(args, 0);
    // The script's value times 30, fraction dropped: 1.5 gives 45 ticks, 0.05 gives 1.
    a->ticks1 = i32(Script_GetRealArg(args, 1) * 30.0);
    a->ticks2 = i32(Script_GetRealArg(args, 2) * 30.0);
    a->byte = u8(Script_GetIntArg(args, 3));
  }
  HumanAI_PushAction(begin, item, Flags(args, 4));
  return Result(out, 5);
}

ScriptValue* PlayAnimation(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsAnimation>(Brain(), &item)) a->animation = Script_GetIntArg(args, 0);
  HumanAI_PushAction(AIPlayAnimation_Begin, item, Flags(args, 1));
  return Result(out, 2);
}

ScriptValue* PlaySound(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsSound>(Brain(), &item)) {
    // sizeof yields the 32 bytes of the buffer only because name is an array in the block; a
    // pointer there would pass its own size.
    Script_GetStringArg(args, 0, a->name, sizeof a->name);
    a->byte = u8(Script_GetIntArg(args, 1));
  }
  HumanAI_PushAction(AIPlaySound_Begin, item, Flags(args, 2));
  return Result(out, 3);
}

ScriptValue* MoveToEvent(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsMoveToEvent>(Brain(), &item)) {
    // A snapshot: the action keeps the place of the event even if its source moves on.
    CopyEventPosition(a->position);
    a->byte = u8(Script_GetIntArg(args, 0));
  }
  HumanAI_PushAction(AIMoveToEvent_Begin, item, Flags(args, 1));
  return Result(out, 2);
}

ScriptValue* LookAtEvent(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsLookAtEvent>(Brain(), &item)) {
    CopyEventPosition(a->position);
    a->value = f32(Script_GetRealArg(args, 0));
  }
  HumanAI_PushAction(AILookAtEvent_Begin, item, Flags(args, 1));
  return Result(out, 2);
}

ScriptValue* Stunned(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsTime>(Brain(), &item)) a->time = f32(Script_GetRealArg(args, 0));
  HumanAI_PushAction(AIStunned_Begin, item, Flags(args, 1));
  return Result(out, 2);
}

ScriptValue* KickGrenade(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const u32 flags = Flags(args, 0);
  const AIEventEntry* e = HumanAI_GetCurrentEvent();
  QTask* grenade = e ? QTaskHandle_Get(e->sourceObject) : nullptr;
  if (!grenade || !Brain()) return Result(out, 1);
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsKickGrenade>(Brain(), &item)) {
    CopyEventPosition(a->position);
    // A handle instead of the bare pointer, because the grenade may be gone by the time the action
    // runs.
    a->grenade = QTaskHandle_New(grenade);
  }
  HumanAI_PushAction(AIKickGrenade_Begin, item, flags);
  return Result(out, 1);
}

ScriptValue* RunPanicking(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsRunPanicking>(Brain(), &item)) {
    a->value = Script_GetRealArg(args, 0);
    CopyEventPosition(a->position);
  }
  HumanAI_PushAction(AIRunPanicking_Begin, item, Flags(args, 1));
  return Result(out, 2);
}

ScriptValue* SetCombat(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  const u32 flags = Flags(args, 0);
  const AIEventEntry* e = HumanAI_GetCurrentEvent();
  QTask* human = e ? QTaskHandle_Get(e->sourceHuman) : nullptr;
  if (!human || !Brain()) return Result(out, 1);
  AIActionItem* item;
  if (auto* a = Take<AIActionArgsSetCombat>(Brain(), &item)) {
    CopyEventPosition(a->position);
    QTask* object = QTaskHandle_Get(e->sourceObject);
    // The object is optional and may be null; the human is required and was tested above.
    a->sourceObject = object ? QTaskHandle_New(object) : nullptr;
    a->sourceHuman = QTaskHandle_New(human);
  }
  HumanAI_PushAction(AISetCombat_Begin, item, flags);
  return Result(out, 1);
}

struct ActionFunction {
  const char* name;
  ScriptHandler handler;
  i32 args;
};
// The last column must equal the number of arguments the handler reads, flags included.
const ActionFunction kActionFunctions[] = {
    {"AIAction_Patrol", Patrol, 3},
    {"AIAction_Combat", Combat, 1},
    {"AIAction_Dead", Dead, 1},
    {"AIAction_FallFlat", FallFlat, 2},
    {"AIAction_Activate", Activate, 3},
    {"AIAction_WalkToNode", ToNode<AIWalkToNode_Begin>, 2},
    {"AIAction_RunToNode", ToNode<AIRunToNode_Begin>, 2},
    {"AIAction_FireAtNode", FireAt<AIFireAtNode_Begin>, 5},
    {"AIAction_FireAtTask", FireAt<AIFireAtTask_Begin>, 5},
    {"AIAction_PlayAnimation", PlayAnimation, 2},
    {"AIAction_PlaySound", PlaySound, 3},
    {"AIAction_MoveToEvent", MoveToEvent, 2},
    {"AIAction_LookAtEvent", LookAtEvent, 2},
    {"AIAction_Stunned", Stunned, 2},
    {"AIAction_KickGrenade", KickGrenade, 1},
    {"AIAction_RunPanicking", RunPanicking, 2},
    {"AIAction_Idle", Idle, 1},
    {"AIAction_SetCombat", SetCombat, 1},
};

}  // namespace

void HumanAI_RegisterActionFunctions() {
  for (const ActionFunction& f : kActionFunctions) Script_RegisterFunction(f.name, f.handler, 0, f.args);
}

// Looks each name up first, so it can run twice or after a partial registration.
void HumanAI_UnregisterActionFunctions() {
  for (const ActionFunction& f : kActionFunctions)
    if (Script_FindSymbol(f.name, nullptr)) Script_UnregisterSymbol(f.name);
}
