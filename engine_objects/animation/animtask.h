// The channel protocol and AnimTask: a controller drives its body by sending it, once per tick,
// a record of channel values with the apply-channels event; an AnimTask plays back recorded
// keys to a target object named by its level id. Receivers describe their channels with
// static tables of AnimChannelInfo and leave a channel as it is when its value is -999.0.
#pragma once
#include "core/types.h"

constexpr f32 kAnimChannelUnchanged = -999.0f;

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

void AnimTask_Init();
void AnimTask_Shutdown();

// The protocol's events; -1 while they are not allocated.
int AnimTaskEvent_ApplyChannels();
int AnimTaskEvent_GetChannelInfo();
int AnimTaskEvent_GetStateSize();
int AnimTaskEvent_SaveState();
int AnimTaskEvent_LoadState();
int AnimTaskEvent_SampleChannels();
