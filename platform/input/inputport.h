// Input ports: the raw state of the keyboard, the mouse and a joypad turned into what the game
// reads each tick, a 32-bit set of action bits (as the caller's bindings assign them) and axis
// values. Keys bound to the turning actions accelerate a key-driven axis towards a limit and
// it decays back when they are released, with tuning the caller sets per situation. A button
// state per port keeps the previous bits, the newly pressed bits and how many ticks each bit
// has been held.
//
// Four ports; the player uses port 0. The InputPort task, a child of the root flow task,
// samples the devices and updates every enabled port once per tick. Readers read port 0's
// state directly (InputPort_GetPort(0)->state).
#pragma once
#include "core/task.h"
#include "core/types.h"

// One binding, in an array owned by the caller (the active player profile).
struct InputBinding {
  u32 actionBits;  // OR-ed into the port's bits while the input is down
  u32 device;      // InputPortDevice_*
  u32 code;        // keyboard: a key code (index into the key state table); else a button mask
};
static_assert(sizeof(InputBinding) == 12, "bindings are 12-byte records");

constexpr u32 InputPortDevice_Keyboard = 1;
constexpr u32 InputPortDevice_Joypad = 2;
constexpr u32 InputPortDevice_Mouse = 3;

// Analog sources: InputPortDevice_Joypad, InputPortDevice_Mouse, any other value none.

// Action bits with a meaning here: they drive the key-driven axes 0 and 1.
constexpr u32 InputPortAction_Axis0Negative = 0x10;
constexpr u32 InputPortAction_Axis0Positive = 0x20;
constexpr u32 InputPortAction_Axis1Negative = 0x40;
constexpr u32 InputPortAction_Axis1Positive = 0x80;

struct InputPortState;
using InputPortFunction = void (*)(InputPortState* state, void* param);

struct InputPortState {
  InputPortFunction function;  // writes the axes and the current bits
  f32 x;  // -1 to 1
  f32 y;  // -1 to 1
  f32 z;  // 0 to 1
  f32 w;  // not clamped
  u32 pressed;   // newly pressed in this update
  u32 previous;
  u32 current;
  u16 held[32];  // ticks each bit has been set, wrapping after 65535
};

constexpr i32 kInputPortCount = 4;

struct InputPortRecord {
  u32 enabled;
  u32 bindingCount;
  InputBinding* bindings;  // not owned
  u32 analogSource;
  // Axes 0 and 1 are driven by keys; axes 2 and 3 are offsets added to the joypad's
  // z-rotation parts.
  f32 axis[4];
  f32 limit[4];
  f32 accelerate[4];
  f32 decay[4];
  InputPortState state;
};

// Type list entries: the event just before the type (nothing sends or handles it).
void ButtonState_InitEvent();
void ButtonState_FreeEvent();
int ButtonState_GetEvent();

void InputPort_Init();
void InputPort_Shutdown();
u16 InputPort_GetTypeId();

// The sampling task.
QTask* InputPort_Create(QTask* parent);
// Stores the bindings (not copied), the analog source and the tuning of axes 0 to 3 in
// order (limit, accelerate step, decay step); sets axes 0, 1 and 2 to 0 and initialises the
// button state. It does not enable the port: the caller sets the enabled word afterwards.
void InputPort_Configure(i32 port, u32 bindingCount, InputBinding* bindings, u32 analogSource, f32 limit0,
                         f32 accelerate0, f32 decay0, f32 limit1, f32 accelerate1, f32 decay1, f32 limit2,
                         f32 accelerate2, f32 decay2, f32 limit3, f32 accelerate3, f32 decay3);
// Reads the keyboard, the mouse and the joypads, then updates each enabled port in order.
void InputPort_Tick(QTask* task, void* param);
// The ports' input function, for the current port.
void InputPort_ComputeState(InputPortState* state, void* param);

InputPortRecord* InputPort_GetPort(i32 port);

void ButtonState_Init(InputPortState* state, InputPortFunction function);
void ButtonState_Update(InputPortState* state, void* param);
