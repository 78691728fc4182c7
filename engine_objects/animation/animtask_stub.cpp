// Least body of AnimTask and the channel protocol, standing in until the module is built: no
// events are allocated, so no controller drives a receiver.
#include "engine_objects/animation/animtask.h"

void AnimTask_Init() {}
void AnimTask_Shutdown() {}
int AnimTaskEvent_ApplyChannels() { return -1; }
int AnimTaskEvent_GetChannelInfo() { return -1; }
int AnimTaskEvent_GetStateSize() { return -1; }
int AnimTaskEvent_SaveState() { return -1; }
int AnimTaskEvent_LoadState() { return -1; }
int AnimTaskEvent_SampleChannels() { return -1; }
