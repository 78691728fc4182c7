// The action stack of a brain: what a soldier does is the action on top. Scripts push actions
// with the AIAction_ functions while the brain dispatches an event; the brain starts them when
// the script has finished, runs the top action once per tick and removes actions when they
// end, when a newer one replaces them or when the body dies. An action keeps the rank of the
// event that pushed it (which later events may interrupt it) and the flag
// AIACTIONFLAG_PUSHABLE (whether a newer action ends it or is stacked on top of it).
#pragma once
#include "core/memory.h"
#include "core/task.h"
#include "core/types.h"

struct HumanAI;
struct AIAction;
struct ScriptArgs;

constexpr u32 AIACTIONFLAG_NONE = 0;
constexpr u32 AIACTIONFLAG_PUSHABLE = 1;
constexpr u32 kAIActionRecords = 32;
constexpr u32 kAIActionItemSize = 40;

using AIActionOp = void (*)(HumanAI* ai, AIAction* action);
// A state's sub-step: true when it has finished.
using AIActionStep = bool (*)(HumanAI* ai, AIAction* action);

// An argument block: each AIAction_ function fixes its fields; the states may use the rest.
struct AIActionItem {
  ListNode link;
  alignas(8) u8 args[kAIActionItemSize];
};

struct AIAction {
  ListNode link;  // on the stack or in a pending list
  i32 rank;       // of the event whose dispatch pushed it; -1 for CREATE (and DEAD unranked)
  i32 delay;      // reaction delay, ticks
  u32 flags;
  AIActionOp begin;
  AIActionOp run;    // null until begin sets it
  AIActionOp saved;  // stored and restored by the states
  AIActionOp end;    // or null
  AIActionStep stateWord;  // the current sub-step, or null
  AIActionItem* item;
  u8 inUse;
};

// The argument blocks of the AIAction_ functions (laid into AIActionItem::args), the fields
// after the arguments the states' own.
struct AIActionArgsPatrol { i32 pathId; i32 startIndex; };
struct AIActionArgsCombat { List* queue; u8 firstRun; u8 byte0; u32 word0; };
struct AIActionArgsTime { f32 time; i32 endTick; };
struct AIActionArgsActivate { i32 objectId; u8 mode; };
struct AIActionArgsNode { i32 nodeId; };
struct AIActionArgsFireAt { i32 id; i32 ticks1; i32 ticks2; u8 byte; };
struct AIActionArgsAnimation { i32 animation; u8 requested; };
struct AIActionArgsSound { char name[32]; u8 byte; };
struct AIActionArgsMoveToEvent { f64 position[3]; u8 byte; i32 node; };
struct AIActionArgsLookAtEvent { f64 position[3]; f32 value; i32 endTick; };
struct AIActionArgsKickGrenade { f64 position[3]; QTaskHandle grenade; i32 node; u8 flag; };
struct AIActionArgsRunPanicking { f64 value; f64 position[3]; };
struct AIActionArgsSetCombat { f64 position[3]; QTaskHandle sourceObject; QTaskHandle sourceHuman; };

template <typename T>
T* AIActionItem_Args(AIActionItem* item) {
  static_assert(sizeof(T) <= kAIActionItemSize, "action arguments exceed the item");
  return reinterpret_cast<T*>(item->args);
}

// Stack, pools and the pending list: initialised empty with every record free.
void HumanAI_InitActions(HumanAI* ai);
// Takes a free record of the current brain (fatal "ActionStack full" when none) and appends it
// to the pending list of the dispatch, with the dispatch's rank.
AIAction* HumanAI_PushAction(AIActionOp begin, AIActionItem* item, u32 flags);
void HumanAI_StartAction(HumanAI* ai, AIAction* action);
void HumanAI_StartActions(HumanAI* ai, List* pending);
void HumanAI_RunActionStack(HumanAI* ai);
void HumanAI_RemoveAction(HumanAI* ai, AIAction* action);
// Removes every action, top first (death and deletion).
void HumanAI_RemoveAllActions(HumanAI* ai);
// From the top down, removes the actions without AIACTIONFLAG_PUSHABLE up to the first with it.
void HumanAI_DropReplaceableActions(HumanAI* ai);
AIAction* HumanAI_GetTopAction(HumanAI* ai);
u32 HumanAI_CountActions(HumanAI* ai);
AIActionItem* HumanAI_AllocActionItem(HumanAI* ai);
void HumanAI_FreeActionItem(HumanAI* ai, AIActionItem* item);

// The eighteen AIAction_ script functions, registered in this order.
void HumanAI_RegisterActionFunctions();
void HumanAI_UnregisterActionFunctions();
