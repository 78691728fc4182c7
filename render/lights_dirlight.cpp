/*
 * Turns the keyframe children of each directional light task into one direction and two colours
 * for a given time, and publishes them as a record of the directional-light pool. Loading a
 * keyframe fixes its direction and time, then calls the parent's level-loaded handler, which
 * rescans the time range and brings the registered lights to time 0. Later time changes come
 * through Dirlight_UpdateAll, which walks the registry and recomputes the lights that are not yet
 * at that time. Dirlight_Init must run before a light is created, because creation takes a slot
 * from the registry pool made there.
 */
#include "render/lights_dirlight.h"

#include <cfloat>
#include <numbers>

#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "level/level.h"
#include "render/effects/dynlights.h"
#include "render/keyframes.h"
#include "render/lights_source.h"
#include "render/screen/viewporttask.h"
#include "world/terrain.h"
#include "world/world.h"

namespace {

// Equal to kLightDirectionalCount, so that each light holding a registry slot can also have a
// record in the directional-light pool.
constexpr u32 kDirlightMax = 3;

u16 g_lightType = kQTaskTypeUndefined;
u16 g_keyType = kQTaskTypeUndefined;
ParamList* g_lightParams = nullptr;
ParamList* g_keyParams = nullptr;
RecordPool g_registry;  // one pointer per light, back to its Dirlight
bool g_registryCreated = false;

Dirlight* LightOf(QTask* t) { return reinterpret_cast<Dirlight*>(t); }
DirlightKeyframe* KeyOf(QTask* t) { return reinterpret_cast<DirlightKeyframe*>(t); }

void Light_OnCreate(QTask* task, void*) {
  Dirlight* l = LightOf(task);
  l->world = World_GetCurrent();
  l->direction = Vec3f{0.0f, 0.0f, 1.0f};
  l->colour = l->colour2 = Vec3f{0.0f, 0.0f, 0.0f};
  l->light = nullptr;
  l->switch1 = l->switch2 = 1;
  l->levelValue = 0.0f;
  l->earliest = l->latest = 0.0f;
  // Stands for "not computed yet": it differs from the times in use, so the next
  // Dirlight_UpdateAll does not skip the light.
  l->currentTime = -FLT_MAX;
  // Entered as a light source first, so that deleting a refused light below stays sound.
  LightSource_Register(task);
  l->registrySlot = static_cast<Dirlight**>(Pool_Alloc(&g_registry));
  if (!l->registrySlot) {
    // A light that no registry slot brings to time would never be computed nor shown.
    char name[64];
    Task_GetDisplayName(task, name);
    Sys_Fatal("Too many directional lights: %s (at most %u).", name, kDirlightMax);
  }
  *l->registrySlot = l;
}

void Light_OnDelete(QTask* task, void*) {
  Dirlight* l = LightOf(task);
  // The pool record exists only once Dirlight_Recompute has run, so a light deleted before that
  // has none to return.
  if (l->light) Light_RemoveDirectional(l->light);
  l->light = nullptr;
  // The record stays where it is; the pool's last record in use takes its place in the order.
  if (l->registrySlot) Pool_Free(&g_registry, l->registrySlot);
  l->registrySlot = nullptr;
  LightSource_Unregister(task);
}

void Light_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_lightParams; }
void Key_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_keyParams; }

// Runs for the light itself and again for each keyframe that loads under it, so the range is
// rebuilt from nothing each time. With no keyframes it stays inverted, which does no harm because
// Dirlight_Recompute looks for a child first.
void Light_OnLevelLoaded(QTask* task, void*) {
  Dirlight* l = LightOf(task);
  l->currentTime = -FLT_MAX;
  // The inverted start lets the first keyframe set both ends. For times 2 and 8, the first gives 2
  // to 2 and the second raises the latest to 8.
  l->earliest = FLT_MAX;
  l->latest = -FLT_MAX;
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) {
    if (c->type != g_keyType) continue;
    const f32 t = KeyOf(c)->keyframeTime;
    if (t > l->latest) l->latest = t;
    if (t < l->earliest) l->earliest = t;
  }
  // This light was just marked as not computed, so it is recomputed here; other registered lights
  // standing at another time go to 0 as well.
  Dirlight_UpdateAll(0.0f);
}

void Key_OnCreate(QTask* task, void*) {
  DirlightKeyframe* k = KeyOf(task);
  k->angle1 = k->angle2 = 0.0f;
  k->time = k->keyframeTime = 0.0f;
  k->colour = Vec3f{1.0f, 1.0f, 1.0f};
  k->colour2 = Vec3f{0.0f, 0.0f, 0.0f};
  k->direction = Vec3f{0.0f, 0.0f, 1.0f};
}

// The parent's values may come from this keyframe, so its time is invalidated and the next
// Dirlight_UpdateAll computes them again.
void Key_OnDelete(QTask* task, void*) {
  QTask* parent = task->parent;
  if (parent && parent->type == g_lightType) LightOf(parent)->currentTime = -FLT_MAX;
}

// The direction and keyframeTime must be set before the parent's handler runs, since that handler
// reads keyframeTime and recomputes the light from both.
void Key_OnLevelLoaded(QTask* task, void*) {
  DirlightKeyframe* k = KeyOf(task);
  constexpr f32 kTwoPi = 2.0f * std::numbers::pi_v<f32>;
  Mat3 m;
  // Subtracting from a full turn reverses the sense of each angle. With both angles 0 the
  // rotations are full turns, so column 0 is the x axis up to rounding.
  Mat3_FromAngles(m, 0.0f, kTwoPi - k->angle1, kTwoPi - k->angle2);
  k->direction = Mat3_Column(m, 0);
  k->keyframeTime = k->time;
  QTask* parent = task->parent;
  if (parent && parent->type == g_lightType) {
    QTaskHandler h = QTask_GetHandler(parent->type, ParamEvent_LevelLoaded());
    if (h) h(parent, task);
  }
  // Lens flares take the light's new values.
  QTask* level = Level_GetTask();
  if (level && Lensflare_GetTypeId() != kQTaskTypeUndefined)
    QTask_SendEventToType(level, ParamEvent_LevelLoaded(), Lensflare_GetTypeId(), nullptr);
}

// The factor is not clamped: 0 gives a, 1 gives b, and a value outside that range extrapolates.
Vec3f Lerp(Vec3f a, Vec3f b, f32 s) {
  return Vec3f{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
}

void Take(Dirlight* l, const DirlightKeyframe* k) {
  l->direction = k->direction;
  l->colour = k->colour;
  l->colour2 = k->colour2;
}

}  // namespace

// Picks the values by case: no keyframe gives a black light along z, a single keyframe time gives
// the first keyframe, otherwise the two around currentTime are blended. The world's light ramp is
// invalidated before the change and updated after it, when the pool record already holds the new
// values.
void Dirlight_Recompute(Dirlight* l) {
  if (l->world) World_InvalidateLightRamp(l->world);
  QTask* first = QTask_FindChild(&l->task, g_keyType);
  if (!first) {
    l->direction = Vec3f{0.0f, 0.0f, 1.0f};
    l->colour = l->colour2 = Vec3f{0.0f, 0.0f, 0.0f};
  } else if (l->earliest == l->latest) {
    // Several keyframes may share the one time; the first child then wins.
    Take(l, KeyOf(first));
  } else {
    const f32 t = l->currentTime;
    DirlightKeyframe *prev, *next;
    Keyframes_Bracket(first, g_keyType, t, &prev, &next);
    // Different times are required because their difference is the divisor below.
    if (prev && next && prev != next && prev->keyframeTime != next->keyframeTime) {
      // Keyframes at 10 and 20 with the light at 12.5 give 2.5 / 10 = 0.25.
      const f32 s = (t - prev->keyframeTime) / (next->keyframeTime - prev->keyframeTime);
      l->colour = Lerp(prev->colour, next->colour, s);
      l->colour2 = Lerp(prev->colour2, next->colour2, s);
      const Vec3f a = prev->direction, b = next->direction;
      // The direction turns about the cross product of the two instead of being blended by
      // component, which would shorten it. From (1,0,0) to (0,1,0) the axis is (0,0,1) and the
      // full angle 90 degrees, so a factor of 0.5 turns it by 45. The arc cosine of the dot
      // product is the angle only for unit vectors, which matrix columns are.
      const Vec3f axis{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
      Mat3 m;
      Mat3_FromAxisAngle(m, axis, s * Math_ACos(a.x * b.x + a.y * b.y + a.z * b.z));
      l->direction = Mat3_Transform(m, a);
    } else if (prev) {
      // Reached with a keyframe on one side only, or with two at the same time; the earlier one is
      // preferred.
      Take(l, prev);
    } else {
      Take(l, next);
    }
  }
  // An existing record is overwritten in place, which keeps its position in the pool's order of
  // use. If the pool had no room, the pointer is still null and the next recompute asks again.
  if (l->light) {
    l->light->direction = l->direction;
    l->light->colour = l->colour;
    l->light->vector = l->colour2;
    l->light->flags[0] = l->switch1;
    l->light->flags[1] = l->switch2;
  } else {
    l->light = Light_AddDirectional(&l->direction, &l->colour, &l->colour2, l->switch1, l->switch2);
  }
  if (l->world) World_UpdateLightRamp(l->world);
}

void Dirlight_UpdateAll(f32 time) {
  for (u32 i = 0; i < Pool_UsedCount(&g_registry); ++i) {
    Dirlight* l = *static_cast<Dirlight**>(Pool_UsedRecord(&g_registry, i));
    if (l->currentTime == time) continue;
    // Set before the call because Dirlight_Recompute reads the time from the light.
    l->currentTime = time;
    Dirlight_Recompute(l);
  }
}

// Takes its place in the viewports' callback table; the lights need nothing per view.
static void Dirlight_OnViewDraw(ViewRecord*) {}

void Dirlight_Init() {
  g_lightType = QTaskType_Define("Dirlight", sizeof(Dirlight), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_lightType, QTaskEvent_Create, Light_OnCreate);
  QTaskType_SetHandler(g_lightType, QTaskEvent_Run, QTask_NullHandler);
  QTaskType_SetHandler(g_lightType, QTaskEvent_Delete, Light_OnDelete);
  QTaskType_SetHandler(g_lightType, ParamEvent_GetDeclarations(), Light_Declarations);
  QTaskType_SetHandler(g_lightType, ParamEvent_LevelLoaded(), Light_OnLevelLoaded);
  ViewportQTask_AddDrawCallback(Dirlight_OnViewDraw);
  g_keyType = QTaskType_Define("DirlightKeyframe", sizeof(DirlightKeyframe), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_keyType, QTaskEvent_Create, Key_OnCreate);
  QTaskType_SetHandler(g_keyType, QTaskEvent_Delete, Key_OnDelete);
  QTaskType_SetHandler(g_keyType, ParamEvent_GetDeclarations(), Key_Declarations);
  QTaskType_SetHandler(g_keyType, ParamEvent_LevelLoaded(), Key_OnLevelLoaded);

  Dirlight l{};
  g_lightParams = ParamList_Create(4);
  Param_Declare(g_lightParams, &l, &l.switch1, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(g_lightParams, &l, &l.switch2, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(g_lightParams, &l, &l.levelValue, i32(ParamType_GetReal32()), kParamFlagsDefault,
                ParamRange_ZeroToHundred());
  DirlightKeyframe k{};
  g_keyParams = ParamList_Create(6);
  Param_Declare(g_keyParams, &k, &k.angle1, i32(ParamType_GetAngle()), kParamFlagsDefault, nullptr);
  Param_Declare(g_keyParams, &k, &k.angle2, i32(ParamType_GetAngle()), kParamFlagsDefault, nullptr);
  Param_Declare(g_keyParams, &k, &k.colour, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  Param_Declare(g_keyParams, &k, &k.colour2, i32(ParamType_GetRGB()), kParamFlagsDefault, nullptr);
  Param_Declare(g_keyParams, &k, &k.time, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);

  Pool_Create(&g_registry, sizeof(Dirlight*), kDirlightMax, alignof(Dirlight*));
  g_registryCreated = true;
}

// The flag, lists and type ids go back to their starting values, so a second call neither destroys
// the pool nor undefines the types again.
void Dirlight_Shutdown() {
  if (g_registryCreated) Pool_Destroy(&g_registry);
  g_registryCreated = false;
  ParamList_Free(g_lightParams);
  ParamList_Free(g_keyParams);
  g_lightParams = g_keyParams = nullptr;
  if (g_keyType != kQTaskTypeUndefined) QTaskType_Undefine(g_keyType);
  if (g_lightType != kQTaskTypeUndefined) QTaskType_Undefine(g_lightType);
  g_keyType = g_lightType = kQTaskTypeUndefined;
}

u16 Dirlight_GetTypeId() { return g_lightType; }
u16 DirlightKeyframe_GetTypeId() { return g_keyType; }
