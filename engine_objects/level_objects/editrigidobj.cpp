/*
 * Turns a model placed by a level into a live rigid object through handlers on one task type.
 * Creation files it at the origin with defaults. The level-loaded handler then copies the level
 * values into the embedded rigid object, binds the model, files it again and builds its parts.
 * From then on a moving ancestor drives it through the parent-moved event, using a local pose
 * saved at load. The outer position and orientation are the source and those inside `rigid` follow
 * them, while `inWorld` decides whether a move goes through the cube tree. The type must be
 * defined by the init function before an object is spawned.
 */
#include "engine_objects/level_objects/editrigidobj.h"

#include <algorithm>
#include <cstring>

#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/script/symbols.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/models/virmodel.h"
#include "world/sectors/sector.h"
#include "world/world.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

EditRigidObj* Edit(QTask* t) { return QTask_As<EditRigidObj>(t); }

// The parts hang from the container held in `rigid.attachments`, so their events are sent
// separately from those for the task's own children.
void SendToParts(EditRigidObj* o, int event, void* param) {
  if (o->rigid.attachments) QTask_CallChildren(&o->rigid.attachments->task, event, param);
}

// The pointer is cleared before the delete, so code that runs during the deletion finds no parts,
// and a second call does nothing.
void DeleteParts(EditRigidObj* o) {
  if (!o->rigid.attachments) return;
  QTask* parts = &o->rigid.attachments->task;
  o->rigid.attachments = nullptr;
  QTask_Delete(parts);
}

void ApplyColours(EditRigidObj* o) {
  const f32 a[3] = {o->colourA.x, o->colourA.y, o->colourA.z};
  const f32 b[3] = {o->colourB.x, o->colourB.y, o->colourB.z};
  RigidDynCubeObj_SetColours(&o->rigid, a, b);
}

// Stores the pose in the ancestor's frame as R^T * (p - pAncestor) and R^T * O. The transpose
// serves as the inverse only while R is a pure rotation. With an unturned ancestor at x = 100 and
// the object at x = 130 the offset is 30, so moving the ancestor to 200 later puts the object at
// 230.
void ComputeLocalPose(EditRigidObj* o) {
  QTask* a = QTask_FindAncestor(&o->rigid.dyn.qobj.task, RigidDynCubeObj_GetTypeId());
  if (!a) {
    o->localOffset = Vec3d{0.0, 0.0, 0.0};
    Mat3_Identity(o->localOrientation);
    return;
  }
  const RigidDynCubeObj* r = QTask_As<RigidDynCubeObj>(a);
  const Vec3d& p = r->dyn.qobj.position;
  o->localOffset = Mat3_TransposeTransformVec3d(
      r->orientation, Vec3d{o->position.x - p.x, o->position.y - p.y, o->position.z - p.z});
  Mat3 t;
  Mat3_Transpose(t, r->orientation);
  Mat3_Multiply(o->localOrientation, t, o->orientation);
}

// A filed object has to move through the tree, which is also given its radius; writing the
// position directly would leave it filed under its old place.
void MoveTo(EditRigidObj* o) {
  if (o->rigid.world && o->inWorld)
    DynCubeTree_Move(o->rigid.world, &o->rigid.dyn, &o->position, RigidDynCubeObj_GetRadius(&o->rigid));
  else
    o->rigid.dyn.qobj.position = o->position;
}

// The room the object stands in draws it; outside every building it is drawn by itself.
void JoinSector(EditRigidObj* o) {
  if (o->rigid.world && o->inWorld) Sector_UpdateObject(o->rigid.world, &o->rigid.dyn, &o->position);
}

void OnCreate(QTask* task, void*) {
  EditRigidObj* o = Edit(task);
  DynCubeObj_Init(task);
  World* world = World_GetCurrent();
  // No model is known yet, since the level values arrive after creation; the object is therefore
  // filed at the origin and moved when the level has loaded.
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  o->position = Vec3d{0.0, 0.0, 0.0};
  Mat3_Identity(o->orientation);
  std::memset(o->model, 0, sizeof o->model);
  o->colourA = Vec3f{1.0f, 1.0f, 1.0f};
  o->colourB = Vec3f{0.0f, 0.0f, 0.0f};
  o->localOffset = Vec3d{0.0, 0.0, 0.0};
  Mat3_Identity(o->localOrientation);
  // Without a running world (a level checked by a tool) the object exists but is filed nowhere.
  o->inWorld = world ? 1 : 0;
  if (world) DynCubeTree_Insert(world, &o->rigid.dyn, &o->position, RigidDynCubeObj_GetRadius(&o->rigid), o->rigid.category);
  JoinSector(o);
}

// Can run again on the same object, because old parts are deleted before new ones are made. The
// model is set before MoveTo, which reads the radius, and the local pose is taken last, from the
// final position.
void OnLevelLoaded(QTask* task, void*) {
  EditRigidObj* o = Edit(task);
  ApplyColours(o);
  o->rigid.orientation = o->orientation;
  // The level can fill all 16 bytes, so the last one is forced to zero before the name is used as
  // a string.
  o->model[sizeof o->model - 1] = '\0';
  RigidDynCubeObj_SetModel(task, VirModel_Find(o->model));
  MoveTo(o);
  JoinSector(o);
  DeleteParts(o);
  QTask* parts = MagicObjContainer_Create(nullptr, task);
  o->rigid.attachments = QTask_As<MagicObjContainer>(parts);
  MagicObj_CreateFromModel(parts, task, task);
  QTask_CallChildren(parts, ParamEvent_LevelLoaded(), nullptr);
  ComputeLocalPose(o);
}

void OnRun(QTask* task, void*) {
  EditRigidObj* o = Edit(task);
  if (o->rigid.attachments) {
    QTask* parts = &o->rigid.attachments->task;
    // The container is run by calling its type's handler directly, and is skipped if that type has
    // none.
    if (QTaskHandler run = QTask_GetHandler(parts->type, QTaskEvent_Run)) run(parts, nullptr);
  }
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

void OnDelete(QTask* task, void*) {
  EditRigidObj* o = Edit(task);
  DeleteParts(o);
  Sector_RemoveObject(&o->rigid.dyn);
  if (o->rigid.world) DynCubeTree_Remove(o->rigid.world, &o->rigid.dyn);
  o->inWorld = 0;
}

void OnWorldInsert(QTask* task, void* param) {
  EditRigidObj* o = Edit(task);
  const auto* p = static_cast<const DynCubeTreeInsertParam*>(param);
  o->rigid.world = p->world;
  // With `skip` set the tree insertion is left out, yet the object still counts as in the world
  // and passes the event on.
  if (!p->skip)
    DynCubeTree_Insert(p->world, &o->rigid.dyn, &o->position, RigidDynCubeObj_GetRadius(&o->rigid), o->rigid.category);
  o->inWorld = 1;
  JoinSector(o);
  QTask_CallChildren(task, DynCubeTreeEvent_WorldInsert(), param);
  SendToParts(o, DynCubeTreeEvent_WorldInsert(), param);
}

void OnWorldRemove(QTask* task, void* param) {
  EditRigidObj* o = Edit(task);
  const auto* p = static_cast<const DynCubeTreeRemoveParam*>(param);
  // Out of the world already: its children and parts left with it.
  if (!o->inWorld) return;
  // Children and parts leave first, while this object is still filed.
  QTask_CallChildren(task, DynCubeTreeEvent_WorldRemove(), param);
  SendToParts(o, DynCubeTreeEvent_WorldRemove(), param);
  Sector_RemoveObject(&o->rigid.dyn);
  DynCubeTree_Remove(p->world, &o->rigid.dyn);
  o->inWorld = 0;
}

}  // namespace

void EditRigidObj_GetParamDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// World pose = parent pose * saved local pose. The local pose is not changed here, so rounding
// does not build up over many moves. The object then sends its own new pose to its children, which
// carries the motion down a chain.
void EditRigidObj_ParentMoved(QTask* task, void* param) {
  EditRigidObj* o = Edit(task);
  const auto* pose = static_cast<const RigidParentMovedParam*>(param);
  const Mat3& P = *pose->orientation;
  const Vec3d turned = Mat3_TransformVec3d(P, o->localOffset);
  o->position = Vec3d{pose->position->x + turned.x, pose->position->y + turned.y, pose->position->z + turned.z};
  Mat3_Multiply(o->orientation, P, o->localOrientation);
  MoveTo(o);
  o->rigid.orientation = o->orientation;
  RigidParentMovedParam own{&o->position, &o->orientation};
  QTask_CallChildren(task, RigidDynCubeObjEvent_ParentMoved(), &own);
}

QTask* EditRigidObj_Spawn(QTask* parent, const char* model, const Vec3d& position, const Mat3& orientation,
                          const Vec3f& colourA, const Vec3f& colourB) {
  QTask* task = QTask_New(parent, g_type, nullptr);
  EditRigidObj* o = Edit(task);
  o->position = position;
  o->orientation = orientation;
  // Clearing the whole buffer and copying at most 15 characters leaves a terminator in place; a
  // null model gives an empty name.
  std::memset(o->model, 0, sizeof o->model);
  if (model) std::strncpy(o->model, model, sizeof o->model - 1);
  o->colourA = colourA;
  o->colourB = colourB;
  OnLevelLoaded(task, nullptr);
  return task;
}

void EditRigidObj_Init() {
  g_type = QTaskType_Define("EditRigidObj", sizeof(EditRigidObj), SectorInteriorObject_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, OnCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, OnRun);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, OnDelete);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), EditRigidObj_GetParamDecl);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), OnLevelLoaded);
  QTaskType_SetHandler(g_type, RigidDynCubeObjEvent_ParentMoved(), EditRigidObj_ParentMoved);
  // The level places the object; nothing else sets its transform.
  QTaskType_SetHandler(g_type, QTaskEvent_SetTransform, QTask_NullHandler);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldRemove(), OnWorldRemove);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldInsert(), OnWorldInsert);

  // This local object only supplies addresses: a base and a field within it give the field's
  // offset. The five declarations match the count given to the list.
  EditRigidObj o{};
  g_params = ParamList_Create(5);
  Param_Declare(g_params, &o, &o.position, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &o, &o.orientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &o, &o.model, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &o, &o.colourA, i32(ParamType_GetRGB()), kParamFlagsDefault, ParamRange_ZeroToTwo());
  Param_Declare(g_params, &o, &o.colourB, i32(ParamType_GetRGB()), kParamFlagsDefault, ParamRange_ZeroToTwo());
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_EDITRIGIDOBJ", g_type);
}

void EditRigidObj_Shutdown() {
  // The type id doubles as the "initialised" flag, so a second shutdown returns here.
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_EDITRIGIDOBJ");
  ParamList_Free(g_params);
  g_params = nullptr;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

u16 EditRigidObj_GetTypeId() { return g_type; }
