/*
 * Owns one Rain object in the level's world and drives it from level parameters. Loading clamps
 * the parameters, creates or rebuilds the rain and compiles the activity expression; each tick
 * then evaluates that expression, switches the rain and updates it. The rain is held through a
 * task handle and looked up again on each use, so the handlers cope with it being absent.
 */
#include "level_objects/raineffect.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "game/computer/computer.h"
#include "game/game.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "render/effects/rain.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
TextureRecord* g_snow = nullptr;
// These limits are repeated in the clamps of OnLevelLoaded, so the two have to change together.
const ParamRange kDistanceRange{5.0f, 150.0f};

RainEffect* Effect(QTask* t) { return QTask_As<RainEffect>(t); }

void OnCreate(QTask* task, void*) {
  RainEffect* e = Effect(task);
  std::memset(reinterpret_cast<u8*>(e) + sizeof(QTask), 0, sizeof(RainEffect) - sizeof(QTask));
  e->isRain = 1;
  e->nearDistance = 50.0f;
  e->farDistance = 20.0f;
  e->alpha = 0.3125f;
  // NaN equals nothing, not even itself, so no alpha can pass for already applied before the first
  // load.
  e->appliedAlpha = std::numeric_limits<f32>::quiet_NaN();
  LevelExpression_Init(&e->isActive);
}

void OnLevelLoaded(QTask* task, void*) {
  RainEffect* e = Effect(task);
  e->nearDistance = LevelParam_Clamp(e->nearDistance, 5.0f, 150.0f, 50.0f);
  e->farDistance = LevelParam_Clamp(e->farDistance, 5.0f, 150.0f, 20.0f);
  e->alpha = LevelParam_Clamp(e->alpha, 0.0f, 1.0f, 0.3125f);
  // A reload with the alpha unchanged builds the rain again, so that new distances take effect.
  if (RainEffect_GetRain(e) && e->alpha == e->appliedAlpha) LevelObject_DeleteHandled(&e->rain);
  // A reload with a different alpha arrives here with the old rain still alive: it gets the new
  // alpha below but keeps the distances it was built with. Without a world nothing is created, and
  // OnRun does nothing until a later load succeeds.
  if (!RainEffect_GetRain(e)) {
    World* world = LevelObject_GetWorld();
    if (world) {
      // Distances are scaled by 4096 in double precision, so 50 is passed as 204800.
      Rain* r = Rain_Create(world, g_snow, e->isRain, f64(e->nearDistance) * 4096.0, f64(e->farDistance) * 4096.0);
      LevelObject_SetHandle(&e->rain, &r->base.qobj.task);
    }
  }
  if (Rain* r = RainEffect_GetRain(e)) Rain_SetAlpha(r, e->alpha);
  e->appliedAlpha = e->alpha;
  LevelExpression_Compile(&e->isActive, task);
}

void OnRun(QTask* task, void*) {
  RainEffect* e = Effect(task);
  Rain* r = RainEffect_GetRain(e);
  if (!r) return;
  // An empty expression leaves the rain's switch state alone.
  if (LevelExpression_IsSet(&e->isActive)) {
    const f64 v = LevelExpression_Evaluate(&e->isActive, task);
    // Rounding comes before the conversion to a byte, so 0.6 counts as 1 and 0.4 as 0. Switching
    // before Rain_Update lets the change take effect in the same tick.
    Computer_SwitchRain(r, LevelParam_TruncByte(std::round(v)));
  }
  Rain_Update(r);
}

void OnDelete(QTask* task, void*) {
  RainEffect* e = Effect(task);
  // The rain itself is deleted, not just the handle, because this effect created it.
  LevelObject_DeleteHandled(&e->rain);
  LevelExpression_Free(&e->isActive);
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

void RainEffect_Init() {
  g_snow = Game_RegisterTexture("snow.tex");
  g_type = QTaskType_Define("RainEffect", sizeof(RainEffect), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), OnLevelLoaded);
  QTaskType_SetHandler(g_type, LevelEvent_ExportVars(), QTask_NullHandler);
  QTaskType_SetHandler(g_type, LevelEvent_UnexportVars(), QTask_NullHandler);
  RainEffect e{};
  const u8 f = kParamFlagsDefault;
  // Five slots for the five declarations below; e lends only its field addresses.
  g_params = ParamList_Create(5);
  Param_Declare(g_params, &e, &e.isRain, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_params, &e, &e.nearDistance, i32(ParamType_GetReal32()), f, &kDistanceRange);
  Param_Declare(g_params, &e, &e.farDistance, i32(ParamType_GetReal32()), f, &kDistanceRange);
  Param_Declare(g_params, &e, &e.isActive.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &e, &e.alpha, i32(ParamType_GetReal32()), f, ParamRange_ZeroToOne());
}

void RainEffect_Shutdown() {
  LevelObject_UndefineType(&g_type, &g_params);
  g_snow = nullptr;
}

u16 RainEffect_GetTypeId() { return g_type; }

Rain* RainEffect_GetRain(RainEffect* effect) {
  QTask* t = QTaskHandle_Get(effect->rain);
  // The cast relies on the task stored by OnLevelLoaded, base.qobj.task, lying at the very start
  // of Rain.
  return t ? reinterpret_cast<Rain*>(t) : nullptr;
}
