// Joypads: found at start-up, set to a fixed axis range and polled once per tick by the input
// port's sampling task. Each yields a stick position, the two halves of its z-rotation axis and
// button bits in which the stick's four directions come first; input port p reads joypad p.
#pragma once
#include "core/types.h"

constexpr i32 kJoypadMax = 4;

// Button bits: the stick's directions, then bit 4 + n for button n (n from 0 to 27).
constexpr u32 JoypadButton_Left = 0x1;
constexpr u32 JoypadButton_Right = 0x2;
constexpr u32 JoypadButton_Up = 0x4;  // negative y
constexpr u32 JoypadButton_Down = 0x8;

struct JoypadInfo {
  u8 directionFlag;  // 1: the stick also sets the four direction bits
  u8 releaseFlag;    // 1: no buttons are reported until all are released
  f32 stickX;        // -1 to 1
  f32 stickY;        // -1 to 1
  f32 zRotationNegative;  // 0 to 1
  f32 zRotationPositive;  // 0 to 1
  u32 buttons;
};

void Joypad_Init();
void Joypad_Shutdown();
void Joypad_Poll();
// False when the joypad has no device or acquiring fails.
bool Joypad_Acquire(i32 index);
// Sets the joypad's direction flag.
void Joypad_FillInfo(i32 index);

i32 Joypad_GetCount();
// The record of joypad `index` (0 to 3); all zero for a joypad that does not exist.
JoypadInfo* Joypad_GetInfo(i32 index);
