#include "render/lights.h"

#include <cmath>

#include "core/error.h"
#include "core/memory.h"

namespace {

RecordPool g_directional;
bool g_directionalCreated = false;

PointLight g_points[kLightPointsPerFrame];
SpotLight g_spots[kLightSpotsPerFrame];
u32 g_pointCount = 0;
u32 g_spotCount = 0;

u32 g_active[kLightActiveMax];
u32 g_activeCount = 0;
u32 g_addCounter = 0;  // adds not yet matched by a removal, pushed or not

u32 g_snapshot[kLightSnapshotPool];
u32 g_snapshotFill = 0;

// An add pushes only while the counter, after counting this add, stays below 24: the stack then
// never exceeds its 23 places.
bool MayPush() { return g_addCounter < kLightActiveMax + 1 && g_activeCount < kLightActiveMax; }

}  // namespace

void Light_InitDirectionalPool() {
  Pool_Create(&g_directional, sizeof(DirectionalLight), kLightDirectionalCount, alignof(DirectionalLight));
  g_directionalCreated = true;
}

void Light_FreeDirectionalPool() {
  if (!g_directionalCreated) return;
  Pool_Destroy(&g_directional);
  g_directionalCreated = false;
}

DirectionalLight* Light_AddDirectional(const Vec3f* direction, const Vec3f* colour, const Vec3f* vector, u8 flag0,
                                       u8 flag1) {
  // A fourth light finds the pool full and gets no record: it does not light anything.
  auto* light = static_cast<DirectionalLight*>(Pool_Alloc(&g_directional));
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
  if (light) Pool_Free(&g_directional, light);
}

u32 Light_GetDirectionalCount() { return g_directionalCreated ? Pool_UsedCount(&g_directional) : 0; }

DirectionalLight* Light_GetDirectional(u32 index) {
  return static_cast<DirectionalLight*>(Pool_UsedRecord(&g_directional, index));
}

void Light_ResetFrame() {
  g_snapshotFill = 0;
  g_pointCount = 0;
  g_spotCount = 0;
}

void Light_AddPoint(const Vec3d* position, const Vec3f* colour, f32 range) {
  ++g_addCounter;
  if (g_pointCount >= kLightPointsPerFrame || !MayPush()) return;
  PointLight& p = g_points[g_pointCount];
  p.position = *position;
  p.colour = *colour;
  p.range = range;
  g_active[g_activeCount++] = kLightIdPoint + g_pointCount;
  ++g_pointCount;
}

void Light_AddSpot(const Vec3d* position, const Vec3f* colour, f32 range, const Vec3f* direction, f32 coneAngle) {
  ++g_addCounter;
  if (g_spotCount >= kLightSpotsPerFrame || !MayPush()) return;
  SpotLight& s = g_spots[g_spotCount];
  s.position = *position;
  s.colour = *colour;
  s.range = range;
  s.direction = *direction;
  s.coneCos = std::cos(coneAngle * 0.5f);
  g_active[g_activeCount++] = kLightIdSpot + g_spotCount;
  ++g_spotCount;
}

void Light_Remove() {
  if (g_addCounter == 0) return;  // an unmatched removal changes nothing
  if (g_addCounter == g_activeCount) --g_activeCount;
  --g_addCounter;
}

const u32* Light_SnapshotLights(u32* count) {
  // A frame that outgrows the pool gets empty snapshots: its objects draw without dynamic lights.
  if (g_snapshotFill + g_activeCount > kLightSnapshotPool) {
    *count = 0;
    return g_snapshot + g_snapshotFill;
  }
  u32* copy = g_snapshot + g_snapshotFill;
  for (u32 i = 0; i < g_activeCount; ++i) copy[i] = g_active[i];
  g_snapshotFill += g_activeCount;
  *count = g_activeCount;
  return copy;
}

const PointLight* Light_GetPoint(u32 index) { return index < g_pointCount ? &g_points[index] : nullptr; }
const SpotLight* Light_GetSpot(u32 index) { return index < g_spotCount ? &g_spots[index] : nullptr; }
u32 Light_GetActiveCount() { return g_activeCount; }
u32 Light_GetAddCounter() { return g_addCounter; }
