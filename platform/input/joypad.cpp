/*
 * Finds joypads, prepares them for polling and translates their raw state into JoypadInfo records.
 * Accepted devices fill g_pads from index 0 without gaps, and g_info runs parallel to it.
 * Joypad_Init enumerates first and acquires afterwards; each Joypad_Poll then reads all devices
 * before Rebuild derives the records. Joypad_GetInfo hands out the live record, so its contents
 * change with the next poll and flags written through it affect later rebuilds.
 */
#include "platform/input/joypad.h"

#include <cstring>

#include "core/error.h"
#include "platform/host/input.h"
#include "platform/settings.h"

namespace {
struct Joypad {
  // Owned by this table from the end of SetUpDevice until Joypad_Shutdown releases it.
  HostInputDevice* device;
  HostInputCaps caps;
  HostJoystickState current;
  HostJoystickState previous;
};

HostInput* g_input = nullptr;
Joypad g_pads[kJoypadMax];
JoypadInfo g_info[kJoypadMax];
i32 g_count = 0;

constexpr HostJoystickAxis kAxes[kHostJoystickAxes] = {
    HostJoystickAxis::X,  HostJoystickAxis::Y,  HostJoystickAxis::Z,       HostJoystickAxis::RX,
    HostJoystickAxis::RY, HostJoystickAxis::RZ, HostJoystickAxis::Slider0, HostJoystickAxis::Slider1};

bool ValidPad(i32 index) { return index >= 0 && index < g_count && g_pads[index].device; }

// Set-up of one enumerated device; enumeration goes on after each, kept or not, until the
// table is full.
bool SetUpDevice(i32 index, const char*, void*) {
  if (g_count >= kJoypadMax) return false;
  HostInputDevice* d = nullptr;
  if (HostInput_CreateDevice(g_input, HostInputDeviceKind::Joystick, index, &d) != HostInput_Ok)
    Sys_Fatal("Failed to create device.");
  // Failing to create a device or to find its polling support is fatal; a failure in the later
  // steps only drops the device.
  if (HostInputDevice_QueryPolling(d) != HostInput_Ok) {
    HostInputDevice_Release(d);
    Sys_Fatal("Failed to obtain interface.");
  }
  // Until it is stored in g_pads, nothing else holds the device, so a rejected one has to be
  // released here.
  auto skip = [d] {
    HostInputDevice_Release(d);
    return true;
  };
  if (HostInputDevice_SetDataFormat(d, HostInputFormat::Joystick) != HostInput_Ok) return skip();
  if (HostInputDevice_SetCooperativeLevel(d, App_GetWindow(), HostInputCoop_Exclusive | HostInputCoop_Foreground) !=
      HostInput_Ok)
    return skip();
  bool present[kHostJoystickAxes] = {};
  for (int a = 0; a < kHostJoystickAxes; ++a) {
    // Rebuild divides by the same 128 to reach -1 to 1, so the two must change together. An axis
    // the device lacks is no error: it stays marked absent and gets no dead zone call below.
    const i32 r = HostInputDevice_SetAxisRange(d, kAxes[a], -128, 128);
    if (r == HostInput_Ok)
      present[a] = true;
    else if (r != HostInputErr_NotFound)
      return skip();
  }
  HostInputDevice_SetAutoCenter(d, true);
  HostInputDevice_SetSaturation(d, 10000);
  for (int a = 0; a < kHostJoystickAxes; ++a)
    if (present[a] && HostInputDevice_SetDeadZone(d, kAxes[a], 0) != HostInput_Ok) return skip();
  // The slot is taken only after all set-up has succeeded, so a rejected device leaves no hole.
  g_pads[g_count] = {};
  g_pads[g_count].device = d;
  ++g_count;
  return g_count < kJoypadMax;
}

void Rebuild(i32 index) {
  const HostJoystickState& s = g_pads[index].current;
  JoypadInfo& info = g_info[index];
  u32 bits = 0;
  // Button 0 lands on bit 4 and button 27 on bit 31, the last one that fits; the low four bits are
  // left for the directions.
  for (u32 n = 0; n < 28; ++n)
    if (s.buttons[n] & 0x80) bits |= 1u << (4 + n);
  // With no dead zone requested, the smallest deflection counts: x = -5 and y = 3 give Left and
  // Down, 0x9.
  if (info.directionFlag) {
    if (s.x < 0) bits |= JoypadButton_Left;
    if (s.x > 0) bits |= JoypadButton_Right;
    if (s.y < 0) bits |= JoypadButton_Up;
    if (s.y > 0) bits |= JoypadButton_Down;
  }
  // With directionFlag set the stick must be centred too, since its direction bits are in the
  // test. The poll that finds everything released clears the flag, so the next press is reported.
  // The stick values below are not held back.
  if (info.releaseFlag) {
    if (bits == 0) info.releaseFlag = 0;
    bits = 0;
  }
  info.buttons = bits;
  info.stickX = (f32)s.x * (1.0f / 128.0f);
  info.stickY = (f32)s.y * (1.0f / 128.0f);
  // At most one half is non-zero: rz = 64 gives 0.5 positive and 0 negative.
  if (s.rz > 0) {
    info.zRotationPositive = (f32)s.rz * (1.0f / 128.0f);
    info.zRotationNegative = 0.0f;
  } else {
    info.zRotationNegative = (f32)-s.rz * (1.0f / 128.0f);
    info.zRotationPositive = 0.0f;
  }
}
}  // namespace

void Joypad_Init() {
  std::memset(g_pads, 0, sizeof g_pads);
  std::memset(g_info, 0, sizeof g_info);
  g_count = 0;
  if (HostInput_Create(&g_input) != HostInput_Ok) Sys_Fatal("Could not create DirectInput joypad object.");
  HostInput_EnumJoysticks(g_input, SetUpDevice, nullptr);
  for (i32 i = 0; i < g_count; ++i) {
    if (!Joypad_Acquire(i)) Sys_Fatal("Could not acquire one or more joystick devices.");
    if (HostInputDevice_GetCaps(g_pads[i].device, &g_pads[i].caps) != HostInput_Ok)
      Sys_Fatal("Could not get capabilities for one or more joysticks .");
    Joypad_FillInfo(i);
  }
}

void Joypad_Shutdown() {
  for (i32 i = 0; i < g_count; ++i) {
    if (!g_pads[i].device) continue;
    HostInputDevice_Unacquire(g_pads[i].device);
    HostInputDevice_Release(g_pads[i].device);
    g_pads[i].device = nullptr;
  }
  if (g_input) HostInput_Release(g_input);
  g_input = nullptr;
  g_count = 0;
  std::memset(g_info, 0, sizeof g_info);
}

void Joypad_Poll() {
  for (i32 i = 0; i < g_count; ++i) {
    Joypad& p = g_pads[i];
    if (!p.device) continue;
    p.previous = p.current;
    HostInputDevice_Poll(p.device);
    const i32 r = HostInputDevice_GetState(p.device, &p.current, sizeof p.current);
    if (r != HostInput_Ok) {
      // The device is only acquired again here; it is not read until the next poll.
      if (r == HostInputErr_InputLost) HostInputDevice_Acquire(p.device);
      p.current = {};  // neutral until it can be read again
    }
  }
  for (i32 i = 0; i < g_count; ++i) Rebuild(i);
}

bool Joypad_Acquire(i32 index) {
  return ValidPad(index) && HostInputDevice_Acquire(g_pads[index].device) == HostInput_Ok;
}

void Joypad_FillInfo(i32 index) {
  if (index >= 0 && index < kJoypadMax) g_info[index].directionFlag = 1;
}

i32 Joypad_GetCount() { return g_count; }

JoypadInfo* Joypad_GetInfo(i32 index) {
  // Shared by all out-of-range requests and cleared on each, so nothing written through it
  // survives the next such call.
  static JoypadInfo none;
  if (index < 0 || index >= kJoypadMax) {
    none = {};
    return &none;
  }
  return &g_info[index];
}
