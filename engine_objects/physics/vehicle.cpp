/*
 * Supplies what concrete vehicle types share; its own create, delete and run handlers are fatal,
 * so a derived type must replace them and call Vehicle_Setup, Vehicle_Release and Vehicle_RunParts
 * itself. The model's parts live in a separate container task reached through the rigid object's
 * attachments pointer, and null there means no parts. World insertion and removal go to both the
 * rigid object and the parts. Saving and loading share one fixed byte layout, so the two must
 * change together.
 */
#include "engine_objects/physics/vehicle.h"

#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/level_objects/editorrigidobj.h"
#include "world/dyncubetree.h"
#include "world/magicobj.h"
#include "world/qobj.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
int g_eventDestroy = -1;
int g_eventUnsent = -1;
u32 g_criteria = 0;
QTaskList* g_list = nullptr;

Vehicle* Veh(QTask* t) { return QTask_As<Vehicle>(t); }

void FatalCreate(QTask*, void*) { Sys_Fatal("Vehicle create handler must be overloaded"); }
void FatalDelete(QTask*, void*) { Sys_Fatal("Vehicle delete handler must be overloaded"); }
void FatalRun(QTask*, void*) { Sys_Fatal("Vehicle run handler must be overloaded"); }

void SendToParts(Vehicle* v, int event, void* param) {
  // The event goes to the container's children, not to the container itself.
  if (v->physics.rigid.attachments) QTask_CallChildren(&v->physics.rigid.attachments->task, event, param);
}

// The rigid object's own handler of a world event, as the vehicle's parent type has it.
void RigidHandler(QTask* task, int event, void* param) {
  // Looked up on the rigid type by name, because the task's own type would lead back to the
  // vehicle's handler and recurse.
  if (QTaskHandler h = QTask_GetHandler(RigidDynCubeObj_GetTypeId(), event)) h(task, param);
}

// The state buffer is a file-like layout: words written one by one, little-endian like the host.
void Put(u8*& at, const void* value, size_t size) {
  // The cursor is passed by reference, so successive calls walk the buffer, and memcpy lets a
  // value lie at an unaligned address.
  std::memcpy(at, value, size);
  at += size;
}
void Take(const u8*& at, void* value, size_t size) {
  std::memcpy(value, at, size);
  at += size;
}

}  // namespace

u16 Vehicle_GetTypeId() { return g_type; }
int VehicleEvent_Destroy() { return g_eventDestroy; }
int VehicleEvent_Unsent() { return g_eventUnsent; }
u32 Vehicle_GetCriteriaBit() { return g_criteria; }
// The list is borrowed: it is neither copied nor freed here, and while it is null
// Vehicle_CountInArea finds nothing.
void Vehicle_SetList(QTaskList* list) { g_list = list; }
QTaskList* Vehicle_GetList() { return g_list; }

// Adds to the count without clearing it, so the caller sets the starting value. A vehicle counts
// by its position alone, not by its extent.
void Vehicle_CountInArea(const AreaActivate* area, i32* count) {
  if (!g_list) return;
  for (u32 i = 0; i < g_list->count; ++i)
    if (AreaActivate_Contains(area, QTask_As<QObj>(g_list->tasks[i])->position)) ++*count;
}

void Vehicle_Setup(QTask* task) {
  Vehicle* v = Veh(task);
  PhysicsObj_Setup(task);
  v->physics.rigid.attachments = nullptr;
  Vehicle_CreateParts(task);
  Vehicle_ResetControls(task);
  v->active = 1;
}

// Undoes Vehicle_Setup in reverse: the parts go while the physics object they belong to is still
// set up.
void Vehicle_Release(QTask* task) {
  Vehicle_DeleteParts(task);
  PhysicsObj_Release(task);
}

// Overwrites the attachments pointer without deleting what it held, so a vehicle that has parts
// needs Vehicle_DeleteParts first.
void Vehicle_CreateParts(QTask* task) {
  QTask* parts = MagicObjContainer_Create(nullptr, task);
  // Stored before the parts are made, so the container can already be reached through the vehicle
  // while they are created.
  Veh(task)->physics.rigid.attachments = QTask_As<MagicObjContainer>(parts);
  MagicObj_CreateFromModel(parts, task, task);
}

void Vehicle_DeleteParts(QTask* task) {
  Vehicle* v = Veh(task);
  if (!v->physics.rigid.attachments) return;
  QTask* parts = &v->physics.rigid.attachments->task;
  // Cleared before the deletion, so that events sent meanwhile do not reach the dying container; a
  // second call then returns early.
  v->physics.rigid.attachments = nullptr;
  QTask_Delete(parts);
}

void Vehicle_RunParts(QTask* task) {
  Vehicle* v = Veh(task);
  if (!v->physics.rigid.attachments) return;
  QTask* parts = &v->physics.rigid.attachments->task;
  // The handler is called directly, and a container type without a run handler is skipped.
  if (QTaskHandler run = QTask_GetHandler(parts->type, QTaskEvent_Run)) run(parts, nullptr);
}

void Vehicle_ResetControls(QTask* task) {
  Vehicle* v = Veh(task);
  std::memset(v->current, 0, sizeof v->current);
  std::memset(v->requested, 0, sizeof v->requested);
  v->brake = 0;
}

// The layout is velocity at bytes 0 to 11, the spare word at 12, the position at 16 to 39, then
// the matrix with its counter and both control arrays. No length is checked, so the buffer must
// hold it all. Angular momentum and brake are not in it, and a load leaves them as they were.
void Vehicle_SaveState(QTask* task, void* param) {
  Vehicle* v = Veh(task);
  u8* at = static_cast<AnimSaveStateArgs*>(param)->buffer;
  const Vec3f& vel = v->physics.body.velocity;
  const f32 velocity[3] = {vel.x, vel.y, vel.z};
  Put(at, velocity, sizeof velocity);
  const u32 spare = 0;  // never left as whatever the buffer held
  Put(at, &spare, sizeof spare);
  const Vec3d& p = v->physics.rigid.dyn.qobj.position;
  // Copied component by component, so the layout does not depend on how the vector type is padded.
  const f64 position[3] = {p.x, p.y, p.z};
  Put(at, position, sizeof position);
  const Mat3& m = v->physics.rigid.orientation;
  Put(at, m.m, sizeof m.m);
  Put(at, &m.counter, sizeof m.counter);
  Put(at, v->current, sizeof v->current);
  Put(at, v->requested, sizeof v->requested);
}

void Vehicle_LoadState(QTask* task, void* param) {
  Vehicle* v = Veh(task);
  const u8* at = static_cast<AnimLoadStateArgs*>(param)->buffer;
  f32 velocity[3];
  Take(at, velocity, sizeof velocity);
  v->physics.body.velocity = {velocity[0], velocity[1], velocity[2]};
  // Speed and direction are not stored, so they are derived again from the loaded velocity.
  RigidBody_UpdateSpeed(&v->physics.body);
  // Skips 4 + 24 = 28 bytes, from offset 12 to the matrix at 40.
  at += 4 + 3 * sizeof(f64);  // the spare word and the position, which the caller applies
  Mat3& m = v->physics.rigid.orientation;
  Take(at, m.m, sizeof m.m);
  Take(at, &m.counter, sizeof m.counter);
  Take(at, v->current, sizeof v->current);
  Take(at, v->requested, sizeof v->requested);
}

void Vehicle_GetBounds(QTask* task, void* param) {
  Vehicle* v = Veh(task);
  auto* b = static_cast<QObjBounds*>(param);
  b->position = v->physics.rigid.dyn.qobj.position;
  const Vec3f& vel = v->physics.body.velocity;
  const f32 velocity[3] = {vel.x, vel.y, vel.z};
  // The velocity travels in the general-purpose words, and this stops the build if their size ever
  // differs.
  static_assert(sizeof b->words == sizeof velocity);
  std::memcpy(b->words, velocity, sizeof velocity);
  b->orientation = v->physics.rigid.orientation;
  b->radius = RigidDynCubeObj_GetRadius(&v->physics.rigid);
}

void Vehicle_ParseTypeArgs(QTask*, void* param) {
  auto* p = static_cast<PhysicsObjTypeParseArgs*>(param);
  Vehicle_ParsePhysicsParams(p->block, &p->next, p->args);
}

// Must cover what Vehicle_ParseTypeArgs fills in; a derived type with larger arguments has to
// answer both events itself.
void Vehicle_GetTypeArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(VehicleParams); }

void Vehicle_WorldInsert(QTask* task, void* param) {
  Veh(task)->active = 1;
  // The vehicle enters the world before its parts, and Vehicle_WorldRemove takes the parts out
  // first, so parts are not handled as present while their vehicle is absent.
  RigidHandler(task, DynCubeTreeEvent_WorldInsert(), param);
  SendToParts(Veh(task), DynCubeTreeEvent_WorldInsert(), param);
}

void Vehicle_WorldRemove(QTask* task, void* param) {
  Veh(task)->active = 0;
  SendToParts(Veh(task), DynCubeTreeEvent_WorldRemove(), param);
  RigidHandler(task, DynCubeTreeEvent_WorldRemove(), param);
}

void Vehicle_Init() {
  g_type = QTaskType_Define("Vehicle", sizeof(Vehicle), PhysicsObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, FatalCreate);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, FatalDelete);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, FatalRun);
  QTaskType_SetHandler(g_type, QTaskEvent_GetBounds, Vehicle_GetBounds);
  QTaskType_SetHandler(g_type, QTaskEvent_TraceExclude, PhysicsObj_IsOtherTask);
  // The animation event may not have been allocated yet, and this variant allows for that; the
  // physics and cube tree events are read without such a check.
  QTaskType_SetHandlerIfAllocated(g_type, AnimTaskEvent_SaveState(), Vehicle_SaveState);
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_ParseArgs(), Vehicle_ParseTypeArgs);
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_GetArgsSize(), Vehicle_GetTypeArgsSize);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldInsert(), Vehicle_WorldInsert);
  QTaskType_SetHandler(g_type, DynCubeTreeEvent_WorldRemove(), Vehicle_WorldRemove);
  g_criteria = AreaActivate_RegisterCriteria("CRITERIA_VEHICLE", Vehicle_CountInArea);
  g_eventDestroy = QTaskEvent_Allocate(g_type);
  g_eventUnsent = QTaskEvent_Allocate(g_type);
}

void Vehicle_Shutdown() {
  // The type id stands for the whole set-up, so a second shutdown, or one without Vehicle_Init,
  // does nothing.
  if (g_type == kQTaskTypeUndefined) return;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
  AreaActivate_UnregisterCriteria(g_criteria);
  g_criteria = 0;
  // Freed in the reverse order of allocation and set back to -1, the value they hold before
  // Vehicle_Init.
  for (int* e : {&g_eventUnsent, &g_eventDestroy}) {
    QTaskEvent_Free(*e);
    *e = -1;
  }
}
