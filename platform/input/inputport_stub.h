// Least body of the input-port module, standing in until the module is built: the sampling
// task and the configuration calls the flow makes, doing nothing else.
#pragma once
#include "core/task.h"
#include "core/types.h"

struct InputBinding {
  u32 actionBits;
  u32 device;  // 1 keyboard, 2 joypad, 3 mouse
  u32 code;
};
static_assert(sizeof(InputBinding) == 12, "bindings are 12-byte records");

// The sampling task: a plain task until the InputPort type exists.
QTask* InputPort_Create(QTask* parent);
void InputPort_Configure(i32 port, u32 bindingCount, InputBinding* bindings, u32 analogSource,
                         f32 limit0, f32 accelerate0, f32 decay0, f32 limit1, f32 accelerate1,
                         f32 decay1, f32 limit2, f32 accelerate2, f32 decay2, f32 limit3,
                         f32 accelerate3, f32 decay3);
// The port's enabled word.
void InputPort_SetEnabled(i32 port, u32 enabled);
