// The channel frame that drives a human body: 40 float channels delivered once per tick with
// AnimTaskEvent_ApplyChannels. The two analog channels carry signed values; every other action
// channel is on when non-zero. A press is on in the current frame and off in the previous one.
#pragma once
#include "core/types.h"

constexpr u32 kInputFrameChannels = 40;

struct InputFrame {
  f32 channels[kInputFrameChannels];
};
static_assert(sizeof(InputFrame) == 160, "a recorded frame is 160 bytes");

enum InputChannel : u32 {
  InputChannel_AnalogX = 0,  // turn
  InputChannel_AnalogY = 1,  // look up and down
  InputChannel_MoveLeft = 2,
  InputChannel_MoveRight = 3,
  InputChannel_MoveUp = 4,
  InputChannel_MoveDown = 5,
  InputChannel_Fire = 6,
  InputChannel_AlternateFire = 7,
  InputChannel_Reload = 8,
  InputChannel_Activate = 9,
  InputChannel_Crouch = 10,
  InputChannel_Jump = 11,
  InputChannel_Peek = 12,
  InputChannel_WeaponSelect = 13,  // weapon id to switch to, -1 none
  InputChannel_ZoomIn = 14,
  InputChannel_ZoomOut = 15,
  InputChannel_ToggleThirdPerson = 19,
  InputChannel_ToggleWalkRun = 20,
  InputChannel_NextWeapon = 21,
  InputChannel_PrevWeapon = 22,
  InputChannel_WeaponCategory1 = 23,  // .. 31 for categories 1 to 9
  InputChannel_MapComputer = 32,
  InputChannel_Binoculars = 34,
};

// The key-binding action bit that the live sampler stores in each action channel (0: the
// channel is analog, reserved or never set live).
constexpr u32 kInputChannelActionBits[kInputFrameChannels] = {
    0,          0,          0x1,        0x2,        0x4,        0x8,       0x100,     0x4000,
    0x200,      0x400,      0x800,      0x1000,     0x8000,     0,         0x100000,  0x200000,
    0,          0,          0,          0,          0x40000,    0x2000,    0x80000,   0x400000,
    0x800000,   0x1000000,  0x2000000,  0x4000000,  0x8000000,  0x10000000, 0x20000000, 0x40000000,
    0x20000,    0,          0x10000,    0,          0,          0,         0,         0};

inline bool InputFrame_IsOn(const InputFrame& f, u32 channel) { return f.channels[channel] != 0.0f; }
inline bool InputFrame_IsPress(const InputFrame& current, const InputFrame& previous, u32 channel) {
  return current.channels[channel] != 0.0f && previous.channels[channel] == 0.0f;
}
