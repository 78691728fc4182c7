/*
 * Runs a searchable cabinet and the sliding drawers attached to it. A user's start event marks the
 * cabinet as in use and sets its opening or closing flag; the cabinet's run then ticks the
 * drawers, which read those flags through their owner and move themselves. A drawer that reaches
 * its stop clears drawersMoving, which ends the ticking until the next use. The in-use flag
 * expires by tick count, so it needs no end event. The functions at the end let outside code read
 * the search time, mark the search done and shut the drawers.
 */
#include "level_objects/cabinet.h"

#include <cstring>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "core/tasklist.h"
#include "engine_objects/animation/levelvars.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "game/shell/levelflow.h"
#include "humans/humanuse.h"
#include "level_objects/levelobject.h"
#include "level_objects/levelparams.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"

namespace {

// In use while the level's tick count is at most this many ticks past the last use start.
constexpr i32 kInUseTicks = 2;

u16 g_type = kQTaskTypeUndefined;
u16 g_drawer = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

Cabinet* Of(QTask* t) { return QTask_As<Cabinet>(t); }
RigidDynCubeObj* Rigid(Cabinet* c) { return &c->object.rigid; }

// The pointer is cleared before the deletion, so nothing that runs during it can reach the dying
// parts through the cabinet. Calling this with no parts does nothing.
void DeleteParts(Cabinet* c) {
  if (!Rigid(c)->attachments) return;
  QTask* parts = &Rigid(c)->attachments->task;
  Rigid(c)->attachments = nullptr;
  QTask_Delete(parts);
}

constexpr u32 kVarCount = 3;
void Vars(Cabinet* c, LevelVar (&vars)[kVarCount]) {
  vars[0] = {"isInUse", LevelVarKind::Char, &c->isInUse};
  vars[1] = {"isLastInUse", LevelVarKind::Char, &c->isLastInUse};
  vars[2] = {"isSearched", LevelVarKind::Char, &c->isSearched};
}

void OnCreate(QTask* task, void*) {
  Cabinet* c = Of(task);
  // Leaves the base object alone and zeroes the rest, so the cabinet starts unsearched, with its
  // drawers at rest.
  std::memset(reinterpret_cast<u8*>(c) + sizeof(SectorInteriorObject), 0,
              sizeof(Cabinet) - sizeof(SectorInteriorObject));
  DynCubeObj_Init(task);
  World* world = LevelObject_GetWorld();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  // Must follow the clearing; it is the search time that holds if the level does not set another.
  c->searchTime = 4.0f;
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Add(usable, task);
  c->inWorld = world ? 1 : 0;
  if (world) {
    // Filed at the zeroed position for now; OnLevelLoaded moves it once the real one is known.
    DynCubeTree_Insert(world, &Rigid(c)->dyn, &c->position, RigidDynCubeObj_GetRadius(Rigid(c)), 1);
    Sector_AddObject(world, &Rigid(c)->dyn, &c->position);
  }
}

void OnLevelLoaded(QTask* task, void* param) {
  Cabinet* c = Of(task);
  c->modelName[sizeof c->modelName - 1] = '\0';
  // Holds the level's value between zero and a million.
  c->searchTime = LevelParam_Clamp(c->searchTime, 0.0f, 1.0e6f, 4.0f);
  // Comes before the move and the parts, which need the model's radius and its part definitions.
  RigidDynCubeObj_SetModel(task, VirModel_Find(c->modelName));
  if (Rigid(c)->world && c->inWorld) {
    DynCubeTree_Move(Rigid(c)->world, &Rigid(c)->dyn, &c->position, RigidDynCubeObj_GetRadius(Rigid(c)));
    Sector_UpdateObject(Rigid(c)->world, &Rigid(c)->dyn, &c->position);
  } else {
    Rigid(c)->dyn.qobj.position = c->position;
  }
  Mat3_RotationZ(Rigid(c)->orientation, c->heading);
  // Old parts go first, so a repeated event does not leave two sets of drawers.
  DeleteParts(c);
  QTask* parts = MagicObjContainer_Create(nullptr, task);
  Rigid(c)->attachments = QTask_As<MagicObjContainer>(parts);
  MagicObj_CreateFromModel(parts, task, task);
  // On the level's own load the parts hear it from the level's walk.
  if (!param || *static_cast<u8*>(param) == 0) {
    u8 zero = 0;
    QTask_CallChildren(parts, ParamEvent_LevelLoaded(), &zero);
  }
}

void OnRun(QTask* task, void*) {
  Cabinet* c = Of(task);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  // A cabinet at rest skips its parts entirely. The drawers clear drawersMoving during this call,
  // so the tick in which they reach the stop is their last.
  if (Rigid(c)->attachments && c->drawersMoving) {
    QTask* parts = &Rigid(c)->attachments->task;
    if (QTaskHandler run = QTask_GetHandler(parts->type, QTaskEvent_Run)) run(parts, nullptr);
    // Cleared once all drawers have heard it, so that every one of them snaps shut.
    c->snapShut = 0;
  }
  // A use started at tick 100 still counts at 102 and is cleared at 103. A user who keeps sending
  // starts renews inUseTick and so keeps the flag up.
  if (LevelFlow_GetTickCount() > c->inUseTick + kInUseTicks) c->isInUse = 0;
  // Copied at the end of the run, so after a new use starts isInUse is 1 while isLastInUse is
  // still 0 until this line is reached again. That difference marks the beginning of a use.
  c->isLastInUse = c->isInUse;
}

constexpr auto OnExport = LevelObject_ExportVars<Cabinet, kVarCount, Vars>;
constexpr auto OnUnexport = LevelObject_UnexportVars<Cabinet, kVarCount, Vars>;

void OnDelete(QTask* task, void*) {
  Cabinet* c = Of(task);
  if (QTaskList* usable = Game_GetUsableList()) QTaskList_Remove(usable, task);
  // The published variables point into this cabinet, so they are withdrawn before it goes; a task
  // without a level id skips this.
  if (Level_GetIDOfTask(task) >= 0) OnUnexport(task, nullptr);
  DeleteParts(c);
  Sector_RemoveObject(&Rigid(c)->dyn);
  if (Rigid(c)->world && c->inWorld && Rigid(c)->dyn.node) DynCubeTree_Remove(Rigid(c)->world, &Rigid(c)->dyn);
  // Records that the cabinet is no longer filed.
  c->inWorld = 0;
}

void OnUseOffer(QTask* task, void* param) {
  LevelObject_OfferFacingUsePoint(task, &static_cast<UseOffer*>(param)->query);
}

void OnGetUseAction(QTask*, void* param) { static_cast<UseActionQuery*>(param)->action = UseAction_Cabinet; }

// The trigger of the user's animation says which half of the search it is in.
void OnUseStart(QTask* task, void* param) {
  Cabinet* c = Of(task);
  const auto* s = static_cast<const UseStart*>(param);
  c->isInUse = 1;
  c->inUseTick = LevelFlow_GetTickCount();
  // Trigger 0 opens and 1 closes, each clearing the opposite flag so that a drawer is not pushed
  // both ways. Another id only marks the cabinet as in use and leaves the drawers alone.
  if (s->trigger.id == 0) {
    c->opening = 1;
    c->closing = 0;
    c->drawersMoving = 1;
  } else if (s->trigger.id == 1) {
    c->closing = 1;
    c->opening = 0;
    c->drawersMoving = 1;
  }
}

void OnUseHint(QTask*, void* param) {
  auto* q = static_cast<UseHintQuery*>(param);
  LevelObject_DrawUseHint(q ? q->statusScreen : nullptr, "STATUSSCREEN:action_searchcab.spr");
}

void OnMapMarker(QTask* task, void* param) {
  Cabinet* c = Of(task);
  LevelObject_DrawMapMarker(static_cast<MapMarkerRecord*>(param), &Rigid(c)->dyn.qobj.position,
                            &Rigid(c)->orientation, RigidDynCubeObj_GetRadius(Rigid(c)));
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// ---- Drawer ----

Drawer* DrawerOf(QTask* t) { return QTask_As<Drawer>(t); }

void OnDrawerCreate(QTask* task, void* param) {
  Drawer* d = DrawerOf(task);
  MagicObj_Create(task, param);
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  // The closed position, from which each later position is worked out. Without a record it is
  // taken from the object as MagicObj_Create left it.
  d->restPosition = rec ? rec->position : d->magic.rigid.dyn.qobj.position;
  d->offset[0] = d->offset[1] = d->offset[2] = 0.0f;
}

void OnDrawerRun(QTask* task, void*) {
  Drawer* d = DrawerOf(task);
  QTask* owner = d->magic.owner;
  // A drawer owned by something other than a cabinet stays where it is, as there are no flags to
  // read.
  if (!owner || owner->type != g_type) return;
  Cabinet* c = Of(owner);
  // The slide is a distance along the drawer's own Y axis, kept between 0 and kDrawerOut.
  f32& slide = d->offset[1];
  if (c->opening) {
    slide += kDrawerOpenStep;
    // Overshoot is cut back to the exact limit. The drawers share the same flags, steps and
    // limits, so those that start together also arrive in the same tick.
    if (slide > kDrawerOut) {
      slide = kDrawerOut;
      c->drawersMoving = 0;
    }
  }
  if (c->closing) {
    slide -= kDrawerCloseStep;
    if (slide < 0.0f) {
      slide = 0.0f;
      c->drawersMoving = 0;
    }
  }
  // Tested last so that it overrides an opening or closing step made just above.
  if (c->snapShut) {
    slide = 0.0f;
    c->drawersMoving = 0;
  }
  // The offset is turned into the world by the drawer's orientation and added to the rest
  // position, not to the last one, so errors do not build up. With an identity orientation, a
  // slide of 100 puts the drawer 100 units along world Y.
  const Vec3d along = Mat3_TransformVec3d(d->magic.rigid.orientation, Vec3d{0.0, slide, 0.0});
  const Vec3d at{d->restPosition.x + along.x, d->restPosition.y + along.y, d->restPosition.z + along.z};
  // A filed drawer has to be moved through the tree so that its place there stays in step with its
  // position.
  if (d->magic.rigid.world)
    DynCubeTree_Move(d->magic.rigid.world, &d->magic.rigid.dyn, &at, RigidDynCubeObj_GetRadius(&d->magic.rigid));
  else
    d->magic.rigid.dyn.qobj.position = at;
}

}  // namespace

void Cabinet_Init() {
  g_type = QTaskType_Define("Cabinet", sizeof(Cabinet), SectorInteriorObject_GetTypeId(), 0);
  // Bullet hits get the null handler, so shots have no effect on the cabinet.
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
      {GameEvent_UseStart(), OnUseStart},
      {GameEvent_UseHint(), OnUseHint},
      {GameEvent_BulletHit(), QTask_NullHandler},
      {ComputerObject_GetDrawEventId(), OnMapMarker},
  };
  LevelObject_SetHandlers(g_type, handlers, sizeof handlers / sizeof handlers[0]);
  // Used only for its field addresses while the four parameters are declared, which fills the list
  // made for 4.
  Cabinet c{};
  const u8 f = kParamFlagsDefault;
  g_params = ParamList_Create(4);
  Param_Declare(g_params, &c, &c.position, i32(ParamType_GetObjectPos()), f, nullptr);
  Param_Declare(g_params, &c, &c.heading, i32(ParamType_GetAngle()), f, nullptr);
  Param_Declare(g_params, &c, &c.modelName, i32(ParamType_GetString16()), f, nullptr);
  Param_Declare(g_params, &c, &c.searchTime, i32(ParamType_GetReal32()), f, nullptr);

  g_drawer = QTaskType_Define("Drawer", sizeof(Drawer), MagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_drawer, QTaskEvent_Create, OnDrawerCreate);
  QTaskType_SetHandler(g_drawer, QTaskEvent_Run, OnDrawerRun);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_DRAWER", g_drawer);
}

// The drawer type is tested on its own and goes first, in the reverse order of Init.
void Cabinet_Shutdown() {
  if (g_drawer != kQTaskTypeUndefined) {
    if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_DRAWER");
    QTaskType_Undefine(g_drawer);
    g_drawer = kQTaskTypeUndefined;
  }
  LevelObject_UndefineType(&g_type, &g_params);
}

u16 Cabinet_GetTypeId() { return g_type; }
u16 Drawer_GetTypeId() { return g_drawer; }

// Writes both results without a test, so neither pointer may be null.
void Cabinet_GetUseTransform(QTask* object, Mat3* orientation, Vec3d* usePoint) {
  *orientation = QTask_As<RigidDynCubeObj>(object)->orientation;
  *usePoint = LevelObject_UsePoint(object);
}

f32 Cabinet_GetSearchTime(QTask* cabinet) { return Of(cabinet)->searchTime; }
// Nothing here sets the flag back; it is cleared only when a cabinet is created.
void Cabinet_SetSearched(QTask* cabinet) { Of(cabinet)->isSearched = 1; }

// Moves nothing itself: the drawers jump to their rest position at the cabinet's next run.
// drawersMoving is needed too, because OnRun would otherwise skip the drawers and snapShut would
// stay unread.
void Cabinet_CloseDrawer(QTask* cabinet) {
  Cabinet* c = Of(cabinet);
  c->snapShut = 1;
  c->drawersMoving = 1;
}
