/*
 * Turns keyframes on a timeline into the ambient light and fog in force at one moment. The
 * keyframes are child tasks of a light, which stores their earliest and latest times and the
 * blended result. GlobalLight_SetTime records a new time and calls GlobalLight_Apply, which picks
 * or blends the keyframes around it and hands the values to the terrain, the lighting tables, the
 * water and the world's light ramp. Loading a keyframe settles its links and then runs the light's
 * load handler, which rescans the times and applies time 0. Time changes go to g_current, the
 * light created last, and do nothing without one.
 */
#include "render/lighting/globallight.h"

#include <cfloat>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "render/keyframes.h"
#include "render/objectdraw.h"
#include "render/sky_water/water.h"
#include "render/terrainmesh.h"
#include "world/terrain.h"
#include "world/world.h"

namespace {

u16 g_lightType = kQTaskTypeUndefined;
u16 g_keyType = kQTaskTypeUndefined;
ParamList* g_lightParams = nullptr;
ParamList* g_keyParams = nullptr;
GlobalLight* g_current = nullptr;

GlobalLight* LightOf(QTask* t) { return reinterpret_cast<GlobalLight*>(t); }
GlobalLightKeyframe* KeyOf(QTask* t) { return reinterpret_cast<GlobalLightKeyframe*>(t); }

// s is not clamped here; GlobalLight_Apply derives it from a time that lies between two keyframes.
Vec3f Lerp(Vec3f a, Vec3f b, f32 s) {
  return Vec3f{a.x + (b.x - a.x) * s, a.y + (b.y - a.y) * s, a.z + (b.z - a.z) * s};
}
f32 Lerp(f32 a, f32 b, f32 s) { return a + (b - a) * s; }

void Light_OnCreate(QTask* task, void*) {
  GlobalLight* l = LightOf(task);
  l->world = World_GetCurrent();
  l->sky = l->colour2 = l->colour3 = Vec3f{0, 0, 0};
  l->spare = 0.0f;
  for (GlobalLightBlock& b : l->blocks) {
    b.ambient = Vec3f{0, 0, 0};
    b.fogColour = Vec3f{1, 1, 1};
    b.fogDensity = 0.0f;
    // The three rows form an identity matrix. Take and Blend do not touch the scale, so it keeps
    // this value when the keyframes change.
    b.scale[0] = Vec3f{1, 0, 0};
    b.scale[1] = Vec3f{0, 1, 0};
    b.scale[2] = Vec3f{0, 0, 1};
  }
  l->earliest = l->latest = 0.0f;
  // Stands for "nothing applied yet": it differs from any ordinary time, so the next
  // GlobalLight_SetTime is not skipped as unchanged.
  l->currentTime = -FLT_MAX;
  Texture_ResetParams(&l->textureParams);
  // Starts pressed, so the first load event hands the texture parameters on.
  l->applyButton = 1;
  l->resetButton = 0;
  g_current = l;
}

void Light_OnDelete(QTask*, void*) {
  // Deleting any light clears the current one; what it handed on stays.
  g_current = nullptr;
}

void Light_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_lightParams; }
void Key_Declarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_keyParams; }

void Light_OnLevelLoaded(QTask* task, void*) {
  GlobalLight* l = LightOf(task);
  if (l->resetButton) {
    Texture_ResetParams(&l->textureParams);
    // A reset also presses apply, which makes the defaults take effect in this same pass.
    l->applyButton = 1;
    l->resetButton = 0;
  }
  if (l->applyButton) {
    Texture_SetGlobalParams(&l->textureParams);
    Texture_ReloadAll();
    // Each keyframe's load runs this handler again; without the clearing, every one of them would
    // reload all textures.
    l->applyButton = 0;
  }
  // The limits start reversed so that the first keyframe sets both. The current time is made stale
  // as well, which forces the call below to apply even if time 0 was in force before.
  l->earliest = FLT_MAX;
  l->latest = l->currentTime = -FLT_MAX;
  for (QTask* c = QTask_FindChild(task, g_keyType); c; c = QTask_FindNextSibling(c, g_keyType)) {
    const f32 t = KeyOf(c)->keyframeTime;
    if (t > l->latest) l->latest = t;
    if (t < l->earliest) l->earliest = t;
  }
  GlobalLight_SetTime(0.0f);
}

void Key_OnCreate(QTask* task, void*) {
  GlobalLightKeyframe* k = KeyOf(task);
  k->sky = Vec3f{1, 1, 1};
  k->colour2 = Vec3f{0, 0, 0};
  k->colour3 = Vec3f{1, 1, 1};
  k->time = k->keyframeTime = 0.0f;
  k->linkPreset = 0;
  for (GlobalLightKeyBlock& b : k->blocks) {
    b = GlobalLightKeyBlock{};
    b.fogColour = Vec3f{1, 1, 1};
    // A link of 0 would mean "copy block 0", so the zeroed record needs -1 for no link.
    b.link = -1;
  }
}

void Key_OnDelete(QTask* task, void*) {
  QTask* parent = task->parent;
  // The light's values may come from this keyframe. Making the time stale lets the next
  // GlobalLight_SetTime apply again even for the same time. The type is checked because a keyframe
  // may stand under some other task.
  if (parent && parent->type == g_lightType) LightOf(parent)->currentTime = -FLT_MAX;
}

// Links are plain integers from the level, so they are checked before they index the blocks.
bool Linked(i32 link) { return link >= 0 && link < i32(kGlobalLightCategories); }

void Key_OnLevelLoaded(QTask* task, void*) {
  GlobalLightKeyframe* k = KeyOf(task);
  // Works as a toggle, judged by block 1 alone. If it does not link to block 0, the links become
  // -1, 0, 1, 2, 3; if it already does, all become -1. Clearing the button keeps the next load
  // from toggling back.
  if (k->linkPreset) {
    // Each object category copies the one before it, down to the terrain; or no links at all.
    const bool chain = k->blocks[1].link != 0;
    for (i32 c = 0; c < i32(kGlobalLightCategories); ++c) k->blocks[c].link = chain ? c - 1 : -1;
    k->linkPreset = 0;
  }
  // time is the declared parameter; keyframeTime is the copy that the range scan and the
  // bracketing read, so a changed time counts from here on.
  k->keyframeTime = k->time;
  // Five passes resolve chains of up to five links.
  for (u32 pass = 0; pass < kGlobalLightCategories; ++pass)
    for (GlobalLightKeyBlock& b : k->blocks) {
      // A pass may carry values over just one link. If block 0 copies 1 and block 1 copies 2, the
      // first pass gives block 0 the old values of 1, and only the second brings it those of 2.
      // The fixed number of passes also lets a ring of links come to an end.
      if (!Linked(b.link)) continue;
      const GlobalLightKeyBlock& from = k->blocks[b.link];
      b.ambient = from.ambient;
      b.fogColour = from.fogColour;
      b.fogDensity = from.fogDensity;
    }
  QTask* parent = task->parent;
  if (parent && parent->type == g_lightType) {
    // Called directly so that the light sees this keyframe's new time. Whatever order the tasks
    // load in, the last keyframe's call scans the final times.
    QTaskHandler h = QTask_GetHandler(parent->type, ParamEvent_LevelLoaded());
    if (h) h(parent, task);
  }
}

void Take(GlobalLight* l, const GlobalLightKeyframe* k) {
  for (u32 c = 0; c < kGlobalLightCategories; ++c) {
    l->blocks[c].ambient = k->blocks[c].ambient;
    l->blocks[c].fogColour = k->blocks[c].fogColour;
    l->blocks[c].fogDensity = k->blocks[c].fogDensity;
  }
  l->sky = k->sky;
  l->colour2 = k->colour2;
  l->colour3 = k->colour3;
}

void Blend(GlobalLight* l, const GlobalLightKeyframe* a, const GlobalLightKeyframe* b, f32 s) {
  for (u32 c = 0; c < kGlobalLightCategories; ++c) {
    l->blocks[c].ambient = Lerp(a->blocks[c].ambient, b->blocks[c].ambient, s);
    l->blocks[c].fogColour = Lerp(a->blocks[c].fogColour, b->blocks[c].fogColour, s);
    l->blocks[c].fogDensity = Lerp(a->blocks[c].fogDensity, b->blocks[c].fogDensity, s);
  }
  l->sky = Lerp(a->sky, b->sky, s);
  l->colour2 = Lerp(a->colour2, b->colour2, s);
  l->colour3 = Lerp(a->colour3, b->colour3, s);
}

}  // namespace

void GlobalLight_Apply(GlobalLight* l) {
  // The ramp is invalidated before the values change and updated at the end, once the terrain, the
  // tables and the water have the new ones.
  if (l->world) World_InvalidateLightRamp(l->world);
  QTask* first = QTask_FindChild(&l->task, g_keyType);
  if (!first) {
    // Without keyframes the light is black and the fog density 0, not the values set at creation.
    for (GlobalLightBlock& b : l->blocks) {
      b.ambient = b.fogColour = Vec3f{0, 0, 0};
      b.fogDensity = 0.0f;
    }
    l->sky = l->colour2 = l->colour3 = Vec3f{0, 0, 0};
  } else if (l->earliest == l->latest) {
    Take(l, KeyOf(first));
  } else {
    const f32 t = l->currentTime;
    GlobalLightKeyframe *prev, *next;
    Keyframes_Bracket(first, g_keyType, t, &prev, &next);
    // With keyframes at 6 and 18 and t = 9, s is 3 / 12 = 0.25, so an ambient of 0.2 and 0.6
    // blends to 0.3. Before the first keyframe or after the last one side is null and the other is
    // taken whole; a keyframe exactly at t comes back as both. Unequal times keep the divisor from
    // being 0.
    if (prev && next && prev != next && prev->keyframeTime != next->keyframeTime)
      Blend(l, prev, next, (t - prev->keyframeTime) / (next->keyframeTime - prev->keyframeTime));
    else
      Take(l, prev ? prev : next);
  }
  const GlobalLightBlock& terrain = l->blocks[0];
  // Block 0 is the terrain's and goes to the mesh directly as well as into the tables below.
  // Passing the address of x relies on x, y and z lying next to each other.
  TerrainMesh_SetAmbient(&terrain.ambient.x);
  TerrainMesh_SetFog(&terrain.fogColour.x, terrain.fogDensity * kGlobalLightDensityScale);
  LightingTables* tables = Lighting_GetTables();
  for (u32 c = 0; c < kGlobalLightCategories; ++c) {
    tables->ambient[c] = l->blocks[c].ambient;
    tables->fogColour[c] = l->blocks[c].fogColour;
    tables->fogDensity[c] = l->blocks[c].fogDensity * kGlobalLightDensityScale;
  }
  Water_SetFogColor(&l->sky.x);
  if (l->world) World_UpdateLightRamp(l->world);
}

void GlobalLight_SetTime(f32 time) {
  // An unchanged time costs nothing. Code that alters keyframes must therefore make currentTime
  // stale or call GlobalLight_Apply itself.
  if (!g_current || g_current->currentTime == time) return;
  g_current->currentTime = time;
  GlobalLight_Apply(g_current);
}

void GlobalLight_Init() {
  g_lightType = QTaskType_Define("GlobalLight", sizeof(GlobalLight), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_lightType, QTaskEvent_Create, Light_OnCreate);
  QTaskType_SetHandler(g_lightType, QTaskEvent_Run, QTask_NullHandler);
  QTaskType_SetHandler(g_lightType, QTaskEvent_Delete, Light_OnDelete);
  QTaskType_SetHandler(g_lightType, ParamEvent_GetDeclarations(), Light_Declarations);
  QTaskType_SetHandler(g_lightType, ParamEvent_LevelLoaded(), Light_OnLevelLoaded);
  g_keyType = QTaskType_Define("GlobalLightKeyframe", sizeof(GlobalLightKeyframe), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_keyType, QTaskEvent_Create, Key_OnCreate);
  QTaskType_SetHandler(g_keyType, QTaskEvent_Delete, Key_OnDelete);
  QTaskType_SetHandler(g_keyType, ParamEvent_GetDeclarations(), Key_Declarations);
  QTaskType_SetHandler(g_keyType, ParamEvent_LevelLoaded(), Key_OnLevelLoaded);

  constexpr u8 kNotRead = 6;  // kept by tools, not read from the level file
  // A scratch record that supplies a base and member addresses for the declarations. It ends with
  // this function, as does the keyframe record below, so nothing may read through those addresses
  // later.
  GlobalLight l{};
  g_lightParams = ParamList_Create(6);
  const i32 real = i32(ParamType_GetReal32()), rgb = i32(ParamType_GetRGB());
  const i32 button = i32(ParamType_GetPushButton());
  Param_Declare(g_lightParams, &l, &l.spare, real, kParamFlagsDefault, nullptr);
  // An RGB parameter covers three floats, so the two colours take values 0 to 2 and 3 to 5, and
  // the single factor is value 6.
  Param_Declare(g_lightParams, &l, &l.textureParams.values[0], rgb, kParamFlagsDefault, nullptr);
  Param_Declare(g_lightParams, &l, &l.textureParams.values[3], rgb, kParamFlagsDefault, nullptr);
  // Static because the declaration is given its address, which has to stay valid after this
  // function returns.
  static ParamRange factor{0.05f, 4.0f};
  Param_Declare(g_lightParams, &l, &l.textureParams.values[6], real, kParamFlagsDefault, &factor);
  Param_Declare(g_lightParams, &l, &l.applyButton, button, kNotRead, nullptr);
  Param_Declare(g_lightParams, &l, &l.resetButton, button, kNotRead, nullptr);

  GlobalLightKeyframe k{};
  g_keyParams = ParamList_Create(40);
  Param_Declare(g_keyParams, &k, &k.linkPreset, button, kParamFlagsDefault, nullptr);
  // Four parameters for each of the five categories make 20, beside the five declared singly.
  for (GlobalLightKeyBlock& b : k.blocks) {
    Param_Declare(g_keyParams, &k, &b.ambient, rgb, kParamFlagsDefault, nullptr);
    Param_Declare(g_keyParams, &k, &b.fogColour, rgb, kParamFlagsDefault, nullptr);
    Param_Declare(g_keyParams, &k, &b.fogDensity, real, kParamFlagsDefault, nullptr);
    Param_Declare(g_keyParams, &k, &b.link, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  }
  Param_Declare(g_keyParams, &k, &k.sky, rgb, kParamFlagsDefault, nullptr);
  Param_Declare(g_keyParams, &k, &k.colour2, rgb, kParamFlagsDefault, nullptr);
  Param_Declare(g_keyParams, &k, &k.colour3, rgb, kParamFlagsDefault, nullptr);
  Param_Declare(g_keyParams, &k, &k.time, real, kParamFlagsDefault, nullptr);
  g_current = nullptr;
}

void GlobalLight_Shutdown() {
  ParamList_Free(g_lightParams);
  ParamList_Free(g_keyParams);
  // The declaration handlers return these pointers, so they must not keep the freed lists.
  g_lightParams = g_keyParams = nullptr;
  if (g_keyType != kQTaskTypeUndefined) QTaskType_Undefine(g_keyType);
  if (g_lightType != kQTaskTypeUndefined) QTaskType_Undefine(g_lightType);
  g_keyType = g_lightType = kQTaskTypeUndefined;
  g_current = nullptr;
}

u16 GlobalLight_GetTypeId() { return g_lightType; }
u16 GlobalLightKeyframe_GetTypeId() { return g_keyType; }
GlobalLight* GlobalLight_GetCurrent() { return g_current; }
