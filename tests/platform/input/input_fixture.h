// Events pushed into SDL's queue the way the devices' own would arrive, for the input tests.
// Every test program here runs headless on SDL's dummy video driver.
#pragma once
#include <SDL.h>

#include "core/types.h"

inline void PushKey(SDL_Scancode sc, bool down, u16 mod = 0, u32 windowId = 0) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = windowId;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = sc;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

inline void PushMotion(i32 dx, i32 dy, u32 windowId = 0, i32 x = 0, i32 y = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = windowId;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.xrel = dx;
  e.motion.yrel = dy;
  SDL_PushEvent(&e);
}

inline void PushButton(u8 button, bool down, u32 windowId = 0, i32 x = 0, i32 y = 0) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = windowId;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

inline void PushWheel(i32 notches, u32 windowId = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = windowId;
  e.wheel.y = notches;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  SDL_PushEvent(&e);
}

inline void PushFocus(bool gained, u32 windowId = 0) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = windowId;
  e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&e);
}

// Drops what no window pumps (the device state has been taken from the events already).
inline void DropQueuedEvents() { SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); }

// A virtual joystick: axes 0..7 are x, y, z, x-, y- and z-rotation and the two sliders.
struct VirtualJoystick {
  int index = -1;
  SDL_Joystick* joystick = nullptr;
  VirtualJoystick(int axes, int buttons, int hats) {
    index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, hats);
    if (index >= 0) joystick = SDL_JoystickOpen(index);
  }
  ~VirtualJoystick() {
    if (!joystick) return;
    // Device indices move as others are detached: find this one by its instance id.
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    SDL_JoystickClose(joystick);
  }
  void Axis(int axis, i16 value) { SDL_JoystickSetVirtualAxis(joystick, axis, value); }
  void Button(int button, bool down) { SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0); }
};
