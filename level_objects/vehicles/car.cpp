/*
 * Runs a drivable car from its placement in the level to its wreck. An animation's channels arrive
 * in Car_DriveStep, become requested controls, are smoothed, and feed a physics step in which
 * traced springs carry the body. Car_Run, once per level tick, evaluates the level's expressions
 * for engine sound, door and detection, runs the children and parts, and advances the destruction.
 * The two share partsUpdated, which tells the run whether a drive step has already dealt with the
 * parts. The wheel and explosion data come from a script block attached to the model's physics
 * type; a car without such a block stays where it was placed.
 */
#include "level_objects/vehicles/car.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ai/aievent.h"
#include "core/error.h"
#include "core/random.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/animation/levelvars.h"
#include "engine_objects/level_objects/editrigidobj.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computermap.h"
#include "game/game.h"
#include "game/weapons/weapondef.h"
#include "game/shell/levelflow.h"
#include "humans/humanmove.h"
#include "level/level.h"
#include "level_objects/vehicles/carparts.h"
#include "level_objects/vehicles/vehicleshared.h"
#include "level_objects/vehicles/wheel.h"
#include "weapons/explosion.h"
#include "weapons/sentrygun.h"
#include "world/dyncubetree.h"
#include "world/geometry.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"

namespace {

constexpr f32 kDegrees = 0.017453292f;
constexpr f32 kDragFactor = 0.000327f;
constexpr f32 kLinearDamping = 0.97f;
constexpr f32 kAngularDamping = 0.9f;

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

// Indexed by channel number, so the order has to match the kCarChannel constants with which
// Car_DriveStep reads the values.
const AnimChannelInfo kChannels[kCarChannelCount] = {
    {"dGamma", 0.0f, -360.0f, 360.0f}, {"Thrust", 0.0f, 0.0f, 1.0f}, {"PilotAnim", 0.0f, 0.0f, 1.0f},
    {"Break", 0.0f, 0.0f, 1.0f},       {"Lights", 0.0f, 0.0f, 1.0f},
};

Car* Of(QTask* t) { return QTask_As<Car>(t); }
QTask* TaskOf(Car* c) { return &c->vehicle.physics.rigid.dyn.qobj.task; }
PhysicsObj& Phys(Car* c) { return c->vehicle.physics; }
Vec3d& Position(Car* c) { return c->vehicle.physics.rigid.dyn.qobj.position; }

World* WorldOf(Car* c) { return c->vehicle.physics.rigid.world; }

// A car in the world's tree is moved through the tree, so that its node follows; writing the
// position alone would leave it filed at the old place. Without a world or a node, as with a
// wreck, the position is simply stored.
void MoveTo(Car* c, const Vec3d& at) {
  RigidDynCubeObj& rigid = c->vehicle.physics.rigid;
  if (rigid.world && rigid.dyn.node)
    DynCubeTree_Move(rigid.world, &rigid.dyn, &at, RigidDynCubeObj_GetRadius(&rigid));
  else
    rigid.dyn.qobj.position = at;
}

// Null before the parts are created and after they are deleted; callers check for it.
QTask* Parts(Car* c) {
  return c->vehicle.physics.rigid.attachments ? &c->vehicle.physics.rigid.attachments->task : nullptr;
}

void PoseToParts(Car* c) {
  QTask* parts = Parts(c);
  if (!parts) return;
  // Carries pointers to the car's own position and orientation, and the record itself lasts just
  // for this call.
  MagicObjParentPose pose{&Position(c), &c->vehicle.physics.rigid.orientation};
  QTask_CallChildren(parts, MagicObjEvent_ParentUpdate(), &pose);
}

// The first door in child order, or null. The door expression therefore works a single door.
QTask* FirstDoor(Car* c) {
  QTask* parts = Parts(c);
  for (QTask* p = parts ? QTask_FirstChild(parts) : nullptr; p; p = QTask_NextSibling(p))
    if (QTaskType_IsA(p->type, CarDoor_GetTypeId())) return p;
  return nullptr;
}

// Moves the wheel contact points down by the wheel drop. It subtracts from what the contacts hold,
// so both callers run SetType first; called twice in a row it would lower them twice.
void LowerWheelContacts(Car* c) {
  const CarBlock* b = Car_GetBlock(c);
  if (!b) return;
  for (i32 i = 0; i < b->wheelCount; ++i) {
    const i32 k = b->wheels[i].contact;
    // The contact index comes from the script, so it is checked against the model's contact count;
    // a wheel outside that range is passed over.
    if (k >= 0 && k < Phys(c).contactCount) Phys(c).contacts[k].bodyPoint.z -= b->wheelDrop;
  }
  // Without its collide flag only the springs meet the world.
  if (!c->collide)
    for (i32 k = 0; k < Phys(c).contactCount; ++k) Phys(c).contacts[k].enabled = 0;
}

void CountWheels(Car* c) {
  const CarBlock* b = Car_GetBlock(c);
  // Cleared first, so a car without a block ends with no steered or driven wheels.
  c->steeredWheels = c->drivenWheels = 0;
  if (!b) return;
  for (i32 i = 0; i < b->wheelCount; ++i) {
    c->steeredWheels += b->wheels[i].steered ? 1 : 0;
    c->drivenWheels += b->wheels[i].driven ? 1 : 0;
  }
  // Wheels built into the body are present from the start: with four of them, the first four
  // entries are set and the others cleared. Separate wheels start out as absent.
  if (!b->separateWheels) {
    c->intactWheels = b->wheelCount;
    for (i32 i = 0; i < i32(kCarMaxWheels); ++i) c->wheelState[i].present = i < b->wheelCount ? 1 : 0;
  } else {
    c->intactWheels = 0;
    for (CarWheelState& w : c->wheelState) w.present = 0;
  }
}

// Every wheel and drag point adds its forces in one step; the body's list is made to hold them.
void FitForceList(Car* c) {
  // The room needed is three forces for each possible wheel, one for each possible drag point, and
  // the physics object's usual capacity. A list that is already large enough is kept, so a reset
  // does not allocate again.
  RigidBody& body = Phys(c).body;
  const i32 need = i32(kCarMaxWheels) * 3 + i32(kVehicleMaxDragPoints) + i32(kPhysicsObjForceCapacity);
  if (body.capacity >= need) return;
  if (body.forces) Mem_Free(body.forces);
  body.forces = nullptr;
  // The counts go to zero with the old list, as the forces they counted no longer exist.
  body.count = body.lastCount = 0;
  RigidBody_AllocForces(&body, need);
}

// The physics type that the car's model names, when it is a car's.
const PhysicsObjType* CarType(const char* model) {
  // A model without a physics type gives null silently; one with another object's type gives a
  // warning and null. The test matters because a car type's extra data is later read as a
  // CarBlock.
  const PhysicsObjType* r = PhysicsObjType_FindByModel(model);
  if (r && !(r->extra && QTaskType_IsA(r->taskType, g_type))) {
    Sys_Warning("Car: the physics type of model %s is not a car's", model);
    return nullptr;
  }
  return r;
}

// Expects physicsType to be set already. The force list is fitted after the type has been applied
// to the body, and the slots are cleared so that spring compression from before does not carry
// over.
void SetType(Car* c) {
  PhysicsObj_SetType(TaskOf(c), Phys(c).physicsType);
  FitForceList(c);
  std::memset(c->slots, 0, sizeof c->slots);
}

}  // namespace

// Holds the car up on its wheels. It collects a vertical segment for each present wheel, traces
// them in one call, turns the depth of the ground in each spring's travel into a force, and
// records the contact for the wheel code. With travel 1000 and ground 250 above the contact point,
// compression is 250 and the force is a quarter of stiffness times weight.
void Car_Suspension(Car* c) {
  const CarBlock* b = Car_GetBlock(c);
  if (!b) return;
  PhysicsObj& phys = Phys(c);
  const Mat3& M = phys.rigid.orientation;
  Vec3d starts[kCarMaxWheels], ends[kCarMaxWheels];
  i32 wheelOf[kCarMaxWheels];
  i32 n = 0;
  for (i32 i = 0; i < b->wheelCount; ++i) {
    const i32 k = b->wheels[i].contact;
    // A wheel whose contact index does not fit the model gets no spring.
    if (k < 0 || k >= phys.contactCount) continue;
    if (!c->wheelState[i].present) {
      phys.contacts[k].enabled = 1;  // the bare hub touches the ground like any contact point
      continue;
    }
    // The spring carries this point from here on; left enabled, the ordinary contact would push
    // against the same ground as well.
    phys.contacts[k].enabled = 0;
    const Vec3f r = Mat3_Transform(M, phys.contacts[k].bodyPoint);
    const Vec3d w{Position(c).x + r.x, Position(c).y + r.y, Position(c).z + r.z};
    // The segment is vertical in the world, however the car leans. It begins one travel plus
    // kCarSpringTop above the contact point, so ground level with the point lies at the far end of
    // the travel and gives no compression.
    starts[n] = {w.x, w.y, w.z + b->wheels[i].travel + kCarSpringTop};
    ends[n] = {w.x, w.y, w.z - kCarTraceBelow};
    // Absent wheels leave gaps, so the packed trace index has to be mapped back to the wheel's
    // index.
    wheelOf[n++] = i;
  }
  if (n == 0) return;
  TraceResult results[kCarMaxWheels];
  std::memset(results, 0, sizeof results);
  // The filter names the car itself, so that a trace starting inside the body does not hit it.
  TraceFilterRecord filter{1, TaskOf(c)};
  DynCubeTree_TraceSegments(WorldOf(c), results, starts, ends, n, QTaskEvent_TraceExclude, &filter, kTraceMaskAll);
  // Stiffness is relative to the car's weight. Four wheels of stiffness 0.5 balance the car at
  // half compression, each carrying a quarter of it.
  const f32 weight = phys.body.mass * kPhysicsGravity;
  f64 lift = 0.0;
  for (i32 j = 0; j < n; ++j) {
    const i32 i = wheelOf[j];
    const CarWheelEntry& e = b->wheels[i];
    const i32 k = e.contact;
    const f64 T = e.travel;
    const f64 d = starts[j].z - results[j].hitPoint.z;
    bool contact = false, bottomed = false;
    f64 compression = 0.0;
    // Zero travel is excluded because the compression is divided by it below.
    if (results[j].hit && T > 0.0 && d < T + kCarSpringTop && d != kCarSpringTop) {
      contact = true;
      if (d > kCarSpringTop) {
        compression = T + kCarSpringTop - d;
      } else {
        compression = T;
        bottomed = true;
        // Past full travel the spring cannot shorten further; the excess is kept, and the largest
        // one lifts the car at the end.
        if (kCarSpringTop - d > lift) lift = kCarSpringTop - d;
      }
      f32 F = f32(compression / T) * e.stiffness * weight;
      // Adds up to as much again once the travel is used up: factor 1 at d equal to kCarSpringTop,
      // 1.5 at half of it and 2 at zero.
      if (bottomed) F *= f32(2.0 - d / kCarSpringTop);
      RigidBody_AddForce(&phys.body, {{0.0f, 0.0f, F}, phys.contacts[k].bodyPoint});
    }
    CarSlotState& slot = c->slots[k];
    f32 shown = f32(compression);
    if (std::fabs(slot.compression - shown) > 0.001f) {
      // Compression is taken over at once, while release keeps a twentieth of the old value: from
      // 100 to 0 it passes through 5. This affects the stored slot value; the force above used the
      // real compression.
      if (shown <= slot.compression) shown = 0.95f * shown + 0.05f * slot.compression;  // extends smoothly
      slot.compression = shown;
    }
    CarWheelState& ws = c->wheelState[i];
    ws.grounded = slot.touching = contact ? 1 : 0;
    // A wheel in the air keeps the ground normal and contact point of its last touch, so grounded
    // has to be checked before using them.
    if (!contact) continue;
    Vec3f normal = results[j].worldNormal;
    if (Vec3f_IsZero(normal))
      normal = {0.0f, 0.0f, 1.0f};
    else
      Vec3f_Normalize(normal);
    ws.groundNormal = normal;
    ws.contactPoint = phys.contacts[k].bodyPoint + Vec3f{0.0f, 0.0f, kCarWheelContactRaise};
    phys.groundContacts = 1;
    // Called after the normal and contact point are stored, so the wheel code finds this step's
    // values.
    Wheel_UpdateContact(c, i, k);
  }
  // One move by the deepest excess, after all wheels have been measured from the same position:
  // excesses of 30 and 50 raise the car by 50.
  if (lift > 0.0) MoveTo(c, {Position(c).x, Position(c).y, Position(c).z + lift});
}

namespace {

// An upright car keeps its up axis on the world's and does not rise or fall: only its heading
// is left of its turn.
void KeepUpright(Car* c) {
  PhysicsObj& phys = Phys(c);
  phys.body.velocity.z = 0.0f;
  // The stored speed must follow the changed velocity, since the sound parameters are taken from
  // it.
  RigidBody_UpdateSpeed(&phys.body);
  const Vec3f forward = Mat3_Column(phys.rigid.orientation, 1);
  if (forward.x == 0.0f && forward.y == 0.0f) return;  // pointing straight up or down: no heading to keep
  // The counter is part of the matrix that is about to be rebuilt. It is carried over and raised
  // by one, so the new orientation counts as a change from the last.
  const u32 counter = phys.rigid.orientation.counter;
  // The heading is measured from the world's y axis: a forward of (0, 1) gives 0, and (-1, 0)
  // gives a quarter turn.
  Mat3_RotationZ(phys.rigid.orientation, std::atan2(-forward.x, forward.y));
  phys.rigid.orientation.counter = counter + 1;
  // Momentum about the other two axes would tip the car again in the next step; the turn about z
  // is kept.
  phys.body.angularMomentum.x = phys.body.angularMomentum.y = 0.0f;
}

// Needs a car block, which Car_DriveStep checks before calling. Controls come first, then the
// springs, the other forces and the simulation, and finally the parts, which take the finished
// pose.
void PhysicsStep(Car* c) {
  const CarBlock* b = Car_GetBlock(c);
  Vehicle& v = c->vehicle;
  f32& thrust = v.current[kCarThrust];
  f32& steer = v.current[kCarSteer];
  const f32 V6 = b->vehicle.handling[6], V8 = b->vehicle.handling[8];
  // The handling values are the share of the old control that is kept. With 0.9 and a request of
  // 1, thrust goes 0, 0.1, 0.19 and so on.
  thrust = V8 * thrust + (1.0f - V8) * v.requested[kCarThrust];
  steer = V6 * steer + (1.0f - V6) * v.requested[kCarSteer];
  // Smoothing approaches zero without reaching it for a long time, so a small remainder is cut off
  // once no thrust is requested.
  if (v.requested[kCarThrust] == 0.0f && std::fabs(thrust) < 0.01f) thrust = 0.0f;
  // Runs before the rest test, so the wheels' contact state stays current on a parked car too.
  Car_Suspension(c);
  QTask* task = TaskOf(c);
  PhysicsObj& phys = Phys(c);
  if (!PhysicsObj_IsResting(task)) {
    if (b->vehicle.dragPointCount > 0)
      RigidBody_AddDragForces(b->vehicle.dragPoints, b->vehicle.dragPointCount, kDragFactor, &phys.body,
                              phys.rigid.orientation, -phys.body.velocity);
    if (c->upright) {
      // Held at its height: no vertical speed, and gravity answered before it acts.
      phys.body.velocity.z = 0.0f;
      // Forces are given in the body's own axes, so the world's upward direction is turned by the
      // transposed orientation first.
      const Vec3f lift = Mat3_TransposeTransform(phys.rigid.orientation, {0.0f, 0.0f, phys.body.mass * kPhysicsGravity});
      RigidBody_AddForce(&phys.body, {lift, {0.0f, 0.0f, 0.0f}});
    }
    TraceFilterRecord filter{1, task};
    PhysicsObj_Simulate(task, kPhysicsGravity, kLinearDamping, kAngularDamping, WorldOf(c), QTaskEvent_TraceExclude,
                        &filter);
    if (c->upright) KeepUpright(c);
  } else {
    // At rest the step moved nothing: what stands on the car must not go on with its last move.
    phys.lastDisplacement = {0.0, 0.0, 0.0};
    Mat3_Identity(phys.lastRotation);
  }
  if (c->soundParams) {
    // The sound gets the thrust, a 0 or 1 for whether there is thrust, and the speed scaled to at
    // most 1: a speed of 500 gives 0.5, and 1000 or more gives 1.
    c->soundParams->slots[0].value = thrust;
    c->soundParams->slots[1].value = thrust > 0.01f ? 1.0f : 0.0f;
    c->soundParams->slots[2].value = std::fmin(phys.body.speed * 0.001f, 1.0f);
  }
  PoseToParts(c);
}

// Puts the car back to its start state, wreck or not. The order matters: it re-enters the tree
// before it is moved, the type is applied before the contacts are lowered, and the start thrust is
// written after the controls are cleared.
void Reset(Car* c) {
  // A wreck's car comes back into the world with its reset (its parts went with the wreck).
  RigidDynCubeObj& rigid = c->vehicle.physics.rigid;
  if (c->isExploded && rigid.world && !rigid.dyn.node) {
    DynCubeTree_Insert(rigid.world, &rigid.dyn, &Phys(c).startPosition, RigidDynCubeObj_GetRadius(&rigid),
                       rigid.category);
    c->vehicle.active = 1;
  }
  MoveTo(c, Phys(c).startPosition);
  c->vehicle.physics.rigid.orientation = c->startOrientation;
  if (Phys(c).physicsType) SetType(c);
  Vehicle_ResetControls(TaskOf(c));
  LowerWheelContacts(c);
  c->vehicle.current[kCarThrust] = c->vehicle.requested[kCarThrust] = c->startThrust;
  c->destroyed = 0;
  c->isExploded = 0;
  c->vehicle.current[kCarSteer] = c->vehicle.requested[kCarSteer] = 0.0f;
  PoseToParts(c);
}

void DeleteEngineSound(Car* c) {
  // The sound may have gone on its own, in which case the handle yields null; the handle itself
  // still has to be released.
  if (QTask* s = QTaskHandle_Get(c->engineSound)) QTask_Delete(s);
  if (c->engineSound) QTaskHandle_Release(c->engineSound);
  c->engineSound = nullptr;
}

// Looks out for living enemies among the humans; the detected lists start empty.
void SetUpDetection(Car* c) {
  AIDetection_Setup(&c->detection, 1, DetectFlag_LivingEnemies, AIDetection_GetHumanMask(), 4, 8);
}

void Create(QTask* task, void*) {
  Car* c = Of(task);
  // Leaves the task header, which is already in use, and clears the rest before the base parts are
  // set up.
  std::memset(reinterpret_cast<u8*>(c) + sizeof(QTask), 0, sizeof *c - sizeof(QTask));
  DynCubeObj_Init(task);
  World* world = World_GetCurrent();
  RigidDynCubeObj_InitTransform(world, task, nullptr);
  const Vec3d origin{0.0, 0.0, 0.0};
  if (world)
    DynCubeTree_Insert(world, &c->vehicle.physics.rigid.dyn, &origin,
                       RigidDynCubeObj_GetRadius(&c->vehicle.physics.rigid), c->vehicle.physics.rigid.category);
  c->soundParams = SoundSys_AllocHandles(kCarSoundParams);
  Vehicle_Setup(task);
  Mat3_Identity(c->startOrientation);
  // A value no real tick has, so the run at tick 0 is not taken for a repeat.
  c->lastRunTick = -1;
  // Negative means that no destruction has begun; Destruction tests for this.
  c->explosionCountdown = -1;
  for (LevelExpression* e : {&c->doorExpression, &c->detectionExpression, &c->engineExpression})
    LevelExpression_Init(e);
  c->viewAngle1 = 180.0f;
  c->viewAngle2 = 360.0f;
  c->viewRange = 30.0f;
  // Counts the parts as dealt with, so the first run does not pose them.
  c->partsUpdated = 1;
  SetUpDetection(c);
  VehicleBody_JoinGameLists(task, true);
}

// Returns how many entries it wrote. The arrays in Export and Unexport must be at least that long.
u32 Vars(Car* c, LevelVar* v) {
  v[0] = {"isExploded", LevelVarKind::Char, &c->isExploded};
  return 1;
}

void Export(QTask* task, void*) {
  LevelVar v[1];
  LevelVars_Bind(task, v, Vars(Of(task), v), &Of(task)->exported);
}

void Unexport(QTask* task, void*) {
  LevelVar v[1];
  LevelVars_Unbind(task, v, Vars(Of(task), v), &Of(task)->exported);
}

void WorldRemove(QTask* task, void* param) {
  Car* c = Of(task);
  // An exploded car has already left the world, so a second removal does nothing.
  if (c->isExploded) return;
  Vehicle_WorldRemove(task, param);
  DeleteEngineSound(c);
}

void Delete(QTask* task, void*) {
  Car* c = Of(task);
  Vehicle_Release(task);
  RigidDynCubeObj& rigid = c->vehicle.physics.rigid;
  // A wreck's car is no longer in the tree, and neither is one without a node.
  if (!c->isExploded && rigid.world && rigid.dyn.node) DynCubeTree_Remove(rigid.world, &rigid.dyn);
  VehicleBody_JoinGameLists(task, false);
  if (c->engineSound) QTaskHandle_Release(c->engineSound);  // the sound is a child and goes with the car
  c->engineSound = nullptr;
  Mem_Free(c->soundParams);
  c->soundParams = nullptr;
  // Variables are withdrawn only for a task that has a level ID.
  if (Level_GetIDOfTask(task) >= 0) Unexport(task, nullptr);
  for (LevelExpression* e : {&c->doorExpression, &c->detectionExpression, &c->engineExpression})
    LevelExpression_Free(e);
  AIDetection_Free(&c->detection);
}

void Explode(const Vec3d& at, i32 interval, f32 innerRadius, f32 falloff, f32 burnSize, i32 fireballs) {
  const f64 centre[3] = {at.x, at.y, at.z};
  Explosion_Spawn(centre, 1, interval, 1.0f, innerRadius, falloff, burnSize, 3, fireballs, nullptr, "1009_01_1",
                  "explo_03_l", AIEVENT_EXPLOSION, AIEventFilter_InRange, 102400.0f, nullptr);
}

// The car bursts at its explosion points (or once at its centre) and the wreck replaces it
// some ticks later.
void Destruction(Car* c) {
  const CarBlock* b = Car_GetBlock(c);
  QTask* task = TaskOf(c);
  if (c->explosionCountdown < 0) {
    if (b && b->explosionPointCount > 0) {
      for (i32 k = 0; k < b->explosionPointCount; ++k) {
        Vec3d offset{};
        Object_GetAttachPointOffset(&offset, task, b->explosionPoints[k]);
        const i32 interval = i32(Rand_Int(Explosion_GetRandom(), 30));
        Explode(Position(c) + offset, interval, 12288.0f, 3072.0f, 3072.0f, 2);
      }
      c->explosionCountdown = 30;
    } else {
      const f32 R = RigidDynCubeObj_GetRadius(&c->vehicle.physics.rigid);
      Explode(Position(c), 0, R * 0.25f, R * 0.05f, R * 0.005f, 1);
      c->explosionCountdown = 10;
    }
    return;
  }
  if (--c->explosionCountdown > 0) return;
  // Spawned under the level's dynamic root rather than the car, whose children are deleted next.
  // It takes the car's last position and orientation.
  if (b && Level_GetDynamicRoot())
    EditRigidObj_Spawn(Level_GetDynamicRoot(), b->wreckModel, Position(c), c->vehicle.physics.rigid.orientation,
                       {0.0078125f, 0.0078125f, 0.0078125f}, {1.0f, 1.0f, 1.0f});
  while (QTask* child = QTask_FirstChild(task)) QTask_Delete(child);
  // The sound was a child and has just been deleted, so what remains is the handle.
  if (c->engineSound) QTaskHandle_Release(c->engineSound);
  c->engineSound = nullptr;
  Vehicle_DeleteParts(task);
  if (WorldOf(c)) {
    DynCubeTreeRemoveParam remove{WorldOf(c)};
    WorldRemove(task, &remove);
  }
  // Set last, because WorldRemove returns at once for an exploded car and would leave it in the
  // tree.
  c->isExploded = 1;
}

void OwnerPosition(QTask* task, void* param) {
  auto* q = static_cast<SoundOwnerQuery*>(param);
  Car* c = Of(task);
  // The position is copied if the asker gave room for it, while the values are a pointer to the
  // car's own parameters, which PhysicsStep keeps up to date.
  if (q->position) {
    q->position[0] = Position(c).x;
    q->position[1] = Position(c).y;
    q->position[2] = Position(c).z;
  }
  q->orientation = nullptr;
  q->values = c->soundParams;
}


// Leaves just a mark; the explosions start in the next Car_Run, and a repeated event does not
// restart them.
void OnDestroy(QTask* task, void*) { Of(task)->destroyed = 1; }

// A computer-operated gun on the car acts on the car's new pose.
void RunSentryGuns(Car* c) {
  QTask* parts = Parts(c);
  const u16 gun = AIStationaryGun_GetTypeId();
  if (!parts || gun == kQTaskTypeUndefined) return;
  for (QTask* p = QTask_FirstChild(parts); p; p = QTask_NextSibling(p))
    if (QTaskType_IsA(p->type, gun)) QTask_Call(p, QTaskEvent_Run, nullptr);
}

void GetParamDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// Reads one argument and steps past it, so the order of calls in ParseArgs is the order of values
// in the script.
f32 Real(const ScriptArgs* args, u32& next) { return f32(Script_GetRealArg(args, next++)); }
i32 Int(const ScriptArgs* args, u32& next) { return Script_GetIntArg(args, next++); }

void ParseArgs(QTask* none, void* param) {
  // The vehicle's arguments come first and advance the shared index; the car's own follow directly
  // after.
  Vehicle_ParseTypeArgs(none, param);
  auto* p = static_cast<PhysicsObjTypeParseArgs*>(param);
  auto* b = static_cast<CarBlock*>(p->block);
  const ScriptArgs* a = p->args;
  u32& i = p->next;
  // Taken before the count is read, as reading moves the index on and the error should name the
  // line of the count.
  const i32 line = Script_GetArgLine(a, i);
  b->wheelCount = Int(a, i);
  // Checked before the loop, which writes into an array of fixed length.
  if (b->wheelCount < 0 || b->wheelCount > i32(kCarMaxWheels))
    Sys_Fatal("%s (line %d): a car has %d wheels, at most %u", PhysicsObjType_GetScriptName(), line, b->wheelCount,
              kCarMaxWheels);
  for (i32 w = 0; w < b->wheelCount; ++w) {
    CarWheelEntry& e = b->wheels[w];
    // Six values for each wheel, so four wheels take 24 arguments. The travel is scaled by 4096:
    // 0.25 becomes 1024.
    e.steered = u8(Int(a, i) != 0);
    e.driven = u8(Int(a, i) != 0);
    e.maxSteerAngle = Real(a, i);
    e.contact = Int(a, i);
    e.travel = Real(a, i) * 4096.0f;
    e.stiffness = Real(a, i);
  }
  b->wheelDrop = Real(a, i) * 4096.0f;
  b->separateWheels = u8(Int(a, i) != 0);
  b->tracked = u8(Int(a, i) != 0);
  Script_GetStringArg(a, i++, b->engineSoundName, sizeof b->engineSoundName);
  const i32 pointLine = Script_GetArgLine(a, i);
  b->explosionPointCount = Int(a, i);
  if (b->explosionPointCount < 0 || b->explosionPointCount > i32(kCarMaxExplosionPoints))
    Sys_Fatal("%s (line %d): a car has %d explosion points, at most %u", PhysicsObjType_GetScriptName(), pointLine,
              b->explosionPointCount, kCarMaxExplosionPoints);
  for (i32 k = 0; k < b->explosionPointCount; ++k) b->explosionPoints[k] = Int(a, i);
  Script_GetStringArg(a, i++, b->wreckModel, sizeof b->wreckModel);
}

// ParseArgs fills the block as a CarBlock, so it must be at least this large.
void ArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(CarBlock); }

}  // namespace

// Null without a physics type or when the type belongs to another kind of object. This is the test
// for whether the car can drive.
const CarBlock* Car_GetBlock(const Car* c) {
  const PhysicsObjType* t = c->vehicle.physics.physicsType;
  return t && t->extra && QTaskType_IsA(t->taskType, g_type) ? static_cast<const CarBlock*>(t->extra) : nullptr;
}

f32 Car_GetThrust(const Car* c) { return c->vehicle.current[kCarThrust]; }
f32 Car_GetSteer(const Car* c) { return c->vehicle.current[kCarSteer]; }

void Car_Load(QTask* task, void*) {
  Car* c = Of(task);
  char* name = Phys(c).modelName;
  // The name comes from level data, so the field is ended here before it is used as a string.
  name[kPhysicsObjModelNameSize - 1] = '\0';
  VirModel* model = VirModel_Find(name);
  const PhysicsObjType* type = nullptr;
  if (!model) {
    if (name[0] && name[1] != '*') {
      // Marked as missing in the field, cut to its size; a marked name is not marked again.
      char marked[kPhysicsObjModelNameSize + 6];
      // A name such as jeep becomes ** jeep **. The second character of a marked name is a star,
      // which is what the test above looks for.
      std::snprintf(marked, sizeof marked, "** %s **", name);
      std::memcpy(name, marked, kPhysicsObjModelNameSize - 1);
    }
  } else {
    RigidDynCubeObj_SetModel(task, model);
    type = CarType(name);
  }
  Vehicle_DeleteParts(task);
  if (type) {
    Phys(c).physicsType = type;
    // The type gives fresh contacts, which are then lowered, and the wheels are counted from the
    // block. The start thrust follows below, since clearing the controls would erase it.
    SetType(c);
    Vehicle_ResetControls(task);
    LowerWheelContacts(c);
    CountWheels(c);
    AIDetection_Free(&c->detection);
    SetUpDetection(c);
  }
  c->vehicle.current[kCarThrust] = c->vehicle.requested[kCarThrust] = c->startThrust;
  c->detectionActive = 0;
  // The pose is set before the parts are created, so that they are made on a car already in place.
  MoveTo(c, Phys(c).startPosition);
  c->vehicle.physics.rigid.orientation = c->startOrientation;
  Vehicle_CreateParts(task);
  // Parts created during loading are told of it here, so that they finish their own setup.
  if (QTask* parts = Parts(c)) QTask_CallChildren(parts, ParamEvent_LevelLoaded(), nullptr);
  for (LevelExpression* e : {&c->doorExpression, &c->detectionExpression, &c->engineExpression})
    LevelExpression_Compile(e, task);
}

void Car_GetChannelInfo(QTask*, void* param) {
  auto* q = static_cast<AnimChannelInfoQuery*>(param);
  // An index outside the table gives null, which tells the asker that there is no such channel.
  q->out = q->index >= 0 && q->index < i32(kCarChannelCount) ? &kChannels[q->index] : nullptr;
}

void Car_GetGroundMotion(QTask* task, void* param) {
  // The human may ask before the car has had its turn, so the car runs now; its own run later in
  // the tick then returns early. The answer points into the car and changes with its next step.
  Car_Run(task, nullptr);
  Car* c = Of(task);
  auto* q = static_cast<HumanGroundMotionQuery*>(param);
  q->position = &Position(c);
  q->rotation = &Phys(c).lastRotation;
  q->translation = &Phys(c).lastDisplacement;
}

void Car_DriveStep(QTask* task, void* param) {
  Car* c = Of(task);
  const auto* rec = static_cast<const AnimChannelRecord*>(param);
  if (!rec || !rec->values) return;
  f32* v = rec->values;
  // A thrust of -1 leaves the last request standing; the steering is taken as it comes.
  if (v[kCarChannelThrust] != -1.0f) c->vehicle.requested[kCarThrust] = v[kCarChannelThrust];
  c->vehicle.requested[kCarSteer] = v[kCarChannelSteer];
  c->vehicle.brake = v[kCarChannelBrake] != -1.0f ? 1 : 0;
  // The animation's first tick returns the car to its start. The written-back -1 keeps the thrust
  // channel from replacing the start thrust that Reset requests, and no physics is run in this
  // tick.
  if (rec->tick == 0) {
    v[kCarChannelThrust] = -1.0f;
    v[kCarChannelPilotAnim] = -2.0f;
    Reset(c);
    return;
  }
  Vehicle_RunParts(task);
  // Tells the next Car_Run that the parts have been dealt with, so it does not pose them again.
  c->partsUpdated = 1;
  // A car whose model has no car physics stays where it was placed.
  if (Car_GetBlock(c)) PhysicsStep(c);
}

void Car_Run(QTask* task, void*) {
  Car* c = Of(task);
  // Humans standing on the car run it early; it acts once per level tick.
  if (LevelFlow_GetCurrent()) {
    const i32 tick = LevelFlow_GetTickCount();
    if (c->lastRunTick == tick) return;
    c->lastRunTick = tick;
  }
  if (c->isExploded) return;
  // Without an expression the engine counts as running. The result is rounded, so 0.4 stops the
  // sound and 0.6 keeps it.
  if (LevelExpression_IsSet(&c->engineExpression) &&
      std::lround(LevelExpression_Evaluate(&c->engineExpression, task)) == 0) {
    DeleteEngineSound(c);
  } else if (!QTaskHandle_Get(c->engineSound) && Car_GetBlock(c)) {
    // A handle left over from a sound that has ended is given back before a new one is made.
    if (c->engineSound) QTaskHandle_Release(c->engineSound);
    QTask* sound = SoundSys_CreateSound(task, Car_GetBlock(c)->engineSoundName);
    c->engineSound = sound ? QTaskHandle_New(sound) : nullptr;
  }
  if (LevelExpression_IsSet(&c->doorExpression)) {
    const i32 open = i32(std::lround(LevelExpression_Evaluate(&c->doorExpression, task)));
    if (QTask* door = FirstDoor(c)) CarDoor_SetOpen(door, open);
  }
  if (LevelExpression_IsSet(&c->detectionExpression)) {
    // Remembered so that switching detection off empties the detected lists once, in the tick of
    // the change, instead of keeping old sightings.
    const u8 was = c->detectionActive;
    c->detectionActive = u8(std::lround(LevelExpression_Evaluate(&c->detectionExpression, task)));
    if (c->detectionActive) {
      c->eye.position[0] = Position(c).x;
      c->eye.position[1] = Position(c).y;
      // The eye is raised by 8192, two units of the level data at 4096 each. The default view
      // range of 30 becomes 122880 in the same way.
      c->eye.position[2] = Position(c).z + 8192.0;
      c->eye.matrix = Phys(c).rigid.orientation;
      c->eye.primaryAlpha = c->viewAngle1 * kDegrees;
      c->eye.primaryGamma = c->viewAngle2 * kDegrees;
      c->eye.primaryLength = c->viewRange * 4096.0;
      c->eye.secondaryOn = 0;
      AIDetection_Scan(&c->detection, &c->eye, task, 1);
    } else if (was) {
      AIDetection_Free(&c->detection);
      SetUpDetection(c);
    }
  }
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
  Vehicle_RunParts(task);
  // No drive step has handled the parts since the last run, so they are posed here and the guns
  // run after them.
  if (!c->partsUpdated && Parts(c)) {
    PoseToParts(c);
    RunSentryGuns(c);
  }
  c->partsUpdated = 0;
  // Comes last, because it may delete the children and parts that the steps above still use.
  if (c->destroyed) Destruction(c);
}

u16 Car_GetTypeId() { return g_type; }

void Car_Explosion(QTask* task, void* param) {
  const auto* blast = static_cast<const BlastRecord*>(param);
  if (!blast || !blast->weapon || blast->weapon->weaponId != kCarDestroyingWeapon) return;
  Car* c = Of(task);
  const f64 at[3] = {Position(c).x, Position(c).y, Position(c).z};
  // The damage is just compared with zero: any harm from this weapon destroys the car, and blasts
  // of other weapons were turned away above.
  if (Game_GetExplosionDamage(blast, task, at, RigidDynCubeObj_GetRadius(&c->vehicle.physics.rigid)) == 0.0f) return;
  if (VehicleEvent_Destroy() >= 0) QTask_Call(task, VehicleEvent_Destroy(), nullptr);
}

void Car_CollideQuery(QTask* task, void* param) {
  auto* ray = static_cast<SightRayRecord*>(param);
  // The car does not block a sight line that starts or ends at itself; otherwise it could neither
  // see nor be seen.
  ray->blocks = task == ray->observer || task == ray->target ? 0 : 1;
}

void Car_GetDetectionRecord(QTask* task, void* param) {
  static_cast<DetectionRecordQuery*>(param)->record = &Of(task)->detection;
}

namespace {

}  // namespace

void Car_Init() {
  g_type = QTaskType_Define("Car", sizeof(Car), Vehicle_GetTypeId(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, Car_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Delete);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_GetDeclarations(), GetParamDecl);
  QTaskType_SetHandlerIfAllocated(g_type, ParamEvent_LevelLoaded(), Car_Load);
  QTaskType_SetHandlerIfAllocated(g_type, SoundEvent_OwnerPosition(), OwnerPosition);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_GetGroundMotion(), Car_GetGroundMotion);
  QTaskType_SetHandlerIfAllocated(g_type, AnimTaskEvent_ApplyChannels(), Car_DriveStep);
  QTaskType_SetHandlerIfAllocated(g_type, AnimTaskEvent_GetChannelInfo(), Car_GetChannelInfo);
  QTaskType_SetHandlerIfAllocated(g_type, VehicleEvent_Destroy(), OnDestroy);
  QTaskType_SetHandlerIfAllocated(g_type, DynCubeTreeEvent_WorldRemove(), WorldRemove);
  QTaskType_SetHandlerIfAllocated(g_type, LevelEvent_ExportVars(), Export);
  QTaskType_SetHandlerIfAllocated(g_type, AIDetectionEvent_GetRecord(), Car_GetDetectionRecord);
  QTaskType_SetHandlerIfAllocated(g_type, GameEvent_Explosion(), Car_Explosion);
  QTaskType_SetHandlerIfAllocated(g_type, AIDetection_GetSightRayEventId(), Car_CollideQuery);
  QTaskType_SetHandlerIfAllocated(g_type, ComputerMapEvent_IsTrackable(), VehicleBody_AnswerTrackable);
  QTaskType_SetHandlerIfAllocated(g_type, LevelEvent_UnexportVars(), Unexport);
  Car c{};
  // Room for exactly the 13 declarations below: seven placement and model values, three
  // expressions, and three view values.
  ParamList* l = g_params = ParamList_Create(13);
  Param_Declare(l, &c, &c.vehicle.physics.startPosition, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.startOrientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.startThrust, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.startVelocity, i32(ParamType_GetReal32x3()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.vehicle.physics.modelName, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.collide, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.upright, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  for (LevelExpression* e : {&c.doorExpression, &c.detectionExpression, &c.engineExpression})
    Param_Declare(l, &c, e, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.viewAngle1, i32(ParamType_GetDegrees()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &c, &c.viewAngle2, i32(ParamType_GetDegrees()), kParamFlagsDefault, nullptr);
  // Static because the parameter list keeps being used after this function has returned.
  static ParamRange range{0.0f, 1000.0f};
  Param_Declare(l, &c, &c.viewRange, i32(ParamType_GetReal32()), kParamFlagsDefault, &range);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_CAR", g_type);
}

// Needs the type from Car_Init. These handlers let the physics script parser read a car's block.
void Car_InitPhysicsArgs() {
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_ParseArgs(), ParseArgs);
  QTaskType_SetHandler(g_type, PhysicsObjTypeEvent_GetArgsSize(), ArgsSize);
}

// Has to run before Car_Shutdown, after which the type is undefined and this returns without doing
// anything.
void Car_ShutdownPhysicsArgs() {
  if (g_type == kQTaskTypeUndefined) return;
  const u16 parent = QTaskType_GetParent(g_type);
  for (int e : {PhysicsObjTypeEvent_ParseArgs(), PhysicsObjTypeEvent_GetArgsSize()})
    QTaskType_SetHandler(g_type, e, QTask_GetHandler(parent, e));  // the parent's again
}

void Car_Shutdown() {
  // Makes a second shutdown, or one without an init, harmless.
  if (g_type == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_CAR");
  ParamList_Free(g_params);
  g_params = nullptr;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}
