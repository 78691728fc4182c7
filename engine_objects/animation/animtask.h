// The channel protocol and AnimTask: a controller drives its body by sending it, once per tick,
// a record of channel values with the apply-channels event; an AnimTask plays back recorded
// keys to a target object named by its level id. Receivers describe their channels with
// static tables of AnimChannelInfo and leave a channel as it is when its value is -999.0.
#pragma once
#include "core/level/levelexpr.h"
#include "core/level/param_decl.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"

constexpr f32 kAnimChannelUnchanged = -999.0f;
constexpr u32 kAnimOutputChannels = 32;
constexpr u32 kAnimChannelWait = 32;
constexpr u32 kAnimChannelCursor = 33;
constexpr u32 kAnimChannelCount = 34;  // the outputs, the wait counter and the cursor
constexpr u32 kAnimMaxKeys = 16384;
constexpr u32 kAnimKeyStoredSize = 8;
constexpr u32 kAnimDataStoredSize = 4 + kAnimChannelCount * 4 + kAnimMaxKeys * kAnimKeyStoredSize;
static_assert(kAnimDataStoredSize == 131212);
// The bytes of an AnimTask's own state in a save: from its channel values on (the values, the
// wait counter, the cursor and the first twelve keys).
constexpr u32 kAnimTaskStateSize = 232;

// tick: -1 from a live controller, else the recorded tick being played (0 after a reset).
struct AnimChannelRecord {
  i32 tick;
  f32* values;
};

struct AnimChannelInfo {
  const char* name;
  f32 step;
  f32 min, max;
};

// The argument of AnimTaskEvent_GetChannelInfo: the receiver sets out to its record for the
// index, or to null past its last channel.
struct AnimChannelInfoQuery {
  i32 index;
  const AnimChannelInfo* out;
};

// Arguments of the state events.
struct AnimSaveStateArgs {
  u8* buffer;
  u32 words[4];  // the third word, when not 0, is a Vec3d* that receivers may fill
};
struct AnimLoadStateArgs {
  u8* buffer;
  i32 tick;
};

// Channel 0 .. 31 set an output, 32 the wait counter (whole ticks), 33 the cursor (a jump).
struct AnimKey {
  u8 channel;
  f32 value;
};

// The animation part of an AnimTask: the AnimData parameter's field.
struct AnimData {
  i32 keyCount;
  f32 values[kAnimChannelCount];
  AnimKey keys[kAnimMaxKeys];
};

struct AnimTask {
  QTask header;
  Vec3d position;
  Mat3 orientation;
  ListNode link;      // in the list of every AnimTask
  AnimData data;
  u8 run;             // "%s.isRun"
  u8 exported;
  LevelExpression condition;
  i32 target;         // level id of the receiver, -1 for none
  i32 tick;           // "%s.nTick"; -1 until the first reset
  u8 buttons[2];      // editor buttons, not read
};

void AnimTask_Init();
// Sets the handlers and the parameter list once the parameter types exist; the undefine frees
// the list again.
void AnimTask_DefineHandlers();
void AnimTask_UndefineHandlers();
void AnimTask_Shutdown();
u16 AnimTask_GetTypeId();
i32 AnimTask_GetAnimDataType();

// The protocol's events; -1 while they are not allocated.
int AnimTaskEvent_ApplyChannels();
int AnimTaskEvent_GetChannelInfo();
int AnimTaskEvent_GetStateSize();
int AnimTaskEvent_SaveState();
int AnimTaskEvent_LoadState();
int AnimTaskEvent_SampleChannels();

// Handlers of "AnimTask", also used by the types derived from it.
void AnimTask_Create(QTask* task, void* param);
void AnimTask_Delete(QTask* task, void* param);
void AnimTask_Run(QTask* task, void* param);
void AnimTask_LevelLoaded(QTask* task, void* param);
// t = 0 resets and takes one step; a later t steps forward to it; an earlier t does nothing.
void AnimTask_SetTick(AnimTask* anim, i32 t);
// One tick of the key interpreter, then the values go to the target.
void AnimTask_Step(AnimTask* anim);
// Fills the parameter list of AnimTask (and of its heirs, which declare the same fields).
void AnimTask_DeclareParams(ParamList* list, bool withButtons);
