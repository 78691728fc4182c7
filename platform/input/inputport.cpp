/*
 * Turns device samples into action bits and axis values for each port. A tick refreshes the
 * keyboard, mouse and joypads, then updates the enabled records in order. ButtonState_Update calls
 * the function stored in the state, which InputPort_Configure sets to InputPort_ComputeState, and
 * derives presses and hold counts from the bits it wrote. That function is not told its port, so
 * the tick passes the number in g_currentPort. InputPort_Init comes first, since it defines the
 * task type and clears the records; a port needs configuring before it is enabled, because a
 * cleared state has no function to call.
 */
#include "platform/input/inputport.h"

#include <algorithm>
#include <cstring>

#include "core/error.h"
#include "platform/input/joypad.h"
#include "platform/input/keyboard.h"
#include "platform/input/mouse.h"

namespace {
u16 g_type = kQTaskTypeUndefined;
int g_event = -1;
InputPortRecord g_ports[kInputPortCount];
i32 g_currentPort = 0;

// Only the joypad case depends on the port; every port sees the same keyboard and mouse. For mask
// devices one matching bit is enough.
bool IsDown(const InputBinding& b, i32 port) {
  switch (b.device) {
    // A code from a profile that is no key code reads as up.
    case InputPortDevice_Keyboard: return b.code < 256 && (Keyboard_GetState().key[b.code] & 0x80);
    case InputPortDevice_Joypad: return (Joypad_GetInfo(port)->buttons & b.code) != 0;
    case InputPortDevice_Mouse: return (Mouse_GetState().buttons & b.code) != 0;
    default: return false;
  }
}

// Moves v towards target by step, never beyond it.
void MoveTowards(f32& v, f32 target, f32 step) {
  if (v > target)
    v = std::max(v - step, target);
  else if (v < target)
    v = std::min(v + step, target);
}

// The negative direction wins when both bits are set. Steps are per tick, not per second: with
// limit 1 and accelerate 0.25 a held key takes the axis from 0 to 1 in four ticks, and with decay
// 0.5 it is back at 0 two ticks after release. Reversing uses the accelerate step all the way,
// through 0 too.
void DriveAxis(InputPortRecord& p, int axis, u32 bits, u32 negative, u32 positive) {
  if (bits & negative)
    MoveTowards(p.axis[axis], -p.limit[axis], p.accelerate[axis]);
  else if (bits & positive)
    MoveTowards(p.axis[axis], p.limit[axis], p.accelerate[axis]);
  else
    MoveTowards(p.axis[axis], 0.0f, p.decay[axis]);
}
}  // namespace

void ButtonState_InitEvent() { g_event = QTaskEvent_Allocate(QTask_GetBaseType()); }

void ButtonState_FreeEvent() {
  QTaskEvent_Free(g_event);
  g_event = -1;
}

int ButtonState_GetEvent() { return g_event; }

void InputPort_Init() {
  g_type = QTaskType_Define("InputPort", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, InputPort_Tick);
  std::memset(g_ports, 0, sizeof g_ports);
  g_currentPort = 0;
}

void InputPort_Shutdown() {
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  std::memset(g_ports, 0, sizeof g_ports);
}

u16 InputPort_GetTypeId() { return g_type; }

QTask* InputPort_Create(QTask* parent) { return QTask_New(parent, g_type, nullptr); }

void InputPort_Configure(i32 port, u32 bindingCount, InputBinding* bindings, u32 analogSource, f32 limit0,
                         f32 accelerate0, f32 decay0, f32 limit1, f32 accelerate1, f32 decay1, f32 limit2,
                         f32 accelerate2, f32 decay2, f32 limit3, f32 accelerate3, f32 decay3) {
  if (port < 0 || port >= kInputPortCount) Sys_Fatal("InputPort_Configure: port %d out of range", port);
  InputPortRecord& p = g_ports[port];
  // A null array forces the count to 0, so InputPort_ComputeState never follows the null pointer.
  p.bindingCount = bindings ? bindingCount : 0;
  p.bindings = bindings;
  p.analogSource = analogSource;
  const f32 tuning[4][3] = {{limit0, accelerate0, decay0},
                            {limit1, accelerate1, decay1},
                            {limit2, accelerate2, decay2},
                            {limit3, accelerate3, decay3}};
  for (int a = 0; a < 4; ++a) {
    p.limit[a] = tuning[a][0];
    p.accelerate[a] = tuning[a][1];
    p.decay[a] = tuning[a][2];
  }
  p.axis[0] = p.axis[1] = p.axis[2] = 0.0f;
  // This also clears the current bits, so an input already held down while the port is configured
  // counts as newly pressed at the next update.
  ButtonState_Init(&p.state, InputPort_ComputeState);
}

void InputPort_Tick(QTask* task, void*) {
  Keyboard_Update();
  Mouse_Update();
  Joypad_Poll();
  for (i32 i = 0; i < kInputPortCount; ++i) {
    // A disabled port is frozen, not cleared: its bits, axes and hold counts keep their last
    // values.
    if (!g_ports[i].enabled) continue;
    g_currentPort = i;
    ButtonState_Update(&g_ports[i].state, task);
  }
}

void InputPort_ComputeState(InputPortState* s, void*) {
  const i32 port = g_currentPort;
  InputPortRecord& p = g_ports[port];
  u32 bits = 0;
  for (u32 i = 0; i < p.bindingCount; ++i)
    if (IsDown(p.bindings[i], port)) bits |= p.bindings[i].actionBits;

  f32 ax = 0, ay = 0, az = 0, aw = 0;
  if (p.analogSource == InputPortDevice_Joypad) {
    const JoypadInfo* j = Joypad_GetInfo(port);
    ax = j->stickX;
    ay = j->stickY;
    az = j->zRotationNegative;
    aw = j->zRotationPositive;
  } else if (p.analogSource == InputPortDevice_Mouse) {
    ax = Mouse_GetState().x;
    ay = Mouse_GetState().y;
  }

  DriveAxis(p, 0, bits, InputPortAction_Axis0Negative, InputPortAction_Axis0Positive);
  DriveAxis(p, 1, bits, InputPortAction_Axis1Negative, InputPortAction_Axis1Positive);

  // Analog and key-driven parts add up before the clamp, so a stick at 0.75 with a key axis at 0.5
  // gives 1. The clamp leaves p.axis untouched.
  s->x = std::clamp(ax + p.axis[0], -1.0f, 1.0f);
  s->y = std::clamp(ay + p.axis[1], -1.0f, 1.0f);
  s->z = std::clamp(az + p.axis[2], 0.0f, 1.0f);
  s->w = aw + p.axis[3];
  s->current = bits;
}

InputPortRecord* InputPort_GetPort(i32 port) {
  if (port < 0 || port >= kInputPortCount) Sys_Fatal("InputPort_GetPort: port %d out of range", port);
  return &g_ports[port];
}

void ButtonState_Init(InputPortState* s, InputPortFunction function) {
  std::memset(s, 0, sizeof *s);
  s->function = function;
}

void ButtonState_Update(InputPortState* s, void* param) {
  // Must come before the function call, which overwrites current.
  s->previous = s->current;
  if (s->function) s->function(s, param);
  // With previous 0x01 and current 0x11 only 0x10 is newly pressed.
  s->pressed = s->current & ~s->previous;
  // A bit's count is 1 in the update that presses it and 0 in the one that releases it.
  for (int i = 0; i < 32; ++i) s->held[i] = (s->current >> i) & 1 ? (u16)(s->held[i] + 1) : 0;
}
