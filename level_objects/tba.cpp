/*
 * Defines two usable level objects whose use takes time, the second derived from the first and
 * both built on ExplodeObject. The use state lives in a TimedUse member: the handlers forward
 * load, tick, offer and start to it, and add the hint icon, level variables and explosion
 * defaults. The derived type extends creation and load by calling the generic handlers first, and
 * replaces the offer and the action. GenericTBA_Init must run before PlaceExplosiveTBA_Init, which
 * builds on its type and parameter list.
 */
#include "level_objects/tba.h"

#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/tasklist.h"
#include "engine_objects/animation/levelvars.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/shell/statusscreen.h"
#include "humans/humanuse.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "world/rigiddyncubeobj.h"

namespace {

constexpr f32 kMaxUseRange = 100.0f;  // metres

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;
u16 g_placeType = kQTaskTypeUndefined;
ParamList* g_placeParams = nullptr;

// The drop-down choices of the hint icon, for tools.
struct HintIconChoices {
  i32 count;
  const char* const* names;
};
HintIconChoices g_choices{0, nullptr};

// False for null and for a type not yet defined, so the getters that use it give their defaults
// before Init has run.
bool IsA(QTask* t, u16 type) { return t && type != kQTaskTypeUndefined && QTaskType_IsA(t->type, type); }
GenericTBA* Of(QTask* t) { return QTask_As<GenericTBA>(t); }
PlaceExplosiveTBA* Place(QTask* t) { return QTask_As<PlaceExplosiveTBA>(t); }

constexpr u32 kVarCount = 5;
// Two exported names differ from their fields: isFinished is isDone, and isFinishedThisTick is
// isDoneThisTick.
void Vars(GenericTBA* o, LevelVar (&vars)[kVarCount]) {
  vars[0] = {"isInUse", LevelVarKind::Char, &o->use.isInUse};
  vars[1] = {"isLastInUse", LevelVarKind::Char, &o->use.isLastInUse};
  vars[2] = {"isOn", LevelVarKind::Char, &o->use.isOn};
  vars[3] = {"isFinished", LevelVarKind::Char, &o->use.isDone};
  vars[4] = {"isFinishedThisTick", LevelVarKind::Char, &o->use.isDoneThisTick};
}

void OnCreate(QTask* task, void* param) {
  GenericTBA* o = Of(task);
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Add(usable, task);
  ExplodeObject_Create(task, param);
  // Clears just what GenericTBA adds, after the base has set itself up; the defaults below have to
  // follow it.
  std::memset(reinterpret_cast<u8*>(o) + sizeof(ExplodeObject), 0, sizeof(GenericTBA) - sizeof(ExplodeObject));
  ExplodeObject_SetExplosion(task, 1.0f, 0.5f, 0.5f, 1.0f, 0.0f, 5, 4, "explo_02_m");
  TimedUse_Create(&o->use);
  o->useAnimation = -1;
  // Zero is a valid icon index, so -1 stands for none.
  o->hintIcon = -1;
}

void OnRun(QTask* task, void* param) {
  GenericTBA* o = Of(task);
  // A non-explosive object never explodes, whatever damage its handlers have recorded; its
  // children are not ticked either.
  if (o->explosive) ExplodeObject_Run(task, param);
  // The use advances for non-explosive objects too, and is told whether the object has exploded.
  TimedUse_Tick(&o->use, task, o->explode.isExploded != 0);
}

void OnLoad(QTask* task, void* param) {
  GenericTBA* o = Of(task);
  ExplodeObject_Load(task, param);
  // Stays -1, meaning no hint, if the name is missing or matches no icon. The first match wins: a
  // name first found at names[2] gives 2.
  o->hintIcon = -1;
  if (o->hintIconName) {
    const char* const* names = StatusScreen_GetActionIconNames();
    for (i32 i = 0; names && i < kStatusScreenActionIcons; ++i)
      if (names[i] && std::strcmp(names[i], o->hintIconName) == 0) {
        o->hintIcon = i;
        break;
      }
  }
  TimedUse_Load(&o->use, task);
}

void OnExport(QTask* task, void* param) {
  ExplodeObject_ExportVars(task, param);
  LevelObject_ExportVars<GenericTBA, kVarCount, Vars>(task, param);
}
void OnUnexport(QTask* task, void* param) {
  ExplodeObject_UnexportVars(task, param);
  LevelObject_UnexportVars<GenericTBA, kVarCount, Vars>(task, param);
}

void OnDelete(QTask* task, void* param) {
  GenericTBA* o = Of(task);
  // The object owns this string; clearing the pointer keeps the rest of the teardown from seeing
  // freed memory.
  Mem_Free(o->hintIconName);
  o->hintIconName = nullptr;
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Remove(usable, task);
  // Unexports the published variables of the whole type.
  ExplodeObject_Delete(task, param);
  LevelExpression_Free(&o->use.onExpression);
}

void OnUseOffer(QTask* task, void* param) {
  TimedUse_OfferUsePoint(&Of(task)->use, task, &static_cast<UseOffer*>(param)->query);
}
void OnGetUseAction(QTask*, void* param) { static_cast<UseActionQuery*>(param)->action = UseAction_GenericTBA; }
// Starts the use; OnRun then carries it forward through TimedUse_Tick.
void OnUseStart(QTask* task, void*) { TimedUse_Start(&Of(task)->use); }
void OnUseHint(QTask* task, void* param) {
  const GenericTBA* o = Of(task);
  auto* q = static_cast<UseHintQuery*>(param);
  // OnLoad took the index from the same name table, so a value of 0 or more has an entry there.
  if (o->hintIcon < 0 || !q) return;
  LevelObject_DrawUseHint(q->statusScreen, StatusScreen_GetActionIconNames()[o->hintIcon]);
}

// The derived type registers no handler of its own for this event, so this one picks the list by
// type.
void OnDeclarations(QTask* task, void* out) {
  *static_cast<ParamList**>(out) = IsA(task, g_placeType) ? g_placeParams : g_params;
}

// ---- PlaceExplosiveTBA ----

void OnPlaceCreate(QTask* task, void* param) {
  // OnCreate clears memory up to the end of GenericTBA and no further, so the added fields are set
  // here, after it.
  OnCreate(task, param);
  PlaceExplosiveTBA* p = Place(task);
  p->useRange = kPlaceExplosiveUseRange;
  p->chargeCount = -1;
}

void OnPlaceLoad(QTask* task, void* param) {
  OnLoad(task, param);
  PlaceExplosiveTBA* p = Place(task);
  // Limits the loaded range to between 0 and 100 metres.
  p->useRange = LevelParam_Clamp(p->useRange, 0.0f, kMaxUseRange, kPlaceExplosiveUseRange);
}

// Its own range instead of the query's, and an object offered earlier in the same search wins.
void OnPlaceUseOffer(QTask* task, void* param) {
  PlaceExplosiveTBA* p = Place(task);
  GameUseQuery* query = &static_cast<UseOffer*>(param)->query;
  if (!p->tba.use.isOn || query->candidate) return;
  const Vec3d u = TimedUse_UsePoint(task);
  const f64 point[3] = {u.x, u.y, u.z};
  const f64 range = query->range;
  // The query carries its range in units of 4096 to the metre, so 2.5 metres become 10240. The
  // searcher's own range is put back afterwards, or objects offered later in the search would be
  // measured against this one's.
  query->range = f64(p->useRange) * 4096.0;
  Game_OfferUsePoint(query, task, point);
  query->range = range;
}

void OnPlaceGetUseAction(QTask*, void* param) {
  static_cast<UseActionQuery*>(param)->action = UseAction_PlaceExplosiveTBA;
}

}  // namespace

u16 GenericTBA_GetTypeId() { return g_type; }
u16 PlaceExplosiveTBA_GetTypeId() { return g_placeType; }
ParamList* GenericTBA_GetParamList() { return g_params; }

// Writes both outputs in either case: an object without a timed use gets an identity orientation
// and its own position.
void GenericTBA_GetUseTransform(QTask* object, Mat3* orientation, Vec3d* usePoint) {
  const RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(object);
  if (Terminal_GetTimedUse(object)) {
    *orientation = r->orientation;
    *usePoint = TimedUse_UsePoint(object);
  } else {
    Mat3_Identity(*orientation);
    *usePoint = r->dyn.qobj.position;
  }
}

f32 GenericTBA_GetUseTime(QTask* object) {
  const TimedUse* u = Terminal_GetTimedUse(object);
  return u ? u->useTime : 0.0f;
}

// Derived objects pass the type test too and report the field they inherit; others give -1.
i32 GenericTBA_GetUseAnimation(QTask* object) { return IsA(object, g_type) ? Of(object)->useAnimation : -1; }

// The id is the chargeCount field. Creation sets that to -1 as well, so a result of -1 can mean
// another type or a value the level left unset.
i32 PlaceExplosiveTBA_GetExplosiveId(QTask* object) {
  return IsA(object, g_placeType) ? Place(object)->chargeCount : -1;
}

void GenericTBA_Init() {
  g_type = QTaskType_Define("GenericTBA", sizeof(GenericTBA), ExplodeObject_GetTypeId(), 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, OnCreate},
      {QTaskEvent_Run, OnRun},
      {QTaskEvent_Delete, OnDelete},
      {ParamEvent_GetDeclarations(), OnDeclarations},
      {ParamEvent_LevelLoaded(), OnLoad},
      {LevelEvent_ExportVars(), OnExport},
      {LevelEvent_UnexportVars(), OnUnexport},
      {GameEvent_UseOffer(), OnUseOffer},
      {GameEvent_GetUseAction(), OnGetUseAction},
      {GameEvent_UseStart(), OnUseStart},
      {GameEvent_UseHint(), OnUseHint},
      {ComputerObject_GetDrawEventId(), Terminal_DrawMapMarker},
  };
  LevelObject_SetHandlers(g_type, handlers, sizeof handlers / sizeof handlers[0]);
  g_choices = {kStatusScreenActionIcons, StatusScreen_GetActionIconNames()};
  GenericTBA o{};
  const u8 f = kParamFlagsDefault;
  // Extends ExplodeObject's list by the five entries declared below; a further entry needs a
  // higher count.
  g_params = ParamList_Grow(ExplodeObject_GetParamList(), 5);
  Param_Declare(g_params, &o, &o.explosive, i32(ParamType_GetBool8()), f, nullptr);
  Param_Declare(g_params, &o, &o.use.onExpression.source, i32(ParamType_GetVarString()), f, nullptr);
  Param_Declare(g_params, &o, &o.useAnimation, i32(ParamType_GetInt16()), f, nullptr);
  Param_Declare(g_params, &o, &o.use.useTime, i32(ParamType_GetReal32()), f, nullptr);
  Param_Declare(g_params, &o, &o.hintIconName, i32(ParamType_GetDropDownCombo()), f, &g_choices);
}

void GenericTBA_Shutdown() { LevelObject_UndefineType(&g_type, &g_params); }

void PlaceExplosiveTBA_Init() {
  g_placeType = QTaskType_Define("PlaceExplosiveTBA", sizeof(PlaceExplosiveTBA), g_type, 0);
  const LevelObjectHandler handlers[] = {
      {QTaskEvent_Create, OnPlaceCreate},
      {ParamEvent_LevelLoaded(), OnPlaceLoad},
      {GameEvent_UseOffer(), OnPlaceUseOffer},
      {GameEvent_GetUseAction(), OnPlaceGetUseAction},
  };
  LevelObject_SetHandlers(g_placeType, handlers, sizeof handlers / sizeof handlers[0]);
  PlaceExplosiveTBA p{};
  // Two more entries on top of the generic list, which must exist by now.
  g_placeParams = ParamList_Grow(g_params, 2);
  Param_Declare(g_placeParams, &p, &p.useRange, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_placeParams, &p, &p.chargeCount, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
}

void PlaceExplosiveTBA_Shutdown() { LevelObject_UndefineType(&g_placeType, &g_placeParams); }
