// Animation triggers and the state-table runner.
//
// Triggers attach behaviour to numbered marks in bone animations: a definition script names a
// trigger number, the task type that handles it and that type's own arguments; when a body's
// animation passes a mark it fires the trigger with its position. The three events are
// type-level: they are sent to a type's handler with no task (first argument null).
//
// The state-table runner drives a body: a table of state handlers, a condition word that the
// owner's callback computes every step, and timed condition sequences (double taps and the
// like) matched against the word.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct ScriptArgs;

constexpr u32 kAnimTriggerMax = 64;
constexpr u32 kStateSequenceMax = 20;

struct AnimTriggerParseArgs {
  void* data;
  const ScriptArgs* args;
  i32 index;
};
struct AnimTriggerFireArgs {
  QTask* object;
  void* data;
  f64* position;
};
struct AnimTriggerRecord {
  i32 number;
  u16 type;
  void* data;  // the type's block, or null
};

void AnimTrigger_Init();
void AnimTrigger_Shutdown();
int AnimTriggerEvent_GetDataSize();
int AnimTriggerEvent_ParseArgs();
int AnimTriggerEvent_Fire();
// Runs the trigger definition scripts of a folder.
void AnimTrigger_LoadDir(const char* folder);
// Loads, runs once and unloads one definition script; a path containing "vssver" is skipped.
void AnimTrigger_ParseConfigFile(const char* path);
// Sends the fire event to the type of the first record with the number; others are ignored.
void AnimTrigger_Fire(i32 number, QTask* object, f64* position);
u32 AnimTrigger_GetCount();
const AnimTriggerRecord* AnimTrigger_Get(u32 index);

struct StateTableRunner;
using StateTableFn = i32 (*)(StateTableRunner* runner, QTask* owner);
using StateConditionFn = void (*)(StateTableRunner* runner, QTask* owner);

struct StateSequenceStep {
  u32 mode;     // nonzero: every bit of the mask set; zero: none of them
  u32 timeAllowed;  // low byte: ticks allowed for this step once the previous matched
  u32 mask;
};
struct StateSequence {
  u8 length;
  const StateSequenceStep* steps;
};
struct StateSequenceCounter {
  u8 progress;
  u8 countdown;
};

struct StateTableRunner {
  StateConditionFn condition;
  const StateTableFn* table;
  u32 word;
  i32 previousState;
  i32 currentState;
  StateTableFn current;
  i32 sequenceCount;
  i32 completed;  // the sequence completed in the last step, -1 for none
  const StateSequence* sequences;
  StateSequenceCounter counters[kStateSequenceMax];
};

// More than 20 sequences are cut to 20.
void StateTable_Init(StateTableRunner* runner, StateConditionFn condition, const StateTableFn* table,
                     i32 initialState, i32 sequenceCount, const StateSequence* sequences);
i32 StateTable_Step(StateTableRunner* runner, QTask* owner);
void StateTable_AllocEvent();
void StateTable_FreeEvent();
