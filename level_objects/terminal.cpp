/*
 * Gives level consoles their behaviour as event handlers on three task types: a terminal, and two
 * controls built on it that work out an alarm or a camera detection. A derived handler calls the
 * terminal's handler first and then treats its own fields, so the terminal's on state is current
 * when the alarm is computed. Level data sets the expressions, loading compiles them, and the run
 * handler evaluates them and stores the results in bytes that level expressions can read by name.
 * The use state is kept apart from the terminal because timed-action objects run through the same
 * functions. Terminal_Init has to come before the init of the two controls, which take its type
 * and parameter list as their base.
 */
#include "level_objects/terminal.h"

#include <cmath>
#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/tasklist.h"
#include "engine_objects/animation/levelvars.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "humans/humanuse.h"
#include "level/level.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "level_objects/tba.h"

namespace {

// Upper limit for a use time from level data; at 30 ticks a second it comes to 30000 ticks.
constexpr f32 kMaxUseTime = 1000.0f;  // seconds; the user's tick count is use time × 30

struct TypeState {
  u16 type = kQTaskTypeUndefined;
  ParamList* params = nullptr;
};
TypeState g_terminal, g_alarm, g_camera;

// False for a null task and for a type that is not defined yet, so the public queries can be asked
// about any object without a check by the caller.
bool IsA(QTask* t, u16 type) { return t && type != kQTaskTypeUndefined && QTaskType_IsA(t->type, type); }

Terminal* Term(QTask* t) { return QTask_As<Terminal>(t); }
AlarmControl* Alarm(QTask* t) { return QTask_As<AlarmControl>(t); }
SCameraControl* Camera(QTask* t) { return QTask_As<SCameraControl>(t); }

// Clears the part of a record that follows its parent's.
template <class Parent, class T>
void ClearOwnPart(T* o) {
  // Relies on the parent being the first member of T. The parent's create handler has already
  // filled its part, and clearing from offset zero would wipe that out.
  std::memset(reinterpret_cast<u8*>(o) + sizeof(Parent), 0, sizeof(T) - sizeof(Parent));
}

// ---- Terminal ----

constexpr u32 kTerminalVars = 5;
void TerminalVars(Terminal* t, LevelVar (&vars)[kTerminalVars]) {
  // The same table serves export and unexport, so a name added here is both published and
  // withdrawn. The entries hold addresses inside the record, and the shared isDone appears to the
  // level as isHacked.
  vars[0] = {"isInUse", LevelVarKind::Char, &t->use.isInUse};
  vars[1] = {"isLastInUse", LevelVarKind::Char, &t->use.isLastInUse};
  vars[2] = {"isOn", LevelVarKind::Char, &t->use.isOn};
  vars[3] = {"isHacked", LevelVarKind::Char, &t->use.isDone};
  vars[4] = {"isHackedThisTick", LevelVarKind::Char, &t->use.isDoneThisTick};
}

void TerminalCreate(QTask* task, void* param) {
  Terminal* t = Term(task);
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Add(usable, task);
  ExplodeObject_Create(task, param);
  // TimedUse_Create clears the use state itself; this clear also covers the fields outside it,
  // such as the exported flag.
  ClearOwnPart<ExplodeObject>(t);
  ExplodeObject_SetExplosion(task, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 5, 4, "explo_02_m");
  TimedUse_Create(&t->use);
}

void TerminalRun(QTask* task, void* param) {
  Terminal* t = Term(task);
  ExplodeObject_Run(task, param);
  // Comes after the parent's run, so an explosion recorded there switches the terminal off in the
  // same tick.
  TimedUse_Tick(&t->use, task, t->explode.isExploded != 0);
}

void TerminalLoad(QTask* task, void* param) {
  ExplodeObject_Load(task, param);
  TimedUse_Load(&Term(task)->use, task);
}

void TerminalExport(QTask* task, void* param) {
  ExplodeObject_ExportVars(task, param);
  LevelObject_ExportVars<Terminal, kTerminalVars, TerminalVars>(task, param);
}
void TerminalUnexport(QTask* task, void* param) {
  // Parent and own variables are separate sets with separate exported flags, so both calls are
  // needed, here and in the export.
  ExplodeObject_UnexportVars(task, param);
  LevelObject_UnexportVars<Terminal, kTerminalVars, TerminalVars>(task, param);
}

void TerminalDelete(QTask* task, void* param) {
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Remove(usable, task);
  // Unexports the published variables of the whole type.
  ExplodeObject_Delete(task, param);
  // Freed after the parent's delete, which still unexports variables that live in this record.
  LevelExpression_Free(&Term(task)->use.onExpression);
}

void TerminalUseOffer(QTask* task, void* param) {
  TimedUse_OfferUsePoint(&Term(task)->use, task, &static_cast<UseOffer*>(param)->query);
}
void TerminalGetUseAction(QTask*, void* param) { static_cast<UseActionQuery*>(param)->action = UseAction_Terminal; }
void TerminalUseStart(QTask* task, void*) { TimedUse_Start(&Term(task)->use); }
void TerminalUseHint(QTask*, void* param) {
  auto* q = static_cast<UseHintQuery*>(param);
  LevelObject_DrawUseHint(q ? q->statusScreen : nullptr, "STATUSSCREEN:action_comput.spr");
}

void Declarations(QTask* task, void* out) {
  ParamList* list = nullptr;
  // The derived types are tested first, because an alarm or camera control is also a terminal.
  // Their handler tables do not list this event; they inherit this handler, and it picks the list
  // by the task's actual type.
  if (IsA(task, g_camera.type)) list = g_camera.params;
  else if (IsA(task, g_alarm.type)) list = g_alarm.params;
  else list = g_terminal.params;
  *static_cast<ParamList**>(out) = list;
}

// ---- AlarmControl ----

constexpr u32 kAlarmVars = 3;
void AlarmVars(AlarmControl* a, LevelVar (&vars)[kAlarmVars]) {
  vars[0] = {"isTrigger", LevelVarKind::Char, &a->isTrigger};
  vars[1] = {"isAlarm", LevelVarKind::Char, &a->isAlarm};
  vars[2] = {"nTriggerLastTick", LevelVarKind::Int, &a->nTriggerLastTick};
}

void AlarmCreate(QTask* task, void* param) {
  TerminalCreate(task, param);
  AlarmControl* a = Alarm(task);
  // Clears from the end of the terminal part, keeping the use state that TerminalCreate has just
  // set. The expressions are initialised after it, since the clear would undo that.
  ClearOwnPart<Terminal>(a);
  // Zero would look like a trigger at tick 0. With -10000, an expression asking how long ago the
  // trigger held gets a large number: 10005 at tick 5.
  a->nTriggerLastTick = kAlarmControlNeverTriggered;
  LevelExpression_Init(&a->triggerExpression);
  LevelExpression_Init(&a->alarmExpression);
}

void AlarmRun(QTask* task, void* param) {
  TerminalRun(task, param);
  AlarmControl* a = Alarm(task);
  // Saved before the new alarm is worked out, so that AlarmControl_WasAlarmOn and
  // AlarmControl_IsAlarmOn differ in the tick of a change.
  a->lastAlarm = a->isAlarm;
  if (!a->terminal.explode.isExploded && a->terminal.use.isOn) {
    // The trigger is evaluated before the alarm, so an alarm expression that reads isTrigger or
    // nTriggerLastTick gets this tick's values. Without an expression the old value stays.
    if (LevelExpression_IsSet(&a->triggerExpression))
      a->isTrigger = LevelParam_TruncByte(LevelExpression_Evaluate(&a->triggerExpression, task));
    // This is the level's tick, not the level flow's tick count that the use pulses are timed by;
    // the two should not be compared.
    if (a->isTrigger) a->nTriggerLastTick = Level_GetTick();
    if (LevelExpression_IsSet(&a->alarmExpression))
      a->isAlarm = LevelParam_TruncByte(LevelExpression_Evaluate(&a->alarmExpression, task));
  } else {
    // An exploded or switched-off control drops both states at once but keeps the tick of its last
    // trigger. lastAlarm was taken above, so the end of an alarm can still be noticed.
    a->isTrigger = 0;
    a->isAlarm = 0;
  }
}

void AlarmLoad(QTask* task, void* param) {
  TerminalLoad(task, param);
  AlarmControl* a = Alarm(task);
  LevelExpression_Compile(&a->triggerExpression, task);
  LevelExpression_Compile(&a->alarmExpression, task);
}

void AlarmExport(QTask* task, void* param) {
  TerminalExport(task, param);
  LevelObject_ExportVars<AlarmControl, kAlarmVars, AlarmVars>(task, param);
}
void AlarmUnexport(QTask* task, void* param) {
  TerminalUnexport(task, param);
  LevelObject_UnexportVars<AlarmControl, kAlarmVars, AlarmVars>(task, param);
}

void AlarmDelete(QTask* task, void* param) {
  // The terminal's delete runs the unexport for the whole type, including the alarm variables,
  // before the expressions are freed.
  TerminalDelete(task, param);
  AlarmControl* a = Alarm(task);
  LevelExpression_Free(&a->triggerExpression);
  LevelExpression_Free(&a->alarmExpression);
}

// ---- SCameraControl ----

constexpr u32 kCameraVars = 1;
void CameraVars(SCameraControl* c, LevelVar (&vars)[kCameraVars]) {
  vars[0] = {"isDetection", LevelVarKind::Char, &c->isDetection};
}

void CameraCreate(QTask* task, void* param) {
  TerminalCreate(task, param);
  SCameraControl* c = Camera(task);
  ClearOwnPart<Terminal>(c);
  LevelExpression_Init(&c->detectionExpression);
}

// Unlike the alarm control, it does not look at isOn.
void CameraRun(QTask* task, void* param) {
  TerminalRun(task, param);
  SCameraControl* c = Camera(task);
  // An explosion wins over the expression. Without an expression the detection byte keeps its
  // value, zero from creation unless something else writes it.
  if (c->terminal.explode.isExploded)
    c->isDetection = 0;
  else if (LevelExpression_IsSet(&c->detectionExpression))
    c->isDetection = LevelParam_TruncByte(LevelExpression_Evaluate(&c->detectionExpression, task));
}

void CameraLoad(QTask* task, void* param) {
  TerminalLoad(task, param);
  LevelExpression_Compile(&Camera(task)->detectionExpression, task);
}

void CameraExport(QTask* task, void* param) {
  TerminalExport(task, param);
  LevelObject_ExportVars<SCameraControl, kCameraVars, CameraVars>(task, param);
}
void CameraUnexport(QTask* task, void* param) {
  TerminalUnexport(task, param);
  LevelObject_UnexportVars<SCameraControl, kCameraVars, CameraVars>(task, param);
}

void CameraDelete(QTask* task, void* param) {
  TerminalDelete(task, param);
  LevelExpression_Free(&Camera(task)->detectionExpression);
}

// A derived control: the terminal's list extended by its expressions, and its own handlers.
void DefineControl(TypeState* state, const char* name, u32 size, const LevelObjectHandler* handlers, u32 count,
                   LevelExpression* const* expressions, u32 expressionCount, const void* base) {
  // Needs g_terminal.type and the terminal's parameter list, so Terminal_Init must have run. The
  // list is grown by exactly the number of expressions declared in the loop, in the order the
  // caller gives them.
  state->type = QTaskType_Define(name, size, g_terminal.type, 0);
  LevelObject_SetHandlers(state->type, handlers, count);
  state->params = ParamList_Grow(g_terminal.params, expressionCount);
  for (u32 i = 0; i < expressionCount; ++i)
    Param_Declare(state->params, base, &expressions[i]->source, i32(ParamType_GetVarString()), kParamFlagsDefault,
                  nullptr);
}

}  // namespace

// ---- the shared use state ----

void TimedUse_Create(TimedUse* u) {
  std::memset(u, 0, sizeof *u);
  // On by default, so a terminal without an expression stays usable until it explodes.
  u->isOn = 1;
  u->useTime = kTerminalUseTime;
  LevelExpression_Init(&u->onExpression);
}

// Must run after the parameters are read and before the first tick, because it holds the use time
// to 0 to 1000 seconds and compiles the expression that the tick evaluates.
void TimedUse_Load(TimedUse* u, QTask* self) {
  // The user's tick count is made from it.
  u->useTime = LevelParam_Clamp(u->useTime, 0.0f, kMaxUseTime, kTerminalUseTime);
  LevelExpression_Compile(&u->onExpression, self);
}

// First settles whether the object is on, then ends the pulses. After an explosion the on
// expression is no longer asked, so it cannot switch a destroyed object back on.
void TimedUse_Tick(TimedUse* u, QTask* self, bool exploded) {
  if (exploded)
    u->isOn = 0;
  else if (LevelExpression_IsSet(&u->onExpression))
    u->isOn = LevelParam_TruncByte(LevelExpression_Evaluate(&u->onExpression, self));
  const i32 now = LevelFlow_GetTickCount();
  // A pulse started at tick 100 survives ticks 101 and 102 (102 < 102 is false) and ends at 103.
  if (u->inUseTick + kTerminalPulseTicks < now) u->isInUse = 0;
  // Copied after the pulse check. A start that comes between two ticks therefore shows isInUse 1
  // with isLastInUse 0, which marks the beginning of a use until the next tick.
  u->isLastInUse = u->isInUse;
  if (u->doneTick + kTerminalPulseTicks < now) u->isDoneThisTick = 0;
}

// A second start during a pulse moves its tick forward and so lengthens it. isLastInUse is left to
// the tick.
void TimedUse_Start(TimedUse* u) {
  u->isInUse = 1;
  u->inUseTick = LevelFlow_GetTickCount();
}

Vec3d TimedUse_UsePoint(QTask* object) { return LevelObject_UsePoint(object, 1); }

// The query is left untouched while the object is off, so no use is offered there.
void TimedUse_OfferUsePoint(const TimedUse* u, QTask* object, GameUseQuery* query) {
  if (u->isOn) LevelObject_OfferFacingUsePoint(object, query, 1);
}

// ---- operations ----

u16 Terminal_GetTypeId() { return g_terminal.type; }
u16 AlarmControl_GetTypeId() { return g_alarm.type; }
u16 SCameraControl_GetTypeId() { return g_camera.type; }
ParamList* Terminal_GetParamList() { return g_terminal.params; }

// The two record types keep their use state at different places, so the type is checked before the
// cast. A timed-action object is not a terminal and needs its own test. Callers must handle null.
TimedUse* Terminal_GetTimedUse(QTask* object) {
  if (IsA(object, g_terminal.type)) return &Term(object)->use;
  if (IsA(object, GenericTBA_GetTypeId())) return &QTask_As<GenericTBA>(object)->use;
  return nullptr;
}

void Terminal_SetHacked(QTask* object) {
  TimedUse* u = Terminal_GetTimedUse(object);
  if (!u) return;
  // isDone stays set, while isDoneThisTick is a pulse that TimedUse_Tick ends by doneTick. A
  // repeated call starts the pulse anew.
  u->isDone = 1;
  u->isDoneThisTick = 1;
  u->doneTick = LevelFlow_GetTickCount();
}

void Terminal_DrawMapMarker(QTask* object, void* record) {
  // Reads just the position, orientation and radius of the rigid part, so it also works for other
  // objects whose record begins with one.
  RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(object);
  LevelObject_DrawMapMarker(static_cast<MapMarkerRecord*>(record), &r->dyn.qobj.position, &r->orientation,
                            RigidDynCubeObj_GetRadius(r));
}

bool AlarmControl_IsAlarmOn(QTask* control) { return IsA(control, g_alarm.type) && Alarm(control)->isAlarm != 0; }
bool AlarmControl_WasAlarmOn(QTask* control) { return IsA(control, g_alarm.type) && Alarm(control)->lastAlarm != 0; }

// ---- module entry points ----

void Terminal_Init() {
  g_terminal.type = QTaskType_Define("Terminal", sizeof(Terminal), ExplodeObject_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, TerminalCreate},
      {QTaskEvent_Run, TerminalRun},
      {QTaskEvent_Delete, TerminalDelete},
      {ParamEvent_GetDeclarations(), Declarations},
      {ParamEvent_LevelLoaded(), TerminalLoad},
      {LevelEvent_ExportVars(), TerminalExport},
      {LevelEvent_UnexportVars(), TerminalUnexport},
      {GameEvent_UseOffer(), TerminalUseOffer},
      {GameEvent_GetUseAction(), TerminalGetUseAction},
      {GameEvent_UseStart(), TerminalUseStart},
      {GameEvent_UseHint(), TerminalUseHint},
      {ComputerObject_GetDrawEventId(), Terminal_DrawMapMarker},
  };
  LevelObject_SetHandlers(g_terminal.type, handlers, sizeof handlers / sizeof handlers[0]);
  // A temporary object that lends its field addresses to the declarations. It is gone when this
  // returns, so what counts is where a field lies within the record.
  Terminal t{};
  // The 2 matches the two declarations below, the on expression and the use time, and has to
  // change with them.
  g_terminal.params = ParamList_Grow(ExplodeObject_GetParamList(), 2);
  Param_Declare(g_terminal.params, &t, &t.use.onExpression.source, i32(ParamType_GetVarString()), kParamFlagsDefault,
                nullptr);
  Param_Declare(g_terminal.params, &t, &t.use.useTime, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
}

void Terminal_Shutdown() { LevelObject_UndefineType(&g_terminal.type, &g_terminal.params); }

void AlarmControl_Init() {
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, AlarmCreate},
      {QTaskEvent_Run, AlarmRun},
      {QTaskEvent_Delete, AlarmDelete},
      {ParamEvent_LevelLoaded(), AlarmLoad},
      {LevelEvent_ExportVars(), AlarmExport},
      {LevelEvent_UnexportVars(), AlarmUnexport},
  };
  AlarmControl a{};
  // This order is the order of the two parameters after the terminal's own: trigger first, then
  // alarm.
  LevelExpression* const expressions[] = {&a.triggerExpression, &a.alarmExpression};
  DefineControl(&g_alarm, "AlarmControl", sizeof(AlarmControl), handlers, sizeof handlers / sizeof handlers[0],
                expressions, 2, &a);
}

void AlarmControl_Shutdown() {
  LevelObject_UndefineType(&g_alarm.type, &g_alarm.params);
}

void SCameraControl_Init() {
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, CameraCreate},
      {QTaskEvent_Run, CameraRun},
      {QTaskEvent_Delete, CameraDelete},
      {ParamEvent_LevelLoaded(), CameraLoad},
      {LevelEvent_ExportVars(), CameraExport},
      {LevelEvent_UnexportVars(), CameraUnexport},
  };
  SCameraControl c{};
  LevelExpression* const expressions[] = {&c.detectionExpression};
  DefineControl(&g_camera, "SCameraControl", sizeof(SCameraControl), handlers, sizeof handlers / sizeof handlers[0],
                expressions, 1, &c);
}

void SCameraControl_Shutdown() { LevelObject_UndefineType(&g_camera.type, &g_camera.params); }
