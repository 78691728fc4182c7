/*
 * Registers two task types, a lamp and the turning reflector attached to it, and supplies the
 * handlers that the task system calls for them. Creation files a blank lamp in the world, and the
 * level-loaded event then applies the loaded parameters, chooses the model, makes the parts and
 * compiles the switching expression. Each run refreshes isOn from that expression and passes the
 * tick on to the parts. The reflectors keep no on or off state of their own: they read isOn and
 * isDestroyed through a pointer to their lamp. Init must run before a lamp is created, and
 * Shutdown undoes it.
 */
#include "level_objects/alarmlight.h"

#include <cstring>
#include <initializer_list>

#include "ai/aievent.h"
#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "platform/display/transcontext.h"
#include "render/rigidrender.h"
#include "weapons/explosion.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/models/virmodel.h"

namespace {

// The undefined value doubles as the mark that Init has not run, which Shutdown tests.
u16 g_type = kQTaskTypeUndefined;
u16 g_reflectorType = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
Sprite* g_glow = nullptr;

AlarmLight* Of(QTask* t) { return QTask_As<AlarmLight>(t); }
QTask* TaskOf(AlarmLight* a) { return &a->object.rigid.dyn.qobj.task; }
RigidDynCubeObj* Rigid(AlarmLight* a) { return &a->object.rigid; }

void SetModel(AlarmLight* a, const char* name) { RigidDynCubeObj_SetModel(TaskOf(a), VirModel_Find(name)); }

constexpr u32 kVarCount = 2;
// The entries point straight at the lamp's own bytes, so a reader sees the current state without a
// copy, and they must be withdrawn before the lamp is gone.
void Vars(AlarmLight* a, LevelVar (&vars)[kVarCount]) {
  vars[0] = {"isOn", LevelVarKind::Char, &a->isOn};
  vars[1] = {"isDestroyed", LevelVarKind::Char, &a->isDestroyed};
}
constexpr auto OnExport = LevelObject_ExportVars<AlarmLight, kVarCount, Vars>;
constexpr auto OnUnexport = LevelObject_UnexportVars<AlarmLight, kVarCount, Vars>;

void OnCreate(QTask* task, void*) {
  AlarmLight* a = Of(task);
  // Clears only what follows the base object, which holds task data that must survive. The model
  // and sound names start empty, and isOn and isDestroyed start at 0.
  std::memset(reinterpret_cast<u8*>(a) + sizeof(SectorInteriorObject), 0,
              sizeof(AlarmLight) - sizeof(SectorInteriorObject));
  DynCubeObj_Init(task);
  World* world = LevelObject_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  Mat3_Identity(a->orientation);
  Rigid(a)->orientation = a->orientation;
  LevelExpression_Init(&a->onExpression);
  a->inWorld = world ? 1 : 0;
  // The position is still zero here, so this is a provisional filing that OnLevelLoaded moves to
  // the real place.
  if (world) {
    DynCubeTree_Insert(world, &Rigid(a)->dyn, &a->position, RigidDynCubeObj_GetRadius(Rigid(a)), Rigid(a)->category);
    Sector_AddObject(world, &Rigid(a)->dyn, &a->position);
  }
  // Being in this list is matched by the removal in OnDelete; the list may be absent, in which
  // case the lamp is simply not entered.
  if (QTaskList* targets = Game_GetExplosionTargetList()) QTaskList_Add(targets, task);
}

void OnLevelLoaded(QTask* task, void* param) {
  AlarmLight* a = Of(task);
  // Each name is a 16-byte field, so forcing the last byte to zero limits it to 15 characters and
  // keeps later string reads inside the field.
  for (char* name : {a->offModel, a->onModel, a->wreckedModel, a->alarmSound, a->destructionSound}) name[15] = '\0';
  // The model goes in before the radius is read and before the parts are made, because both follow
  // from it.
  SetModel(a, a->onModel);
  RigidDynCubeObj* r = Rigid(a);
  if (r->world && a->inWorld) {
    DynCubeTree_Move(r->world, &r->dyn, &a->position, RigidDynCubeObj_GetRadius(r));
    Sector_UpdateObject(r->world, &r->dyn, &a->position);
  } else {
    r->dyn.qobj.position = a->position;
  }
  r->orientation = a->orientation;
  QTask* parts = LevelObject_MakeParts(task);
  if (!param || *static_cast<const u8*>(param)) {
    u8 forwarded = 0;
    QTask_CallChildren(parts, ParamEvent_LevelLoaded(), &forwarded);
  }
  // Compiled last, once the expression's source text has been filled in from the level's
  // parameters.
  LevelExpression_Compile(&a->onExpression, task);
}

// The sound is settled before the early return, so a destroyed lamp still has its alarm stopped.
// It uses isOn as the previous run left it, so a change made by the expression is heard one run
// later.
void OnRun(QTask* task, void*) {
  AlarmLight* a = Of(task);
  if (a->isOn && !a->isDestroyed)
    LevelObject_KeepSound(&a->alarmSoundInstance, task, a->alarmSound, nullptr);
  else
    LevelObject_StopSound(&a->alarmSoundInstance);
  if (a->isDestroyed) return;
  // The old value is kept so that the model is looked up and swapped only when the state changes.
  // Without an expression isOn keeps whatever value it has.
  const u8 was = a->isOn;
  if (LevelExpression_IsSet(&a->onExpression))
    a->isOn = LevelParam_TruncByte(LevelExpression_Evaluate(&a->onExpression, task));
  if (a->isOn != was) SetModel(a, a->isOn ? a->onModel : a->offModel);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  // The attachments hang outside the call to the children and need their own. Coming after the
  // expression, it lets the reflectors react to a new isOn in the same run.
  if (Rigid(a)->attachments) QTask_Call(&Rigid(a)->attachments->task, QTaskEvent_Run, nullptr);
}

// The flag makes this a one-way step: later hits return at once, so there is one explosion for
// each lamp, and the wrecked model is not replaced because OnRun stops before its model swap.
void Destroy(AlarmLight* a) {
  if (a->isDestroyed) return;
  const f64 at[3] = {a->position.x, a->position.y, a->position.z};
  Explosion_Spawn(at, 1, 0, 0.05f, 4096.0f, 0.0f, 2048.0f, 5, 2, nullptr, "1009_01_1", a->destructionSound,
                  AIEVENT_EXPLOSION, AIEventFilter_InRange, 20480.0f, nullptr);
  a->isDestroyed = 1;
  SetModel(a, a->wreckedModel);
}

void OnBulletHit(QTask* task, void*) { Destroy(Of(task)); }

// There is no health to wear down: damage that differs from zero, however small, destroys the
// lamp. A call without a blast record is ignored.
void OnExplosion(QTask* task, void* param) {
  AlarmLight* a = Of(task);
  if (a->isDestroyed || !param) return;
  const f64 at[3] = {a->position.x, a->position.y, a->position.z};
  if (Game_GetExplosionDamage(static_cast<const BlastRecord*>(param), task, at, RigidDynCubeObj_GetRadius(Rigid(a))) !=
      0.0f)
    Destroy(a);
}

void OnDelete(QTask* task, void*) {
  AlarmLight* a = Of(task);
  if (QTaskList* targets = Game_GetExplosionTargetList()) QTaskList_Remove(targets, task);
  LevelExpression_Free(&a->onExpression);
  // Only a task with a level id, zero or above, withdraws its variables.
  if (Level_GetIDOfTask(task) >= 0) OnUnexport(task, nullptr);
  LevelObject_DeleteParts(Rigid(a));
  // The sound instance is a child and goes with the lamp.
  LevelObject_SetHandle(&a->alarmSoundInstance, nullptr);
  Sector_RemoveObject(&Rigid(a)->dyn);
  // All three conditions matter: there must be a world, the lamp must have been filed at creation,
  // and it must still hold a node in the tree.
  if (Rigid(a)->world && a->inWorld && Rigid(a)->dyn.node) DynCubeTree_Remove(Rigid(a)->world, &Rigid(a)->dyn);
  a->inWorld = 0;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// ---- reflector ----

AlarmLightReflector* ReflectorOf(QTask* t) { return QTask_As<AlarmLightReflector>(t); }

// The lamp, when the reflector's owner is one.
AlarmLight* LampOf(AlarmLightReflector* r) {
  return r->lamp && r->lamp->type == g_type ? Of(r->lamp) : nullptr;
}

void Reflector_Create(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  // A missing model stops the program with its name before the base object is built from it. A
  // null record skips the check and leaves the reflector without a lamp, so it neither turns nor
  // draws.
  if (rec && !VirModel_Find(rec->modelName)) Sys_Fatal("VirModel \"%s\" not available", rec->modelName ? rec->modelName : "");
  MagicObj_Create(task, param);
  AlarmLightReflector* r = ReflectorOf(task);
  r->lamp = rec ? rec->owner : nullptr;
  r->spin = 0.0f;
}

// The pose is rebuilt from the part's fixed local orientation and the total angle, not by turning
// the last matrix again, so rounding does not build up in the matrix. The step is 6 degrees, so 15
// runs give a quarter turn and 60 a full one. While the lamp is dark the reflector holds its last
// pose.
void Reflector_Run(QTask* task, void* param) {
  AlarmLightReflector* r = ReflectorOf(task);
  AlarmLight* lamp = LampOf(r);
  if (lamp && lamp->isOn && !lamp->isDestroyed) {
    r->spin += kAlarmLightSpinStep;
    Mat3 local;
    Mat3_RotateX(local, r->part.localOrientation, r->spin);
    // The spin is applied in the part's own frame first and the lamp's orientation then carries
    // the result into the world.
    Mat3_Multiply(r->part.rigid.orientation, lamp->orientation, local);
  }
  MagicObj_RunChildren(task, param);
}

void Reflector_DrawPart(QTask* task, void* param) {
  AlarmLightReflector* r = ReflectorOf(task);
  AlarmLight* lamp = LampOf(r);
  if (!lamp || lamp->isDestroyed) return;
  if (lamp->isOn && TransContext_IsActive()) {
    const TransContext* view = TransContext_GetActive();
    const f64 toViewer[3] = {view->position[0] - lamp->position.x, view->position[1] - lamp->position.y,
                             view->position[2] - lamp->position.z};
    const Mat3& m = lamp->orientation;
    // Column 1 of the matrix is the lamp's own Y axis, and the sign of this dot product tells
    // which side the viewer is on. With an identity orientation, a viewer 100 units along +Y gives
    // 100 and sees the glow, while one at -100 does not. The vector needs no normalising, as only
    // the sign counts.
    if (toViewer[0] * m.m[0][1] + toViewer[1] * m.m[1][1] + toViewer[2] * m.m[2][1] > 0.0) {
      Vec3d attach{0.0, 0.0, 0.0};
      Object_GetAttachPointOffset(&attach, task, 0);
      const Vec3d& p = r->part.rigid.dyn.qobj.position;
      const f64 point[3] = {p.x + attach.x, p.y + attach.y, p.z + attach.z};
      LevelObject_DrawGlow(g_glow, point, kAlarmLightGlowSize, 255.0f, 160.0f, 32.0f, 0.5f);
    }
  }
  MagicObj_DrawPart(task, param);
}

}  // namespace

void AlarmLight_Init() {
  g_type = QTaskType_Define("AlarmLight", sizeof(AlarmLight), SectorInteriorObject_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, OnCreate},
      {QTaskEvent_Run, OnRun},
      {QTaskEvent_Delete, OnDelete},
      {ParamEvent_GetDeclarations(), OnDeclarations},
      {ParamEvent_LevelLoaded(), OnLevelLoaded},
      {GameEvent_BulletHit(), OnBulletHit},
      {GameEvent_Explosion(), OnExplosion},
      {LevelEvent_ExportVars(), OnExport},
      {LevelEvent_UnexportVars(), OnUnexport},
  };
  LevelObject_SetHandlers(g_type, handlers, sizeof handlers / sizeof handlers[0]);
  g_reflectorType =
      QTaskType_Define("AlarmLightReflector", sizeof(AlarmLightReflector), MagicObj_GetTypeId(), 0);
  const LevelObjectHandler reflector[] = {
      {QTaskEvent_Create, Reflector_Create},
      {QTaskEvent_Run, Reflector_Run},
      {QTaskEvent_Delete, MagicObj_Delete},
      {RigidDynCubeObjEvent_DrawPart(), Reflector_DrawPart},
  };
  LevelObject_SetHandlers(g_reflectorType, reflector, sizeof reflector / sizeof reflector[0]);
  // This instance lives only during Init. Its address and those of its fields tell the parameter
  // list where each value sits within a lamp.
  AlarmLight a{};
  const u8 f = kParamFlagsDefault;
  // The room for 8 is used in full: position, orientation, expression source and five names. A new
  // parameter needs a larger count.
  g_params = ParamList_Create(8);
  Param_Declare(g_params, &a, &a.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &a, &a.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_params, &a, &a.onExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  for (char* name : {a.offModel, a.onModel, a.wreckedModel, a.alarmSound, a.destructionSound})
    Param_Declare(g_params, &a, name, i32(ParamType_GetString16()), f, nullptr);
  g_glow = Game_RegisterSprite("alarmlight.spr");
  if (Script_IsInitialised()) {
    Script_RegisterIntConstant("TASKTYPE_ALARMLIGHT", g_type);
    Script_RegisterIntConstant("TASKTYPE_ALARMLIGHTREFLECTOR", g_reflectorType);
  }
}

// Works in the reverse order of Init, with the reflector type going before the lamp type. The
// sprite pointer is only forgotten here, not released.
void AlarmLight_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) {
    Script_UnregisterSymbol("TASKTYPE_ALARMLIGHTREFLECTOR");
    Script_UnregisterSymbol("TASKTYPE_ALARMLIGHT");
  }
  g_glow = nullptr;
  QTaskType_Undefine(g_reflectorType);
  g_reflectorType = kQTaskTypeUndefined;
  LevelObject_UndefineType(&g_type, &g_params);
}

u16 AlarmLight_GetTypeId() { return g_type; }
u16 AlarmLightReflector_GetTypeId() { return g_reflectorType; }
