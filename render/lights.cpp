#include "render/lights.h"

#include <cmath>

#include "core/error.h"
#include "core/memory.h"
#include "core/staterecord.h"

namespace {

// Everything the module keeps between calls; its stop resets the whole record, so that lights
// pushed and never removed in one run are not active in the next.
struct LightState {
  RecordPool directional{};
  bool directionalCreated = false;

  PointLight points[kLightPointsPerFrame];
  SpotLight spots[kLightSpotsPerFrame];
  u32 pointCount = 0;
  u32 spotCount = 0;

  u32 active[kLightActiveMax];
  u32 activeCount = 0;
  u32 addCounter = 0;  // adds not yet matched by a removal, pushed or not

  u32 snapshot[kLightSnapshotPool];
  u32 snapshotFill = 0;
};
LightState g_lights;

// An add pushes only while the counter, after counting this add, stays below 24: the stack then
// never exceeds its 23 places.
bool MayPush() { return g_lights.addCounter < kLightActiveMax + 1 && g_lights.activeCount < kLightActiveMax; }

}  // namespace

void Light_InitDirectionalPool() {
  Pool_Create(&g_lights.directional, sizeof(DirectionalLight), kLightDirectionalCount,
              alignof(DirectionalLight));
  g_lights.directionalCreated = true;
}

void Light_FreeDirectionalPool() {
  if (g_lights.directionalCreated) Pool_Destroy(&g_lights.directional);
  StateRecord_Reset(&g_lights);
}

DirectionalLight* Light_AddDirectional(const Vec3f* direction, const Vec3f* colour, const Vec3f* vector, u8 flag0,
                                       u8 flag1) {
  // A fourth light finds the pool full and gets no record: it does not light anything.
  auto* light = static_cast<DirectionalLight*>(Pool_Alloc(&g_lights.directional));
  if (!light) return nullptr;
  light->direction = *direction;
  light->colour = *colour;
  light->vector = *vector;
  light->flags[0] = flag0;
  light->flags[1] = flag1;
  light->spare[0] = light->spare[1] = 0;
  return light;
}

void Light_RemoveDirectional(DirectionalLight* light) {
  if (light) Pool_Free(&g_lights.directional, light);
}

u32 Light_GetDirectionalCount() {
  return g_lights.directionalCreated ? Pool_UsedCount(&g_lights.directional) : 0;
}

DirectionalLight* Light_GetDirectional(u32 index) {
  return static_cast<DirectionalLight*>(Pool_UsedRecord(&g_lights.directional, index));
}

void Light_ResetFrame() {
  g_lights.snapshotFill = 0;
  g_lights.pointCount = 0;
  g_lights.spotCount = 0;
}

void Light_AddPoint(const Vec3d* position, const Vec3f* colour, f32 range) {
  ++g_lights.addCounter;
  if (g_lights.pointCount >= kLightPointsPerFrame || !MayPush()) return;
  PointLight& p = g_lights.points[g_lights.pointCount];
  p.position = *position;
  p.colour = *colour;
  p.range = range;
  g_lights.active[g_lights.activeCount++] = kLightIdPoint + g_lights.pointCount;
  ++g_lights.pointCount;
}

void Light_AddSpot(const Vec3d* position, const Vec3f* colour, f32 range, const Vec3f* direction, f32 coneAngle) {
  ++g_lights.addCounter;
  if (g_lights.spotCount >= kLightSpotsPerFrame || !MayPush()) return;
  SpotLight& s = g_lights.spots[g_lights.spotCount];
  s.position = *position;
  s.colour = *colour;
  s.range = range;
  s.direction = *direction;
  s.coneCos = std::cos(coneAngle * 0.5f);
  g_lights.active[g_lights.activeCount++] = kLightIdSpot + g_lights.spotCount;
  ++g_lights.spotCount;
}

void Light_Remove() {
  if (g_lights.addCounter == 0) return;  // an unmatched removal changes nothing
  if (g_lights.addCounter == g_lights.activeCount) --g_lights.activeCount;
  --g_lights.addCounter;
}

const u32* Light_SnapshotLights(u32* count) {
  // A frame that outgrows the pool gets empty snapshots: its objects draw without dynamic lights.
  if (g_lights.snapshotFill + g_lights.activeCount > kLightSnapshotPool) {
    *count = 0;
    return g_lights.snapshot + g_lights.snapshotFill;
  }
  u32* copy = g_lights.snapshot + g_lights.snapshotFill;
  for (u32 i = 0; i < g_lights.activeCount; ++i) copy[i] = g_lights.active[i];
  g_lights.snapshotFill += g_lights.activeCount;
  *count = g_lights.activeCount;
  return copy;
}

const PointLight* Light_GetPoint(u32 index) {
  return index < g_lights.pointCount ? &g_lights.points[index] : nullptr;
}
const SpotLight* Light_GetSpot(u32 index) {
  return index < g_lights.spotCount ? &g_lights.spots[index] : nullptr;
}
u32 Light_GetActiveCount() { return g_lights.activeCount; }
u32 Light_GetAddCounter() { return g_lights.addCounter; }
