/*
 * Creates a base-type task and ignores configuration and enabling, so no device is sampled here.
 */
#include "platform/input/inputport_stub.h"

QTask* InputPort_Create(QTask* parent) { return QTask_New(parent, QTask_GetBaseType(), nullptr); }
void InputPort_Configure(i32, u32, InputBinding*, u32, f32, f32, f32, f32, f32, f32, f32, f32, f32, f32,
                         f32, f32) {}
void InputPort_SetEnabled(i32, u32) {}
