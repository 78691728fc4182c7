/*
 * Keeps a table of modes, each holding one function slot per method id, and gives callers a copy
 * of the active mode's record to call through. Ids are plain indices into g_modes and g_methods,
 * taken by the Create functions and given back by the Free ones. Push and Pop wrap
 * RenderMode_Activate with a small stack, so a temporary mode can be left for whatever was active
 * before.
 */
#include "core/rendermode.h"

#include <cstring>

#include "core/error.h"

RenderMode g_RenderDispatch;

namespace {

RenderMode g_modes[kRenderModeMax];
RenderMethodName g_methods[kRenderMethodMax];
i32 g_active = kRenderModeNone;
i32 g_stack[kRenderModeStackSize];
int g_stackPos = kRenderModeStackSize;  // counts down on push

// The cast turns a negative id into a huge value, so one comparison refuses both -1 and 8.
bool ValidMode(i32 mode) { return (u32)mode < (u32)kRenderModeMax; }
bool ValidMethod(i32 method) { return (u32)method < (u32)kRenderMethodMax; }

// Mode and method ids come from code, not files; an id outside the tables is a caller's bug
// that would otherwise write or jump outside them.
void CheckIds(const char* function, i32 mode, i32 method) {
  if (!ValidMode(mode)) Sys_Fatal("RenderMode: %s: invalid render mode %d", function, mode);
  if (!ValidMethod(method)) Sys_Fatal("RenderMode: %s: invalid method %d", function, method);
}

}  // namespace

void RenderMode_Init() {
  std::memset(g_modes, 0, sizeof g_modes);
  std::memset(g_methods, 0, sizeof g_methods);
  std::memset(&g_RenderDispatch, 0, sizeof g_RenderDispatch);
  g_active = kRenderModeNone;
  g_stackPos = kRenderModeStackSize;
  for (i32& s : g_stack) s = kRenderModeNone;
}

i32 RenderMode_Create(const char* name) {
  for (i32 i = 0; i < kRenderModeMax; ++i) {
    if (g_modes[i].inUse) continue;
    g_modes[i].inUse = 1;
    g_modes[i].name = name;
    return i;
  }
  Sys_Fatal("RenderMode: Failed to create new rendermode '%s'", name ? name : "");
}

void RenderMode_Free(i32 mode) {
  if (ValidMode(mode)) g_modes[mode].inUse = 0;
}

const char* RenderMode_GetName(i32 mode) {
  return ValidMode(mode) && g_modes[mode].inUse ? g_modes[mode].name : nullptr;
}

i32 Method_Create(const char* name) {
  for (i32 i = 0; i < kRenderMethodMax; ++i) {
    if (g_methods[i].inUse) continue;
    g_methods[i].inUse = 1;
    g_methods[i].name = name;
    return i;
  }
  Sys_Fatal("RenderMode: Failed to create new method '%s'", name ? name : "");
}

// Functions bound under this id stay in the mode records, so the next method given the id starts
// with them until they are rebound.
void Method_Free(i32 method) {
  if (ValidMethod(method)) g_methods[method].inUse = 0;
}

const char* Method_GetName(i32 method) {
  return ValidMethod(method) && g_methods[method].inUse ? g_methods[method].name : nullptr;
}

void RenderMode_SetMethod(i32 mode, i32 method, RenderMethodFn function) {
  CheckIds("SetMethod", mode, method);
  g_modes[mode].methods[method] = function;
}

RenderMethodFn RenderMode_GetMethod(i32 mode, i32 method) {
  if (!ValidMode(mode) || !ValidMethod(method)) return nullptr;
  return g_modes[mode].methods[method];
}

u32 RenderMode_CallMethod(i32 mode, i32 method, void* argument) {
  RenderMethodFn fn = RenderMode_GetMethod(mode, method);
  return fn ? fn(argument) : 0;
}

void RenderMode_ForEach(RenderModeForEachFn callback, void* user) {
  for (i32 i = 0; i < kRenderModeMax; ++i) {
    if (!g_modes[i].inUse) continue;
    // Lives on the stack: a callback that wants to keep the id or name must copy them out.
    RenderModeInfo info{i, g_modes[i].name};
    callback(&info, user);
  }
}

void RenderMode_Activate(i32 mode) {
  // Also lets kRenderModeNone through when no mode is active, ahead of the range check that would
  // refuse it.
  if (mode == g_active) return;
  if (!ValidMode(mode)) Sys_Fatal("RenderMode: Activate: invalid render mode %d", mode);
  g_active = mode;
  g_RenderDispatch = g_modes[mode];
}

void RenderMode_Deactivate() { g_active = kRenderModeNone; }

i32 RenderMode_GetActive() { return g_active; }

void RenderMode_Push(i32 mode) {
  if (g_stackPos == 0) Sys_Fatal("RenderMode: Mode stack overflow");
  // Saved first, because RenderMode_Activate overwrites g_active.
  g_stack[--g_stackPos] = g_active;
  RenderMode_Activate(mode);
}

i32 RenderMode_Pop() {
  if (g_stackPos >= kRenderModeStackSize) Sys_Fatal("RenderMode: Mode stack underflow");
  i32 mode = g_stack[g_stackPos++];
  // -1 fails the range check in RenderMode_Activate, so it is restored directly. After a push of
  // mode 2 with none active, Pop returns -1 and the dispatch table still holds mode 2's functions.
  if (mode == kRenderModeNone)
    g_active = kRenderModeNone;
  else
    RenderMode_Activate(mode);
  return mode;
}

int RenderMode_GetStackDepth() { return kRenderModeStackSize - g_stackPos; }
