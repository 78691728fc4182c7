/*
 * Plays a list of keys into an array of channel values and sends that array to a target task once
 * per step. AnimTask_SetTick moves the time forward and AnimTask_Step does the work of one tick;
 * wait and cursor are channels themselves, so keys control timing and order. Saving and loading
 * pass through this task to its target, one state behind the other in a single buffer. Set-up has
 * two stages: AnimTask_Init hands out the type, events and data type, then AnimTask_DefineHandlers
 * connects them.
 */
#include "engine_objects/animation/animtask.h"

#include <cstring>

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/animation/savewords.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "world/rigiddyncubeobj.h"

namespace {

// Shared by all AnimTasks. The initial values mean "not set up", which Handles and the shutdown
// code test for.
struct AnimState {
  u16 type = kQTaskTypeUndefined;
  i32 dataType = -1;
  ParamList* params = nullptr;
  int events[7] = {-1, -1, -1, -1, -1, -1, -1};  // the six of the protocol, then one unsent
  List tasks{};
} g_anim;

// Positions in g_anim.events, so order and count must match its seven entries.
enum { kApply, kInfo, kStateSize, kSave, kLoad, kSample, kUnsent };

AnimTask* Anim(QTask* t) { return QTask_As<AnimTask>(t); }
AnimData* Data(void* field) { return static_cast<AnimData*>(field); }

// ---- the AnimData parameter type ----

using savewords::GetF32;
using savewords::GetU32;
using savewords::PutF32;
using savewords::PutU32;

// A wait must be whole because Step counts it down by 1 and tests for exactly 0: 2.5 would run
// 1.5, 0.5, -0.5 and never end.
f32 KeyValue(u8 channel, f64 value) { return channel == kAnimChannelWait ? f32(Script_RealToInt(value)) : f32(value); }

// Key data beyond what the interpreter holds is refused with the file's name rather than
// written past the key array or the value array.
void AnimDataParse(void* field, void* param) {
  auto* c = static_cast<ParamCursor*>(param);
  AnimData* d = Data(field);
  Param_CheckArgCount(c, 1);
  // The count is followed by n pairs of channel and value: 2 keys take 5 arguments, with key 1's
  // channel at next + 3 and its value at next + 4. The count is range-checked before anything is
  // indexed by it.
  const i32 n = Script_GetIntArg(c->args, c->next);
  if (n < 0 || u32(n) > kAnimMaxKeys)
    Sys_Fatal("%d animation keys (0 to %u allowed) in line %d of file '%s'", int(n), kAnimMaxKeys, int(c->line),
              c->file ? c->file : "");
  Param_CheckArgCount(c, 2 * n + 1);
  for (i32 i = 0; i < n; ++i) {
    const i32 channel = Script_GetIntArg(c->args, c->next + 1 + 2 * u32(i));
    if (channel < 0 || u32(channel) >= kAnimChannelCount)
      Sys_Fatal("Animation key %d has channel %d (0 to 33 allowed) in line %d of file '%s'", int(i), int(channel),
                int(c->line), c->file ? c->file : "");
    d->keys[i].channel = u8(channel);
    d->keys[i].value = KeyValue(u8(channel), Script_GetRealArg(c->args, c->next + 2 + 2 * u32(i)));
  }
  d->keyCount = n;
  // Leaves the cursor at the first argument of the next parameter.
  c->next += 2 * u32(n) + 1;
}

// Must agree with the number of arguments AnimDataParse consumes.
void AnimDataArgCount(void* field, void* param) { *static_cast<u32*>(param) = 2 * u32(Data(field)->keyCount) + 1; }
void AnimDataSize(void*, void* param) { *static_cast<u32*>(param) = kAnimDataStoredSize; }

// All key places are written, used or not, so the stored size does not depend on the key count. A
// key takes 8 bytes: channel, three zeros, value.
void AnimDataStore(void* field, void* param) {
  const AnimData* d = Data(field);
  u8* p = *static_cast<u8**>(param);
  PutU32(p, u32(d->keyCount));
  for (f32 v : d->values) PutF32(p, v);
  for (const AnimKey& k : d->keys) {
    *p++ = k.channel;
    *p++ = 0;
    *p++ = 0;
    *p++ = 0;
    PutF32(p, k.value);
  }
}

void AnimDataLoad(void* field, void* param) {
  AnimData* d = Data(field);
  const u8* p = *static_cast<u8**>(param);
  const i32 n = i32(GetU32(p));
  // Step indexes the keys up to this count, so a stored count outside the array is pulled into 0
  // to kAnimMaxKeys.
  d->keyCount = n < 0 ? 0 : (u32(n) > kAnimMaxKeys ? i32(kAnimMaxKeys) : n);
  for (f32& v : d->values) v = GetF32(p);
  for (AnimKey& k : d->keys) {
    const u8 channel = p[0];
    p += 4;
    // A channel the value array does not hold becomes a key that changes nothing visible.
    k.channel = channel < kAnimChannelCount ? channel : 0;
    // Both arms move p past the value's four bytes; otherwise the keys behind it would be read
    // from the wrong place.
    k.value = channel < kAnimChannelCount ? GetF32(p) : (p += 4, 0.0f);
  }
}

// ---- AnimTask ----

u32 Vars(AnimTask* a, LevelVar* out) {
  // The entries point at the task's live fields. Export and Unexport both build their list here,
  // so what is bound is also what is unbound.
  out[0] = LevelVar{"isRun", LevelVarKind::Char, &a->run};
  out[1] = LevelVar{"nTick", LevelVarKind::Int, &a->tick};
  return 2;
}
void Export(QTask* task, void*) {
  LevelVar v[2];
  LevelVars_Bind(task, v, Vars(Anim(task), v), &Anim(task)->exported);
}
void Unexport(QTask* task, void*) {
  LevelVar v[2];
  LevelVars_Unbind(task, v, Vars(Anim(task), v), &Anim(task)->exported);
}

// The target is kept as an id and looked up at each use, so no pointer to a deleted task is held
// here.
QTask* Target(const AnimTask* a) { return a->target >= 0 ? Level_GetTaskByID(a->target) : nullptr; }

// Covers a missing target, events not yet allocated and a target that does not take part in the
// protocol.
bool Handles(const QTask* t, int event) { return t && event >= 0 && QTask_GetHandler(t->type, event); }

void StateSize(QTask* task, void* param) {
  QTask* t = Target(Anim(task));
  // A target without the handler adds 0; an AnimRigidDynCubeObj adds its 64 bytes.
  i32 size = 0;
  if (Handles(t, g_anim.events[kStateSize])) QTask_Call(t, g_anim.events[kStateSize], &size);
  *static_cast<i32*>(param) = size + i32(kAnimTaskStateSize);
}

void SaveState(QTask* task, void* param) {
  AnimTask* a = Anim(task);
  auto* args = static_cast<AnimSaveStateArgs*>(param);
  static_assert(sizeof(AnimData) - offsetof(AnimData, values) >= kAnimTaskStateSize);
  // The copy starts at the values and may run on into the members behind them; the assertion keeps
  // it within AnimData.
  std::memcpy(args->buffer, a->data.values, kAnimTaskStateSize);
  QTask* t = Target(a);
  if (!Handles(t, g_anim.events[kSave])) return;
  // The target gets a copy of the arguments with the buffer moved on, so the caller's own pointer
  // stays put. LoadState must split the buffer at the same place.
  AnimSaveStateArgs next = *args;
  next.buffer += kAnimTaskStateSize;
  QTask_Call(t, g_anim.events[kSave], &next);
}

void LoadState(QTask* task, void* param) {
  AnimTask* a = Anim(task);
  auto* args = static_cast<AnimLoadStateArgs*>(param);
  std::memcpy(a->data.values, args->buffer, kAnimTaskStateSize);
  // The tick travels in the arguments, not in the buffer.
  a->tick = args->tick;
  QTask* t = Target(a);
  if (!Handles(t, g_anim.events[kLoad])) return;
  AnimLoadStateArgs next = *args;
  next.buffer += kAnimTaskStateSize;
  QTask_Call(t, g_anim.events[kLoad], &next);
}

}  // namespace

void AnimTask_Create(QTask* task, void*) {
  AnimTask* a = Anim(task);
  // Also called for derived types, so it clears no further than AnimTask's own end.
  std::memset(reinterpret_cast<u8*>(a) + sizeof(QTask), 0, sizeof(AnimTask) - sizeof(QTask));
  Mat3_Identity(a->orientation);
  a->data.keyCount = 1;
  a->data.keys[0] = AnimKey{u8(kAnimChannelWait), 0.0f};
  a->run = 1;
  a->target = -1;
  // Run adds 1, so a task that was never reset gets tick 0 first and thereby the clearing path of
  // AnimTask_SetTick.
  a->tick = -1;
  LevelExpression_Init(&a->condition);
  List_AddTail(&g_anim.tasks, &a->link);
}

void AnimTask_Delete(QTask* task, void*) {
  AnimTask* a = Anim(task);
  if (Level_GetIDOfTask(task) >= 0) Unexport(task, nullptr);
  LevelExpression_Free(&a->condition);
  // The link lies inside the task, so it must leave the list before the task's memory goes.
  List_Remove(&a->link);
}

void AnimTask_Run(QTask* task, void*) {
  AnimTask* a = Anim(task);
  // A condition overrides run on each tick; without one, run keeps what the level or a bound
  // variable gave it.
  if (LevelExpression_IsSet(&a->condition))
    a->run = u8(Script_RealToInt(LevelExpression_Evaluate(&a->condition, task)));
  if (a->run) AnimTask_SetTick(a, a->tick + 1);
}

void AnimTask_LevelLoaded(QTask* task, void* param) {
  AnimTask* a = Anim(task);
  LevelVars_ForwardLevelLoaded(task, param);
  AnimTask_SetTick(a, 0);
  LevelExpression_Compile(&a->condition, task);
}

// 0 restarts: the values are cleared and one step is played. A later tick is reached step by step
// so that no key is skipped. A tick at or before the current one does nothing, so going back means
// 0 first and then forward.
void AnimTask_SetTick(AnimTask* a, i32 t) {
  if (t == 0) {
    for (f32& v : a->data.values) v = 0.0f;
    a->tick = 0;
    AnimTask_Step(a);
    return;
  }
  while (a->tick < t) {
    // The step comes before the increment, so going from 4 to 6 sends the target ticks 4 and 5.
    AnimTask_Step(a);
    a->tick += 1;
  }
}

// Example with the keys A, wait 2, B: the first step applies A and sets the wait, the cursor
// staying on the wait key. The second step brings the wait to 1, the third to 0, which moves the
// cursor on and applies B.
void AnimTask_Step(AnimTask* a) {
  AnimData& d = a->data;
  // References into the array, so a key written to either channel takes effect at once.
  f32& wait = d.values[kAnimChannelWait];
  f32& cursor = d.values[kAnimChannelCursor];
  if (Script_RealToInt(cursor) < d.keyCount) {
    if (wait != 0.0f) {
      wait -= 1.0f;
      if (wait == 0.0f) cursor += 1.0f;
    }
    // A tick applies at most every key once more than there are keys: a jump back without a
    // wait key on the way would otherwise never end the tick; it goes on in the next one.
    for (i32 applied = 0; wait == 0.0f && applied <= d.keyCount; ++applied) {
      const i32 c = Script_RealToInt(cursor);
      if (c < 0 || c >= d.keyCount) break;
      const AnimKey& k = d.keys[c];
      // Keys loaded from stored data have not been through KeyValue, so the wait is made whole
      // here as well.
      d.values[k.channel < kAnimChannelCount ? k.channel : 0] = KeyValue(k.channel, k.value);
      // This also follows a key that wrote the cursor, so such a key names the place before its
      // goal: 4 goes on at key 5, -1 at key 0.
      if (wait == 0.0f) cursor += 1.0f;
    }
  }
  // Sent even when no key was applied or the list has ended, so a target that integrates its
  // channels keeps moving.
  QTask* target = Target(a);
  if (!Handles(target, g_anim.events[kApply])) return;
  // The record points at the values themselves, and the target may change them for the next step.
  AnimChannelRecord r{a->tick, d.values};
  QTask_Call(target, g_anim.events[kApply], &r);
}

// Gives 8 declarations with the buttons and 6 without, which the callers' list sizes follow. The
// data type must be defined first.
void AnimTask_DeclareParams(ParamList* l, bool withButtons) {
  AnimTask a{};
  Param_Declare(l, &a, &a.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.target, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.condition.source, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &a, &a.run, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  if (withButtons) {
    Param_Declare(l, &a, &a.buttons[0], i32(ParamType_GetPushButton()), 0, nullptr);
    Param_Declare(l, &a, &a.buttons[1], i32(ParamType_GetPushButton()), 0, nullptr);
  }
  Param_Declare(l, &a, &a.data, g_anim.dataType, kParamFlagsDefault, nullptr);
}

void AnimTask_Init() {
  List_Init(&g_anim.tasks);
  g_anim.type = QTaskType_Define("AnimTask", sizeof(AnimTask), EditorRigidObj_GetTypeId(), 0);
  // Allocated on the base type so that targets which are not AnimTasks can handle them.
  for (int& e : g_anim.events) e = QTaskEvent_Allocate(QTask_GetBaseType());
  g_anim.dataType = ParamType_Define("AnimData", -1);
  ParamType_SetHandler(g_anim.dataType, ParamTypeEvent_Parse(), AnimDataParse);
  ParamType_SetHandler(g_anim.dataType, ParamTypeEvent_ArgCount(), AnimDataArgCount);
  ParamType_SetHandler(g_anim.dataType, ParamTypeEvent_Size(), AnimDataSize);
  ParamType_SetHandler(g_anim.dataType, ParamTypeEvent_Store(), AnimDataStore);
  ParamType_SetHandler(g_anim.dataType, ParamTypeEvent_Load(), AnimDataLoad);
  // The keys have no text form; the level tools' dumps show the parameter empty.
  ParamType_SetHandler(g_anim.dataType, ParamTypeEvent_ToText(), ParamType_EmptyHandler);
}

void AnimTask_DefineHandlers() {
  const u16 t = g_anim.type;
  QTaskType_SetHandler(t, QTaskEvent_Create, AnimTask_Create);
  QTaskType_SetHandler(t, QTaskEvent_Delete, AnimTask_Delete);
  QTaskType_SetHandler(t, QTaskEvent_Run, AnimTask_Run);
  QTaskType_SetHandler(t, ParamEvent_LevelLoaded(), AnimTask_LevelLoaded);
  QTaskType_SetHandler(t, ParamEvent_GetDeclarations(),
                       [](QTask*, void* out) { *static_cast<ParamList**>(out) = g_anim.params; });
  QTaskType_SetHandler(t, LevelEvent_ExportVars(), Export);
  QTaskType_SetHandler(t, LevelEvent_UnexportVars(), Unexport);
  QTaskType_SetHandler(t, g_anim.events[kStateSize], StateSize);
  QTaskType_SetHandler(t, g_anim.events[kSave], SaveState);
  QTaskType_SetHandler(t, g_anim.events[kLoad], LoadState);
  if (RigidDynCubeObj_GetTypeId() != kQTaskTypeUndefined)
    QTaskType_SetHandler(RigidDynCubeObj_GetTypeId(), g_anim.events[kUnsent], QTask_NullHandler);
  g_anim.params = ParamList_Create(8);
  AnimTask_DeclareParams(g_anim.params, true);
}

// Frees the list that AnimTask_DefineHandlers made and clears the pointer, so the call from
// AnimTask_Shutdown may follow an earlier one.
void AnimTask_UndefineHandlers() {
  if (g_anim.params) ParamList_Free(g_anim.params);
  g_anim.params = nullptr;
}

void AnimTask_Shutdown() {
  AnimTask_UndefineHandlers();
  if (g_anim.type != kQTaskTypeUndefined) QTaskType_Undefine(g_anim.type);
  g_anim.type = kQTaskTypeUndefined;
  if (g_anim.dataType >= 0) ParamType_Undefine(g_anim.dataType);
  g_anim.dataType = -1;
  // Events are given back in the reverse of their allocation order, and -1 makes Handles refuse
  // them from then on.
  for (int i = 6; i >= 0; --i) {
    if (g_anim.events[i] >= 0) QTaskEvent_Free(g_anim.events[i]);
    g_anim.events[i] = -1;
  }
}

u16 AnimTask_GetTypeId() { return g_anim.type; }
i32 AnimTask_GetAnimDataType() { return g_anim.dataType; }
// Valid between AnimTask_Init and AnimTask_Shutdown, -1 otherwise; other types must fetch the
// events after that Init to register handlers.
int AnimTaskEvent_ApplyChannels() { return g_anim.events[kApply]; }
int AnimTaskEvent_GetChannelInfo() { return g_anim.events[kInfo]; }
int AnimTaskEvent_GetStateSize() { return g_anim.events[kStateSize]; }
int AnimTaskEvent_SaveState() { return g_anim.events[kSave]; }
int AnimTaskEvent_LoadState() { return g_anim.events[kLoad]; }
int AnimTaskEvent_SampleChannels() { return g_anim.events[kSample]; }
