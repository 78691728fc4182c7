/*
 * Defines a level object on top of the sector object type, adding a model name, a position and an
 * orientation that come from the level. Its handlers replace those of the parent type, so they
 * call the parent's version themselves, before or after their own step as the work requires. A new
 * building is filed at the origin as a placeholder, and the level-loaded event gives it its model,
 * its real place and its contents. Later world insert and remove events file it again or take it
 * out.
 */
#include "level_objects/building.h"

#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "game/computer/markers.h"
#include "game/game.h"
#include "level_objects/levelobject.h"
#include "world/dyncubetree.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

Building* Of(QTask* t) { return QTask_As<Building>(t); }
RigidDynCubeObj* Rigid(Building* b) { return &b->sector.sector.rigid; }

// Looks the handler up in the parent type at each call and does nothing if the parent has none for
// the event. Passing the building's own type here would call the same handler again without end.
void Inherited(QTask* task, int event, void* param) {
  if (QTaskHandler h = QTask_GetHandler(SectorObject_GetTypeId(), event)) h(task, param);
}

// The parent's creation runs first, so the fields set below are not disturbed by it and the rigid
// object is ready to be filed.
void OnCreate(QTask* task, void* param) {
  Inherited(task, QTaskEvent_Create, param);
  Building* b = Of(task);
  Mat3_Identity(b->orientation);
  b->orientation.counter = 0;
  std::memset(b->model, 0, sizeof b->model);
  b->position = Vec3d{0, 0, 0};
  if (World* world = LevelObject_GetWorld()) {
    const Vec3d origin{0, 0, 0};
    // The radius of 1 is a placeholder, as no model is known yet. Filing now gives the object the
    // tree node that OnLevelLoaded requires before it will move it.
    DynCubeTree_Insert(world, &Rigid(b)->dyn, &origin, 1.0f, kDynCubeCategorySector);
  }
}

// The building leaves the tree while its base object is still whole; the parent's deletion comes
// last.
void OnDelete(QTask* task, void* param) {
  Building* b = Of(task);
  if (World* world = Rigid(b)->world) DynCubeTree_Remove(world, &Rigid(b)->dyn);
  Inherited(task, QTaskEvent_Delete, param);
}

void OnDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// The order matters: the model must be set before the radius is read, and both model and pose must
// be in place before the contents are built.
void OnLevelLoaded(QTask* task, void*) {
  Building* b = Of(task);
  // Keeps the 16-byte name terminated, so at most 15 characters count.
  b->model[sizeof b->model - 1] = '\0';
  SectorObject_SetModel(task, b->model);
  RigidDynCubeObj* r = Rigid(b);
  if (r->world && r->dyn.node) DynCubeTree_Move(r->world, &r->dyn, &b->position, RigidDynCubeObj_GetRadius(r));
  // Written directly as well, so that the position is right even when the building is not filed in
  // a tree.
  r->dyn.qobj.position = b->position;
  RigidDynCubeObj_SetMatrix(task, &b->orientation);
  SectorObject_BuildContents(task);
}

// Filed in the sector tree whatever the record asks; the sector object's own handler then
// takes the rooms, the parts and the children in (and re-files the building where it is).
void OnWorldInsert(QTask* task, void* param) {
  Building* b = Of(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  // Uses the level's position parameter, with the radius of the model now set. A null record or
  // world skips this step, but the parent still gets the event.
  if (p && p->world) DynCubeTree_Insert(p->world, &Rigid(b)->dyn, &b->position, RigidDynCubeObj_GetRadius(Rigid(b)), kDynCubeCategorySector);
  Inherited(task, DynCubeTreeEvent_WorldInsert(), param);
}

// The sector object's handler takes the children, the rooms and the parts out first, then the
// building itself.
void OnWorldRemove(QTask* task, void* param) {
  Inherited(task, DynCubeTreeEvent_WorldRemove(), param);
  const auto* p = static_cast<const DynCubeTreeRemoveParam*>(param);
  if (p && p->world) DynCubeTree_Remove(p->world, &Rigid(Of(task))->dyn);
}

// Draws from the rigid object's placed pose, not from the level parameters.
void OnMapMarker(QTask* task, void* param) {
  Building* b = Of(task);
  LevelObject_DrawMapMarker(static_cast<MapMarkerRecord*>(param), &Rigid(b)->dyn.qobj.position, &Rigid(b)->orientation,
                            RigidDynCubeObj_GetRadius(Rigid(b)));
}

void SetIfAllocated(int event, QTaskHandler handler) {
  QTaskType_SetHandlerIfAllocated(g_type, event, handler);
}

}  // namespace

// g_type has to be assigned before the handlers are set, since SetIfAllocated reads it.
void Building_Init() {
  g_type = QTaskType_Define("Building", sizeof(Building), SectorObject_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), OnDeclarations);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), OnLevelLoaded);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldInsert(), OnWorldInsert);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldRemove(), OnWorldRemove);
  SetIfAllocated(GameEvent_CollisionTraceFilter(), Game_CollisionFilterHitUnlessSelf);
  SetIfAllocated(ComputerObject_GetDrawEventId(), OnMapMarker);
  // A temporary instance that gives the three declarations below their field addresses; it matches
  // the list size of 3.
  Building b{};
  g_params = ParamList_Create(3);
  Param_Declare(g_params, &b, &b.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &b, &b.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &b, &b.model, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_BUILDING", g_type);
}

void Building_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_BUILDING");
  LevelObject_UndefineType(&g_type, &g_params);
}

u16 Building_GetTypeId() { return g_type; }
