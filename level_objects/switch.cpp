/*
 * Runs a pressable switch as a task with a model in the world. Presses, bullet hits and the on
 * expression just set flags; the per-tick handler compares the flags with their isLast twins and
 * changes the model when a pair differs. Creation sets defaults and enters the world, the level
 * load then settles position, models and expression, and later world and parent events keep the
 * tree and sector entries current. Switch_Init must run before a switch is created.
 */
#include "level_objects/switch.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/tasklist.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "humans/humanuse.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "weapons/bullethole.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"

namespace {

// A press shows while the level's tick count is at most this many ticks past it.
constexpr i32 kPressTicks = 2;

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

Switch* Of(QTask* t) { return QTask_As<Switch>(t); }
QTask* TaskOf(Switch* s) { return &s->object.rigid.dyn.qobj.task; }
RigidDynCubeObj* Rigid(Switch* s) { return &s->object.rigid; }

// Hands the switch's own position to the engine object. In a world both the cube tree and the
// sector have to hear of it; outside one the position is stored directly. Orientation is not
// covered, so callers copy it themselves.
void MoveTo(Switch* s) {
  RigidDynCubeObj* r = Rigid(s);
  if (r->world && s->inWorld) {
    DynCubeTree_Move(r->world, &r->dyn, &s->position, RigidDynCubeObj_GetRadius(r));
    Sector_UpdateObject(r->world, &r->dyn, &s->position);
  } else {
    r->dyn.qobj.position = s->position;
  }
}

void SetModel(Switch* s, const char* name) { RigidDynCubeObj_SetModel(TaskOf(s), VirModel_Find(name)); }

constexpr u32 kVarCount = 6;
// Binds the exported names to the live bytes in the switch, so no copies have to be kept up to
// date.
void Vars(Switch* s, LevelVar (&vars)[kVarCount]) {
  vars[0] = {"isOn", LevelVarKind::Char, &s->isOn};
  vars[1] = {"isLastOn", LevelVarKind::Char, &s->isLastOn};
  vars[2] = {"isPressed", LevelVarKind::Char, &s->isPressed};
  vars[3] = {"isLastPressed", LevelVarKind::Char, &s->isLastPressed};
  vars[4] = {"isDestroyed", LevelVarKind::Char, &s->isDestroyed};
  vars[5] = {"isLastDestroyed", LevelVarKind::Char, &s->isLastDestroyed};
}

void OnCreate(QTask* task, void*) {
  Switch* s = Of(task);
  // Clears just the fields past the base object; the defaults and the expression setup below must
  // come after this.
  std::memset(reinterpret_cast<u8*>(s) + sizeof(SectorInteriorObject), 0, sizeof(Switch) - sizeof(SectorInteriorObject));
  DynCubeObj_Init(task);
  World* world = LevelObject_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  Mat3_Identity(s->orientation);
  Mat3_Identity(s->localOrientation);
  s->isOn = s->isLastOn = 1;
  s->destroyable = 1;
  LevelExpression_Init(&s->onExpression);
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Add(usable, task);
  s->inWorld = world ? 1 : 0;
  if (world) {
    DynCubeTree_Insert(world, &Rigid(s)->dyn, &s->position, RigidDynCubeObj_GetRadius(Rigid(s)), 1);
    Sector_AddObject(world, &Rigid(s)->dyn, &s->position);
  }
}

void OnLevelLoaded(QTask* task, void*) {
  Switch* s = Of(task);
  // A model field holds 16 bytes, so a name has at most 15 characters; the forced terminator keeps
  // a full field from running on into the next one.
  for (char* name : {s->onModel, s->onPressedModel, s->offModel, s->offPressedModel, s->destroyedModel})
    name[15] = '\0';
  // The on model first, whatever isOn says.
  SetModel(s, s->onModel);
  MoveTo(s);
  Rigid(s)->orientation = s->orientation;
  // With the pair equal, the loaded value itself is no change, and the model set above stays until
  // the state first differs.
  s->isLastOn = s->isOn;
  LevelExpression_Compile(&s->onExpression, task);
  // OnParentMoved rebuilds the world pose from this local one.
  LevelObject_RecordLocalPose(task, s->position, s->orientation, &s->localOffset, &s->localOrientation);
}

// Picks the model by priority: destroyed first, then on or off, both with a pressed variant.
// Copying the flags to their twins at the end marks the change as handled; without that OnRun
// would call this again on the next tick.
void ChooseLook(Switch* s) {
  if (s->isDestroyed) {
    SetModel(s, s->destroyedModel);
  } else if (s->isOn) {
    if (s->isPressed) {
      SetModel(s, s->onPressedModel);
    } else {
      SetModel(s, s->onModel);
      // The sound goes with the plain on look, so it plays when the switch turns on unpressed and
      // also when a press ends on a switch that is on. Turning on during a press is silent until
      // the press ends.
      if (QTask* sound = SoundSys_CreateSound(TaskOf(s), "switch")) SoundSys_SetPosition(sound, &s->position.x);
    }
  } else {
    SetModel(s, s->isPressed ? s->offPressedModel : s->offModel);
  }
  s->isLastOn = s->isOn;
  s->isLastDestroyed = s->isDestroyed;
  s->isLastPressed = s->isPressed;
}

void OnRun(QTask* task, void*) {
  Switch* s = Of(task);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  if (LevelExpression_IsSet(&s->onExpression))
    s->isOn = LevelParam_TruncByte(LevelExpression_Evaluate(&s->onExpression, task));
  // A press at tick 100 still shows at 101 and 102; at 103, which is greater than 100 + 2, it
  // ends. The old value goes to isLastPressed first, so the comparison below sees 1 against 0 and
  // restores the unpressed model.
  if (LevelFlow_GetTickCount() > s->pressTick + kPressTicks) {
    s->isLastPressed = s->isPressed;
    s->isPressed = 0;
  }
  if (s->isOn != s->isLastOn || s->isPressed != s->isLastPressed || s->isDestroyed != s->isLastDestroyed) ChooseLook(s);
}

constexpr auto OnExport = LevelObject_ExportVars<Switch, kVarCount, Vars>;
constexpr auto OnUnexport = LevelObject_UnexportVars<Switch, kVarCount, Vars>;

void OnDelete(QTask* task, void*) {
  Switch* s = Of(task);
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Remove(usable, task);
  if (Level_GetIDOfTask(task) >= 0) OnUnexport(task, nullptr);
  LevelExpression_Free(&s->onExpression);
  Sector_RemoveObject(&Rigid(s)->dyn);
  // An insert with skip set bypasses the tree, so the node is tested before the object is taken
  // out.
  if (Rigid(s)->world && s->inWorld && Rigid(s)->dyn.node) DynCubeTree_Remove(Rigid(s)->world, &Rigid(s)->dyn);
  s->inWorld = 0;
}

void OnUseOffer(QTask* task, void* param) {
  if (Of(task)->isDestroyed) return;
  LevelObject_OfferFacingUsePoint(task, &static_cast<UseOffer*>(param)->query);
}

void OnGetUseAction(QTask*, void* param) { static_cast<UseActionQuery*>(param)->action = UseAction_Switch; }

void OnUseHint(QTask*, void* param) {
  auto* q = static_cast<UseHintQuery*>(param);
  LevelObject_DrawUseHint(q ? q->statusScreen : nullptr, "STATUSSCREEN:action_pressbutton.spr");
}

// Sets the flag and no more; the next OnRun finds it unlike isLastDestroyed and shows the
// destroyed model.
void OnBulletHit(QTask* task, void*) {
  Switch* s = Of(task);
  if (s->destroyable) s->isDestroyed = 1;
}

// Rebuilds the world pose from the fixed local pose, so repeated moves do not pile up rounding
// errors. Children are given the switch's new pose, not the ancestor's.
void OnParentMoved(QTask* task, void* param) {
  Switch* s = Of(task);
  const auto* moved = static_cast<const RigidParentMovedParam*>(param);
  LevelObject_FollowAncestor(moved, s->localOffset, s->localOrientation, &s->position, &s->orientation);
  MoveTo(s);
  Rigid(s)->orientation = s->orientation;
  RigidParentMovedParam mine{&s->position, &s->orientation};
  QTask_CallChildren(task, RigidDynCubeObjEvent_ParentMoved(), &mine);
}

void OnMapMarker(QTask* task, void* param) {
  Switch* s = Of(task);
  LevelObject_DrawMapMarker(static_cast<MapMarkerRecord*>(param), &Rigid(s)->dyn.qobj.position,
                            &Rigid(s)->orientation, RigidDynCubeObj_GetRadius(Rigid(s)));
}

void OnWorldInsert(QTask* task, void* param) {
  Switch* s = Of(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  Rigid(s)->world = p->world;
  // With skip set the object stays out of the cube tree but still joins the sector and counts as
  // in the world.
  if (!p->skip) DynCubeTree_Insert(p->world, &Rigid(s)->dyn, &s->position, RigidDynCubeObj_GetRadius(Rigid(s)), 1);
  Sector_AddObject(p->world, &Rigid(s)->dyn, &s->position);
  s->inWorld = 1;
  QTask_CallChildren(task, DynCubeTreeEvent_WorldInsert(), param);
}

// Undoes OnWorldInsert, children first. The inWorld test makes a second removal do nothing, for
// the children as well.
void OnWorldRemove(QTask* task, void* param) {
  Switch* s = Of(task);
  const auto* p = static_cast<const DynCubeTreeRemoveParam*>(param);
  if (!s->inWorld) return;
  QTask_CallChildren(task, DynCubeTreeEvent_WorldRemove(), param);
  Sector_RemoveObject(&Rigid(s)->dyn);
  if (Rigid(s)->dyn.node) DynCubeTree_Remove(p->world, &Rigid(s)->dyn);
  s->inWorld = 0;
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

void Switch_Init() {
  g_type = QTaskType_Define("Switch", sizeof(Switch), SectorInteriorObject_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, OnCreate},
      {QTaskEvent_Run, OnRun},
      {QTaskEvent_Delete, OnDelete},
      {ParamEvent_GetDeclarations(), OnDeclarations},
      {ParamEvent_LevelLoaded(), OnLevelLoaded},
      {LevelEvent_ExportVars(), OnExport},
      {LevelEvent_UnexportVars(), OnUnexport},
      {GameEvent_UseOffer(), OnUseOffer},
      {GameEvent_GetUseAction(), OnGetUseAction},
      {GameEvent_UseHint(), OnUseHint},
      {GameEvent_BulletHit(), OnBulletHit},
      {BulletHole_GetEventId(), nullptr},  // bullets leave no hole on a switch
      {RigidDynCubeObjEvent_ParentMoved(), OnParentMoved},
      {ComputerObject_GetDrawEventId(), OnMapMarker},
      {DynCubeTreeEvent_WorldInsert(), OnWorldInsert},
      {DynCubeTreeEvent_WorldRemove(), OnWorldRemove},
  };
  LevelObject_SetHandlers(g_type, handlers, sizeof handlers / sizeof handlers[0]);
  Switch s{};
  const u8 f = kParamFlagsDefault;
  // Ten entries: four before the loop, five model names in it and destroyable after it.
  g_params = ParamList_Create(10);
  Param_Declare(g_params, &s, &s.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &s, &s.orientation, i32(ParamType_GetReal32x9()), f, nullptr);
  Param_Declare(g_params, &s, &s.onExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &s, &s.isOn, i32(ParamType_GetBool8()), f, nullptr);
  for (char* name : {s.onModel, s.onPressedModel, s.offModel, s.offPressedModel, s.destroyedModel})
    Param_Declare(g_params, &s, name, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &s, &s.destroyable, i32(ParamType_GetBool8()), f, nullptr);
}

void Switch_Shutdown() { LevelObject_UndefineType(&g_type, &g_params); }

u16 Switch_GetTypeId() { return g_type; }

// Records the press and its tick; OnRun changes the look and ends the press. A further press
// restarts the count, so presses at ticks 100 and 102 show through tick 104.
void Switch_Press(QTask* sw) {
  Switch* s = Of(sw);
  s->isLastPressed = s->isPressed;
  s->isPressed = 1;
  s->pressTick = LevelFlow_GetTickCount();
}
