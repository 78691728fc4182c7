/*
 * Scripts build a fixed table of trigger records here, and bodies later fire them by number; a
 * separate runner steps state tables. While AnimTrigger_ParseConfigFile runs a script, its
 * DefineAnimTrigger calls append records, and the handling type sizes and fills an argument block
 * that AnimTrigger_Fire later hands back to it. The table and the event ids share g_trig, so
 * AnimTrigger_Init must run before a script is read. A runner keeps its progress in the caller's
 * StateTableRunner, which StateTable_Init must fill before StateTable_Step.
 */
#include "engine_objects/animation/animtrigger.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/file.h"
#include "core/memory.h"
#include "core/script/scriptfile.h"
#include "core/script/symbols.h"

namespace {

struct TriggerState {
  int dataSize = -1, parseArgs = -1, fire = -1;
  AnimTriggerRecord records[kAnimTriggerMax] = {};
  u32 count = 0;
  int stateTableEvent = -1;
} g_trig;

// Takes the wide i32 so that a script's number is range-checked before it is narrowed to u16;
// 65537 would otherwise become type 1.
bool TypeDefined(i32 type) {
  return type >= 0 && type < kQTaskMaxTypes && g_QTaskTypes[type].defined;
}

// A type-level event: the type's handler called with no task.
QTaskHandler TypeHandler(u16 type, int event) {
  return event >= 0 && TypeDefined(type) ? QTask_GetHandler(type, event) : nullptr;
}

ScriptValue* DefineAnimTrigger(ScriptValue* out, ScriptUserData, const ScriptArgs* args) {
  // The script gets 1 even when its definition is dropped below.
  ScriptValue_SetInt(out, 1);
  const i32 number = Script_GetIntArg(args, 0);
  const i32 type = Script_GetIntArg(args, 1);
  if (g_trig.count >= kAnimTriggerMax) {
    Sys_Warning("DefineAnimTrigger: the table holds %u triggers; trigger %d is dropped", kAnimTriggerMax, int(number));
    return out;
  }
  if (!TypeDefined(type)) {
    Sys_Warning("DefineAnimTrigger: trigger %d names task type %d, which is not defined; it is dropped", int(number),
                int(type));
    return out;
  }
  AnimTriggerRecord& r = g_trig.records[g_trig.count++];
  r = AnimTriggerRecord{number, u16(type), nullptr};
  if (QTaskHandler size = TypeHandler(r.type, g_trig.dataSize)) {
    i32 bytes = 0;
    size(nullptr, &bytes);
    // Without a positive size the data stays null, and the parse handler is still called with it.
    // A block starts zeroed, so fields the parser leaves alone read as 0.
    if (bytes > 0) {
      r.data = Mem_Alloc(u32(bytes), 8);
      std::memset(r.data, 0, u32(bytes));
    }
    // Arguments 0 and 1 were the number and the type, so the type's own begin at 2.
    AnimTriggerParseArgs p{r.data, args, 2};
    if (QTaskHandler parse = TypeHandler(r.type, g_trig.parseArgs)) parse(nullptr, &p);
  }
  return out;
}

bool EndsWithNoCase(const char* name, const char* ext) {
  const size_t n = std::strlen(name), e = std::strlen(ext);
  if (n <= e) return false;
  // The u8 casts keep characters above 127 from reaching tolower as negative values, which is
  // undefined.
  for (size_t i = 0; i < e; ++i)
    if (std::tolower(u8(name[n - e + i])) != std::tolower(u8(ext[i]))) return false;
  return true;
}

// The file's own name, after its folders and device.
const char* FileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') name = p + 1;
  return name;
}

void FoundFile(const FSFindEntry* entry, void*) {
  if (entry->isFolder) return;
  if (EndsWithNoCase(FileName(entry->path), "qvm")) AnimTrigger_ParseConfigFile(entry->path);
}

}  // namespace

void AnimTrigger_Init() {
  g_trig.dataSize = QTaskEvent_Allocate(QTask_GetBaseType());
  g_trig.parseArgs = QTaskEvent_Allocate(QTask_GetBaseType());
  g_trig.fire = QTaskEvent_Allocate(QTask_GetBaseType());
  g_trig.count = 0;
  if (Script_IsInitialised()) Script_RegisterIntFunction("DefineAnimTrigger", DefineAnimTrigger, 0, -1);
}

void AnimTrigger_Shutdown() {
  // The symbol is looked up first because Init skips the registration when the script system is
  // not up.
  if (Script_IsInitialised() && Script_FindSymbol("DefineAnimTrigger", nullptr))
    Script_UnregisterSymbol("DefineAnimTrigger");
  for (u32 i = 0; i < g_trig.count; ++i) Mem_Free(g_trig.records[i].data);
  g_trig.count = 0;
  for (int* e : {&g_trig.fire, &g_trig.parseArgs, &g_trig.dataSize}) {
    if (*e >= 0) QTaskEvent_Free(*e);
    *e = -1;
  }
}

int AnimTriggerEvent_GetDataSize() { return g_trig.dataSize; }
int AnimTriggerEvent_ParseArgs() { return g_trig.parseArgs; }
int AnimTriggerEvent_Fire() { return g_trig.fire; }
u32 AnimTrigger_GetCount() { return g_trig.count; }
const AnimTriggerRecord* AnimTrigger_Get(u32 index) { return index < g_trig.count ? &g_trig.records[index] : nullptr; }

void AnimTrigger_LoadDir(const char* folder) { FS_FindFiles(folder, FoundFile, nullptr); }

void AnimTrigger_ParseConfigFile(const char* path) {
  // The whole path is searched, so a folder name containing the text also skips the file.
  if (std::strstr(path, "vssver")) return;
  ScriptRecord* script = Script_Load(path);
  if (!script) Sys_Fatal("AnimTrigger_ParseConfigFile(): Couldn't load script: %s", path);
  Script_Run(script);
  Script_Unload(script);
}

void AnimTrigger_Fire(i32 number, QTask* object, f64* position) {
  for (u32 i = 0; i < g_trig.count; ++i) {
    const AnimTriggerRecord& r = g_trig.records[i];
    if (r.number != number) continue;
    AnimTriggerFireArgs f{object, r.data, position};
    if (QTaskHandler fire = TypeHandler(r.type, g_trig.fire)) fire(nullptr, &f);
    // The search ends at the first match even if its type has no fire handler, so a later
    // duplicate number never runs.
    return;
  }
}

// ---- the state-table runner ----

void StateTable_Init(StateTableRunner* r, StateConditionFn condition, const StateTableFn* table, i32 initialState,
                     i32 sequenceCount, const StateSequence* sequences) {
  r->condition = condition;
  r->table = table;
  r->word = 0;
  r->previousState = -1;
  r->currentState = initialState;
  // A table that is given must have an entry at initialState; the index is not checked.
  r->current = table ? table[initialState] : nullptr;
  r->sequenceCount = sequenceCount < 0 ? 0 : (sequenceCount > i32(kStateSequenceMax) ? i32(kStateSequenceMax) : sequenceCount);
  r->completed = -1;
  r->sequences = sequences;
  for (StateSequenceCounter& c : r->counters) c = StateSequenceCounter{0, 0};
}

i32 StateTable_Step(StateTableRunner* r, QTask* owner) {
  // Copied before the callback rewrites it, so the sequences are matched against the word left by
  // the previous step.
  const u32 word = r->word;
  if (r->condition) r->condition(r, owner);
  r->completed = -1;
  for (i32 i = 0; i < r->sequenceCount; ++i) {
    const StateSequence& seq = r->sequences[i];
    StateSequenceCounter& c = r->counters[i];
    if (seq.length == 0 || c.progress >= seq.length) {
      c = StateSequenceCounter{0, 0};
      continue;
    }
    const StateSequenceStep& s = seq.steps[c.progress];
    // With mask 6 and word 2 neither mode matches: one bit is missing for "all set" and one is
    // present for "none set".
    const bool match = s.mode ? (word & s.mask) == s.mask : (word & s.mask) == 0;
    if (match) {
      c.progress += 1;
      if (c.progress == seq.length) {
        // If several sequences complete in one step, the highest index is reported.
        r->completed = i;
        c = StateSequenceCounter{0, 0};
      } else {
        c.countdown = u8(seq.steps[c.progress].timeAllowed);
      }
    } else if (c.progress > 0) {
      // Only misses use up time: a countdown of 3 drops the sequence at the third miss. A
      // countdown of 0 wraps to 255 and lasts 256 misses. The first step has no limit, since
      // progress is still 0.
      c.countdown -= 1;
      if (c.countdown == 0) c = StateSequenceCounter{0, 0};
    }
  }
  return r->current ? r->current(r, owner) : 0;
}

void StateTable_AllocEvent() { g_trig.stateTableEvent = QTaskEvent_Allocate(QTask_GetBaseType()); }
void StateTable_FreeEvent() {
  if (g_trig.stateTableEvent >= 0) QTaskEvent_Free(g_trig.stateTableEvent);
  g_trig.stateTableEvent = -1;
}
