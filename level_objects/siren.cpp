/*
 * Wails while a level expression holds it on, and plays a second sound once the base object has
 * exploded. The create, load, run and delete handlers call their ExplodeObject counterpart first
 * and then deal with the fields behind the base. A run therefore sees the explosion state the base
 * has just updated, evaluates the expression and keeps one of two weakly held sounds going.
 * Siren_Init needs the ExplodeObject type and its parameter list to exist already.
 */
#include "level_objects/siren.h"

#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

Siren* Of(QTask* t) { return QTask_As<Siren>(t); }

constexpr u32 kVarCount = 2;
// Export and unexport share this table, so the names bound are the names unbound. The pointers
// lead into the live siren.
void Vars(Siren* s, LevelVar (&vars)[kVarCount]) {
  vars[0] = {"isOn", LevelVarKind::Char, &s->isOn};
  vars[1] = {"isLastOn", LevelVarKind::Char, &s->isLastOn};
}

void OnCreate(QTask* task, void* param) {
  ExplodeObject_Create(task, param);
  Siren* s = Of(task);
  // The clear starts behind the base, which ExplodeObject_Create has just filled in.
  std::memset(reinterpret_cast<u8*>(s) + sizeof(ExplodeObject), 0, sizeof(Siren) - sizeof(ExplodeObject));
  ExplodeObject_SetExplosion(task, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 5, 4, "explosion_1");
  LevelExpression_Init(&s->onExpression);
}

void OnLevelLoaded(QTask* task, void* param) {
  ExplodeObject_Load(task, param);
  Siren* s = Of(task);
  // A name filling all 32 bytes loses its last character instead of running on into the next
  // field.
  s->sirenSound[sizeof s->sirenSound - 1] = '\0';
  s->damagedSound[sizeof s->damagedSound - 1] = '\0';
  LevelExpression_Compile(&s->onExpression, task);
}

void OnRun(QTask* task, void* param) {
  ExplodeObject_Run(task, param);
  Siren* s = Of(task);
  // Saved before isOn is overwritten: on the tick the siren is switched on, isOn is 1 and isLastOn
  // still 0.
  s->isLastOn = s->isOn;
  s->isOn = LevelParam_TruncByte(LevelObject_Evaluate(&s->onExpression, task, 0.0));
  const bool exploded = s->base.isExploded != 0;
  if (!s->isOn) {
    LevelObject_StopSound(exploded ? &s->damagedInstance : &s->sirenInstance);
    return;
  }
  if (!exploded) {
    // Placed through the siren's answer to the sound's owner query.
    LevelObject_KeepSound(&s->sirenInstance, task, s->sirenSound, nullptr);
  } else {
    // On the first tick after the explosion the wail may still be running.
    LevelObject_StopSound(&s->sirenInstance);
    LevelObject_KeepSound(&s->damagedInstance, task, s->damagedSound, nullptr);
  }
}

constexpr auto OnExport = LevelObject_ExportVarsAfter<Siren, kVarCount, Vars, ExplodeObject_ExportVars>;
constexpr auto OnUnexport = LevelObject_UnexportVarsAfter<Siren, kVarCount, Vars, ExplodeObject_UnexportVars>;

void OnDelete(QTask* task, void* param) {
  Siren* s = Of(task);
  // The parent unexports through the event, which reaches this type's handler.
  ExplodeObject_Delete(task, param);
  LevelExpression_Free(&s->onExpression);
  LevelObject_SetHandle(&s->sirenInstance, nullptr);
  LevelObject_SetHandle(&s->damagedInstance, nullptr);
}

// Hands out pointers into the siren, not copies, so they hold just as long as the siren exists.
void OnOwnerPosition(QTask* task, void* param) {
  Siren* s = Of(task);
  auto* q = static_cast<SoundOwnerQuery*>(param);
  q->position = &s->base.position.x;
  q->orientation = &s->base.orientation.m[0][0];
  q->values = nullptr;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

void Siren_Init() {
  g_type = QTaskType_Define("Siren", sizeof(Siren), ExplodeObject_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, OnCreate},
      {QTaskEvent_Run, OnRun},
      {QTaskEvent_Delete, OnDelete},
      {ParamEvent_GetDeclarations(), OnDeclarations},
      {ParamEvent_LevelLoaded(), OnLevelLoaded},
      {LevelEvent_ExportVars(), OnExport},
      {LevelEvent_UnexportVars(), OnUnexport},
      {SoundEvent_OwnerPosition(), OnOwnerPosition},
  };
  LevelObject_SetHandlers(g_type, handlers, sizeof handlers / sizeof handlers[0]);
  Siren s{};
  const u8 f = kParamFlagsDefault;
  // The 3 is the number of declarations added below to the parent's list.
  g_params = ParamList_Grow(ExplodeObject_GetParamList(), 3);
  Param_Declare(g_params, &s, s.sirenSound, i32(ParamType_GetString32()), f, nullptr);
  Param_Declare(g_params, &s, s.damagedSound, i32(ParamType_GetString32()), f, nullptr);
  Param_Declare(g_params, &s, &s.onExpression.source, i32(ParamType_GetVarString()), f, nullptr);
}

void Siren_Shutdown() { LevelObject_UndefineType(&g_type, &g_params); }

u16 Siren_GetTypeId() { return g_type; }
