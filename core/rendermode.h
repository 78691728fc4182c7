// Render modes and named render methods.
//
// A module creates a method name once and gets a small id; each render mode (the Direct3D
// mode, the OffscreenBuffer software mode) binds its implementation for that id. Callers go
// through one dispatch table, a copy of the active mode's record, so a call is one indexed
// load and an indirect call. The same ids serve the viewports' queued primitives.
//
// Activation copies the mode's whole record into the dispatch table; a method bound on a mode
// after it was activated reaches the table only at its next activation after another mode
// was active. All methods are bound during start-up, before the first activation.
#pragma once
#include "core/types.h"

constexpr int kRenderModeMax = 8;
constexpr int kRenderMethodMax = 128;
constexpr int kRenderModeStackSize = 8;
constexpr i32 kRenderModeNone = -1;
constexpr i32 kRenderMethodNone = -1;

// Every implementation takes one pointer to its argument record (or 0) and answers a word;
// most answers are ignored ("DisplayOpen" answers nonzero).
using RenderMethodFn = u32 (*)(void* argument);

struct RenderMode {
  const char* name;                          // the creator's string
  RenderMethodFn methods[kRenderMethodMax];  // null: the mode does not support the method
  u8 inUse;
};

struct RenderMethodName {
  const char* name;  // the creator's string
  u8 inUse;
};

// Handed to RenderMode_ForEach's callback.
struct RenderModeInfo {
  i32 id;
  const char* name;
};
using RenderModeForEachFn = void (*)(const RenderModeInfo* info, void* user);

// The active mode's functions (name and methods; inUse is not meaningful here).
extern RenderMode g_RenderDispatch;

void RenderMode_Init();

// Lowest free record, marked in use; fatal "RenderMode: Failed to create new rendermode '%s'"
// when all eight are taken. The record keeps the functions it held before.
i32 RenderMode_Create(const char* name);
void RenderMode_Free(i32 mode);
const char* RenderMode_GetName(i32 mode);  // null for a free or invalid id

// Lowest free method id; fatal "RenderMode: Failed to create new method '%s'" when all 128
// are taken. Two creations of the same name give two ids.
i32 Method_Create(const char* name);
void Method_Free(i32 method);
const char* Method_GetName(i32 method);  // null for a free or invalid id

void RenderMode_SetMethod(i32 mode, i32 method, RenderMethodFn function);
RenderMethodFn RenderMode_GetMethod(i32 mode, i32 method);
// Calls that mode's function whatever mode is active; 0 when it has none (an id outside the
// tables has none).
u32 RenderMode_CallMethod(i32 mode, i32 method, void* argument);
// Each mode in use, in id order.
void RenderMode_ForEach(RenderModeForEachFn callback, void* user);

void RenderMode_Activate(i32 mode);
// The active mode becomes -1; the dispatch table keeps its contents.
void RenderMode_Deactivate();
i32 RenderMode_GetActive();

// Saves the active id and activates `mode`; fatal "RenderMode: Mode stack overflow" past eight
// nested pushes.
void RenderMode_Push(i32 mode);
// Restores the saved id (-1: no mode active, nothing activated) and returns it; fatal
// "RenderMode: Mode stack underflow" when nothing was pushed.
i32 RenderMode_Pop();
int RenderMode_GetStackDepth();

// The active mode's function for a method, or null (not bound, or an id of -1).
inline RenderMethodFn RenderMethod_Get(i32 method) {
  return (u32)method < (u32)kRenderMethodMax ? g_RenderDispatch.methods[method] : nullptr;
}
// Calls the active mode's function when it has one; false when the call was skipped.
inline bool RenderMethod_Call(i32 method, void* argument, u32* result = nullptr) {
  RenderMethodFn fn = RenderMethod_Get(method);
  if (!fn) return false;
  u32 r = fn(argument);
  if (result) *result = r;
  return true;
}
// The same, skipped while no mode is active: the dispatch table keeps the functions of the
// mode that was left, and what they would make then no mode could free.
inline bool RenderMethod_CallActive(i32 method, void* argument, u32* result = nullptr) {
  return RenderMode_GetActive() != kRenderModeNone && RenderMethod_Call(method, argument, result);
}
