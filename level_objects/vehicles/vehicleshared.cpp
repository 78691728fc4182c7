/*
 * Gives vehicles and their parts the steps they share: entering, moving in and leaving the world's
 * tree, handing a pose to attached parts, keeping an engine sound and defining part types. A body
 * counts as being in the tree only with both a world and a node, so moving and leaving test for
 * both.
 */
#include "level_objects/vehicles/vehicleshared.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/script/symbols.h"
#include "engine_objects/sound/soundsys.h"
#include "game/game.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/qobj.h"

// The transform is set up before the insert, which needs the radius. Without a world the body
// stays out of the tree.
void VehicleBody_CreateInWorld(QTask* task) {
  DynCubeObj_Init(task);
  World* world = World_GetCurrent();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  RigidDynCubeObj& rigid = QTask_As<Vehicle>(task)->physics.rigid;
  const Vec3d origin{0.0, 0.0, 0.0};
  if (world) DynCubeTree_Insert(world, &rigid.dyn, &origin, RigidDynCubeObj_GetRadius(&rigid), rigid.category);
}

void VehicleBody_LeaveWorld(Vehicle* v) {
  RigidDynCubeObj& rigid = v->physics.rigid;
  if (rigid.world && rigid.dyn.node) DynCubeTree_Remove(rigid.world, &rigid.dyn);
}

// A body in the tree must move through it so that its node follows; one outside just takes the
// position.
void VehicleBody_MoveTo(Vehicle* v, const Vec3d& at) {
  RigidDynCubeObj& rigid = v->physics.rigid;
  if (rigid.world && rigid.dyn.node)
    DynCubeTree_Move(rigid.world, &rigid.dyn, &at, RigidDynCubeObj_GetRadius(&rigid));
  else
    rigid.dyn.qobj.position = at;
}

QTask* VehicleBody_Parts(Vehicle* v) { return v->physics.rigid.attachments ? &v->physics.rigid.attachments->task : nullptr; }

void VehicleBody_PoseToParts(Vehicle* v) {
  QTask* parts = VehicleBody_Parts(v);
  if (!parts) return;
  MagicObjParentPose pose{&v->physics.rigid.dyn.qobj.position, &v->physics.rigid.orientation};
  QTask_CallChildren(parts, MagicObjEvent_ParentUpdate(), &pose);
}

// "jet" becomes "** jet **". A star as second character shows a name already marked. The copy
// leaves the last byte alone, so a long name is cut there and keeps its terminator; the buffer
// must hold kPhysicsObjModelNameSize bytes.
void VehicleBody_MarkMissingModel(char* name) {
  if (!name[0] || name[1] == '*') return;
  char marked[kPhysicsObjModelNameSize + 6];
  std::snprintf(marked, sizeof marked, "** %s **", name);
  std::memcpy(name, marked, kPhysicsObjModelNameSize - 1);
}

void VehicleBody_AnswerSoundOwner(Vehicle* v, void* param, SoundValueArray* values) {
  auto* q = static_cast<SoundOwnerQuery*>(param);
  const Vec3d& p = v->physics.rigid.dyn.qobj.position;
  if (q->position) {
    q->position[0] = p.x;
    q->position[1] = p.y;
    q->position[2] = p.z;
  }
  q->orientation = nullptr;
  q->values = values;
}

// The sound may be gone already, yet its handle still has to be released. Nulling it makes a
// repeated call do nothing.
void VehicleBody_DeleteSound(QTaskHandle& sound) {
  if (QTask* s = QTaskHandle_Get(sound)) QTask_Delete(s);
  if (sound) QTaskHandle_Release(sound);
  sound = nullptr;
}

// Meant to be called on each run: a live sound stays as it is, even under another name. A dead
// one's handle is released first, and a failed creation leaves null, so the next call tries again.
void VehicleBody_KeepSound(QTask* vehicle, QTaskHandle& sound, const char* name) {
  if (QTaskHandle_Get(sound)) return;
  if (sound) QTaskHandle_Release(sound);
  QTask* s = SoundSys_CreateSound(vehicle, name);
  sound = s ? QTaskHandle_New(s) : nullptr;
}

void VehicleBody_AnswerTrackable(QTask*, void* param) {
  if (param) *static_cast<u8*>(param) = 1;
}

// Without a game task the lists are not asked for, and null entries are skipped.
void VehicleBody_JoinGameLists(QTask* task, bool join) {
  for (QTaskList* list : {Game_GetTask() ? Game_GetVehicleList() : nullptr,
                          Game_GetTask() ? Game_GetExplosionTargetList() : nullptr}) {
    if (!list) continue;
    if (join)
      QTaskList_Add(list, task);
    else
      QTaskList_Remove(list, task);
  }
}

u16 VehiclePart_DefineType(const char* name, const char* constant, u32 size, QTaskHandler create, QTaskHandler run,
                           QTaskHandler parentUpdate) {
  const u16 t = QTaskType_Define(name, size, MagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(t, QTaskEvent_Create, create);
  QTaskType_SetHandler(t, QTaskEvent_Run, run);
  QTaskType_SetHandler(t, QTaskEvent_Delete, MagicObj_Delete);
  QTaskType_SetHandler(t, MagicObjEvent_ParentUpdate(), parentUpdate);
  if (Script_IsInitialised()) Script_RegisterIntConstant(constant, t);
  return t;
}

// Takes the id by reference to mark it undefined, so a second call returns early.
void VehiclePart_UndefineType(u16& t, const char* constant) {
  if (t == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol(constant);
  QTaskType_Undefine(t);
  t = kQTaskTypeUndefined;
}

// The two belong together: the first reports the bytes that the second fills.
void VehiclePart_SetDefineArgs(u16 t, QTaskHandler size, QTaskHandler parse) {
  QTaskType_SetHandler(t, RigidDynCubeObjEvent_GetDefineArgsSize(), size);
  QTaskType_SetHandler(t, RigidDynCubeObjEvent_ParseDefineArgs(), parse);
}
