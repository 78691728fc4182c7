// Host input devices over SDL2: the keyboard as a 256-byte table by engine key code, the
// relative mouse with its buttons and wheel, and joystick-class devices with axis ranges,
// dead zones and saturation; devices are acquired, read and polled the way the engine's input
// modules expect.
//
// The device state is kept from SDL's events through an event watch, so real events (pumped
// by the window layer) and events pushed by tests (SDL_PushEvent) feed the same tables, with
// or without a window and under SDL_VIDEODRIVER=dummy. SDL keyboard scan codes become engine
// key codes through one table (HostInput_KeyCodeFromScancode): the PC set-1 scan code, with
// 0x80 added for the extended keys.
//
// Foreground access: when a window of the program loses the focus every acquired device is
// lost (reads fail with HostInputErr_InputLost) and acquiring fails with
// HostInputErr_OtherAppHasPrio until the focus comes back. Without focus events (headless)
// the program counts as in the foreground.
//
// Joysticks: SDL joystick axes 0 to 7 stand for x, y, z, x-rotation, y-rotation, z-rotation
// and the two sliders; hats 0 to 3 for the point-of-view hats (hundredths of a degree
// clockwise from up, 0xFFFFFFFF centred); buttons 0 to 31. Joysticks are read when polled;
// SDL's joystick events are switched off so that nothing piles up in the event queue.
#pragma once
#include "core/types.h"

struct HostWindow;
struct HostInput;
struct HostInputDevice;

// Result codes: 0 success, every failure negative.
constexpr i32 HostInput_Ok = 0;
enum : i32 {
  HostInputErr_Generic = -1,
  HostInputErr_NoInterface = -2,
  HostInputErr_Unsupported = -3,
  HostInputErr_NoAggregation = -4,
  HostInputErr_DeviceNotReg = -5,
  HostInputErr_InsufficientPrivs = -6,
  HostInputErr_DeviceFull = -7,
  HostInputErr_MoreData = -8,
  HostInputErr_NotDownloaded = -9,
  HostInputErr_HasEffects = -10,
  HostInputErr_NotExclusiveAcquired = -11,
  HostInputErr_IncompleteEffect = -12,
  HostInputErr_NotBuffered = -13,
  HostInputErr_EffectPlaying = -14,
  HostInputErr_Unplugged = -15,
  HostInputErr_ReportFull = -16,
  HostInputErr_NotFound = -17,
  HostInputErr_OtherAppHasPrio = -18,
  HostInputErr_NotAcquired = -19,
  HostInputErr_OutOfMemory = -20,
  HostInputErr_NotInitialized = -21,
  HostInputErr_InputLost = -22,
  HostInputErr_InvalidParam = -23,
  HostInputErr_BadDriverVer = -24,
  HostInputErr_Acquired = -25,
  HostInputErr_OldVersion = -26,
  HostInputErr_BetaVersion = -27,
  HostInputErr_AlreadyInitialized = -28,
};

enum class HostInputDeviceKind : u8 { Keyboard, Mouse, Joystick };

// Data formats a device is read in.
enum class HostInputFormat : u8 { Keyboard, Mouse, Joystick };

struct HostMouseState {
  i32 x, y, z;  // motion since the last read; z: wheel, 120 per notch, positive away from the user
  u8 buttons[8];  // 0x80 while down: left, right, middle, then the further buttons
};
static_assert(sizeof(HostMouseState) == 20, "the extended mouse format is 20 bytes");

struct HostJoystickState {
  i32 x, y, z;
  i32 rx, ry, rz;
  i32 slider[2];
  u32 pov[4];
  u8 buttons[32];  // 0x80 while down
};
static_assert(sizeof(HostJoystickState) == 80, "the standard joystick format is 80 bytes");

struct HostInputCaps {
  u32 axes;
  u32 buttons;
  u32 povs;
};

enum class HostJoystickAxis : u8 { X, Y, Z, RX, RY, RZ, Slider0, Slider1 };
constexpr int kHostJoystickAxes = 8;

// Cooperative levels.
constexpr u32 HostInputCoop_Exclusive = 0x1;
constexpr u32 HostInputCoop_NonExclusive = 0x2;
constexpr u32 HostInputCoop_Foreground = 0x4;
constexpr u32 HostInputCoop_Background = 0x8;

// The input object: starts SDL's event and joystick subsystems while one exists.
i32 HostInput_Create(HostInput** out);
void HostInput_Release(HostInput* input);

// Attached joystick-class devices in SDL's order; the callback returns false to stop.
using HostJoystickEnumFn = bool (*)(i32 index, const char* name, void* user);
i32 HostInput_EnumJoysticks(HostInput* input, HostJoystickEnumFn callback, void* user);

// Creates the system keyboard, the system mouse or joystick number `index` (of the
// enumeration). *out is null on failure.
i32 HostInput_CreateDevice(HostInput* input, HostInputDeviceKind kind, i32 index, HostInputDevice** out);
// The polling interface of a joystick (every host device offers it).
i32 HostInputDevice_QueryPolling(HostInputDevice* device);
void HostInputDevice_Release(HostInputDevice* device);

i32 HostInputDevice_SetDataFormat(HostInputDevice* device, HostInputFormat format);
// A null window ties the device to the program's focus as a whole.
i32 HostInputDevice_SetCooperativeLevel(HostInputDevice* device, HostWindow* window, u32 flags);
i32 HostInputDevice_GetCaps(HostInputDevice* device, HostInputCaps* caps);
// Joystick axis properties. An axis the device does not have gives HostInputErr_NotFound.
i32 HostInputDevice_SetAxisRange(HostInputDevice* device, HostJoystickAxis axis, i32 minimum, i32 maximum);
// Dead zone and saturation in 1/10000 of the half range around the centre.
i32 HostInputDevice_SetDeadZone(HostInputDevice* device, HostJoystickAxis axis, u32 deadZone);
i32 HostInputDevice_SetSaturation(HostInputDevice* device, u32 saturation);  // every axis
i32 HostInputDevice_SetAutoCenter(HostInputDevice* device, bool on);

// Acquiring a mouse also switches SDL's relative mouse mode on where the video driver offers
// it; releasing it switches the mode off again.
i32 HostInputDevice_Acquire(HostInputDevice* device);
i32 HostInputDevice_Unacquire(HostInputDevice* device);
i32 HostInputDevice_Poll(HostInputDevice* device);
// Reads the state in the device's data format; `size` must be the format's size (256 for the
// keyboard). The mouse's motion and wheel restart from 0 after each read. A key or mouse button
// pressed since the device's last read reads as down even when it is up again by now (a quick
// tap between two reads is not lost); it reads up in the read after.
i32 HostInputDevice_GetState(HostInputDevice* device, void* out, u32 size);

// The engine key code of an SDL scan code (SDL_Scancode); 0 for keys it does not know.
u8 HostInput_KeyCodeFromScancode(i32 scancode);

// Test hooks: the next `times` calls of the operation on devices of the kind fail with
// `result` (Create, which has no device yet, is keyed under the keyboard); times < 0 fails
// until cleared.
enum class HostInputOp : u8 {
  Create,
  CreateDevice,
  QueryPolling,
  SetDataFormat,
  SetCooperativeLevel,
  GetCaps,
  SetAxisRange,
  SetDeadZone,
  SetSaturation,
  SetAutoCenter,
  Acquire,
  Poll,
  GetState,
};
void HostInput_SetFault(HostInputOp op, HostInputDeviceKind kind, i32 result, i32 times);
void HostInput_ClearFaults();
// Number of input objects and devices alive (tests check that shutdowns release them).
u32 HostInput_GetLiveCount();
