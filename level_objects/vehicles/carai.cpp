/*
 * Drives one car along a patrol path over an AI graph, and breaks off to chase an enemy its
 * detection sees. Each run picks the node to head for and a cruise speed, plans a wanted speed
 * from the turn ahead, and turns it into throttle, steering and brake, which go to the car as one
 * drive step. The car, graph and target are held by handle and looked up again at each use. A
 * chase leaves the path cursor alone, so the interrupted command resumes afterwards. Speeds are in
 * km/h, headings in radians.
 */
#include "level_objects/vehicles/carai.h"

#include <algorithm>
#include <cmath>

#include "ai/aidetection.h"
#include "core/error.h"
#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/level/param_types.h"
#include "engine_objects/animation/animtask.h"
#include "engine_objects/graphs/aigraph.h"
#include "humans/human.h"
#include "level_objects/vehicles/car.h"
#include "world/geometry.h"
#include "world/qobj.h"

namespace {

u16 g_type = kQTaskTypeUndefined;
ParamList* g_params = nullptr;

constexpr f32 kPi = 3.14159265f;
constexpr f32 kChaseTurnRange = 2.9670597f;  // 170 degrees

// Owns the handle in the given slot: the old one is released before a new one is made, and a null
// task just empties the slot. The early return keeps the handle when the same enemy is seen run
// after run. The slot must be null or a real handle on entry.
void Hold(QTaskHandle& handle, QTask* task) {
  if (task && QTaskHandle_Get(handle) == task) return;
  if (handle) QTaskHandle_Release(handle);
  handle = task ? QTaskHandle_New(task) : nullptr;
}

const Vec3d& CarPosition(Car* car) { return car->vehicle.physics.rigid.dyn.qobj.position; }

Vec3d NodePosition(const GraphNodeData* node) {
  f64 p[3];
  GraphNode_GetWorldPosition(p, node);
  return Vec3d{p[0], p[1], p[2]};
}

// Heading of a world vector in the car's frame: 0 straight ahead, positive to the left.
f64 HeadingFromCar(Car* car, const Vec3d& v) {
  // The transpose of a rotation is its inverse, so this takes the world vector into the car's
  // frame.
  return Math_VectorHeading(Mat3_TransposeTransformVec3d(car->vehicle.physics.rigid.orientation, v));
}

f32 CarSpeedKmh(Car* car) { return car->vehicle.physics.body.speed * kCarAIKmhPerUnitTick; }

// A heading to the left is positive but steering left is negative, hence the sign change. The
// slope is 6/pi: a node 0.26 rad (15 degrees) to the left gives about -0.5. Beyond the limit the
// wheel is at full lock.
f32 SteeringFor(f64 h) {
  if (h > kCarAISteerLimit) return -1.0f;
  if (h < -kCarAISteerLimit) return 1.0f;
  return f32(h * -1.9098593);
}

// The speed that eases from the cruise speed straight ahead down to 5 km/h facing away.
f32 HeadingSpeed(const CarAI* ai, f64 h) { return 5.0f + f32(kPi - std::fabs(h)) * (ai->cruiseSpeed - 5.0f) / kPi; }

// Through a node on a turn of angle a (0: straight on, pi: back).
f32 TurnSpeed(const CarAI* ai, f64 a) {
  // Below 5 km/h the formula would speed the car up: cruising at 3 with a right-angle turn, it
  // would give 4.
  if (ai->cruiseSpeed < 5.0f) return ai->cruiseSpeed;
  return 5.0f + f32(kPi - a) * (ai->cruiseSpeed - 5.0f) / kPi;
}

// The angle between travel into the node and out of it toward after; none when either leg
// has no length.
bool TurnAngle(const Vec3d& car, const Vec3d& node, const Vec3d& after, f64* a) {
  const Vec3d in = (node - car);
  const Vec3d out = (after - node);
  // A zero-length leg has no direction, which happens when the car stands exactly on the node.
  if (Vec3d_Dot(in, in) == 0.0 || Vec3d_Dot(out, out) == 0.0) return false;
  *a = Vec3d_Angle(in, out);
  return std::isfinite(*a);
}

// The node after `from` on the route to the target, quietly: null without a route.
GraphNodeData* RouteAfter(AIGraph* graph, const GraphNodeData* from, i32 target) {
  if (from->id == target) return nullptr;
  const RouteTableEntry* route = AIGraph_GetRoute(graph, from->id, target);
  // A negative next marks a pair of nodes without a route.
  return route && route->next >= 0 ? Graph_GetNode(&graph->graph, route->next) : nullptr;
}

bool IsDriveCommand(const PatrolPathCommand* c) {
  return c && (c->command == PATROLPATHCOMMAND_WALKTO || c->command == PATROLPATHCOMMAND_RUNTO);
}
bool IsStopCommand(const PatrolPathCommand* c) {
  // A null command, past the end of the path, counts as neither drive nor stop, so the speed plan
  // keeps the cruise speed for it.
  return c && (c->command == PATROLPATHCOMMAND_END || c->command == PATROLPATHCOMMAND_QUIT);
}

AIDetection* CarDetection(Car* car) {
  // The record stays null unless the car's handler fills it in, and callers test for that.
  DetectionRecordQuery q{nullptr};
  const int event = AIDetectionEvent_GetRecord();
  if (event >= 0 && event < int(kQTaskMaxEvents)) QTask_Call(&car->vehicle.physics.rigid.dyn.qobj.task, event, &q);
  return q.record;
}

bool IsOfType(const QTask* task, u16 type) {
  return task && type != kQTaskTypeUndefined && QTaskType_IsA(task->type, type);
}

// Where a chased target stands: any placed object (the car's detection lists humans).
bool TargetPosition(QTask* target, Vec3d* out) {
  // On false the output is left untouched; CarAI_ChaseStep relies on this to keep its fallback
  // position.
  if (!IsOfType(target, QObj_GetTypeId())) return false;
  *out = QTask_As<QObj>(target)->position;
  return true;
}

bool IsDeadHuman(QTask* task) {
  return IsOfType(task, Human_GetTypeId()) && Human_IsDead(QTask_As<Human>(task));
}

// Sets the brake directly, because the stop commands do not pass through CarAI_SpeedControl.
void Stop(CarAI* ai) {
  ai->cruiseSpeed = 0.0f;
  ai->stopRequest = 1.0f;
  ai->braking = 1.0f;
}

void Delete(QTask* task, void*) {
  CarAI* ai = QTask_As<CarAI>(task);
  Hold(ai->car, nullptr);
  Hold(ai->graph, nullptr);
  Hold(ai->chaseTarget, nullptr);
}

void GetDeclarations(QTask*, void* out) { *static_cast<ParamList**>(out) = g_params; }

}  // namespace

namespace {

// The leg to nextNode that both speed plans look at.
struct Leg {
  Car* car;
  AIGraph* graph;
  Vec3d at;
  Vec3d node;
  // Squared distance, compared with squared limits to spare a root.
  f64 d2;
};
// On false the leg may be only partly filled, so callers must not read it.
bool BeginLeg(CarAI* ai, Leg* leg) {
  leg->car = CarAI_GetCar(ai);
  leg->graph = CarAI_GetGraph(ai);
  if (!leg->car || !leg->graph || !ai->nextNode) return false;
  leg->at = CarPosition(leg->car);
  leg->node = NodePosition(ai->nextNode);
  leg->d2 = Vec3d_DistanceSq(leg->at, leg->node);
  return true;
}

}  // namespace

Car* CarAI_GetCar(CarAI* ai) { return QTask_As<Car>(QTaskHandle_Get(ai->car)); }
AIGraph* CarAI_GetGraph(CarAI* ai) { return QTask_As<AIGraph>(QTaskHandle_Get(ai->graph)); }
QTask* CarAI_GetChaseTarget(CarAI* ai) { return QTaskHandle_Get(ai->chaseTarget); }

void CarAI_Create(QTask* task, void*) {
  CarAI* ai = QTask_As<CarAI>(task);
  ai->graphId = ai->pathId = ai->carId = -1;
  // Hold releases any slot that is not null, so the handles must be cleared before CarAI_Load
  // first uses it.
  ai->graph = ai->car = ai->chaseTarget = nullptr;
  ai->path = PatrolCursor{};
  ai->frameTick = 0;
  ai->pathStarted = 0;
  ai->throttle = ai->steering = ai->braking = ai->desiredSpeed = 0.0f;
  ai->nextNode = nullptr;
  ai->cruiseSpeed = ai->stopRequest = ai->setSpeed = 0.0f;
  ai->chaseTimer = ai->waitCount = 0;
}

void CarAI_Load(QTask* task, void*) {
  CarAI* ai = QTask_As<CarAI>(task);
  QTask* car = ai->carId >= 0 ? Level_GetTaskByID(ai->carId) : nullptr;
  // The type check here is what makes the later casts in CarAI_GetCar and CarAI_GetGraph valid. An
  // id of another kind of task leaves the slot empty, and CarAI_Run then does nothing.
  Hold(ai->car, car && QTaskType_IsA(car->type, Car_GetTypeId()) ? car : nullptr);
  QTask* graph = ai->graphId >= 0 ? Level_GetTaskByID(ai->graphId) : nullptr;
  Hold(ai->graph, graph && QTaskType_IsA(graph->type, AIGraph_GetTypeId()) ? graph : nullptr);
  if (CarAI_GetCar(ai)) CarAI_SendDriveStep(ai, 0, 0.0f, 0.0f, 0.0f);
}

void CarAI_SendDriveStep(CarAI* ai, i32 tick, f32 throttle, f32 steering, f32 braking) {
  Car* car = CarAI_GetCar(ai);
  const int event = AnimTaskEvent_ApplyChannels();
  if (!car || event < 0 || event >= int(kQTaskMaxEvents)) return;
  f32 values[kCarChannelCount] = {};
  values[kCarChannelSteer] = steering;
  values[kCarChannelThrust] = throttle;
  // No braking goes out as -1, not 0. The channels not set here stay at zero.
  values[kCarChannelBrake] = braking != 0.0f ? braking : -1.0f;
  AnimChannelRecord rec{tick, values};
  QTask_Call(&car->vehicle.physics.rigid.dyn.qobj.task, event, &rec);
}

// Starts from the node nearest the position and returns the one after it on the route, so the car
// does not turn back to a node it is just leaving. When the nearest node is already the target,
// that node is returned. Null means that no nearest node was found.
GraphNodeData* CarAI_FindNextNode(CarAI* ai, const Vec3d& position, AIGraph* graph, i32 target) {
  const f64 p[3] = {position.x, position.y, position.z};
  GraphNodeData* n0 = nullptr;
  if (!AIGraph_FindNearestNode(&n0, graph, p) || !n0) return nullptr;
  if (n0->id == target) return n0;
  GraphNodeData* next = RouteAfter(graph, n0, target);
  if (!next) {
    Sys_Warning("CarAI: Error in graph %d. No link between nodes %d and %d.", ai->graphId, n0->id, target);
    // Without a route the car still gets the nearest node to head for.
    return n0;
  }
  return next;
}

GraphNodeData* CarAI_SetNextNodeTarget(CarAI* ai, Vec3d* out, AIGraph* graph, const Vec3d& position, i32 target) {
  GraphNodeData* node = CarAI_FindNextNode(ai, position, graph, target);
  if (node) *out = NodePosition(node);
  return node;
}

bool CarAI_IsNearNode(CarAI* ai, i32 nodeId) {
  Car* car = CarAI_GetCar(ai);
  AIGraph* graph = CarAI_GetGraph(ai);
  GraphNodeData* node = car && graph ? Graph_GetNode(&graph->graph, nodeId) : nullptr;
  return node && Vec3d_DistanceSq(CarPosition(car), NodePosition(node)) < kCarAINearSq;
}

f32 CarAI_PlanSpeed(CarAI* ai) {
  Leg leg;
  if (!BeginLeg(ai, &leg)) return ai->cruiseSpeed;
  // Far from the node only the car's own heading counts. Cruising at 50 with the node square to
  // the side gives 5 + 0.5 * 45 = 27.5.
  if (leg.d2 > kCarAITurnReachSq) return HeadingSpeed(ai, HeadingFromCar(leg.car, (leg.node - leg.at)));
  const PatrolPathCommand* current = PatrolPath_GetCurrentCommand(&ai->path);
  i32 turnTarget = -1;
  if (current && IsDriveCommand(current) && current->parameter == ai->nextNode->id) {
    // The last leg: the following command decides.
    const PatrolPathCommand* following = PatrolPath_PeekNextCommand(&ai->path);
    // Eases to zero at the final node. The ratio is of squared distances, so at half the reach the
    // car is down to a quarter of its cruise speed.
    if (IsStopCommand(following)) return ai->cruiseSpeed * f32(leg.d2 / kCarAITurnReachSq);
    if (!IsDriveCommand(following)) return ai->cruiseSpeed;
    turnTarget = following->parameter;
  } else if (current && IsDriveCommand(current)) {
    turnTarget = current->parameter;
  } else {
    return ai->cruiseSpeed;
  }
  // The turn toward the node after nextNode; the missing link was reported finding nextNode.
  const GraphNodeData* after = RouteAfter(leg.graph, ai->nextNode, turnTarget);
  f64 a = 0.0;
  if (!after || !TurnAngle(leg.at, leg.node, NodePosition(after), &a)) return ai->cruiseSpeed;
  return TurnSpeed(ai, a);
}

f32 CarAI_PlanChaseSpeed(CarAI* ai) {
  Leg leg;
  if (!BeginLeg(ai, &leg)) return ai->cruiseSpeed;
  Vec3d tp{};
  const bool placed = TargetPosition(CarAI_GetChaseTarget(ai), &tp);
  if (leg.d2 > kCarAIChaseReachSq || !placed) return HeadingSpeed(ai, HeadingFromCar(leg.car, (leg.node - leg.at)));
  const f64 p[3] = {tp.x, tp.y, tp.z};
  GraphNodeData* n = nullptr;
  if (!AIGraph_FindNearestNode(&n, leg.graph, p) || !n) return ai->cruiseSpeed;
  // The next node is also the one nearest the target, so there is no turn to plan and the car
  // slows as it closes in.
  if (n == ai->nextNode) return ai->cruiseSpeed * f32(leg.d2 / kCarAITurnReachSq);
  GraphNodeData* after = RouteAfter(leg.graph, ai->nextNode, n->id);
  // Without a route onward the turn is judged by the straight line to the target's nearest node.
  if (!after) after = n;
  if (ai->cruiseSpeed < 5.0f) return ai->cruiseSpeed;
  f64 a = 0.0;
  if (!TurnAngle(leg.at, leg.node, NodePosition(after), &a)) return ai->cruiseSpeed;
  if (a < kCarAISteerLimit) return 5.0f + f32(kChaseTurnRange - a) * (ai->cruiseSpeed - 5.0f) / kChaseTurnRange;
  return 5.0f;
}

void CarAI_SpeedControl(CarAI* ai) {
  Car* car = CarAI_GetCar(ai);
  if (!car) return;
  const f32 e = ai->desiredSpeed - CarSpeedKmh(car);
  // Moves the car's present thrust by a hundredth of the speed error: at thrust 0.4 and 10 km/h
  // too slow it becomes 0.5. Holding a speed therefore needs no separate throttle value.
  ai->throttle = std::clamp(Car_GetThrust(car) + 0.01f * e, 0.0f, 1.0f);
  // Being slightly too fast only eases the throttle; the brake waits for an excess of more than 5
  // km/h.
  ai->braking = ai->stopRequest != 0.0f || e < -5.0f ? 1.0f : 0.0f;
}

void CarAI_SteerToNode(CarAI* ai) {
  Car* car = CarAI_GetCar(ai);
  if (!car) return;
  ai->desiredSpeed = CarAI_PlanSpeed(ai);
  CarAI_SpeedControl(ai);
  if (!ai->nextNode) return;
  ai->steering = SteeringFor(HeadingFromCar(car, (NodePosition(ai->nextNode) - CarPosition(car))));
  // Uses the throttle just set by CarAI_SpeedControl, so that call must come first. Steering is
  // softened under power: full at throttle 0, 52.5% at 0.5 and 5% at 1.
  ai->steering *= (1.0f - ai->throttle) * 0.95f + 0.05f;
}

void CarAI_ChaseStep(CarAI* ai) {
  Car* car = CarAI_GetCar(ai);
  if (!car) return;
  // A chasing car that has arrived has cruise speed 0; it then turns toward the target itself
  // instead of a node.
  const bool moving = ai->cruiseSpeed != 0.0f && ai->nextNode;
  const Vec3d& at = CarPosition(car);
  Vec3d toward = at;
  if (moving) toward = NodePosition(ai->nextNode);
  else TargetPosition(CarAI_GetChaseTarget(ai), &toward);
  const f64 h = HeadingFromCar(car, (toward - at));
  const bool aside = std::fabs(h) > kCarAISteerLimit;
  ai->steering = SteeringFor(h);
  if (moving) ai->desiredSpeed = CarAI_PlanChaseSpeed(ai);
  else ai->desiredSpeed = aside ? 5.0f : f32(std::fabs(h) * 28.647888);
  CarAI_SpeedControl(ai);
  // Replaces the brake CarAI_SpeedControl chose. A stopped car facing well away must have it off
  // to turn at all, although a stop is requested.
  ai->braking = !moving && aside ? 0.0f : ai->stopRequest;
}

// Returns whether to chase on this run, and keeps the target and its timer up to date.
bool CarAI_UpdateChase(CarAI* ai) {
  Car* car = CarAI_GetCar(ai);
  if (!car || !car->detectionActive) {
    Hold(ai->chaseTarget, nullptr);
    ai->chaseTimer = 0;
    return false;
  }
  QTask* current = CarAI_GetChaseTarget(ai);
  // A held handle that no longer yields a task means the target is gone. The car returns to its
  // path for this run and looks for another enemy on the next.
  if (ai->chaseTarget && (!current || IsDeadHuman(current))) {
    Hold(ai->chaseTarget, nullptr);
    return false;
  }
  if (AIDetection* record = CarDetection(car)) {
    // The last node in the list is an end marker without a successor, so the loop stops before it.
    for (ListNode* n = List_First(&record->enemies); n && n->next; n = n->next) {
      const DetectionSlot* slot = reinterpret_cast<const DetectionSlot*>(n);
      QTask* seen = QTaskHandle_Get(slot->target);
      Vec3d unused{};
      if (!slot->visible || !TargetPosition(seen, &unused)) continue;
      // The first visible enemy in the list wins, even over the current target, and each sighting
      // restarts the timer.
      Hold(ai->chaseTarget, seen);
      ai->chaseTimer = kCarAIChaseTicks;
      return true;
    }
  }
  // Out of sight, the target is still followed until the timer runs out: from 2, two more runs
  // chase and the third gives up.
  if (ai->chaseTimer == 0 || !CarAI_GetChaseTarget(ai)) {
    Hold(ai->chaseTarget, nullptr);
    ai->chaseTimer = 0;
    return false;
  }
  --ai->chaseTimer;
  return true;
}

void CarAI_Run(QTask* task, void*) {
  CarAI* ai = QTask_As<CarAI>(task);
  if (!ai->pathStarted && ai->pathId != -1) {
    PatrolPath_StartCursor(&ai->path, ai->pathId, 0);
    ai->pathStarted = 1;
  }
  Car* car = CarAI_GetCar(ai);
  AIGraph* graph = CarAI_GetGraph(ai);
  if (!car || !graph || !ai->pathStarted || !ai->path.path) return;
  const Vec3d& at = CarPosition(car);
  if (CarAI_UpdateChase(ai)) {
    Vec3d tp{};
    TargetPosition(CarAI_GetChaseTarget(ai), &tp);
    const f64 p[3] = {tp.x, tp.y, tp.z};
    GraphNodeData* n = nullptr;
    // The car drives only to the node nearest the target, then stops there and turns to face it.
    if (AIGraph_FindNearestNode(&n, graph, p) && n && !CarAI_IsNearNode(ai, n->id)) {
      ai->nextNode = CarAI_FindNextNode(ai, at, graph, n->id);
      ai->cruiseSpeed = kCarAIChaseSpeed;
      ai->stopRequest = 0.0f;
    } else {
      ai->cruiseSpeed = 0.0f;
      ai->stopRequest = 1.0f;
    }
    CarAI_ChaseStep(ai);
  } else if (const PatrolPathCommand* c = PatrolPath_GetCurrentCommand(&ai->path)) {
    switch (c->command) {
      case PATROLPATHCOMMAND_WALKTO:
      case PATROLPATHCOMMAND_RUNTO:
        if (CarAI_IsNearNode(ai, c->parameter)) {
          // The run that reaches the node only advances the path; the previous throttle, steering
          // and brake are sent once more.
          PatrolPath_NextCommand(&ai->path);
        } else {
          // Chosen afresh on every run, so the car finds its way again after a chase or a push off
          // its route.
          ai->nextNode = CarAI_FindNextNode(ai, at, graph, c->parameter);
          // The set speed starts at zero, so a path needs a set-speed command before its drive
          // commands to give them a cruise speed.
          ai->cruiseSpeed = ai->setSpeed;
          ai->stopRequest = 0.0f;
          CarAI_SteerToNode(ai);
        }
        break;
      case PATROLPATHCOMMAND_DELAY:
        Stop(ai);
        // The count is tested before it is raised: a delay of 10 counts on eleven runs and moves
        // on at the twelfth.
        if (ai->waitCount > c->parameter) {
          PatrolPath_NextCommand(&ai->path);
          ai->waitCount = 0;
        } else {
          ++ai->waitCount;
        }
        break;
      case PATROLPATHCOMMAND_END:
      case PATROLPATHCOMMAND_QUIT:
        Stop(ai);
        ai->desiredSpeed = 0.0f;
        ai->steering = 0.0f;
        break;
      case PATROLPATHCOMMAND_SETSPEED:
        ai->stopRequest = 0.0f;
        ai->setSpeed = f32(c->parameter);
        PatrolPath_NextCommand(&ai->path);
        break;
      default:
        Sys_Warning("Command not supported by CARAI: %d.", c->command);
        // Skipping the command keeps an unknown one from holding up the path and repeating the
        // warning on every run.
        PatrolPath_NextCommand(&ai->path);
        break;
    }
  }
  CarAI_SendDriveStep(ai, ai->frameTick, ai->throttle, ai->steering, ai->braking);
  ++ai->frameTick;
}

void CarAI_Init() {
  g_type = QTaskType_Define("CarAI", sizeof(CarAI), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(g_type, QTaskEvent_Create, CarAI_Create);
  QTaskType_SetHandler(g_type, QTaskEvent_Run, CarAI_Run);
  QTaskType_SetHandler(g_type, QTaskEvent_Delete, Delete);
  QTaskType_SetHandler(g_type, ParamEvent_GetDeclarations(), GetDeclarations);
  QTaskType_SetHandler(g_type, ParamEvent_LevelLoaded(), CarAI_Load);
  CarAI c{};
  g_params = ParamList_Create(3);
  Param_Declare(g_params, &c, &c.carId, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &c, &c.graphId, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
  Param_Declare(g_params, &c, &c.pathId, i32(ParamType_GetInt32()), kParamFlagsDefault, nullptr);
}

void CarAI_Shutdown() {
  // Does nothing when the type is not defined, so a second call has no effect.
  if (g_type == kQTaskTypeUndefined) return;
  ParamList_Free(g_params);
  g_params = nullptr;
  QTaskType_Undefine(g_type);
  g_type = kQTaskTypeUndefined;
}

// Holds the undefined type before CarAI_Init and after CarAI_Shutdown.
u16 CarAI_GetTypeId() { return g_type; }
