/*
 * Flies a fixed-wing aircraft from animation channel records and moves the parts mounted on it.
 * Plane_DriveStep turns a record into requested controls and switches; tick 0 puts the plane back
 * in its start state, and later ticks run PhysicsStep and then the parts. The parts read the
 * switches and controls of the plane that owns them, while gear and hatch write gearStatus and
 * hatchStatus back, which is how they wait for one another. A part's run eases a stored angle, and
 * PartTurn makes it a rotation when the plane hands its pose down. Plane_Load must have found a
 * plane's physics type before any step can simulate.
 */
#include "level_objects/vehicles/plane.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/random.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/sound/soundsys.h"
#include "game/shell/statusscreen.h"
#include "level_objects/vehicles/carparts.h"
#include "level_objects/vehicles/vehicleshared.h"
#include "platform/display/viewport.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"

namespace {

constexpr f32 kDegrees = 0.017453292f;
constexpr f32 kPi = 3.14159265f;
constexpr f32 kKmh = 37.925926f;  // units per tick
constexpr f32 kDragFactor = 0.000327f;
constexpr f32 kCatapultAccel = 6489.429f;
constexpr f32 kGearReach = 8192.0f;
// kGearReach less kGearSpring: 8192 - 614.4 = 7577.6. The two force formulas in LandingGear meet
// at this depth with the same factor, 1.
constexpr f32 kGearBottom = 7577.6f;
constexpr f32 kGearSpring = 614.4f;
constexpr f32 kGearWeight = 17.840355f;  // 0.4 of g
constexpr f32 kEngineArm = 40960.0f;
constexpr f32 kGroundDragSpeed = 1137.7778f;  // 30 km/h

// The type ids stay undefined until the matching Init. PartTurn and PartCreate compare against
// them to tell the kinds of part apart.
u16 g_plane = kQTaskTypeUndefined;
u16 g_gear = kQTaskTypeUndefined;
u16 g_hatch = kQTaskTypeUndefined;
u16 g_canopy = kQTaskTypeUndefined;
u16 g_rudder = kQTaskTypeUndefined;
u16 g_burner = kQTaskTypeUndefined;
i32 g_burnerPrimitive = -1;
ParamList* g_params = nullptr;
RandState g_rand;

// Looked up by channel number, so the order has to agree with the kPlaneChannel indices that
// Plane_DriveStep reads values by.
const AnimChannelInfo kChannels[kPlaneChannelCount] = {
    {"dAlpha", 0.0f, -360.0f, 360.0f}, {"dBeta", 0.0f, -360.0f, 360.0f}, {"dGamma", 0.0f, -360.0f, 360.0f},
    {"Thrust", 0.0f, 0.0f, 1.0f},      {"Fire", 0.0f, 0.0f, 1.0f},       {"Cockpit", 0.0f, 0.0f, 1.0f},
    {"Gear", 0.0f, 0.0f, 1.0f},        {"Break", 0.0f, 0.0f, 1.0f},      {"Catapult", 0.0f, 0.0f, 1.0f},
    {"Force Z", 0.0f, 0.0f, 1.0f},
};

Plane* Of(QTask* t) { return QTask_As<Plane>(t); }
QTask* TaskOf(Plane* p) { return &p->vehicle.physics.rigid.dyn.qobj.task; }
PhysicsObj& Phys(Plane* p) { return p->vehicle.physics; }
Vec3d& Position(Plane* p) { return p->vehicle.physics.rigid.dyn.qobj.position; }
void MoveTo(Plane* p, const Vec3d& at) { VehicleBody_MoveTo(&p->vehicle, at); }
QTask* Parts(Plane* p) { return VehicleBody_Parts(&p->vehicle); }
void PoseToParts(Plane* p) { VehicleBody_PoseToParts(&p->vehicle); }
void OwnerPosition(QTask* task, void* param) {
  VehicleBody_AnswerSoundOwner(&Of(task)->vehicle, param, Of(task)->soundParams);
}

// The physics type the model names, when it is a plane's.
const PhysicsObjType* PlaneType(const char* model) {
  const PhysicsObjType* r = PhysicsObjType_FindByModel(model);
  // A model with no physics type at all gives null silently. The warning is for a type that exists
  // but has no extra block or belongs to another kind of task.
  if (r && !(r->extra && QTaskType_IsA(r->taskType, g_plane))) {
    Sys_Warning("Plane: the physics type of model %s is not a plane's", model);
    return nullptr;
  }
  return r;
}

// The block belongs to the physics type, not to the plane, so a write through this pointer reaches
// all planes of that type.
VehicleParams* TypeBlock(Plane* p) { return const_cast<VehicleParams*>(Plane_GetBlock(p)); }

// Sets the switches, and the two status values with them, to the start state, so that gear and
// hatch begin at rest and not halfway through a cycle. Without a plane's block it stops there and
// leaves the drag points alone.
void PlaneReset(Plane* p) {
  p->canopyOpen = p->startCanopyOpen;
  p->gearDown = p->gearStatus = p->hatchStatus = p->startGearDown;
  p->vehicle.brake = 0;
  p->catapult = p->forceZ = 0;
  VehicleParams* b = TypeBlock(p);
  if (!b) return;
  std::memcpy(p->dragPoints, b->dragPoints, sizeof p->dragPoints);
  // The two wing surfaces are rebuilt from the template, left and right; every plane of the
  // model shares them.
  const DragPoint& w = p->dragPoints[2];
  // Point 2 is the template. With c = 2 at (0, 100, 5) it gives two surfaces of c = 1 at (16384,
  // -100, 5) and (-16384, -100, 5).
  for (i32 k : {3, 4}) {
    DragPoint& d = p->dragPoints[k];
    d.c = 0.5f * w.c;
    d.normal = w.normal;
    d.point = {k == 3 ? 16384.0f : -16384.0f, -w.point.y, w.point.z};
    // PhysicsStep deflects the wings starting from the block's normals, so the block needs the
    // rebuilt surfaces as well as the plane's own copy.
    b->dragPoints[k] = d;
  }
}

// upright is written after the type is set, so the placed plane's own parameter is the value that
// remains.
void SetType(Plane* p) {
  PhysicsObj_SetType(TaskOf(p), Phys(p).physicsType);
  Phys(p).upright = p->upright;
}

// A non-zero start velocity parameter is used as it is. A zero one means a speed along the forward
// axis in proportion to startThrust, so the orientation must already be the start orientation:
// call PlaceAtStart first.
void StartVelocity(Plane* p) {
  const VehicleParams* b = Plane_GetBlock(p);
  Vec3f v = p->startVelocity;
  if (b && Vec3f_IsZero(v)) {
    const Vec3f forward = Mat3_Column(p->vehicle.physics.rigid.orientation, 1);
    v = forward * (b->handling[0] * p->startThrust * kPlaneStartSpeedFactor);
  }
  Phys(p).body.velocity = v;
  // PhysicsStep reads the stored speed, so it has to be brought up to date after the velocity is
  // written directly.
  RigidBody_UpdateSpeed(&Phys(p).body);
}

void PlaceAtStart(Plane* p) {
  MoveTo(p, Phys(p).startPosition);
  p->vehicle.physics.rigid.orientation = p->startOrientation;
}

// New parts take their angles from the plane's switches in PartCreate, so remaking them drops any
// half-finished movement.
void CreateParts(Plane* p) {
  QTask* task = TaskOf(p);
  Vehicle_DeleteParts(task);
  Vehicle_CreateParts(task);
}

PlanePart* Part(QTask* t) { return QTask_As<PlanePart>(t); }

// The plane that owns a part, or null.
Plane* OwnerOf(PlanePart* part) {
  // A part can have no owner or one that is not a plane. Callers must handle null.
  QTask* o = part->magic.owner;
  return o && QTaskType_IsA(o->type, g_plane) ? Of(o) : nullptr;
}

// The local orientation of a part turned as it is turned now.
void PartTurn(QTask* task, Mat3& turn) {
  PlanePart* part = Part(task);
  Plane* p = OwnerOf(part);
  Mat3_Identity(turn);
  if (task->type == g_gear) {
    const auto* a = static_cast<const GearArgs*>(part->args);
    // A leg steers only when it is marked steerable and the gear is fully down. Full yaw, 1, turns
    // it by a quarter of pi, 45 degrees.
    const f32 steer = p && a && a->steerable && p->gearStatus == 1 ? p->vehicle.current[kPlaneYaw] * kPi * 0.25f : 0.0f;
    Mat3_FromAngles(turn, part->angle, 0.0f, steer);
  } else if (task->type == g_hatch || task->type == g_canopy) {
    Mat3_RotationX(turn, part->angle);
  } else if (task->type == g_rudder && p) {
    const auto* a = static_cast<const RudderArgs*>(part->args);
    const f32 k = a ? a->deflection * kDegrees : 0.0f;
    const f32 pitch = p->vehicle.current[kPlanePitch], roll = p->vehicle.current[kPlaneRoll];
    const f32 yaw = p->vehicle.current[kPlaneYaw];
    f32 angle = 0.0f;
    // Pitch moves both tailerons the same way and roll moves them against each other. With a
    // deflection of 20 degrees and pitch and roll both at 0.5, the left one stands at 10 - 10 = 0
    // and the right one at 10 + 10 = 20 degrees. Without arguments k is 0 and the surface stays
    // straight.
    switch (a ? a->kind : RUDDER_AILERON) {
      case RUDDER_AILERON: angle = -(k * pitch); break;
      case RUDDER_TAILERON_LEFT: angle = k * roll - k * pitch; break;
      case RUDDER_TAILERON_RIGHT: angle = k * pitch + k * roll; break;
      case RUDDER_GAMMA: angle = -(k * yaw); break;
      default: break;
    }
    part->angle = angle;
    Mat3_RotationX(turn, angle);
  }
}

void PartParentUpdate(QTask* task, void* param) {
  PlanePart* part = Part(task);
  const auto* pose = static_cast<const MagicObjParentPose*>(param);
  VehiclePart_MoveTo(&part->magic, pose, part->magic.localOffset);
  Mat3 turn, local;
  PartTurn(task, turn);
  // The turn is the innermost factor, so the part rotates about its own axes, then takes its
  // mounting orientation and then the plane's. The position uses the plain offset: turning never
  // shifts the mounting point.
  Mat3_Multiply(local, part->magic.localOrientation, turn);
  Mat3_Multiply(part->magic.rigid.orientation, *pose->orientation, local);
}

// Landing gear: each Gear part's point 0 springs against what lies below it.
void LandingGear(Plane* p, i32& touching) {
  // Cleared before the early returns, because the caller adds the count to the ground contacts
  // whatever happens here.
  touching = 0;
  QTask* parts = Parts(p);
  if (!parts) return;
  PhysicsObj& phys = Phys(p);
  const Mat3& M = phys.rigid.orientation;
  Vec3f points[kPlaneMaxGears];
  Vec3d starts[kPlaneMaxGears], ends[kPlaneMaxGears];
  i32 n = 0;
  // Gears beyond kPlaneMaxGears carry no load, since the fixed arrays have no room for them.
  for (QTask* t = QTask_FirstChild(parts); t && n < i32(kPlaneMaxGears); t = QTask_NextSibling(t)) {
    if (t->type != g_gear) continue;
    PlanePart* g = Part(t);
    f32 q[3] = {0.0f, 0.0f, 0.0f};
    if (g->magic.rigid.model) PhysicsObjType_GetModelPoint(g->magic.rigid.model, 0, g->magic.rigid.scale, q);
    Mat3 turn, local;
    // The same turn that poses the part is applied to its point, so a retracted leg is tested
    // where it has swung to and not where it would stand when lowered.
    PartTurn(t, turn);
    Mat3_Multiply(local, g->magic.localOrientation, turn);
    const Vec3f turned = Mat3_Transform(local, {q[0], q[1], q[2]});
    const Vec3f pt{f32(g->magic.localOffset.x) + turned.x, f32(g->magic.localOffset.y) + turned.y,
                   f32(g->magic.localOffset.z) + turned.z};
    const Vec3f r = Mat3_Transform(M, pt);
    // The point is kept in the plane's frame as the place where the force acts; r is the same
    // point in world axes, for the trace.
    points[n] = pt;
    // The trace starts 8192 units above the foot and ends at the foot, so ground that the foot has
    // sunk into is still met from above.
    starts[n] = {Position(p).x + r.x, Position(p).y + r.y, Position(p).z + r.z + kGearReach};
    ends[n] = {starts[n].x, starts[n].y, starts[n].z - kGearReach};
    ++n;
  }
  if (n == 0) return;
  TraceResult results[kPlaneMaxGears];
  std::memset(results, 0, sizeof results);
  // Names the plane itself for exclusion, so that a leg does not stand on its own aircraft.
  TraceFilterRecord filter{1, TaskOf(p)};
  DynCubeTree_TraceSegments(phys.rigid.world, results, starts, ends, n, QTaskEvent_TraceExclude, &filter,
                            kTraceMaskAll);
  const f32 m = phys.body.mass;
  const f32 thrust = p->vehicle.current[kPlaneThrust];
  f64 lift = 0.0;
  for (i32 j = 0; j < n; ++j) {
    if (!results[j].hit) continue;
    // d is 8192 when the foot just touches and shrinks as it sinks. At d = 7884.8 the spring
    // factor is 307.2 / 614.4 = 0.5; at d = 3788.8, past the spring's travel, it is 0.5 + 1 = 1.5.
    // The factor times kGearWeight is the upward acceleration from one leg, so three legs at
    // factor 1 bear 1.2 of g.
    const f64 d = starts[j].z - results[j].hitPoint.z;
    f32 F;
    if (d >= kGearBottom) {
      F = f32((kGearReach - d) / kGearSpring) * m * kGearWeight;
    } else {
      F = f32((kGearBottom - d) / kGearBottom + 1.0) * m * kGearWeight;
      if (kGearBottom - d > lift) lift = kGearBottom - d;
    }
    RigidBody_AddForce(&phys.body, {{0.0f, 0.0f, F}, points[j]});
    // Applied once for each touching leg: at thrust 1, three legs leave 0.8 * 0.8 * 0.8 = 0.512 of
    // the horizontal velocity, and at thrust 0 the first leg clears it.
    phys.body.velocity.x *= thrust * 0.8f;
    phys.body.velocity.y *= thrust * 0.8f;
    phys.body.angularMomentum = phys.body.angularMomentum * 0.98f;
    ++touching;
  }
  RigidBody_UpdateSpeed(&phys.body);
  // Raises the plane by the deepest excess of any leg, which puts that leg back at the end of its
  // spring travel. It waits until after the loop because the hits were measured from the old
  // position.
  if (lift > 0.0) MoveTo(p, {Position(p).x, Position(p).y, Position(p).z + lift});
}

// Blends the old value with the command, then scales by k. With keep 0.9, k 0.995 and a command of
// 1, a control at 0 goes to 0.0995; because k is below 1, it settles near 0.952 and not at 1.
f32 Smooth(f32 keep, f32 rate, f32 command, f32 k) { return (keep * rate + (1.0f - keep) * command) * k; }

// Needs a plane's block, which the caller checks. Controls are eased first, then the drag surfaces
// are set from them, then the forces are gathered, and the simulation comes last so that it works
// with this tick's forces.
void PhysicsStep(Plane* p) {
  const VehicleParams* b = Plane_GetBlock(p);
  const VehicleParams& V = *b;
  Vehicle& v = p->vehicle;
  PhysicsObj& phys = Phys(p);
  RigidBody& body = phys.body;
  QTask* task = TaskOf(p);
  const f32 m = body.mass;
  // The count comes from the previous step and includes the legs that were added at its end.
  const bool grounded = phys.groundContacts != 0;
  const f32 speed = body.speed;
  // Speed as a fraction of handling[7], which is in km/h, clamped to [0, 1]: 450 against 900 gives
  // 0.5. A zero handling[7] gives 0 and avoids the division.
  const f32 f = std::fmin(std::fmax(V.handling[7] > 0.0f ? speed / (V.handling[7] * kKmh) : 0.0f, 0.0f), 1.0f);
  // With the gear down the legs carry the plane; with it up the contact points meet the ground.
  for (i32 k = 0; k < phys.contactCount; ++k) phys.contacts[k].enabled = u8(!p->gearDown && p->collide);
  f32& thrust = v.current[kPlaneThrust];
  // Thrust changes at one rate below 0.8 and at another from 0.8 up.
  const f32 step = thrust < 0.8f ? V.handling[9] : V.handling[8];
  f32 target = v.requested[kPlaneThrust];
  // On the ground anything short of full thrust is cut by 0.6: a request of 0.8 aims at 0.2. A
  // request of 0.5 aims at -0.1, which the cutoff at 0.001 below turns into 0. A request of 1
  // passes unchanged.
  if (grounded && target < 1.0f) target -= 0.6f;
  if (thrust < target)
    thrust = std::fmin(thrust + step, target);
  else if (thrust > target)
    thrust = std::fmax(thrust - step, target);
  if (thrust < 0.001f) thrust = 0.0f;
  // Falls from 0.995 at rest to 0.99417 at full f, so the controls reach slightly less far at
  // speed.
  const f32 k = 0.995f - 0.00083f * f;
  f32& pitch = v.current[kPlanePitch];
  f32& roll = v.current[kPlaneRoll];
  f32& yaw = v.current[kPlaneYaw];
  pitch = Smooth(V.handling[2], pitch, v.requested[kPlanePitch], k);
  roll = Smooth(V.handling[4], roll, v.requested[kPlaneRoll], k);
  yaw = Smooth(V.handling[6], yaw, v.requested[kPlaneYaw], k);
  const i32 points = std::min(V.dragPointCount, i32(kVehicleMaxDragPoints));
  // The code below uses indices 1 to 4, so a block with fewer than five points keeps its surfaces
  // fixed.
  if (points > 4) {
    if ((pitch != 0.0f || roll != 0.0f || yaw != 0.0f) && (!grounded || speed >= 10.0f)) {
      // The division by 360 gives radians for half of the handling angle: handling[1] = 30 at full
      // pitch makes 15 degrees. Pitch enters both wing angles with the same sign and roll with
      // opposite signs, which is what banks the plane.
      const f32 a = pitch * V.handling[1] * kPi / 360.0f, c = roll * V.handling[3] * kPi / 360.0f;
      Mat3 R;
      Mat3_RotationX(R, std::fmin(-(c + a), V.handling[1]));
      // Turns the block's normal and not the plane's current one, so deflections do not add up
      // from tick to tick.
      p->dragPoints[3].normal = Mat3_Transform(R, V.dragPoints[3].normal);
      Mat3_RotationX(R, std::fmin(c - a, V.handling[1]));
      p->dragPoints[4].normal = Mat3_Transform(R, V.dragPoints[4].normal);
    }
    if (v.brake) {
      // The coefficients are derived from the block again in each step, so holding the brake does
      // not multiply them up.
      p->dragPoints[1].c = 3.0f * V.dragPoints[1].c;
      p->dragPoints[3].c = p->dragPoints[4].c = 0.375f * V.dragPoints[2].c;
      p->dragPoints[2].c = 0.75f * V.dragPoints[2].c;
    } else {
      p->dragPoints[1].c = V.dragPoints[1].c;
      p->dragPoints[2].c = V.dragPoints[3].c;
      p->dragPoints[3].c = V.dragPoints[4].c;
      p->dragPoints[4].c = V.dragPoints[2].c;
    }
  }
  // Scaled by the mass, so the catapult gives a heavy and a light plane the same acceleration.
  if (p->catapult) RigidBody_AddForce(&body, {{0.0f, m * kCatapultAccel, 0.0f}, {0.0f, 0.0f, 0.0f}});
  if (thrust != 0.0f) {
    // At thrust 1 the push equals the plane's weight. In the air yaw swings it by up to half of
    // handling[5] degrees: 20 at yaw 0.5 makes 5 degrees.
    Vec3f push{0.0f, m * thrust * kPhysicsGravity, 0.0f};
    if (!grounded) {
      Mat3 R;
      Mat3_RotationZ(R, V.handling[5] * yaw * kPi / 360.0f);
      push = Mat3_Transform(R, push);
    }
    // The push acts far out on the forward axis. Along that axis it has no turning moment, but
    // once swung by yaw its sideways part turns the plane.
    RigidBody_AddForce(&body, {push, {0.0f, kEngineArm, 0.0f}});
  }
  i32 gears = 0;
  LandingGear(p, gears);
  if (!PhysicsObj_IsResting(task)) {
    // On the ground the air forces count only above 30 km/h.
    if (points > 0 && (!grounded || speed > kGroundDragSpeed))
      RigidBody_AddDragForces(p->dragPoints, points, kDragFactor, &body, phys.rigid.orientation, -body.velocity);
    TraceFilterRecord filter{1, task};
    PhysicsObj_Simulate(task, kPhysicsGravity, 1.0f, 0.92f, phys.rigid.world, QTaskEvent_TraceExclude, &filter);
  }
  phys.groundContacts += gears;  // the legs count as ground contact for the next step
  PoseToParts(p);
  if (p->soundParams) {
    p->soundParams->slots[0].value = thrust;
    p->soundParams->slots[1].value = thrust > 0.01f ? 1.0f : 0.0f;
  }
  // What rides on the plane moves with it.
  RigidParentMovedParam moved{&Position(p), &phys.rigid.orientation};
  QTask_CallChildren(task, RigidDynCubeObjEvent_ParentMoved(), &moved);
}

void Create(QTask* task, void*) {
  Plane* p = Of(task);
  // Clears everything behind the QTask header, which is already in use by the time this handler
  // runs. It must come first, since the calls below fill in fields.
  std::memset(reinterpret_cast<u8*>(p) + sizeof(QTask), 0, sizeof *p - sizeof(QTask));
  VehicleBody_CreateInWorld(task);
  p->soundParams = SoundSys_AllocHandles(kPlaneSoundParams);
  Vehicle_Setup(task);
  Mat3_Identity(p->startOrientation);
  // Defaults for a plane whose parameters are not set: full thrust, canopy closed, gear down,
  // collisions on.
  p->startThrust = 1.0f;
  p->startCanopyOpen = 0;
  p->startGearDown = 1;
  p->collide = 1;
  LevelExpression_Init(&p->engineExpression);
  PlaneReset(p);
}

void Delete(QTask* task, void*) {
  Plane* p = Of(task);
  Vehicle_Release(task);
  VehicleBody_LeaveWorld(&p->vehicle);
  Mem_Free(p->soundParams);
  p->soundParams = nullptr;
  LevelExpression_Free(&p->engineExpression);
  VehicleBody_DeleteSound(p->engineSound);
}

void GetParamDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// --- parts ---

void PartCreate(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  VehiclePart_Create(task, rec);
  PlanePart* part = Part(task);
  // Only the pointer is kept, so the definition's data has to outlive the part.
  part->args = rec->typeData;
  // The part starts at the end position its switch asks for, so a reset plane shows no gear or
  // canopy in motion. Gear and hatch are at 0 when the gear is down; the canopy is at 0 when
  // closed.
  part->angle = 0.0f;
  Plane* p = OwnerOf(part);
  if (!p) return;
  if (task->type == g_gear) {
    const auto* a = static_cast<const GearArgs*>(part->args);
    part->angle = p->gearDown || !a ? 0.0f : a->retractAngle;
  } else if (task->type == g_hatch) {
    const auto* a = static_cast<const PlanePartArgs*>(part->args);
    part->angle = p->gearDown || !a ? 0.0f : a->angle;
  } else if (task->type == g_canopy) {
    const auto* a = static_cast<const PlanePartArgs*>(part->args);
    part->angle = p->canopyOpen && a ? a->angle : 0.0f;
  }
}

// Gives 1 at the zero position, 0 at the full angle and kPlanePartMoving in between, with a
// tolerance of 0.1 radians. For a full angle of 1.5, an angle of 0.05 gives 1, 1.45 gives 0 and
// 0.8 is moving. `full` must be positive, because only the angle is taken by its magnitude.
u8 Status(f32 angle, f32 full) {
  if (std::fabs(angle) < 0.1f) return 1;
  if (std::fabs(full - std::fabs(angle)) < 0.1f) return 0;
  return kPlanePartMoving;
}

void GearRun(QTask* task, void*) {
  PlanePart* g = Part(task);
  Plane* p = OwnerOf(g);
  const auto* a = static_cast<const GearArgs*>(g->args);
  if (!p || !a) return;
  const f32 R = a->retractAngle;
  // The leg comes down only once the hatch reports 1, and until then it heads for the retracted
  // angle. Raising needs no wait: the gear goes first and the hatch follows.
  const f32 target = p->gearDown && p->hatchStatus == 1 ? 0.0f : R;
  if (g->angle != target) {
    // Covers 2% of the remaining way in each run: from 0 toward 1.5 it reaches 0.03, then 0.0594.
    // The approach alone would never arrive, hence the snap within 0.01.
    g->angle = 0.98f * g->angle + 0.02f * target;
    if (std::fabs(g->angle - target) < 0.01f) g->angle = target;
  }
  // Gears of one plane share this field, so the one that runs last decides its value.
  p->gearStatus = Status(g->angle, R);
}

void HatchRun(QTask* task, void*) {
  PlanePart* h = Part(task);
  Plane* p = OwnerOf(h);
  const auto* a = static_cast<const PlanePartArgs*>(h->args);
  if (!p || !a) return;
  const f32 A = a->angle;
  // The hatch leaves zero only when the gear is wanted up and reports fully retracted. In all
  // other cases it returns to zero, which is what lets GearRun lower the leg.
  if (!p->gearDown && p->gearStatus == 0)
    h->angle = 0.97f * h->angle + 0.03f * A;
  else
    h->angle = 0.97f * h->angle;
  p->hatchStatus = Status(h->angle, A);
}

void CanopyRun(QTask* task, void*) {
  PlanePart* c = Part(task);
  Plane* p = OwnerOf(c);
  const auto* a = static_cast<const PlanePartArgs*>(c->args);
  if (!p || !a) return;
  const f32 target = p->canopyOpen ? a->angle : 0.0f;
  // Nothing waits for the canopy, so it reports no status and needs no snap at the end.
  if (c->angle != target) c->angle = 0.98f * c->angle + 0.02f * target;
}

void BurnerRun(QTask* task, void*) {
  PlanePart* b = Part(task);
  if (Plane* p = OwnerOf(b)) {
    const f32 thrust = p->vehicle.current[kPlaneThrust];
    // Here `angle` holds an eased flame strength and not a rotation. Its target is 0 up to a
    // thrust of 0.81 and about 0.43 at a thrust of 1.
    const f32 target = thrust <= 0.81f ? 0.0f : (thrust - 0.81f) * 2.2727273f;
    if (b->angle != target) b->angle = 0.02f * target + 0.98f * b->angle;
    // The random term is drawn again in each run, which makes the flame flicker.
    b->magic.rigid.scale[1] = std::fmax(1.4f * b->angle, 1.0f) + 0.2f * f32(Rand_Float(g_rand));
  }
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

// The flame is drawn by its primitive, which draws nothing yet; its children draw as parts.
void BurnerDraw(QTask* task, void*) {
  RigidDynCubeObj& rigid = Part(task)->magic.rigid;
  RigidParentMovedParam pose{&rigid.dyn.qobj.position, &rigid.orientation};
  const int e = RigidDynCubeObjEvent_DrawPart();
  if (e >= 0) QTask_CallChildren(task, e, &pose);
}

u32 BurnerPrimitive(void*) { return 0; }

// The size answered for a part type must match the structure that its parse handler writes into
// the definition's data.
void GearArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(GearArgs); }
void AngleArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(PlanePartArgs); }
void RudderArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(RudderArgs); }

// Takes the next script argument and moves on, so the order of the calls in a parse handler is the
// order of the arguments.
f32 RealArg(MagicObjDefineArgs* p) { return f32(Script_GetRealArg(p->args, p->next++)); }

void GearParse(QTask*, void* param) {
  auto* p = static_cast<MagicObjDefineArgs*>(param);
  auto* a = static_cast<GearArgs*>(p->data);
  // Converted to radians here, because the run and pose code work in radians.
  a->retractAngle = RealArg(p) * kDegrees;
  a->steerable = u8(Script_GetIntArg(p->args, p->next++));
  for (f32& r : a->reals) r = RealArg(p);
}

void AngleParse(QTask*, void* param) {
  auto* p = static_cast<MagicObjDefineArgs*>(param);
  static_cast<PlanePartArgs*>(p->data)->angle = RealArg(p) * kDegrees;
}

void RudderParse(QTask*, void* param) {
  auto* p = static_cast<MagicObjDefineArgs*>(param);
  auto* a = static_cast<RudderArgs*>(p->data);
  // Remembered for the error message, since `next` has moved on by the time the kind is checked.
  // The deflection stays in degrees; PartTurn converts it.
  const u32 first = p->next;
  a->kind = Script_GetIntArg(p->args, p->next++);
  a->deflection = RealArg(p);
  if (a->kind < RUDDER_AILERON || a->kind > RUDDER_GAMMA)
    Sys_Fatal("DefineMagicObj (line %d): Rudder kind %d is not 0 to 3", Script_GetArgLine(p->args, first), a->kind);
}

// The part types share one structure, one create handler and one pose handler. They differ in
// their run handler and in the arguments attached afterwards.
u16 DefinePart(const char* name, const char* constant, QTaskHandler run) {
  return VehiclePart_DefineType(name, constant, sizeof(PlanePart), PartCreate, run, PartParentUpdate);
}

}  // namespace

// Null when there is no physics type, no extra block or a type that is not a plane's. The result
// has to be tested before use.
const VehicleParams* Plane_GetBlock(const Plane* p) {
  const PhysicsObjType* t = p->vehicle.physics.physicsType;
  return t && t->extra && QTaskType_IsA(t->taskType, g_plane) ? static_cast<const VehicleParams*>(t->extra) : nullptr;
}

void Plane_Load(QTask* task, void*) {
  Plane* p = Of(task);
  Vehicle_DeleteParts(task);
  char* name = Phys(p).modelName;
  // Ends the name within its fixed buffer before it is used as a string.
  name[kPhysicsObjModelNameSize - 1] = '\0';
  VirModel* model = VirModel_Find(name);
  if (!model) {
    VehicleBody_MarkMissingModel(name);
  } else {
    RigidDynCubeObj_SetModel(task, model);
    if (const PhysicsObjType* type = PlaneType(name)) {
      // The type must be in place before PlaneReset, which copies the drag points from its block.
      Phys(p).physicsType = type;
      SetType(p);
    }
    PlaneReset(p);
  }
  // Current and requested are set together, so the plane starts at this thrust and does not build
  // up to it.
  p->vehicle.current[kPlaneThrust] = p->vehicle.requested[kPlaneThrust] = p->startThrust;
  PlaceAtStart(p);
  StartVelocity(p);
  Vehicle_CreateParts(task);
  if (QTask* parts = Parts(p)) QTask_CallChildren(parts, ParamEvent_LevelLoaded(), nullptr);
  PoseToParts(p);
  LevelExpression_Compile(&p->engineExpression, task);
}

void Plane_GetChannelInfo(QTask*, void* param) {
  auto* q = static_cast<AnimChannelInfoQuery*>(param);
  q->out = q->index >= 0 && q->index < i32(kPlaneChannelCount) ? &kChannels[q->index] : nullptr;
}

// A channel value of -1 means that the record says nothing about it: thrust then keeps its last
// request and the toggles keep their state. Pitch, roll and yaw are taken as they come.
void Plane_DriveStep(QTask* task, void* param) {
  Plane* p = Of(task);
  const auto* rec = static_cast<const AnimChannelRecord*>(param);
  if (!rec || !rec->values) return;
  const f32* v = rec->values;
  Vehicle& veh = p->vehicle;
  if (v[kPlaneChannelThrust] != -1.0f) veh.requested[kPlaneThrust] = v[kPlaneChannelThrust];
  veh.requested[kPlanePitch] = v[kPlaneChannelPitch];
  veh.requested[kPlaneRoll] = v[kPlaneChannelRoll];
  veh.requested[kPlaneYaw] = v[kPlaneChannelYaw];
  // Cockpit, Gear and Force Z toggle on 1 and keep their state on 0.
  if (v[kPlaneChannelCockpit] != -1.0f) p->canopyOpen ^= u8(std::lround(v[kPlaneChannelCockpit]));
  // A 1 flips the state in each record that carries it, so one press must last a single tick: two
  // ticks of 1 bring the gear switch back to where it was.
  if (v[kPlaneChannelGear] != -1.0f) p->gearDown ^= u8(std::lround(v[kPlaneChannelGear]));
  // Brake and catapult are set again by each record and not toggled, so they end as soon as their
  // channel is back at -1.
  veh.brake = v[kPlaneChannelBrake] != -1.0f ? 1 : 0;
  p->catapult = v[kPlaneChannelCatapult] != -1.0f ? 1 : 0;
  if (v[kPlaneChannelForceZ] != -1.0f) p->forceZ ^= u8(std::lround(v[kPlaneChannelForceZ]));
  // Tick 0 only rebuilds the start state and simulates nothing. The controls and toggles taken
  // from its record above are overwritten.
  if (rec->tick == 0) {
    PlaceAtStart(p);
    if (Phys(p).physicsType) SetType(p);
    Vehicle_ResetControls(task);
    // Follows Vehicle_ResetControls so that the start thrust is what the controls hold afterwards.
    veh.current[kPlaneThrust] = veh.requested[kPlaneThrust] = p->startThrust;
    // Reset before the parts come back, so that they are made in the start state.
    PlaneReset(p);
    CreateParts(p);
    StartVelocity(p);
    PoseToParts(p);
    return;
  }
  if (rec->tick < 0) return;  // only ticks after the reset step
  // Without a plane's block the plane does not move, but its parts still run. They run after the
  // physics, so they see this tick's thrust.
  if (Plane_GetBlock(p)) PhysicsStep(p);
  Vehicle_RunParts(task);
}

// Only looks after the engine sound and the children; flight happens in Plane_DriveStep. With no
// expression the sound plays on. Otherwise the value is rounded: 0.4 counts as 0 and removes it,
// 0.6 keeps it.
void Plane_Run(QTask* task, void*) {
  Plane* p = Of(task);
  if (LevelExpression_IsSet(&p->engineExpression) &&
      std::lround(LevelExpression_Evaluate(&p->engineExpression, task)) == 0) {
    VehicleBody_DeleteSound(p->engineSound);
  } else {
    VehicleBody_KeepSound(task, p->engineSound, "su27");
  }
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

u16 Plane_GetTypeId() { return g_plane; }
u16 Gear_GetTypeId() { return g_gear; }
u16 Hatch_GetTypeId() { return g_hatch; }
u16 CockpitShield_GetTypeId() { return g_canopy; }
u16 Rudder_GetTypeId() { return g_rudder; }
u16 Afterburner_GetTypeId() { return g_burner; }

// The vehicle type must be defined before this, since its id is passed as the base type.
void Plane_Init() {
  Rand_Reset(g_rand);
  g_plane = QTaskType_Define("Plane", sizeof(Plane), Vehicle_GetTypeId(), 0);
  QTaskType_SetHandler(g_plane, QTaskEvent_Create, Create);
  QTaskType_SetHandler(g_plane, QTaskEvent_Run, Plane_Run);
  QTaskType_SetHandler(g_plane, QTaskEvent_Delete, Delete);
  QTaskType_SetHandlerIfAllocated(g_plane, ParamEvent_GetDeclarations(), GetParamDecl);
  QTaskType_SetHandlerIfAllocated(g_plane, ParamEvent_LevelLoaded(), Plane_Load);
  QTaskType_SetHandlerIfAllocated(g_plane, SoundEvent_OwnerPosition(), OwnerPosition);
  QTaskType_SetHandlerIfAllocated(g_plane, AnimTaskEvent_ApplyChannels(), Plane_DriveStep);
  QTaskType_SetHandlerIfAllocated(g_plane, AnimTaskEvent_GetChannelInfo(), Plane_GetChannelInfo);
  // Serves only to give the declarations the place of each member within a Plane; it is gone when
  // the function returns.
  Plane p{};
  // Created for ten entries, the number declared below; a new parameter needs a larger number.
  ParamList* l = g_params = ParamList_Create(10);
  Param_Declare(l, &p, &p.vehicle.physics.startPosition, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &p, &p.startOrientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &p, &p.startThrust, i32(ParamType_GetReal32()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &p, &p.startVelocity, i32(ParamType_GetReal32x3()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &p, &p.vehicle.physics.modelName, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &p, &p.startGearDown, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &p, &p.startCanopyOpen, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &p, &p.collide, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &p, &p.upright, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &p, &p.engineExpression, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_PLANE", g_plane);
}

void Plane_Shutdown() {
  // Makes a second call, or one without an Init, do nothing.
  if (g_plane == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_PLANE");
  ParamList_Free(g_params);
  g_params = nullptr;
  QTaskType_Undefine(g_plane);
  g_plane = kQTaskTypeUndefined;
}

void Gear_Init() {
  g_gear = DefinePart("Gear", "TASKTYPE_GEAR", GearRun);
  VehiclePart_SetDefineArgs(g_gear, GearArgsSize, GearParse);
}
void Gear_Shutdown() { VehiclePart_UndefineType(g_gear, "TASKTYPE_GEAR"); }

void Hatch_Init() {
  g_hatch = DefinePart("Hatch", "TASKTYPE_HATCH", HatchRun);
  VehiclePart_SetDefineArgs(g_hatch, AngleArgsSize, AngleParse);
}
void Hatch_Shutdown() { VehiclePart_UndefineType(g_hatch, "TASKTYPE_HATCH"); }

void CockpitShield_Init() {
  g_canopy = DefinePart("CockpitShield", "TASKTYPE_COCKPITSHIELD", CanopyRun);
  VehiclePart_SetDefineArgs(g_canopy, AngleArgsSize, AngleParse);
}
void CockpitShield_Shutdown() { VehiclePart_UndefineType(g_canopy, "TASKTYPE_COCKPITSHIELD"); }

void Rudder_Init() {
  // A rudder eases nothing of its own: PartTurn takes its angle from the controls whenever the
  // pose is handed down, so its run only passes on to the children.
  g_rudder = DefinePart("Rudder", "TASKTYPE_RUDDER", MagicObj_RunChildren);
  VehiclePart_SetDefineArgs(g_rudder, RudderArgsSize, RudderParse);
  if (Script_IsInitialised())
    for (i32 k = RUDDER_AILERON; k <= RUDDER_GAMMA; ++k) {
      // Indexed by the rudder kind, so the names must stay in the order of the enum values 0 to 3.
      static const char* const kNames[] = {"RUDDER_AILERON", "RUDDER_TAILERON_LEFT", "RUDDER_TAILERON_RIGHT",
                                           "RUDDER_GAMMA"};
      Script_RegisterIntConstant(kNames[k], k);
    }
}
void Rudder_Shutdown() {
  // The type id shows whether Rudder_Init ran, so it is tested before the type is undefined.
  if (g_rudder != kQTaskTypeUndefined && Script_IsInitialised())
    for (const char* n : {"RUDDER_AILERON", "RUDDER_TAILERON_LEFT", "RUDDER_TAILERON_RIGHT", "RUDDER_GAMMA"})
      Script_UnregisterSymbol(n);
  VehiclePart_UndefineType(g_rudder, "TASKTYPE_RUDDER");
}

void Afterburner_Init() {
  g_burner = DefinePart("Afterburner", "TASKTYPE_AFTERBURNER", BurnerRun);
  QTaskType_SetHandler(g_burner, QTaskEvent_Draw, BurnerDraw);
  // The burner itself does nothing on these two events; BurnerDraw answers QTaskEvent_Draw
  // instead.
  for (int e : {RigidDynCubeObjEvent_DrawPart(), StatusScreen_GetDrawEventId()})
    QTaskType_SetHandlerIfAllocated(g_burner, e, QTask_NullHandler);
  g_burnerPrimitive = Primitive_Register("AfterburnerPrimitive");
  // A negative index means that the registration gave no primitive. Afterburner_Shutdown makes the
  // same test and then resets the index to -1, so it is not unregistered twice.
  if (g_burnerPrimitive >= 0) Primitive_SetImpl(g_burnerPrimitive, BurnerPrimitive);
}
void Afterburner_Shutdown() {
  if (g_burnerPrimitive >= 0) Primitive_Unregister(g_burnerPrimitive);
  g_burnerPrimitive = -1;
  VehiclePart_UndefineType(g_burner, "TASKTYPE_AFTERBURNER");
}
