/*
 * Turns a car's contact slots into visible wheel motion and into tyre forces on the body. On
 * creation a wheel task takes an index into the car's wheel entries, and that entry's contact
 * number leads to the slot from which Run reads ground speed and ParentUpdate suspension travel.
 * Run advances the angles; ParentUpdate builds the drawn pose from them. Wheel_UpdateContact and
 * Wheel_Friction work from the car's tables alone and need no wheel task. Wheel_Init must come
 * before Wheel_InitPhysicsArgs, and Wheel_ShutdownPhysicsArgs before Wheel_Shutdown, because the
 * type id has to be defined for both.
 */
#include "level_objects/vehicles/wheel.h"

#include <cmath>
#include <initializer_list>

#include "ai/aidetection.h"
#include "core/error.h"
#include "engine_objects/physics/physicsobj.h"
#include "game/game.h"
#include "level_objects/vehicles/car.h"
#include "level_objects/vehicles/carparts.h"
#include "world/dyncubetree.h"
#include "world/qobj.h"

namespace {

constexpr f32 kDegrees = 0.017453292f;

u16 g_type = kQTaskTypeUndefined;

Wheel* Of(QTask* t) { return QTask_As<Wheel>(t); }

// Null for a wheel whose owner is another kind of vehicle; Run and ParentUpdate then do without
// slots and entries.
Car* OwnerCar(const Wheel* w) {
  QTask* owner = w->magic.owner;
  return owner && QTaskType_IsA(owner->type, Car_GetTypeId()) ? QTask_As<Car>(owner) : nullptr;
}

// The entry a wheel stands for, null past the car's table.
const CarWheelEntry* EntryOf(const Car* car, const Wheel* w) {
  const CarBlock* b = Car_GetBlock(car);
  if (!b || w->wheelIndex < 0 || w->wheelIndex >= i32(kCarMaxWheels)) return nullptr;
  return &b->wheels[w->wheelIndex];
}

// The slot the wheel follows, -1 when the car has no such slot.
i32 SlotOfEntry(const Car* car, const CarWheelEntry* e) {
  if (!e) return -1;
  const i32 k = Wheel_SlotOf(e->contact);
  return k < car->vehicle.physics.contactCount ? k : -1;
}

// The engine's drive per driven wheel, before the car's speed is taken off.
f32 DriveFigure(const Car* car) {
  const CarBlock* b = Car_GetBlock(car);
  if (!b || car->drivenWheels <= 0) return 0.0f;  // nothing drives: no share to give
  // The drive is shared out evenly: with four driven wheels each gets half of what it would get
  // with two.
  return b->vehicle.handling[7] * Car_GetThrust(car) * kPhysicsGravity / f32(car->drivenWheels);
}

void Create(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  VehiclePart_Create(task, rec);
  Wheel* w = Of(task);
  w->wheelType = PhysicsObjType_FindByModel(rec->modelName);
  w->spinRate = w->spinAngle = w->steerAngle = 0.0f;
  // -1 stays on a wheel that stands for no entry, and EntryOf answers null for it.
  w->wheelIndex = -1;
  Car* car = OwnerCar(w);
  if (!car) return;
  const CarBlock* b = Car_GetBlock(car);
  if (b && !b->separateWheels) {
    // Every entry is present from the start: the wheels only show them, in the order their
    // points create them.
    i32 before = 0;
    // Counts the wheels made before this one under the same parent: the third finds two and takes
    // entry 2, while a fifth on a car with wheelCount 4 keeps -1.
    for (QTask* s = task->parent ? QTask_FirstChild(task->parent) : nullptr; s && s != task; s = QTask_NextSibling(s))
      before += s->type == g_type ? 1 : 0;
    w->wheelIndex = before < b->wheelCount ? before : -1;
    return;
  }
  // The wheels take the entries in the order their points create them; the table has room
  // for 16, further wheels are drawn but stand for none.
  if (car->intactWheels < 0 || car->intactWheels >= i32(kCarMaxWheels)) return;
  w->wheelIndex = car->intactWheels++;
  car->wheelState[w->wheelIndex].present = 1;
}

void Delete(QTask* task, void* param) {
  Wheel* w = Of(task);
  Car* car = OwnerCar(w);
  const CarBlock* b = car ? Car_GetBlock(car) : nullptr;
  // Mirrors Create: a car without separate wheels never counted this one in intactWheels, so
  // nothing is given back there.
  if (car && w->wheelIndex >= 0 && !(b && !b->separateWheels)) {
    --car->intactWheels;
    car->wheelState[w->wheelIndex].present = 0;
  }
  MagicObj_Delete(task, param);
}

void Run(QTask* task, void* param) {
  Wheel* w = Of(task);
  QTask* owner = w->magic.owner;
  if (!owner || !QTaskType_IsA(owner->type, Vehicle_GetTypeId())) return;
  Vehicle* v = QTask_As<Vehicle>(owner);
  if (Car* car = OwnerCar(w)) {
    const CarWheelEntry* e = EntryOf(car, w);
    const i32 k = SlotOfEntry(car, e);
    // A slot of 0 or more implies an entry, and an entry implies a block, so neither is tested
    // again below.
    if (k >= 0) {
      const PhysicsObj& phys = car->vehicle.physics;
      f32 speed = 0.0f;
      if (!car->slots[k].touching) {
        // In the air there is no ground speed to follow: a driven wheel heads for a share of the
        // drive, an undriven one runs down to rest.
        if (e->driven) speed = kWheelAirSpin * DriveFigure(car);
      } else {
        const Vec3f r = Mat3_Transform(phys.rigid.orientation, phys.contacts[k].bodyPoint);
        const Vec3f pv = RigidBody_PointVelocity(&phys.body, r);
        speed = std::sqrt(Vec3f_Dot(pv, pv));
        if (speed < kWheelStillSpeed) speed = 0.0f;
      }
      if (Car_GetBlock(car)->tracked) speed *= Wheel_TrackFactor(car, k);
      const auto* block = w->wheelType ? static_cast<const WheelBlock*>(w->wheelType->extra) : nullptr;
      // A wheel model without its radius cannot turn with the ground.
      const f32 turn = block && block->radius > 0.0f ? speed / block->radius : 0.0f;
      // Eases towards the target instead of jumping: from rest with a target of 1 the rate goes
      // 0.3, 0.51, 0.657. A wheel without a slot keeps its last rate.
      w->spinRate = 0.7f * w->spinRate + 0.3f * turn;
    }
    if (e && e->steered) w->steerAngle = -(e->maxSteerAngle * Car_GetSteer(car) * kDegrees);
  } else {
    w->spinRate = v->current[kCarThrust];
  }
  // Braking skips the easing, so the wheel stops at once and has to build up its rate from 0 after
  // release.
  if (v->brake) w->spinRate = 0.0f;
  w->spinAngle -= w->spinRate;
  MagicObj_RunChildren(task, param);
}

void ParentUpdate(QTask* task, void* param) {
  Wheel* w = Of(task);
  const auto* pose = static_cast<const MagicObjParentPose*>(param);
  const Mat3& M = *pose->orientation;
  // A copy, so that the suspension shift below starts from the model's own offset on each update
  // and does not add up.
  Vec3d o = w->magic.localOffset;
  if (Car* car = OwnerCar(w)) {
    const i32 k = SlotOfEntry(car, EntryOf(car, w));
    const CarBlock* b = Car_GetBlock(car);
    if (k >= 0 && b) o.z += f64(car->slots[k].compression - b->wheelDrop);
  }
  VehiclePart_MoveTo(&w->magic, pose, o);
  RigidDynCubeObj& rigid = w->magic.rigid;
  Mat3 local;
  // Spin and steering are rebuilt from the stored angles each time, so no rounding error gathers
  // in the matrix.
  Mat3_RotateByAngles(local, w->magic.localOrientation, w->spinAngle, 0.0f, w->steerAngle);
  Mat3_Multiply(rigid.orientation, M, local);
  rigid.orientation.counter = M.counter + 1 + w->magic.localOrientation.counter;
}

void ParseArgs(QTask*, void* param) {
  auto* p = static_cast<PhysicsObjTypeParseArgs*>(param);
  auto* b = static_cast<WheelBlock*>(p->block);
  Script_GetStringArg(p->args, p->next++, b->name, sizeof b->name);
  // Script lengths are scaled to units here: 0.35 becomes 1433.6.
  b->radius = f32(Script_GetRealArg(p->args, p->next++)) * 4096.0f;
  b->length = f32(Script_GetRealArg(p->args, p->next++)) * 4096.0f;
}

void ArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(WheelBlock); }

}  // namespace

// Contact 3 stays 3 and -12 becomes slot 2. Values from -1 to -9 come out negative, which callers
// take as no slot.
i32 Wheel_SlotOf(i32 contact) { return contact < 0 ? -10 - contact : contact; }

// Slows the track on one side only: steer 0.25 halves side 1, 0.5 stops it and 1 gives -1, which
// runs it backwards. Within 0.01 of centre both sides keep full drive.
f32 Wheel_TrackFactor(const Car* car, i32 k) {
  const f32 steer = Car_GetSteer(car);
  const i32 side = car->vehicle.physics.contacts[k].kind;
  if (steer > 0.01f && side == 1) return 1.0f - 2.0f * steer;
  if (steer < -0.01f && side == 0) return 1.0f + 2.0f * steer;
  return 1.0f;
}

void Wheel_Friction(RigidBody* body, const Mat3& orientation, const Vec3f& p, const Vec3f& n, f32 angle, f32 lateral,
                    f32 longitudinal) {
  const f32 m = body->mass;
  const f32 N = m * kPhysicsGravity * n.z;
  const Vec3f r = Mat3_Transform(orientation, p);
  const Vec3f v = RigidBody_PointVelocity(body, r);
  // The velocity along the ground, reversed. With n (0,0,1) and v (3,0,-1) it is (-3,0,0), so the
  // grip opposes the slide and leaves the sinking alone.
  const Vec3f t = n * Vec3f_Dot(v, n) - v;
  const f32 s = std::sqrt(Vec3f_Dot(t, t));
  const Vec3f u = s != 0.0f ? t * (1.0f / s) : Vec3f{0, 0, 0};
  Mat3 R;
  Mat3_RotationZ(R, angle);
  // The two grip factors apply to the wheel's own axes, so the direction goes from world to body
  // to wheel frame, is scaled, and is turned back to the body frame.
  Vec3f q = Mat3_Transform(R, Mat3_TransposeTransform(orientation, u));
  q.x *= lateral;
  q.y *= longitudinal;
  const Vec3f grip = Mat3_TransposeTransform(R, q);
  // Sticking, the grip follows the sliding speed; once it slides, it is a share of the load.
  const Vec3f force = s <= 4.0f * N / m ? grip * (s * m * 0.1f) : grip * (N * 0.24f);
  RigidBody_AddForce(body, {force, p});
}

void Wheel_UpdateContact(Car* car, i32 i, i32 k) {
  const CarBlock* b = Car_GetBlock(car);
  if (!b) return;
  const CarWheelEntry& e = b->wheels[i];
  const CarWheelState& ws = car->wheelState[i];
  PhysicsObj& phys = car->vehicle.physics;
  const Mat3& M = phys.rigid.orientation;
  const f32 w = e.maxSteerAngle * kDegrees * Car_GetSteer(car);
  f32& thrust = car->vehicle.current[kCarThrust];
  if ((e.driven && ws.grounded && thrust != 0.0f) || car->upright) {
    f32 F = DriveFigure(car);
    if (b->tracked) F *= Wheel_TrackFactor(car, k);
    F -= phys.body.speed;  // the engine brakes the car beyond the speed it drives it at
    const Vec3f& n = ws.groundNormal;
    const Vec3f Y = Mat3_Column(M, 1);
    // A normal equal to the forward axis gives a zero cross product and so no direction to drive
    // in.
    if (n.x != Y.x || n.y != Y.y || n.z != Y.z) {
      Vec3f nY, d;
      Vec3f_Cross(nY, n, Y);
      // The double cross product leaves the part of the forward axis that lies in the ground
      // plane: n (0,0,1) and Y (0,0.8,0.6) give (0,0.8,0).
      Vec3f_Cross(d, nY, n);
      Mat3 R;
      Mat3_RotationZ(R, -w);
      const Vec3f force = Mat3_Transform(R, Mat3_TransposeTransform(M, d * F));
      RigidBody_AddForce(&phys.body, {force, ws.contactPoint});
    }
  }
  if (!ws.grounded || k < 0) return;
  const f32 angle = e.steered ? w : 0.0f;
  const f32 lateral = phys.contacts[k].realValue;
  f32 longitudinal = phys.contacts[k].friction;
  if (car->vehicle.brake) {
    // Acts on the car's own thrust through the reference, once per touching wheel: four braked
    // wheels leave about 81 percent.
    thrust *= 0.95f;
    longitudinal = lateral;  // a locked wheel grips sideways and lengthways alike
  }
  Wheel_Friction(&phys.body, M, ws.contactPoint, ws.groundNormal, angle, lateral, longitudinal);
}

u16 Wheel_GetTypeId() { return g_type; }

void Wheel_Init() {
  g_type = QTaskType_Define("Wheel", sizeof(Wheel), MagicObj_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Delete);
  QTaskType_SetHandler(g_type, MagicObjEvent_ParentUpdate(), ParentUpdate);
  for (int e : {GameEvent_BulletHit(), GameEvent_Explosion()})
    QTaskType_SetHandlerIfAllocated(g_type, e, QTask_NullHandler);
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_FreeArgs(), PhysicsObj_FreeTypeArgs);
  if (AIDetection_GetSightRayEventId() >= 0)
    QTaskType_SetHandler(g_type, AIDetection_GetSightRayEventId(), CarDoor_CollideQuery);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_WHEEL", g_type);
}

void Wheel_InitPhysicsArgs() {
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_ParseArgs(), ParseArgs);
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_GetArgsSize(), ArgsSize);
}

void Wheel_ShutdownPhysicsArgs() {
  if (g_type == kQTaskTypeUndefined) return;
  const u16 parent = QTaskType_GetParent(g_type);
  // Putting back the parent's handlers, not null ones, lets the type answer these events as if it
  // had never overridden them.
  for (int e : {PhysicsObjTypeEvent_ParseArgs(), PhysicsObjTypeEvent_GetArgsSize()})
    QTaskType_SetHandler(g_type, e, QTask_GetHandler(parent, e));  // the parent's again
}

void Wheel_Shutdown() {
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_WHEEL");
  QTaskType_Undefine(g_type);
  // Resetting the id makes a second shutdown return early.
  g_type = kQTaskTypeUndefined;
}
