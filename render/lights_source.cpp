/*
 * Keeps the light tasks in a dense array, to be counted and read by index; a full table is fatal.
 */
#include "render/lights_source.h"

#include "core/error.h"

namespace {
constexpr u32 kLightSourceMax = 100;
QTask* g_sources[kLightSourceMax];
u32 g_count = 0;
}  // namespace

void LightSource_Register(QTask* task) {
  if (g_count >= kLightSourceMax) Sys_Fatal("Too many light sources");
  g_sources[g_count++] = task;
}

void LightSource_Unregister(QTask* task) {
  for (u32 i = 0; i < g_count; ++i) {
    if (g_sources[i] != task) continue;
    // The last entry fills the gap, so indices stay dense but the order changes.
    g_sources[i] = g_sources[--g_count];
    return;
  }
  Sys_Fatal("Lightsource not found");
}

u32 LightSource_GetCount() { return g_count; }
QTask* LightSource_Get(u32 index) { return index < g_count ? g_sources[index] : nullptr; }
