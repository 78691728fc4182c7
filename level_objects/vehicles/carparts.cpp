/*
 * Animates a hinged door, defines an inert marker type, and gives vehicle parts shared creation,
 * placement and bullet-hit routing. A door works in three steps: CarDoor_SetOpen stores the wish,
 * the run event moves the opening one step toward it, and the vehicle's pose update turns that
 * opening into a rotation on top of the vehicle's orientation. Doors and zones point into the
 * define-argument block of their creation record and do not free it here. The magic object type
 * must be defined before either Init, since both types derive from it.
 */
#include "level_objects/vehicles/carparts.h"

#include <initializer_list>

#include "ai/aidetection.h"
#include "core/error.h"
#include "game/game.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"

namespace {

constexpr f32 kDegrees = 0.017453292f;
// One tick is a thirtieth of a second, so a per-second speed times this is a per-tick step.
constexpr f32 kSecondsPerTick = 0.033333335f;

u16 g_door = kQTaskTypeUndefined;
u16 g_zone = kQTaskTypeUndefined;

CarDoor* Door(QTask* t) { return QTask_As<CarDoor>(t); }

void DoorCreate(QTask* task, void* param) {
  VehiclePart_Create(task, static_cast<const MagicObjCreateRecord*>(param));
  CarDoor* d = Door(task);
  // Borrowed from the record: the block has to outlive the door, which reads it on each step and
  // pose update.
  d->args = static_cast<const CarDoorArgs*>(static_cast<const MagicObjCreateRecord*>(param)->typeData);
  d->opening = 0.0f;
  d->open = 0;
}

void DoorRun(QTask* task, void*) { CarDoor_Step(Door(task)); }

// The position uses the fixed offset, so the opening changes nothing but the orientation and the
// hinge line runs through the part's own origin.
void DoorParentUpdate(QTask* task, void* param) {
  CarDoor* d = Door(task);
  const auto* pose = static_cast<const MagicObjParentPose*>(param);
  const Mat3& M = *pose->orientation;
  VehiclePart_MoveTo(&d->magic, pose, d->magic.localOffset);
  RigidDynCubeObj& rigid = d->magic.rigid;
  Mat3 R;
  const i32 axis = d->args ? d->args->axis : 0;
  if (axis == 1)
    Mat3_RotationY(R, d->opening);
  else if (axis == 2)
    Mat3_RotationZ(R, d->opening);
  else
    Mat3_RotationX(R, d->opening);
  Mat3 local;
  // The opening is multiplied in on the right, so it turns the door about its own axis before the
  // mounting orientation and then the vehicle's are applied. Swapping the factors would swing it
  // about a vehicle axis instead.
  Mat3_Multiply(local, d->magic.localOrientation, R);
  Mat3_Multiply(rigid.orientation, M, local);
}

void DoorArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(CarDoorArgs); }

void DoorParseArgs(QTask*, void* param) {
  auto* p = static_cast<MagicObjDefineArgs*>(param);
  auto* a = static_cast<CarDoorArgs*>(p->data);
  // Kept because p->next moves on while parsing, and the error below has to report the line of the
  // axis argument.
  const u32 first = p->next;
  a->axis = Script_GetIntArg(p->args, p->next++);
  // Degrees per second become radians per tick: 90 gives 90 * 0.01745 / 30 = 0.0524, so a 90
  // degree door (1.571 radians) opens in about 30 ticks.
  a->speed = f32(Script_GetRealArg(p->args, p->next++)) * kDegrees * kSecondsPerTick;
  a->openAngle = f32(Script_GetRealArg(p->args, p->next++)) * kDegrees;
  if (a->axis < 0 || a->axis > 2)
    Sys_Fatal("DefineMagicObj (line %d): CarDoor axis %d is not 0, 1 or 2", Script_GetArgLine(p->args, first),
              a->axis);
}

void ZoneArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(HitZoneArgs); }

void ZoneParseArgs(QTask*, void* param) {
  auto* p = static_cast<MagicObjDefineArgs*>(param);
  auto* a = static_cast<HitZoneArgs*>(p->data);
  a->a = f32(Script_GetRealArg(p->args, p->next++));
  a->b = f32(Script_GetRealArg(p->args, p->next++));
}

// A hit zone is nowhere in the world: it keeps its define arguments and nothing else.
void ZoneCreate(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  DynCubeObj_Init(task);  // filed nowhere, and known to be so
  QTask_As<HitZone>(task)->args = rec ? static_cast<const HitZoneArgs*>(rec->typeData) : nullptr;
}

void ZoneTraceExclude(QTask*, void* param) { static_cast<TraceFilterRecord*>(param)->answer = 0; }

}  // namespace

void VehiclePart_Create(QTask* task, const MagicObjCreateRecord* rec) {
  const char* name = rec && rec->modelName ? rec->modelName : "";
  if (!VirModel_Find(name)) Sys_Fatal("VirModel \"%s\" not available", name);
  MagicObj_Create(task, const_cast<MagicObjCreateRecord*>(rec));
}

// Sets the position alone; callers write the orientation themselves. The offset is a parameter so
// that a sliding part can pass its shifted offset and leave localOffset as it is.
void VehiclePart_MoveTo(MagicObj* part, const MagicObjParentPose* pose, const Vec3d& offset) {
  const Vec3d turned = Mat3_TransformVec3d(*pose->orientation, offset);
  const Vec3d at{pose->position->x + turned.x, pose->position->y + turned.y, pose->position->z + turned.z};
  RigidDynCubeObj& rigid = part->rigid;
  // A part filed in the tree has to be moved through it, or its node would no longer match its
  // position. An unfiled part just takes the new position.
  if (rigid.world && rigid.dyn.node)
    DynCubeTree_Move(rigid.world, &rigid.dyn, &at, RigidDynCubeObj_GetRadius(&rigid));
  else
    rigid.dyn.qobj.position = at;
}

void VehiclePart_BulletHit(QTask* task, void* param) {
  QTask* owner = QTask_As<MagicObj>(task)->owner;
  const int e = GameEvent_BulletHit();
  if (!owner || e < 0) return;
  // The owner's handler gets the same record, so it sees the hit as if it had been struck itself.
  // A negative event id means that the event was not allocated.
  if (QTaskHandler h = QTask_GetHandler(owner->type, e)) h(owner, param);
}

void CarDoor_CollideQuery(QTask* task, void* param) {
  auto* ray = static_cast<SightRayRecord*>(param);
  const bool own = task == ray->observer || task == ray->target || ray->observer == QTask_As<MagicObj>(task)->owner;
  ray->blocks = own ? 0 : 1;
}

// Any nonzero low byte opens: -1 becomes 255 and opens, while 256 becomes 0 and closes.
void CarDoor_SetOpen(QTask* door, i32 value) { Door(door)->open = u8(value & 0xff); }

// Steps by the speed and stops exactly on the target, so the door cannot swing back and forth
// around it: with speed 0.05 and angle 0.12 the opening goes 0.05, 0.10, 0.12. A reversal midway
// carries on from the current opening, and a negative open angle works too. No unit is assumed, so
// sliding doors can use it with distances.
void CarDoor_Step(CarDoor* d) {
  if (!d->args) return;
  const f32 s = d->args->speed;
  const f32 A = d->open ? d->args->openAngle : 0.0f;
  if (d->opening < A) {
    d->opening += s;
    if (d->opening > A) d->opening = A;
  } else if (d->opening > A) {
    d->opening -= s;
    if (d->opening < A) d->opening = A;
  }
}

u16 CarDoor_GetTypeId() { return g_door; }
u16 HitZone_GetTypeId() { return g_zone; }

void CarDoor_Init() {
  g_door = QTaskType_Define("CarDoor", sizeof(CarDoor), MagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_door, QTaskEvent_Create, DoorCreate);
  QTaskType_SetHandler(g_door, QTaskEvent_Run, DoorRun);
  QTaskType_SetHandler(g_door, QTaskEvent_Delete, MagicObj_Delete);
  QTaskType_SetHandler(g_door, MagicObjEvent_ParentUpdate(), DoorParentUpdate);
  QTaskType_SetHandlerIfAllocated(g_door, GameEvent_BulletHit(), VehiclePart_BulletHit);
  QTaskType_SetHandlerIfAllocated(g_door, GameEvent_Explosion(), QTask_NullHandler);
  QTaskType_SetHandlerIfAllocated(g_door, AIDetection_GetSightRayEventId(), CarDoor_CollideQuery);
  QTaskType_SetHandler(g_door, RigidDynCubeObjEvent_GetDefineArgsSize(), DoorArgsSize);
  QTaskType_SetHandler(g_door, RigidDynCubeObjEvent_ParseDefineArgs(), DoorParseArgs);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_CARDOOR", g_door);
}

void CarDoor_Shutdown() {
  if (g_door == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_CARDOOR");
  QTaskType_Undefine(g_door);
  g_door = kQTaskTypeUndefined;
}

void HitZone_Init() {
  g_zone = QTaskType_Define("HitZone", sizeof(HitZone), MagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_zone, QTaskEvent_Create, ZoneCreate);
  // The casts give the list one element type, which the loop needs to deduce it. These null
  // handlers keep the zone from running, drawing, moving with its vehicle or reacting to hits.
  for (int e : {int(QTaskEvent_Run), int(QTaskEvent_Delete), MagicObjEvent_ParentUpdate(), int(QTaskEvent_Draw),
                int(QTaskEvent_TraceBatch), RigidDynCubeObjEvent_DrawPart(), DynCubeTreeEvent_WorldInsert(),
                DynCubeTreeEvent_WorldRemove(), GameEvent_BulletHit(), GameEvent_Explosion()})
    QTaskType_SetHandlerIfAllocated(g_zone, e, QTask_NullHandler);
  QTaskType_SetHandler(g_zone, QTaskEvent_TraceExclude, ZoneTraceExclude);
  QTaskType_SetHandler(g_zone, RigidDynCubeObjEvent_GetDefineArgsSize(), ZoneArgsSize);
  QTaskType_SetHandler(g_zone, RigidDynCubeObjEvent_ParseDefineArgs(), ZoneParseArgs);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_HITZONE", g_zone);
}

void HitZone_Shutdown() {
  // Returns at once when the type was never defined or is already gone, so a second call does
  // nothing.
  if (g_zone == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_HITZONE");
  QTaskType_Undefine(g_zone);
  g_zone = kQTaskTypeUndefined;
}
