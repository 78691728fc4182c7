/*
 * Turns SDL's keyboard, mouse and joystick input into device objects that are acquired, polled and
 * read for their state. An event watch, installed with the first input object, keeps the shared
 * key and button state and adds presses and wheel steps to the acquired devices; a read merges the
 * two and uses up what had gathered. Joysticks bypass the watch and are sampled from SDL, so they
 * need a poll before a read. A device must get a data format before it can be acquired, and a loss
 * of focus takes it away unless its cooperative level includes background. Device calls first
 * consult a table of injected faults.
 */
#include "platform/host/input.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/host/window.h"

struct HostInput {
  bool joysticks;  // the joystick subsystem started
};

// One opened device. It sits in g_devices from creation to release, so the event watch can reach
// it at any moment between the two.
struct HostInputDevice {
  HostInputDeviceKind kind;
  // Acquiring and reading are refused until a format is set; the format then matches the kind,
  // which lets GetState switch on the format alone.
  bool hasFormat = false;
  HostInputFormat format = HostInputFormat::Keyboard;
  // HostInputCoop_ flags. The initial 0 holds no background flag, so such a device is lost with
  // the focus.
  u32 coop = 0;
  HostWindow* window = nullptr;
  bool acquired = false;
  // Tells a device taken away (focus lost, joystick unplugged) from one that was never acquired or
  // was given up: the first reads as InputLost, the second as NotAcquired.
  bool lost = false;
  // Keys (by key code) or mouse buttons pressed since this device's last read: a press and
  // release between two reads still reads as down once. Written by the event watch.
  u8 pressed[256] = {};
  // Mouse: motion and wheel since the last read, written by the event watch.
  i32 dx = 0, dy = 0, dz = 0;
  // True while this device holds SDL's relative mode. The motion then comes from the events' xrel
  // and yrel, and PointerMotion stands aside so that nothing counts twice.
  bool relativeMode = false;
  // Without relative mode, the pointer's place on the desktop at the last read.
  bool pointerKnown = false;
  i32 pointerX = 0, pointerY = 0;
  // Joystick.
  SDL_Joystick* joystick = nullptr;
  // Set for the axes the joystick had when it was opened. The others refuse a range or dead zone
  // and read as 0.
  bool hasAxis[kHostJoystickAxes] = {};
  i32 rangeMin[kHostJoystickAxes] = {};
  i32 rangeMax[kHostJoystickAxes] = {};
  // Dead zone and saturation are in ten-thousandths of the travel from the centre to one end: 2500
  // is a quarter of the way.
  u32 deadZone[kHostJoystickAxes] = {};
  u32 saturation[kHostJoystickAxes] = {};
  bool autoCenter = true;
};

namespace {
// The event watch runs on whichever thread pushes an event (SDL's timer thread too): every
// piece of state it writes is guarded by this lock.
std::mutex g_lock;
std::vector<HostInputDevice*> g_devices;
// Live HostInput objects. The first one resets the shared state and installs the watch, the last
// one removes it.
u32 g_inputs = 0;
// Whether the program has the focus, as told by window events; assumed true when the first input
// is created, since no event reports a focus already held.
bool g_foreground = true;
// What is down now, 0x80 or 0, indexed by engine key code. Shared by all keyboards, while presses
// are latched per device so that one device's read does not use up another's.
u8 g_keys[256];
u8 g_mouseButtons[8];
// ReadLatched indexes pressed with the button index too, so the latch array must be at least as
// long as the button array.
static_assert(sizeof g_mouseButtons <= sizeof HostInputDevice::pressed);

// A failure to hand out in place of the real call: times > 0 counts down, 0 is inactive, and a
// negative value lasts until it is cleared or replaced.
struct Fault {
  i32 result;
  i32 times;
};
// Sizes the fault table from the enumerator GetState, so an operation numbered above it would
// index past the end.
constexpr int kOps = int(HostInputOp::GetState) + 1;
Fault g_faults[kOps][3];

// Returns true when the caller must fail with *result; otherwise *result is left untouched. With
// times = 2, two calls fail and the third goes through.
bool TakeFault(HostInputOp op, HostInputDeviceKind kind, i32* result) {
  Fault& f = g_faults[int(op)][int(kind)];
  if (f.times == 0) return false;
  if (f.times > 0) --f.times;
  *result = f.result;
  return true;
}

// SDL scan code -> engine key code: the PC set-1 scan code, 0x80 added for extended keys.
struct KeyTable {
  // Indexed by SDL scan code; 0 means that the key has no engine code, and the watch ignores it.
  u8 code[SDL_NUM_SCANCODES];
  constexpr KeyTable() : code{} {
    // In alphabetical order, because SDL numbers A to Z in a row while the PC codes follow the
    // rows of the keyboard.
    constexpr u8 letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (int i = 0; i < 26; ++i) code[SDL_SCANCODE_A + i] = letters[i];
    // SDL puts 0 after 9, as the PC codes do: 1 gives 0x02, 9 gives 0x0A, and 0 follows as 0x0B.
    for (int i = 0; i < 9; ++i) code[SDL_SCANCODE_1 + i] = u8(0x02 + i);
    code[SDL_SCANCODE_0] = 0x0B;
    code[SDL_SCANCODE_RETURN] = 0x1C;
    code[SDL_SCANCODE_ESCAPE] = 0x01;
    code[SDL_SCANCODE_BACKSPACE] = 0x0E;
    code[SDL_SCANCODE_TAB] = 0x0F;
    code[SDL_SCANCODE_SPACE] = 0x39;
    code[SDL_SCANCODE_MINUS] = 0x0C;
    code[SDL_SCANCODE_EQUALS] = 0x0D;
    code[SDL_SCANCODE_LEFTBRACKET] = 0x1A;
    code[SDL_SCANCODE_RIGHTBRACKET] = 0x1B;
    code[SDL_SCANCODE_BACKSLASH] = 0x2B;
    // Shares 0x2B with the backslash, so the two keys are one to the engine, and releasing either
    // clears it.
    code[SDL_SCANCODE_NONUSHASH] = 0x2B;
    code[SDL_SCANCODE_SEMICOLON] = 0x27;
    code[SDL_SCANCODE_APOSTROPHE] = 0x28;
    code[SDL_SCANCODE_GRAVE] = 0x29;
    code[SDL_SCANCODE_COMMA] = 0x33;
    code[SDL_SCANCODE_PERIOD] = 0x34;
    code[SDL_SCANCODE_SLASH] = 0x35;
    code[SDL_SCANCODE_NONUSBACKSLASH] = 0x56;
    code[SDL_SCANCODE_CAPSLOCK] = 0x3A;
    // F1 to F10 run from 0x3B to 0x44; F11 and later lie elsewhere and are set one by one.
    for (int i = 0; i < 10; ++i) code[SDL_SCANCODE_F1 + i] = u8(0x3B + i);
    code[SDL_SCANCODE_F11] = 0x57;
    code[SDL_SCANCODE_F12] = 0x58;
    code[SDL_SCANCODE_F13] = 0x64;
    code[SDL_SCANCODE_F14] = 0x65;
    code[SDL_SCANCODE_F15] = 0x66;
    code[SDL_SCANCODE_PRINTSCREEN] = 0xB7;
    code[SDL_SCANCODE_SCROLLLOCK] = 0x46;
    code[SDL_SCANCODE_PAUSE] = 0xC5;
    code[SDL_SCANCODE_INSERT] = 0xD2;
    code[SDL_SCANCODE_HOME] = 0xC7;
    code[SDL_SCANCODE_PAGEUP] = 0xC9;
    code[SDL_SCANCODE_DELETE] = 0xD3;
    code[SDL_SCANCODE_END] = 0xCF;
    code[SDL_SCANCODE_PAGEDOWN] = 0xD1;
    code[SDL_SCANCODE_RIGHT] = 0xCD;
    code[SDL_SCANCODE_LEFT] = 0xCB;
    code[SDL_SCANCODE_DOWN] = 0xD0;
    code[SDL_SCANCODE_UP] = 0xC8;
    code[SDL_SCANCODE_NUMLOCKCLEAR] = 0x45;
    code[SDL_SCANCODE_KP_DIVIDE] = 0xB5;
    code[SDL_SCANCODE_KP_MULTIPLY] = 0x37;
    code[SDL_SCANCODE_KP_MINUS] = 0x4A;
    code[SDL_SCANCODE_KP_PLUS] = 0x4E;
    // An extended key: the main Return key's 0x1C with 0x80 added. Right Ctrl is 0x9D for the same
    // reason, 0x1D + 0x80.
    code[SDL_SCANCODE_KP_ENTER] = 0x9C;
    // Keypad 1 to 9 in SDL's order. The PC codes go by rows from the top, so 7 has the lowest
    // code, 0x47.
    constexpr u8 pad[9] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    for (int i = 0; i < 9; ++i) code[SDL_SCANCODE_KP_1 + i] = pad[i];
    code[SDL_SCANCODE_KP_0] = 0x52;
    code[SDL_SCANCODE_KP_PERIOD] = 0x53;
    code[SDL_SCANCODE_KP_EQUALS] = 0x8D;
    code[SDL_SCANCODE_KP_COMMA] = 0xB3;
    code[SDL_SCANCODE_INTERNATIONAL1] = 0x73;
    code[SDL_SCANCODE_INTERNATIONAL2] = 0x70;
    code[SDL_SCANCODE_INTERNATIONAL3] = 0x7D;
    code[SDL_SCANCODE_INTERNATIONAL4] = 0x79;
    code[SDL_SCANCODE_INTERNATIONAL5] = 0x7B;
    code[SDL_SCANCODE_APPLICATION] = 0xDD;
    code[SDL_SCANCODE_MUTE] = 0xA0;
    code[SDL_SCANCODE_VOLUMEDOWN] = 0xAE;
    code[SDL_SCANCODE_VOLUMEUP] = 0xB0;
    code[SDL_SCANCODE_POWER] = 0xDE;
    code[SDL_SCANCODE_SLEEP] = 0xDF;
    code[SDL_SCANCODE_LCTRL] = 0x1D;
    code[SDL_SCANCODE_LSHIFT] = 0x2A;
    code[SDL_SCANCODE_LALT] = 0x38;
    code[SDL_SCANCODE_LGUI] = 0xDB;
    code[SDL_SCANCODE_RCTRL] = 0x9D;
    code[SDL_SCANCODE_RSHIFT] = 0x36;
    code[SDL_SCANCODE_RALT] = 0xB8;
    code[SDL_SCANCODE_RGUI] = 0xDC;
  }
};
constexpr KeyTable kKeyTable;

// SDL numbers the buttons left, middle, right from 1; here right comes before middle. Buttons 4 to
// 8 become 3 to 7, which fills the eight entries of g_mouseButtons, and others give -1.
int MouseButtonIndex(u8 sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return sdlButton >= 4 && sdlButton <= 8 ? sdlButton - 1 : -1;
  }
}

// Called with g_lock held.
void LoseForeground() {
  g_foreground = false;
  for (HostInputDevice* d : g_devices)
    if (d->acquired && !(d->coop & HostInputCoop_Background)) {
      d->acquired = false;
      d->lost = true;
    }
  std::memset(g_keys, 0, sizeof g_keys);
  std::memset(g_mouseButtons, 0, sizeof g_mouseButtons);
}

// A mouse reports its own motion, wherever the pointer is: without relative mode, the way the
// pointer went across the desktop since the last read (so a window moved or resized under a
// still pointer moves nothing, and motion outside the window counts while the program has the
// foreground). Where the pointer stops at the desktop's edge it is put back in the middle of the
// mouse's window, which is no motion, so that the motion goes on.
void PointerMotion(HostInputDevice* d) {
  SDL_Window* w = HostWindow_GetSDLWindow(d->window);
  // Without an SDL window there is no display to find the edge of and nowhere to put the pointer
  // back.
  if (d->relativeMode || !w) return;
  i32 x, y;
  SDL_GetGlobalMouseState(&x, &y);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // The lock was free until here, so the device may have lost the foreground meanwhile; motion
    // made then is not this program's.
    if (!d->acquired || !g_foreground) return;
    // The first read after acquiring has no earlier place to measure from, so it records the
    // pointer and reports no motion. After that, going from x = 100 to x = 130 adds 30.
    if (d->pointerKnown) {
      d->dx += x - d->pointerX;
      d->dy += y - d->pointerY;
    }
    d->pointerKnown = true;
    d->pointerX = x;
    d->pointerY = y;
  }
  SDL_Rect desk;
  const int display = SDL_GetWindowDisplayIndex(w);
  if (display < 0 || SDL_GetDisplayBounds(display, &desk) != 0) return;
  // Strictly inside the display: nothing to do. On a display 1920 wide starting at 0, x = 0 and x
  // = 1919 count as the edge, as does a pointer that is on another display.
  if (x > desk.x && y > desk.y && x < desk.x + desk.w - 1 && y < desk.y + desk.h - 1) return;
  i32 wx, wy, ww, wh;
  SDL_GetWindowPosition(w, &wx, &wy);
  SDL_GetWindowSize(w, &ww, &wh);
  // Outside the lock: a video driver may report the move as an event at once.
  if (SDL_WarpMouseGlobal(wx + ww / 2, wy + wh / 2) != 0) return;
  std::lock_guard<std::mutex> guard(g_lock);
  // The next read measures from where the pointer was put. Keeping the old place would report the
  // jump to the middle as motion.
  d->pointerX = wx + ww / 2;
  d->pointerY = wy + wh / 2;
}

// Called with g_lock held.
void LatchPress(HostInputDeviceKind kind, int index) {
  for (HostInputDevice* d : g_devices)
    if (d->kind == kind && d->acquired) d->pressed[index] = 0x80;
}

// The state a read reports: what is down now or was pressed since the last read; the presses
// are used up. Called with g_lock held.
void ReadLatched(HostInputDevice* d, const u8* now, u8* out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = now[i] | d->pressed[i];
  std::memset(d->pressed, 0, sizeof d->pressed);
}

// SDL calls this as each event is pushed, before the program takes it from the queue, so input
// counts even when the event is never handled elsewhere. It holds g_lock throughout, so code that
// may push events must not hold that lock.
int Watch(void*, SDL_Event* e) {
  std::lock_guard<std::mutex> guard(g_lock);
  switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const i32 sc = e->key.keysym.scancode;
      // Keeps the index inside the key table; scan code 0 is SDL's unknown key.
      if (sc <= 0 || sc >= SDL_NUM_SCANCODES) break;
      const u8 code = kKeyTable.code[sc];
      if (!code) break;
      g_keys[code] = e->type == SDL_KEYDOWN ? 0x80 : 0;
      if (e->type == SDL_KEYDOWN) LatchPress(HostInputDeviceKind::Keyboard, code);
      break;
    }
    case SDL_MOUSEMOTION:
      // Over a window the pointer's own way across the desktop is the motion (PointerMotion);
      // an event of no window is the motion itself.
      if (SDL_GetWindowFromID(e->motion.windowID) && !SDL_GetRelativeMouseMode()) break;
      for (HostInputDevice* d : g_devices)
        if (d->kind == HostInputDeviceKind::Mouse && d->acquired) {
          d->dx += e->motion.xrel;
          d->dy += e->motion.yrel;
        }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int i = MouseButtonIndex(e->button.button);
      if (i < 0) break;
      g_mouseButtons[i] = e->type == SDL_MOUSEBUTTONDOWN ? 0x80 : 0;
      if (e->type == SDL_MOUSEBUTTONDOWN) LatchPress(HostInputDeviceKind::Mouse, i);
      break;
    }
    case SDL_MOUSEWHEEL: {
      // With flipped (natural) scrolling SDL reports the opposite sign; turning it back makes the
      // wheel read alike under either setting.
      const i32 y = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
      for (HostInputDevice* d : g_devices)
        if (d->kind == HostInputDeviceKind::Mouse && d->acquired) d->dz += y * 120;
      break;
    }
    case SDL_WINDOWEVENT:
      if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST)
        LoseForeground();
      else if (e->window.event == SDL_WINDOWEVENT_FOCUS_GAINED)
        g_foreground = true;
      break;
    default: break;
  }
  // SDL ignores the result of an event watch; the event is queued either way.
  return 1;
}

int SdlAxisCount(const HostInputDevice* d) { return d->joystick ? SDL_JoystickNumAxes(d->joystick) : 0; }

// Maps a raw axis value to the range set for it. An absent axis gives 0, not the middle of its
// range. With dead zone 1000, saturation 9000 and range 0..65535, raw 16384 is about 0.5 of the
// travel, (0.5 - 0.1) / (0.9 - 0.1) = 0.5 remains, and the result is 49152.
i32 ScaleAxis(const HostInputDevice* d, int axis) {
  if (!d->hasAxis[axis] || axis >= SdlAxisCount(d)) return 0;
  const i32 raw = SDL_JoystickGetAxis(d->joystick, axis);
  // The raw range is -32768..32767, so each side has its own divisor and both ends reach exactly 1
  // in size.
  f64 n = raw >= 0 ? raw / 32767.0 : raw / 32768.0;
  const f64 dead = std::min<u32>(d->deadZone[axis], 10000) / 10000.0;
  const f64 sat = std::min<u32>(d->saturation[axis], 10000) / 10000.0;
  const f64 mag = std::fabs(n);
  if (mag <= dead)
    n = 0;
  else if (mag >= sat || sat <= dead)
    n = n < 0 ? -1 : 1;
  else
    n = (n < 0 ? -1 : 1) * (mag - dead) / (sat - dead);
  // Computed in floating point, because the sum or difference of two i32 limits can overflow. At
  // rest the range 0..65535 gives 32767.5, which lround takes to 32768.
  const f64 centre = (f64(d->rangeMin[axis]) + f64(d->rangeMax[axis])) / 2.0;
  const f64 half = (f64(d->rangeMax[axis]) - f64(d->rangeMin[axis])) / 2.0;
  return (i32)std::lround(centre + n * half);
}

// Hundredths of a degree clockwise from up, so right is 9000. A centred hat, or a combination not
// listed, gives 0xFFFFFFFF.
u32 PovFromHat(u8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return 0xFFFFFFFFu;
  }
}

bool IsJoystickAttached(const HostInputDevice* d) { return d->joystick && SDL_JoystickGetAttached(d->joystick); }
}  // namespace

// Starts SDL's event and joystick subsystems, which SDL counts, so every successful create needs
// its own release. *out is null on failure.
i32 HostInput_Create(HostInput** out) {
  *out = nullptr;
  i32 r;
  // No device exists yet, so a fault for Create is looked up under the keyboard kind. It comes
  // before SDL is started, which leaves nothing to undo.
  if (TakeFault(HostInputOp::Create, HostInputDeviceKind::Keyboard, &r)) return r;
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return HostInputErr_Generic;
  // Joysticks are optional: a machine where the subsystem cannot start has none.
  const bool joysticks = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
  // With joystick events off, SDL no longer refreshes the joysticks while pumping events;
  // HostInputDevice_Poll does it.
  if (joysticks) SDL_JoystickEventState(SDL_IGNORE);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // State left over from an earlier session would show keys as held. Later inputs must not clear
    // it, as devices may be reading.
    if (g_inputs++ == 0) {
      g_foreground = true;
      std::memset(g_keys, 0, sizeof g_keys);
      std::memset(g_mouseButtons, 0, sizeof g_mouseButtons);
    }
  }
  // One watch serves all inputs; a second one would add every motion and wheel step twice.
  if (g_inputs == 1) SDL_AddEventWatch(Watch, nullptr);
  *out = new HostInput{joysticks};
  return HostInput_Ok;
}

// Does not release the devices: they are separate objects, and each needs its own release.
void HostInput_Release(HostInput* input) {
  if (!input) return;
  bool last;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    last = --g_inputs == 0;
  }
  if (last) SDL_DelEventWatch(Watch, nullptr);
  // Stops what this object's create started; a joystick subsystem that failed to start is not
  // counted down.
  if (input->joysticks) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  delete input;
}

// Calls back with the index that HostInput_CreateDevice takes, until the callback returns false.
// Without a joystick subsystem it succeeds and makes no call.
i32 HostInput_EnumJoysticks(HostInput* input, HostJoystickEnumFn callback, void* user) {
  if (!input || !callback) return HostInputErr_InvalidParam;
  if (!input->joysticks) return HostInput_Ok;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    const char* name = SDL_JoystickNameForIndex(i);
    if (!callback(i, name ? name : "", user)) break;
  }
  return HostInput_Ok;
}

// The index matters for joysticks alone. The new device has no format, cooperative level or
// acquisition yet; those calls must follow before it can be read.
i32 HostInput_CreateDevice(HostInput* input, HostInputDeviceKind kind, i32 index, HostInputDevice** out) {
  *out = nullptr;
  if (!input) return HostInputErr_NotInitialized;
  i32 r;
  if (TakeFault(HostInputOp::CreateDevice, kind, &r)) return r;
  SDL_Joystick* joystick = nullptr;
  if (kind == HostInputDeviceKind::Joystick) {
    if (!input->joysticks || index < 0 || index >= SDL_NumJoysticks()) return HostInputErr_DeviceNotReg;
    joystick = SDL_JoystickOpen(index);
    if (!joystick) return HostInputErr_DeviceNotReg;
  }
  auto* d = new HostInputDevice{};
  d->kind = kind;
  d->joystick = joystick;
  if (joystick) {
    // Axes past kHostJoystickAxes are left out. Those present start with the range 0..65535, no
    // dead zone and full saturation.
    const int axes = std::min(SDL_JoystickNumAxes(joystick), kHostJoystickAxes);
    for (int a = 0; a < axes; ++a) {
      d->hasAxis[a] = true;
      d->rangeMin[a] = 0;
      d->rangeMax[a] = 65535;
      d->saturation[a] = 10000;
    }
  }
  std::lock_guard<std::mutex> guard(g_lock);
  // Registered last, when it is fully set up, since the watch may see it from now on.
  g_devices.push_back(d);
  *out = d;
  return HostInput_Ok;
}

i32 HostInputDevice_QueryPolling(HostInputDevice* device) {
  if (!device) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::QueryPolling, device->kind, &r)) return r;
  return HostInput_Ok;
}

void HostInputDevice_Release(HostInputDevice* device) {
  if (!device) return;
  // Gives back the pointer if this device held relative mode.
  HostInputDevice_Unacquire(device);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Must come before the delete: the watch walks this list on other threads and would otherwise
    // write to freed memory.
    g_devices.erase(std::remove(g_devices.begin(), g_devices.end(), device), g_devices.end());
  }
  if (device->joystick) SDL_JoystickClose(device->joystick);
  delete device;
}

i32 HostInputDevice_SetDataFormat(HostInputDevice* device, HostInputFormat format) {
  if (!device) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::SetDataFormat, device->kind, &r)) return r;
  // A device in use keeps its format; unacquire it first.
  if (device->acquired) return HostInputErr_Acquired;
  const bool fits = (device->kind == HostInputDeviceKind::Keyboard && format == HostInputFormat::Keyboard) ||
                    (device->kind == HostInputDeviceKind::Mouse && format == HostInputFormat::Mouse) ||
                    (device->kind == HostInputDeviceKind::Joystick && format == HostInputFormat::Joystick);
  if (!fits) return HostInputErr_InvalidParam;
  device->format = format;
  device->hasFormat = true;
  return HostInput_Ok;
}

i32 HostInputDevice_SetCooperativeLevel(HostInputDevice* device, HostWindow* window, u32 flags) {
  if (!device) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::SetCooperativeLevel, device->kind, &r)) return r;
  const bool exclusive = flags & HostInputCoop_Exclusive, nonExclusive = flags & HostInputCoop_NonExclusive;
  const bool fg = flags & HostInputCoop_Foreground, bg = flags & HostInputCoop_Background;
  // Exactly one flag of each pair is required: equal values mean both or neither. Foreground with
  // NonExclusive passes, Foreground alone does not.
  if (exclusive == nonExclusive || fg == bg) return HostInputErr_InvalidParam;
  // A null window is accepted.
  if (window && !HostWindow_IsWindow(window)) return HostInputErr_InvalidParam;
  device->coop = flags;
  device->window = window;
  return HostInput_Ok;
}

// Keyboard and mouse give fixed answers, whatever the hardware. A joystick is asked, with the
// counts cut to what GetState can report: 32 buttons and 4 hats.
i32 HostInputDevice_GetCaps(HostInputDevice* device, HostInputCaps* caps) {
  if (!device || !caps) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::GetCaps, device->kind, &r)) return r;
  switch (device->kind) {
    case HostInputDeviceKind::Keyboard: *caps = {0, 128, 0}; break;
    case HostInputDeviceKind::Mouse: *caps = {3, 5, 0}; break;
    case HostInputDeviceKind::Joystick:
      if (!IsJoystickAttached(device)) return HostInputErr_Unplugged;
      *caps = {(u32)std::min(SDL_JoystickNumAxes(device->joystick), kHostJoystickAxes),
               (u32)std::min(SDL_JoystickNumButtons(device->joystick), 32),
               (u32)std::min(SDL_JoystickNumHats(device->joystick), 4)};
      break;
  }
  return HostInput_Ok;
}

i32 HostInputDevice_SetAxisRange(HostInputDevice* device, HostJoystickAxis axis, i32 minimum, i32 maximum) {
  // An empty or reversed range is refused, so ScaleAxis always has a positive half width. For
  // -100..100 the centre is 0 and the half width 100.
  if (!device || int(axis) >= kHostJoystickAxes || minimum >= maximum) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::SetAxisRange, device->kind, &r)) return r;
  if (device->kind != HostInputDeviceKind::Joystick) return HostInputErr_Unsupported;
  if (device->acquired) return HostInputErr_Acquired;
  if (!device->hasAxis[int(axis)]) return HostInputErr_NotFound;
  device->rangeMin[int(axis)] = minimum;
  device->rangeMax[int(axis)] = maximum;
  return HostInput_Ok;
}

// Unlike the range, the dead zone may change while the device is acquired; the next read uses it.
i32 HostInputDevice_SetDeadZone(HostInputDevice* device, HostJoystickAxis axis, u32 deadZone) {
  if (!device || int(axis) >= kHostJoystickAxes || deadZone > 10000) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::SetDeadZone, device->kind, &r)) return r;
  if (device->kind != HostInputDeviceKind::Joystick) return HostInputErr_Unsupported;
  if (!device->hasAxis[int(axis)]) return HostInputErr_NotFound;
  device->deadZone[int(axis)] = deadZone;
  return HostInput_Ok;
}

i32 HostInputDevice_SetSaturation(HostInputDevice* device, u32 saturation) {
  if (!device || saturation > 10000) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::SetSaturation, device->kind, &r)) return r;
  if (device->kind != HostInputDeviceKind::Joystick) return HostInputErr_Unsupported;
  // Sets all axes at once, absent ones included, which does no harm as ScaleAxis skips them.
  for (u32& s : device->saturation) s = saturation;
  return HostInput_Ok;
}

i32 HostInputDevice_SetAutoCenter(HostInputDevice* device, bool on) {
  if (!device) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::SetAutoCenter, device->kind, &r)) return r;
  if (device->kind != HostInputDeviceKind::Joystick) return HostInputErr_Unsupported;
  device->autoCenter = on;  // no force feedback here: the setting is only kept
  return HostInput_Ok;
}

// Starts a fresh reading period: motion and presses gathered earlier are dropped. Keys held at
// this moment still read as down, through g_keys.
i32 HostInputDevice_Acquire(HostInputDevice* device) {
  if (!device) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::Acquire, device->kind, &r)) return r;
  if (!device->hasFormat) return HostInputErr_InvalidParam;
  if (device->kind == HostInputDeviceKind::Joystick && !IsJoystickAttached(device)) return HostInputErr_Unplugged;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // Acquiring twice succeeds and keeps what has gathered since the first time.
    if (device->acquired) return HostInput_Ok;
    // A foreground device cannot be acquired while another program has the focus; the caller has
    // to try again once it is back.
    if (!g_foreground && !(device->coop & HostInputCoop_Background)) return HostInputErr_OtherAppHasPrio;
    device->acquired = true;
    device->lost = false;
    device->dx = device->dy = device->dz = 0;
    std::memset(device->pressed, 0, sizeof device->pressed);
    device->pointerKnown = false;
  }
  // Only an exclusive mouse takes the pointer away: a non-exclusive one leaves it moving over
  // the window, whose positions the menus' cursor follows, and still reports the motion.
  if (device->kind == HostInputDeviceKind::Mouse && (device->coop & HostInputCoop_Exclusive) &&
      SDL_WasInit(SDL_INIT_VIDEO) && HostWindow_GetSDLWindow(device->window))
    device->relativeMode = SDL_SetRelativeMouseMode(SDL_TRUE) == 0;
  return HostInput_Ok;
}

// Succeeds on a device that is not acquired too. It also clears lost, so later reads give
// NotAcquired instead of InputLost.
i32 HostInputDevice_Unacquire(HostInputDevice* device) {
  if (!device) return HostInputErr_InvalidParam;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    device->acquired = false;
    device->lost = false;
  }
  // Touches relative mode only if this device turned it on. The video subsystem may already be
  // shut down, in which case just the flag is cleared.
  if (device->relativeMode) {
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetRelativeMouseMode(SDL_FALSE);
    device->relativeMode = false;
  }
  return HostInput_Ok;
}

i32 HostInputDevice_Poll(HostInputDevice* device) {
  if (!device) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::Poll, device->kind, &r)) return r;
  // Reports a lost device here already, so a caller that polls before reading learns that it must
  // acquire again.
  if (!device->acquired) return device->lost ? HostInputErr_InputLost : HostInputErr_NotAcquired;
  // Refreshes the values GetState reads. Keyboard and mouse need nothing, as the watch keeps them
  // current.
  if (device->kind == HostInputDeviceKind::Joystick) SDL_JoystickUpdate();
  return HostInput_Ok;
}

i32 HostInputDevice_GetState(HostInputDevice* device, void* out, u32 size) {
  if (!device || !out) return HostInputErr_InvalidParam;
  i32 r;
  if (TakeFault(HostInputOp::GetState, device->kind, &r)) return r;
  if (!device->hasFormat) return HostInputErr_InvalidParam;
  // Brings dx and dy up to date before they are read. It takes g_lock itself, and a std::mutex
  // cannot be locked twice by one thread, so it must run before the guard below.
  if (device->format == HostInputFormat::Mouse) PointerMotion(device);
  std::lock_guard<std::mutex> guard(g_lock);
  if (!device->acquired) return device->lost ? HostInputErr_InputLost : HostInputErr_NotAcquired;
  switch (device->format) {
    case HostInputFormat::Keyboard:
      // The size must match exactly. It is checked before anything is used up, so a refused read
      // loses no press or motion.
      if (size != sizeof g_keys) return HostInputErr_InvalidParam;
      ReadLatched(device, g_keys, static_cast<u8*>(out), sizeof g_keys);
      break;
    case HostInputFormat::Mouse: {
      if (size != sizeof(HostMouseState)) return HostInputErr_InvalidParam;
      HostMouseState s{};
      s.x = device->dx;
      s.y = device->dy;
      s.z = device->dz;
      // Motion is relative to the last read, so the totals start again from 0.
      device->dx = device->dy = device->dz = 0;
      ReadLatched(device, g_mouseButtons, s.buttons, sizeof s.buttons);
      std::memcpy(out, &s, sizeof s);
      break;
    }
    case HostInputFormat::Joystick: {
      if (size != sizeof(HostJoystickState)) return HostInputErr_InvalidParam;
      // An unplugged joystick counts as lost, and the caller must acquire it again.
      if (!IsJoystickAttached(device)) {
        device->acquired = false;
        device->lost = true;
        return HostInputErr_InputLost;
      }
      HostJoystickState s{};
      // The place in this table is the axis index used for ranges and dead zones, so the order
      // must agree with HostJoystickAxis.
      i32* axes[kHostJoystickAxes] = {&s.x, &s.y, &s.z, &s.rx, &s.ry, &s.rz, &s.slider[0], &s.slider[1]};
      for (int a = 0; a < kHostJoystickAxes; ++a) *axes[a] = ScaleAxis(device, a);
      const int hats = SDL_JoystickNumHats(device->joystick);
      for (int h = 0; h < 4; ++h) s.pov[h] = h < hats ? PovFromHat(SDL_JoystickGetHat(device->joystick, h)) : 0xFFFFFFFFu;
      const int buttons = std::min(SDL_JoystickNumButtons(device->joystick), 32);
      for (int b = 0; b < buttons; ++b) s.buttons[b] = SDL_JoystickGetButton(device->joystick, b) ? 0x80 : 0;
      std::memcpy(out, &s, sizeof s);
      break;
    }
  }
  return HostInput_Ok;
}

u8 HostInput_KeyCodeFromScancode(i32 scancode) {
  return scancode > 0 && scancode < SDL_NUM_SCANCODES ? kKeyTable.code[scancode] : 0;
}

// Replaces any fault set for the same operation and kind. Faults outlast inputs and devices and
// stay until used up or cleared.
void HostInput_SetFault(HostInputOp op, HostInputDeviceKind kind, i32 result, i32 times) {
  g_faults[int(op)][int(kind)] = {result, times};
}

void HostInput_ClearFaults() {
  for (auto& row : g_faults)
    for (Fault& f : row) f = {};
}

// Inputs and devices together; 0 once everything created has been released.
u32 HostInput_GetLiveCount() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_inputs + (u32)g_devices.size();
}
