/*
 * Flies a helicopter as a rigid body steered by channel frames, and runs its rotors, landing gear
 * and sliding doors. A frame reaches Heli_DriveStep, which stores the requested controls, runs the
 * parts so that the rotors add their forces, and then lets PhysicsStep smooth the controls, press
 * the gear against the ground, simulate the body and carry the parts along. Tick 0 is a reset to
 * the start pose instead. Heli_Run works apart from the frames and uses level expressions for the
 * engine sound, the door and the detection. Rotors and gear share the body and its ground contact
 * count with the helicopter.
 */
#include "level_objects/vehicles/helicopter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/error.h"
#include "core/level/param_decl.h"
#include "core/level/param_enum.h"
#include "core/level/param_types.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/physics/physicsobj.h"
#include "engine_objects/physicsobjtype.h"
#include "engine_objects/sound/soundsys.h"
#include "game/computer/computermap.h"
#include "game/game.h"
#include "game/shell/statusscreen.h"
#include "level_objects/vehicles/car.h"
#include "level_objects/vehicles/carparts.h"
#include "level_objects/vehicles/vehicleshared.h"
#include "platform/display/viewport.h"
#include "render/fog.h"
#include "render/lights.h"
#include "render/objectdraw.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"
#include "world/qobj.h"
#include "world/trace.h"

namespace {

constexpr f32 kDegrees = 0.017453292f;
// About 0.05 km/h, so nearly any movement counts as fast.
constexpr f32 kFastSpeed = 2.0f;          // units per tick: above it the controls act on the ground
constexpr f32 kGearReach = 8192.0f;       // the gear trace starts 2 m above the part
// 9.8 m/s2 is 9.8 * 4096 / 900 = 44.6 units per tick squared, and a quarter of it is 11.15. Four
// gears pressed just to their stops therefore carry the whole weight.
constexpr f32 kQuarterWeight = 11.150222f;  // a quarter of g
constexpr f32 kSixtiethDegree = 0.00029088821f;
constexpr f32 kTorqueFactor = 2.5f;
constexpr f32 kDoorSpeed = 136.53334f;  // m/s to units per tick
constexpr f32 kKmh = 37.925926f;        // units per tick
constexpr f32 kSpinToRadians = 21.362831f;
constexpr u32 kBladeCounterLimit = 1000;

u16 g_heli = kQTaskTypeUndefined;
u16 g_rotor = kQTaskTypeUndefined;
u16 g_wheel = kQTaskTypeUndefined;
u16 g_door = kQTaskTypeUndefined;
i32 g_rotorPrimitive = -1;
ParamList* g_params = nullptr;

// Heli_GetChannelInfo indexes this table by channel number, so its order has to match the
// kHeliChannel indices that Heli_DriveStep reads.
const AnimChannelInfo kChannels[kHeliChannelCount] = {
    {"dAlpha", 0.0f, -360.0f, 360.0f}, {"dBeta", 0.0f, -360.0f, 360.0f}, {"dGamma", 0.0f, -360.0f, 360.0f},
    {"Thrust", 0.0f, 0.0f, 1.0f},      {"PilotAnim", 0.0f, 0.0f, 16.0f},
};

Heli* Of(QTask* t) { return QTask_As<Heli>(t); }
QTask* TaskOf(Heli* h) { return &h->vehicle.physics.rigid.dyn.qobj.task; }
PhysicsObj& Phys(Heli* h) { return h->vehicle.physics; }
Vec3d& Position(Heli* h) { return h->vehicle.physics.rigid.dyn.qobj.position; }
QTask* Parts(Heli* h) { return VehicleBody_Parts(&h->vehicle); }

// The helicopter that owns a part, or null.
Heli* OwnerOf(MagicObj* part) {
  QTask* o = part->owner;
  return o && QTaskType_IsA(o->type, g_heli) ? Of(o) : nullptr;
}

// Compares the exact type, not derived ones, and takes the first match in child order. Heli_Run
// therefore opens one door even if the helicopter has several.
QTask* FirstPart(Heli* h, u16 type) {
  QTask* parts = Parts(h);
  for (QTask* c = parts ? QTask_FirstChild(parts) : nullptr; c; c = QTask_NextSibling(c))
    if (c->type == type) return c;
  return nullptr;
}

const PhysicsObjType* HeliType(const char* model) {
  const PhysicsObjType* r = PhysicsObjType_FindByModel(model);
  // The block behind `extra` is read as a HeliBlock, so a type that belongs to another kind of
  // object must not get through. A model without any physics type gives null without a warning.
  if (r && !(r->extra && QTaskType_IsA(r->taskType, g_heli))) {
    Sys_Warning("Heli: the physics type of model %s is not a helicopter's", model);
    return nullptr;
  }
  return r;
}

void SetType(Heli* h) {
  PhysicsObj_SetType(TaskOf(h), Phys(h).physicsType);
  // Written after the type is set, so that the level's own setting is the one that holds.
  Phys(h).upright = h->upright;
}

void PlaceAtStart(Heli* h) {
  VehicleBody_MoveTo(&h->vehicle, Phys(h).startPosition);
  h->vehicle.physics.rigid.orientation = h->startOrientation;
}

// The start velocity is given along the helicopter's own axes.
void StartVelocity(Heli* h) {
  Phys(h).body.velocity = Mat3_Transform(h->startOrientation, h->startVelocity);
  // The body stores its speed apart from its velocity, and PhysicsStep tests the stored one, so it
  // is refreshed whenever the velocity is written here.
  RigidBody_UpdateSpeed(&Phys(h).body);
}

void StartControls(Heli* h) {
  Vehicle& v = h->vehicle;
  Vehicle_ResetControls(TaskOf(h));
  // Current and requested start equal, so the helicopter begins at its start thrust without
  // ramping up to it.
  v.current[kHeliThrust] = v.requested[kHeliThrust] = h->startThrust;
  for (u32 k : {kHeliPitch, kHeliRoll, kHeliYaw}) v.current[k] = v.requested[k] = 0.0f;
}

// Moves by at most one step and lands exactly on the target: 0.95 toward 1.0 by 0.1 gives 1.0, not
// 1.05.
f32 Toward(f32 value, f32 target, f32 step) {
  if (value < target) return std::fmin(value + step, target);
  if (value > target) return std::fmax(value - step, target);
  return value;
}

// One tick of flight. The caller must have checked that Heli_GetBlock is not null. The rotors'
// forces are already on the body when this starts.
void PhysicsStep(Heli* h) {
  const HeliBlock& B = *Heli_GetBlock(h);
  // As used below, entries 1, 3 and 5 scale pitch, roll and yaw, entries 2, 4 and 6 are the share
  // of the old control value kept each tick, and 8 and 9 are the thrust steps from 0.8 upward and
  // below it.
  const f32* V = B.vehicle.handling;
  Vehicle& v = h->vehicle;
  PhysicsObj& phys = Phys(h);
  RigidBody& body = phys.body;
  QTask* task = TaskOf(h);
  const f32 m = body.mass;
  f32& thrust = v.current[kHeliThrust];
  const f32 command = v.requested[kHeliThrust];
  thrust = Toward(thrust, command, thrust >= 0.8f ? V[8] : V[9]);
  // Clears a tiny remainder, so that the rotors' tests for zero thrust hold once the engine is
  // commanded off.
  if (thrust < 0.001f && command == 0.0f) thrust = 0.0f;
  f32& pitch = v.current[kHeliPitch];
  f32& roll = v.current[kHeliRoll];
  f32& yaw = v.current[kHeliYaw];
  // Each control closes in on its request by a fixed share. With 0.9 kept and a request of 1 it
  // goes 0.1, 0.19, 0.271; a kept share of 1 would freeze it.
  pitch = V[2] * pitch + (1.0f - V[2]) * v.requested[kHeliPitch];
  roll = V[4] * roll + (1.0f - V[4]) * v.requested[kHeliRoll];
  yaw = V[6] * yaw + (1.0f - V[6]) * v.requested[kHeliYaw];
  // This is still the count from the last step, because the gear and the collisions are worked out
  // further down.
  const bool airborne = phys.groundContacts == 0;
  const bool fast = body.speed > kFastSpeed;
  if ((pitch != 0.0f || roll != 0.0f || yaw != 0.0f) && (airborne || fast)) {
    // The force acts 0.2 m above the centre along y, so it tips the body about x. The next two act
    // 0.1 m above it and 3 m along y, for roll and yaw. Scaling by mass makes the response the
    // same for light and heavy helicopters, and yaw fades with the thrust.
    RigidBody_AddForce(&body, {{0.0f, pitch * V[1] * m * -0.8f, 0.0f}, {0.0f, 0.0f, 819.2f}});
    RigidBody_AddForce(&body, {{roll * V[3] * m, 0.0f, 0.0f}, {0.0f, 0.0f, 409.6f}});
    RigidBody_AddForce(&body, {{yaw * V[5] * thrust * m * 0.08f, 0.0f, 0.0f}, {0.0f, 12288.0f, 0.0f}});
  }
  // A banked helicopter turns about its own x axis toward the bank.
  if (airborne && fast) {
    Mat3& M = phys.rigid.orientation;
    const f32 horizontal = std::sqrt(M.m[0][0] * M.m[0][0] + M.m[1][0] * M.m[1][0]);
    // The part of the up axis that leans along the level heading of the x axis, which is the sine
    // of the bank: 0 when level, 0.5 at 30 degrees. An x axis pointing straight up or down has no
    // heading, so the bank counts as 0.
    const f32 s = horizontal != 0.0f ? (M.m[0][0] * M.m[0][2] + M.m[1][0] * M.m[1][2]) / horizontal : 0.0f;
    // The sign flips when the helicopter is upside down.
    const f32 k = M.m[2][2] > 0.0f ? -0.7f : 0.7f;
    Mat3 turned;
    Mat3_RotateX(turned, M, s * k * V[5] * kSixtiethDegree);
    M = turned;
  }
  // A resting body skips gear, drag and simulation and keeps its last contact count, but its parts
  // and sound are still updated below.
  if (!PhysicsObj_IsResting(task)) {
    // Runs before the simulation so that the gear's push counts in this same step.
    const i32 gears = Heli_LandingGear(h);
    const i32 points = std::min(B.vehicle.dragPointCount, i32(kVehicleMaxDragPoints));
    // The air stands still, so it flows past the body with the negated velocity.
    if (points > 0)
      RigidBody_AddDragForces(B.vehicle.dragPoints, points, 0.000327f, &body, phys.rigid.orientation, -body.velocity);
    TraceFilterRecord filter{1, task};
    // The step counts its own collisions (without contact points it leaves the count alone);
    // the touching gear counts as ground contact too.
    phys.groundContacts = 0;
    PhysicsObj_Simulate(task, kPhysicsGravity, 1.0f, 0.92f, phys.rigid.world, QTaskEvent_TraceExclude, &filter);
    phys.groundContacts += gears;
  }
  // Comes after the simulation, so the parts take this tick's pose and not the last one's.
  VehicleBody_PoseToParts(&h->vehicle);
  if (h->soundParams) {
    h->soundParams->slots[0].value = thrust;
    h->soundParams->slots[1].value = thrust > 0.01f ? 1.0f : 0.0f;
  }
  // What rides on the helicopter moves with it.
  RigidParentMovedParam moved{&Position(h), &phys.rigid.orientation};
  QTask_CallChildren(task, RigidDynCubeObjEvent_ParentMoved(), &moved);
}

// Sets up empty lists. After AIDetection_Free this has to run again before the record is used,
// which is why Look and Heli_Load call the two as a pair.
void SetupDetection(Heli* h) {
  AIDetection_Setup(&h->detection, 1, DetectFlag_LivingEnemies, AIDetection_GetHumanMask(), 4, 8);
}

void Create(QTask* task, void*) {
  Heli* h = Of(task);
  // Starts past the task header, whose fields the task system has already filled. This has to come
  // first, as the calls below write into the cleared memory.
  std::memset(reinterpret_cast<u8*>(h) + sizeof(QTask), 0, sizeof *h - sizeof(QTask));
  VehicleBody_CreateInWorld(task);
  h->soundParams = SoundSys_AllocHandles(kHeliSoundParams);
  Vehicle_Setup(task);
  Mat3_Identity(h->startOrientation);
  // Defaults for a level that leaves these parameters out; 1.0 is the thrust at which a level
  // lifting rotor balances the weight.
  h->startThrust = 1.0f;
  h->collide = 1;
  h->viewAngle1 = 180.0f;
  h->viewAngle2 = 360.0f;
  h->viewRange = 60.0f;
  for (LevelExpression* e : {&h->doorExpression, &h->detectionExpression, &h->engineExpression})
    LevelExpression_Init(e);
  SetupDetection(h);  // empty lists, so that a helicopter that never loads frees it soundly
  VehicleBody_JoinGameLists(task, true);
}

void Delete(QTask* task, void*) {
  Heli* h = Of(task);
  Vehicle_Release(task);
  VehicleBody_LeaveWorld(&h->vehicle);
  VehicleBody_JoinGameLists(task, false);
  Mem_Free(h->soundParams);
  // Cleared so that OwnerPosition hands out null, not freed memory, if it is asked while the sound
  // is being deleted.
  h->soundParams = nullptr;
  VehicleBody_DeleteSound(h->engineSound);
  for (LevelExpression* e : {&h->doorExpression, &h->detectionExpression, &h->engineExpression})
    LevelExpression_Free(e);
  AIDetection_Free(&h->detection);
}

void WorldRemove(QTask* task, void* param) {
  Vehicle_WorldRemove(task, param);
  VehicleBody_DeleteSound(Of(task)->engineSound);
}

void OwnerPosition(QTask* task, void* param) {
  VehicleBody_AnswerSoundOwner(&Of(task)->vehicle, param, Of(task)->soundParams);
}

// Called from Heli_Run when a detection expression is set. The previous state is kept to catch the
// one tick on which looking stops.
void Look(Heli* h) {
  const u8 was = h->detectionActive;
  h->detectionActive = u8(std::lround(LevelExpression_Evaluate(&h->detectionExpression, TaskOf(h))));
  if (h->detectionActive) {
    // The eye is moved first, since the scan has to look from this tick's position.
    Heli_PlaceEye(h);
    h->eye.secondaryOn = 0;
    AIDetection_Scan(&h->detection, &h->eye, TaskOf(h), 1);
  } else if (was) {
    // Looking out again starts with empty lists.
    AIDetection_Free(&h->detection);
    SetupDetection(h);
  }
}

void GetDetectionRecord(QTask* task, void* param) {
  // Hands out the live record, not a copy, so readers see later scans too.
  static_cast<DetectionRecordQuery*>(param)->record = &Of(task)->detection;
}

void GetParamDecl(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

// Reading advances the index, so the parsers below make one call per statement to keep the
// arguments in script order.
f32 Real(const ScriptArgs* a, u32& i) { return f32(Script_GetRealArg(a, i++)); }
i32 Int(const ScriptArgs* a, u32& i) { return Script_GetIntArg(a, i++); }

// A count read from the script, refused past its room.
i32 Count(const ScriptArgs* a, u32& i, i32 most, const char* what) {
  // Taken before the read, which moves the index past this argument.
  const i32 line = Script_GetArgLine(a, i);
  const i32 n = Int(a, i);
  if (n < 0 || n > most)
    Sys_Fatal("%s (line %d): a helicopter has %d %s, at most %d", PhysicsObjType_GetScriptName(), line, n, what, most);
  return n;
}

// The vehicle's arguments come first and leave p->next behind them. Then come two lists, each led
// by its count: 2, 7, 8, 1, 5 gives the integers 7 and 8 and the single explosion point 5. Count
// stops a list that would overrun its fixed array.
void ParseArgs(QTask* none, void* param) {
  Vehicle_ParseTypeArgs(none, param);
  auto* p = static_cast<PhysicsObjTypeParseArgs*>(param);
  auto* b = static_cast<HeliBlock*>(p->block);
  b->intCount = Count(p->args, p->next, i32(kHeliMaxInts), "integers");
  for (i32 k = 0; k < b->intCount; ++k) b->ints[k] = Int(p->args, p->next);
  b->explosionPointCount = Count(p->args, p->next, i32(kHeliMaxExplosionPoints), "explosion points");
  for (i32 k = 0; k < b->explosionPointCount; ++k) b->explosionPoints[k] = Int(p->args, p->next);
}

void ArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(HeliBlock); }

void SwitchOff(u16 type, std::initializer_list<int> events) {
  for (int e : events) QTaskType_SetHandlerIfAllocated(type, e, QTask_NullHandler);
}

// --- rotor ---

Rotor* RotorOf(QTask* t) { return QTask_As<Rotor>(t); }

void RotorCreate(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  VehiclePart_Create(task, rec);
  Rotor* r = RotorOf(task);
  r->spinAngle = 0.0f;
  const PhysicsObjType* type = rec && rec->modelName ? PhysicsObjType_FindByModel(rec->modelName) : nullptr;
  // A model without a rotor physics type leaves this null. The part then still exists, but adds no
  // force and draws no blades.
  r->rotorType = type && type->extra && QTaskType_IsA(type->taskType, g_rotor) ? type : nullptr;
}

void RotorRun(QTask* task, void*) {
  Rotor* r = RotorOf(task);
  Heli* h = OwnerOf(&r->magic);
  const RotorBlock* R = Rotor_GetBlock(r);
  if (h && R) {
    RigidBody& body = Phys(h).body;
    const f32 m = body.mass;
    const f32 thrust = h->vehicle.current[kHeliThrust];
    if (R->lift) {
      // At thrust 1 the force equals the helicopter's weight. Each lifting rotor adds the full
      // amount, so two of them lift twice as much.
      const f32 F = m * thrust * kPhysicsGravity;
      if (F != 0.0f) {
        const Mat3& M = Phys(h).rigid.orientation;
        // The angle between the level heading of the y axis and the up axis. Level it is 90
        // degrees and the extra push along y is zero; with the y axis dipped 10 degrees the cosine
        // is 0.17, so 17% of the lift also drives the helicopter along y. The test avoids
        // measuring from a heading of zero length.
        const f32 a = M.m[0][1] == 0.0f && M.m[1][1] == 0.0f
                          ? 0.0f
                          : Vec3f_Angle({M.m[0][1], M.m[1][1], 0.0f}, {M.m[0][2], M.m[1][2], M.m[2][2]});
        RigidBody_AddForce(&body, {{0.0f, F * std::cos(a), F}, {0.0f, 0.0f, 0.0f}});
      }
    }
    if (thrust != 0.0f && (R->lift || R->tail) && Phys(h).groundContacts == 0) {
      // A sideways force 2 m along y yaws the body. A lifting and a tail rotor push opposite ways
      // with equal strength, so one of each cancels out; a lifting rotor alone spins the
      // helicopter. If both flags are set, the tail's direction applies. On the ground no torque
      // is added.
      const f32 Fx = R->tail ? -(m * thrust * kTorqueFactor) : m * thrust * kTorqueFactor;
      RigidBody_AddForce(&body, {{Fx, 0.0f, 0.0f}, {0.0f, 8192.0f, 0.0f}});
    }
    r->spinAngle += f32(R->blades) * R->spinSpeed * thrust;
  }
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

// What the rotor's primitive draws with: the rotor and the frame's lights and fog layers.
struct RotorPrimitiveRecord {
  // Has to stay the first member: Primitive_Call gets its address, and RotorPrimitive casts that
  // back to the whole record.
  PrimitiveRecord header;
  Rotor* rotor;
  const u32* lights;
  u32 lightCount;
  Hazinglayers* const* fogLayers;
  u32 fogLayerCount;
};

constexpr i32 kMostDrawnBlades = 32;  // a model's count past this is drawn no further

// Each blade copy is the rotor's model drawn at its own orientation.
u32 RotorPrimitive(void* param) {
  auto* rec = static_cast<RotorPrimitiveRecord*>(param);
  Rotor* r = rec->rotor;
  const RotorBlock* R = Rotor_GetBlock(r);
  RigidDynCubeObj& rigid = r->magic.rigid;
  if (!R || !rigid.model) return 0;
  // A copy, because the rigid object's orientation is overwritten for each blade.
  const Mat3 W = rigid.orientation;
  ObjectDrawRecord draw{&r->magic.rigid.dyn.qobj.task, rec->lights, rec->lightCount, rec->fogLayers,
                        rec->fogLayerCount};
  const i32 copies = std::clamp(R->blades, 0, kMostDrawnBlades);
  for (i32 j = 0; j < copies; ++j) {
    Mat3 blade;
    Rotor_GetBladeOrientation(r, j, blade);
    rigid.orientation = blade;
    RenderMethod_Call(ObjectDraw_GetDrawRigidMeshMethod(), &draw);
    // Rotor_GetBladeOrientation starts from this orientation, so without the restore each blade
    // would be turned on top of the last one.
    rigid.orientation = W;
  }
  return 0;
}

void RotorDraw(QTask* task, void*) {
  Rotor* r = RotorOf(task);
  RotorPrimitiveRecord rec{{nullptr, g_rotorPrimitive, 0}, r, nullptr, 0, nullptr, 0};
  rec.lights = Light_SnapshotLights(&rec.lightCount);
  Fog_SnapshotLayers(&rec.fogLayers, &rec.fogLayerCount);
  if (g_rotorPrimitive >= 0) Primitive_Call(&rec.header);
  RigidDynCubeObj& rigid = r->magic.rigid;
  // Attached parts get the rotor's mounting pose, without the blades' spin.
  RigidParentMovedParam pose{&rigid.dyn.qobj.position, &rigid.orientation};
  const int e = RigidDynCubeObjEvent_DrawPart();
  if (e >= 0) QTask_CallChildren(task, e, &pose);
}

// Reads lift and tail flags, blade count, greatest tilt in degrees, spin speed and name, in that
// order. Of these only the tilt is converted, to radians.
void RotorParse(QTask*, void* param) {
  auto* p = static_cast<PhysicsObjTypeParseArgs*>(param);
  auto* b = static_cast<RotorBlock*>(p->block);
  b->lift = u8(Int(p->args, p->next) != 0);
  b->tail = u8(Int(p->args, p->next) != 0);
  b->blades = Int(p->args, p->next);
  b->maxTilt = Real(p->args, p->next) * kDegrees;
  b->spinSpeed = Real(p->args, p->next);
  Script_GetStringArg(p->args, p->next++, b->name, sizeof b->name);
}

void RotorArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(RotorBlock); }

// --- gear and door ---

void WheelCreate(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  VehiclePart_Create(task, rec);
  QTask_As<HeliWheel>(task)->args = rec ? static_cast<const HeliWheelArgs*>(rec->typeData) : nullptr;
}

void WheelParse(QTask*, void* param) {
  auto* p = static_cast<MagicObjDefineArgs*>(param);
  auto* a = static_cast<HeliWheelArgs*>(p->data);
  // Metres to world units: 0.5 becomes 2048.
  a->stop = Real(p->args, p->next) * 4096.0f;
  a->travel = Real(p->args, p->next) * 4096.0f;
}

void WheelArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(HeliWheelArgs); }

CarDoor* DoorOf(QTask* t) { return QTask_As<CarDoor>(t); }

void DoorCreate(QTask* task, void* param) {
  const auto* rec = static_cast<const MagicObjCreateRecord*>(param);
  VehiclePart_Create(task, rec);
  CarDoor* d = DoorOf(task);
  d->args = rec ? static_cast<const CarDoorArgs*>(rec->typeData) : nullptr;
  d->opening = 0.0f;
  d->open = 0;
}

void DoorRun(QTask* task, void*) { CarDoor_Step(DoorOf(task)); }

// The door slides along its axis by its opening.
void DoorParentUpdate(QTask* task, void* param) {
  CarDoor* d = DoorOf(task);
  const auto* pose = static_cast<const MagicObjParentPose*>(param);
  // A copy, so that localOffset stays the closed position. The slide is added before the offset is
  // turned with the vehicle, so it runs along a vehicle axis.
  Vec3d offset = d->magic.localOffset;
  const i32 axis = d->args ? d->args->axis : 0;
  (axis == 1 ? offset.y : axis == 2 ? offset.z : offset.x) += d->opening;
  VehiclePart_MoveTo(&d->magic, pose, offset);
  Mat3_Multiply(d->magic.rigid.orientation, *pose->orientation, d->magic.localOrientation);
}

// Fills the CarDoorArgs fields with distances in place of angles: the speed is in units per tick
// and openAngle is the length of the slide in units. At 1 m/s a 1 m slide takes 4096 / 136.5 = 30
// ticks.
void DoorParse(QTask*, void* param) {
  auto* p = static_cast<MagicObjDefineArgs*>(param);
  auto* a = static_cast<CarDoorArgs*>(p->data);
  const u32 first = p->next;
  a->axis = Int(p->args, p->next);
  a->speed = Real(p->args, p->next) * kDoorSpeed;
  a->openAngle = Real(p->args, p->next) * 4096.0f;
  if (a->axis < 0 || a->axis > 2)
    Sys_Fatal("DefineMagicObj (line %d): HeliDoor axis %d is not 0, 1 or 2", Script_GetArgLine(p->args, first),
              a->axis);
}

void DoorArgsSize(QTask*, void* param) { *static_cast<u32*>(param) = sizeof(CarDoorArgs); }

}  // namespace

// Null while the helicopter has no physics type of its own kind, in which case it does not move
// under its controls.
const HeliBlock* Heli_GetBlock(const Heli* h) {
  const PhysicsObjType* t = h->vehicle.physics.physicsType;
  return t && t->extra && QTaskType_IsA(t->taskType, g_heli) ? static_cast<const HeliBlock*>(t->extra) : nullptr;
}

const RotorBlock* Rotor_GetBlock(const Rotor* r) {
  return r->rotorType ? static_cast<const RotorBlock*>(r->rotorType->extra) : nullptr;
}

// Traces down from each wheel and pushes the body up where ground is found. Returns the number of
// touching wheels and leaves it in groundContacts. Wheels past kHeliMaxGears and those without
// arguments are ignored.
i32 Heli_LandingGear(Heli* h) {
  PhysicsObj& phys = Phys(h);
  phys.groundContacts = 0;
  QTask* parts = Parts(h);
  if (!parts) return 0;
  const HeliWheel* gears[kHeliMaxGears];
  Vec3d starts[kHeliMaxGears], ends[kHeliMaxGears];
  i32 n = 0;
  for (QTask* t = QTask_FirstChild(parts); t && n < i32(kHeliMaxGears); t = QTask_NextSibling(t)) {
    if (t->type != g_wheel) continue;
    const HeliWheel* g = QTask_As<HeliWheel>(t);
    if (!g->args) continue;
    const Vec3d& at = g->magic.rigid.dyn.qobj.position;
    gears[n] = g;
    // Starting 2 m above the wheel finds the ground even when the wheel has sunk into it. The
    // trace ends at the wheel's travel below its position.
    starts[n] = {at.x, at.y, at.z + kGearReach};
    ends[n] = {at.x, at.y, starts[n].z - (g->args->travel + kGearReach)};
    ++n;
  }
  if (n == 0) return 0;
  TraceResult results[kHeliMaxGears];
  std::memset(results, 0, sizeof results);
  TraceFilterRecord filter{1, TaskOf(h)};
  DynCubeTree_TraceSegments(phys.rigid.world, results, starts, ends, n, QTaskEvent_TraceExclude, &filter,
                            kTraceMaskAll);
  RigidBody& body = phys.body;
  const f32 m = body.mass;
  f64 lift = 0.0;
  i32 touching = 0;
  for (i32 j = 0; j < n; ++j) {
    if (!results[j].hit) continue;
    const f64 d = starts[j].z - results[j].hitPoint.z;
    // Measured from the trace's start, so 8192 means ground exactly at the wheel's position. With
    // a stop of 1024, ground nearer than 9216 has pushed the gear past its stop.
    const f64 S = gears[j]->args->stop + kGearReach;
    const f64 T = gears[j]->args->travel;
    f32 F;
    if (d >= S) {
      // Spring range: with a travel of 2048 and ground 1536 below the wheel, the push is (2048 -
      // 1536) / 2048 = 0.25 of a quarter weight. It fades to zero at full travel.
      F = T > 0.0 ? f32((T - (d - kGearReach)) / T) * m * kQuarterWeight : 0.0f;
    } else {
      // Past the stop the push rises from one quarter weight toward two. The deepest overrun is
      // remembered, and the body is raised by it once after the loop.
      F = f32((S - d) / S + 1.0) * m * kQuarterWeight;
      if (S - d > lift) lift = S - d;
    }
    const Vec3d& o = gears[j]->magic.localOffset;
    RigidBody_AddForce(&body, {{0.0f, 0.0f, F}, {f32(o.x), f32(o.y), f32(o.z)}});
    ++touching;
    // Ground friction, applied once per touching wheel: four wheels keep 0.95^4, about 81%, of the
    // level speed and about 89% of the vertical speed.
    body.velocity.x *= 0.95f;
    body.velocity.y *= 0.95f;
    body.velocity.z *= 0.97f;
    body.angularMomentum = body.angularMomentum * 0.98f;
  }
  phys.groundContacts = touching;
  RigidBody_UpdateSpeed(&body);
  if (lift > 0.0) VehicleBody_MoveTo(&h->vehicle, {Position(h).x, Position(h).y, Position(h).z + lift});
  return touching;
}

void Heli_Load(QTask* task, void*) {
  Heli* h = Of(task);
  // Old parts go first, so loading again does not leave two sets.
  Vehicle_DeleteParts(task);
  char* name = Phys(h).modelName;
  // Ends the name inside its buffer before it is used as a string.
  name[kPhysicsObjModelNameSize - 1] = '\0';
  if (VirModel* model = VirModel_Find(name)) {
    RigidDynCubeObj_SetModel(task, model);
    if (const PhysicsObjType* type = HeliType(name)) {
      Phys(h).physicsType = type;
      SetType(h);
      h->eye.primaryAlpha = f64(h->viewAngle1 * kDegrees);
      h->eye.primaryGamma = f64(h->viewAngle2 * kDegrees);
      // Metres to units: the default of 60 becomes 245760.
      h->eye.primaryLength = f64(h->viewRange) * 4096.0;
      AIDetection_Free(&h->detection);
      SetupDetection(h);
    }
  } else {
    // A missing model is noted and loading goes on, so the start pose, parts and expressions below
    // are set up either way.
    VehicleBody_MarkMissingModel(name);
  }
  StartControls(h);
  PlaceAtStart(h);
  // The start velocity belongs to the resets: a loaded helicopter waits for its first frame.
  Vehicle_CreateParts(task);
  if (QTask* parts = Parts(h)) QTask_CallChildren(parts, ParamEvent_LevelLoaded(), nullptr);
  VehicleBody_PoseToParts(&h->vehicle);
  for (LevelExpression* e : {&h->doorExpression, &h->detectionExpression, &h->engineExpression})
    LevelExpression_Compile(e, task);
  h->detectionActive = 0;
}

void Heli_GetChannelInfo(QTask*, void* param) {
  auto* q = static_cast<AnimChannelInfoQuery*>(param);
  q->out = q->index >= 0 && q->index < i32(kHeliChannelCount) ? &kChannels[q->index] : nullptr;
}

// Takes one channel frame. The controls are stored even for a negative tick, which does nothing
// more. A thrust of -1 means no new command, so the last request stays.
void Heli_DriveStep(QTask* task, void* param) {
  Heli* h = Of(task);
  const auto* rec = static_cast<const AnimChannelRecord*>(param);
  if (!rec || !rec->values) return;
  f32* v = rec->values;
  Vehicle& veh = h->vehicle;
  if (v[kHeliChannelThrust] != -1.0f) veh.requested[kHeliThrust] = v[kHeliChannelThrust];
  veh.requested[kHeliPitch] = v[kHeliChannelPitch];
  veh.requested[kHeliRoll] = v[kHeliChannelRoll];
  veh.requested[kHeliYaw] = v[kHeliChannelYaw];
  if (rec->tick == 0) {
    PlaceAtStart(h);
    // Writes neutral values back into the caller's frame: thrust -1 leaves the start thrust
    // standing if the frame is sent again unchanged.
    v[kHeliChannelThrust] = -1.0f;
    v[kHeliChannelPilotAnim] = -2.0f;
    v[kHeliChannelPitch] = v[kHeliChannelRoll] = v[kHeliChannelYaw] = 0.0f;
    if (Phys(h).physicsType) SetType(h);
    StartControls(h);
    // Building the parts anew also resets their state: doors are closed and rotor angles are zero
    // again.
    Vehicle_DeleteParts(task);
    Vehicle_CreateParts(task);
    StartVelocity(h);
    VehicleBody_PoseToParts(&h->vehicle);
    return;
  }
  if (rec->tick < 0) return;
  // The rotors have to add lift and torque before PhysicsStep simulates the body with them.
  Vehicle_RunParts(task);
  if (Heli_GetBlock(h)) PhysicsStep(h);
}

void Heli_Run(QTask* task, void*) {
  Heli* h = Of(task);
  // An engine without an expression counts as running. With one, a value that rounds to 0, such as
  // 0.4, removes the sound.
  if (LevelExpression_IsSet(&h->engineExpression) &&
      std::lround(LevelExpression_Evaluate(&h->engineExpression, task)) == 0) {
    VehicleBody_DeleteSound(h->engineSound);
  } else {
    VehicleBody_KeepSound(task, h->engineSound, "helicopter_1");
  }
  if (LevelExpression_IsSet(&h->doorExpression)) {
    const i32 open = i32(std::lround(LevelExpression_Evaluate(&h->doorExpression, task)));
    if (QTask* door = FirstPart(h, g_door)) CarDoor_SetOpen(door, open);
  }
  if (LevelExpression_IsSet(&h->detectionExpression)) Look(h);
  QTask_CallChildren(task, QTaskEvent_Run, nullptr);
}

// The blades tilt with missing thrust and with climb. For a greatest tilt of 10 degrees,
// handling[0] of 250, thrust 0.8 and a climb of 20 km/h: -(0.2 * 10) - 20 * 10 / 100 = -4 degrees.
// Thrust above 1 tilts the other way by at most a tenth of the greatest tilt. The last clamp needs
// a greatest tilt of zero or more.
f32 Rotor_GetTilt(const Rotor* r) {
  const RotorBlock* R = Rotor_GetBlock(r);
  Heli* h = OwnerOf(const_cast<MagicObj*>(&r->magic));
  const HeliBlock* B = h ? Heli_GetBlock(h) : nullptr;
  if (!R || !B) return 0.0f;
  const f32 thrust = h->vehicle.current[kHeliThrust];
  const Vec3f up = Mat3_Column(Phys(h).rigid.orientation, 2);
  const f32 climb = Vec3f_Dot(Phys(h).body.velocity, up) / kKmh;
  const f32 reference = B->vehicle.handling[0] * 0.4f;
  const f32 t = -(std::clamp(1.0f - thrust, -0.1f, 1.0f) * R->maxTilt) -
                (reference != 0.0f ? climb * R->maxTilt / reference : 0.0f);
  return std::clamp(t, -R->maxTilt, R->maxTilt);
}

void Rotor_GetBladeOrientation(const Rotor* r, i32 copy, Mat3& out) {
  const RotorBlock* R = Rotor_GetBlock(r);
  Heli* h = OwnerOf(const_cast<MagicObj*>(&r->magic));
  const Mat3& W = r->magic.rigid.orientation;
  if (!R || !h) {
    out = W;
    return;
  }
  const f32 thrust = h->vehicle.current[kHeliThrust];
  Mat3 spun;
  // The copies are spread by spinSpeed times thrust, so they fan out as the thrust rises and lie
  // on top of each other at zero.
  Mat3_RotateX(spun, W, r->spinAngle * kSpinToRadians + f32(copy) * R->spinSpeed * thrust);
  Mat3_RotateZ(out, spun, Rotor_GetTilt(r));
  // Rounding errors add up over many rotations, so a matrix with a high count is made orthonormal
  // again.
  if (out.counter > kBladeCounterLimit) Mat3_Orthonormalize(out);
}

void Heli_PlaceEye(Heli* h) {
  const Vec3d& at = Position(h);
  h->eye.position[0] = at.x;
  h->eye.position[1] = at.y;
  h->eye.position[2] = at.z;
  // The quarter turn about x puts the eye's z axis on the line of the helicopter's y axis.
  Mat3_RotateX(h->eye.matrix, Phys(h).rigid.orientation, -1.5707964f);
}

void Rotor_BulletHit(QTask* part, void* param) { VehiclePart_BulletHit(part, param); }

u16 Heli_GetTypeId() { return g_heli; }
u16 Rotor_GetTypeId() { return g_rotor; }
u16 HeliWheel_GetTypeId() { return g_wheel; }
u16 HeliDoor_GetTypeId() { return g_door; }

void Heli_Init() {
  g_heli = QTaskType_Define("Heli", sizeof(Heli), Vehicle_GetTypeId(), 0);
  QTaskType_SetHandler(g_heli, QTaskEvent_Create, Create);
  QTaskType_SetHandler(g_heli, QTaskEvent_Run, Heli_Run);
  QTaskType_SetHandler(g_heli, QTaskEvent_Delete, Delete);
  QTaskType_SetHandlerIfAllocated(g_heli, ParamEvent_GetDeclarations(), GetParamDecl);
  QTaskType_SetHandlerIfAllocated(g_heli, ParamEvent_LevelLoaded(), Heli_Load);
  QTaskType_SetHandlerIfAllocated(g_heli, SoundEvent_OwnerPosition(), OwnerPosition);
  QTaskType_SetHandlerIfAllocated(g_heli, AnimTaskEvent_ApplyChannels(), Heli_DriveStep);
  QTaskType_SetHandlerIfAllocated(g_heli, AnimTaskEvent_GetChannelInfo(), Heli_GetChannelInfo);
  QTaskType_SetHandlerIfAllocated(g_heli, DynCubeTreeEvent_WorldRemove(), WorldRemove);
  QTaskType_SetHandlerIfAllocated(g_heli, ComputerMapEvent_IsTrackable(), VehicleBody_AnswerTrackable);
  QTaskType_SetHandlerIfAllocated(g_heli, AIDetectionEvent_GetRecord(), GetDetectionRecord);
  QTaskType_SetHandlerIfAllocated(g_heli, AIDetection_GetSightRayEventId(), Car_CollideQuery);
  // Hits on a rotor or door are passed on by VehiclePart_BulletHit and end here without effect.
  SwitchOff(g_heli, {GameEvent_BulletHit(), GameEvent_Explosion()});
  QTaskType_SetHandler(g_heli, PhysicsObjTypeEvent_ParseArgs(), ParseArgs);
  QTaskType_SetHandler(g_heli, PhysicsObjTypeEvent_GetArgsSize(), ArgsSize);
  // A throwaway helicopter: the declarations take its address and those of its members to describe
  // where each parameter lies.
  Heli h{};
  // Has to cover the declarations below: seven plain ones, three expressions and three for the
  // view.
  ParamList* l = g_params = ParamList_Create(13);
  Param_Declare(l, &h, &h.vehicle.physics.startPosition, i32(ParamType_GetObjectPos()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.startOrientation, i32(ParamType_GetReal32x9()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.startThrust, i32(ParamType_GetReal32()), kParamFlagsDefault, ParamRange_ZeroToTwo());
  Param_Declare(l, &h, &h.startVelocity, i32(ParamType_GetReal32x3()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.vehicle.physics.modelName, i32(ParamType_GetString16()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.collide, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.upright, i32(ParamType_GetBool8()), kParamFlagsDefault, nullptr);
  for (LevelExpression* e : {&h.doorExpression, &h.detectionExpression, &h.engineExpression})
    Param_Declare(l, &h, e, i32(ParamType_GetVarString()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.viewAngle1, i32(ParamType_GetDegrees()), kParamFlagsDefault, nullptr);
  Param_Declare(l, &h, &h.viewAngle2, i32(ParamType_GetDegrees()), kParamFlagsDefault, nullptr);
  // Static because the list gets its address and lives on after this function returns.
  static ParamRange range{0.0f, 1000.0f};
  Param_Declare(l, &h, &h.viewRange, i32(ParamType_GetReal32()), kParamFlagsDefault, &range);
  if (Script_IsInitialised()) Script_RegisterIntConstant("TASKTYPE_HELI", g_heli);
}

void Heli_Shutdown() {
  if (g_heli == kQTaskTypeUndefined) return;
  if (Script_IsInitialised()) Script_UnregisterSymbol("TASKTYPE_HELI");
  ParamList_Free(g_params);
  g_params = nullptr;
  QTaskType_Undefine(g_heli);
  g_heli = kQTaskTypeUndefined;
}

void Rotor_Init() {
  g_rotor = VehiclePart_DefineType("Rotor", "TASKTYPE_ROTOR", sizeof(Rotor), RotorCreate, RotorRun,
                                   MagicObj_ParentUpdate);
  QTaskType_SetHandler(g_rotor, QTaskEvent_Draw, RotorDraw);
  QTaskType_SetHandlerIfAllocated(g_rotor, GameEvent_BulletHit(), Rotor_BulletHit);
  // The rotor draws its blades from the draw event, so the separate part-drawing event is
  // silenced.
  SwitchOff(g_rotor, {GameEvent_Explosion(), StatusScreen_GetDrawEventId(), RigidDynCubeObjEvent_DrawPart()});
  QTaskType_SetHandler(g_rotor, PhysicsObjTypeEvent_ParseArgs(), RotorParse);
  QTaskType_SetHandler(g_rotor, PhysicsObjTypeEvent_GetArgsSize(), RotorArgsSize);
  QTaskType_SetHandler(g_rotor, PhysicsObjTypeEvent_FreeArgs(), PhysicsObj_FreeTypeArgs);
  g_rotorPrimitive = Primitive_Register("RotorPrimitive");
  if (g_rotorPrimitive >= 0) Primitive_SetImpl(g_rotorPrimitive, RotorPrimitive);
}

void Rotor_Shutdown() {
  if (g_rotorPrimitive >= 0) Primitive_Unregister(g_rotorPrimitive);
  // Back to -1, which makes RotorDraw skip the blades.
  g_rotorPrimitive = -1;
  VehiclePart_UndefineType(g_rotor, "TASKTYPE_ROTOR");
}

void HeliWheel_Init() {
  // A wheel does nothing in its own run; Heli_LandingGear reads its position and arguments.
  g_wheel = VehiclePart_DefineType("HeliWheel", "TASKTYPE_HELIWHEEL", sizeof(HeliWheel), WheelCreate,
                                   QTask_NullHandler, MagicObj_ParentUpdate);
  SwitchOff(g_wheel, {GameEvent_BulletHit(), GameEvent_Explosion()});
  VehiclePart_SetDefineArgs(g_wheel, WheelArgsSize, WheelParse);
}
void HeliWheel_Shutdown() { VehiclePart_UndefineType(g_wheel, "TASKTYPE_HELIWHEEL"); }

void HeliDoor_Init() {
  // Uses the CarDoor struct, so CarDoor_Step, CarDoor_SetOpen and the sight-ray query work on it
  // unchanged.
  g_door = VehiclePart_DefineType("HeliDoor", "TASKTYPE_HELIDOOR", sizeof(CarDoor), DoorCreate, DoorRun,
                                  DoorParentUpdate);
  QTaskType_SetHandlerIfAllocated(g_door, GameEvent_BulletHit(), Rotor_BulletHit);
  QTaskType_SetHandlerIfAllocated(g_door, AIDetection_GetSightRayEventId(), CarDoor_CollideQuery);
  SwitchOff(g_door, {GameEvent_Explosion()});
  VehiclePart_SetDefineArgs(g_door, DoorArgsSize, DoorParse);
}
void HeliDoor_Shutdown() { VehiclePart_UndefineType(g_door, "TASKTYPE_HELIDOOR"); }
