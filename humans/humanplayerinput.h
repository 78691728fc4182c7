// HumanPlayerInput: the player's controller, placed by the level file as a child of the
// player's body. Each tick it samples input port 0 into a channel frame (or replays a recorded
// one), records frames on request and delivers the frame to its parent with
// AnimTaskEvent_ApplyChannels. A recording is the raw sequence of 160-byte frames, no header.
#pragma once
#include "core/level/levelexpr.h"
#include "core/task.h"
#include "humans/inputframe.h"

constexpr i32 kHumanPlayerInputMaxFrames = 9000;  // five minutes at 30 ticks a second

struct HumanPlayerInput {
  QTask header;
  u8 record;
  u8 playback;
  char fileName[256];
  LevelExpression mapEnabledExpression;
  u8* playbackFrames;  // the loaded file (FS_Load), null when none
  InputFrame* recordFrames;  // kHumanPlayerInputMaxFrames frames while recording
  i32 frameIndex;
  i32 frameCount;
};

void HumanPlayerInput_Init();
void HumanPlayerInput_Shutdown();
u16 HumanPlayerInput_GetTypeId();

// Samples input port 0 and the active profile's mouse settings into the frame.
void HumanPlayerInput_ReadControls(InputFrame* frame, QTask* task);
