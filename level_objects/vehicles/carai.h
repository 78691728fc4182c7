// CarAI: the computer driver of one Car. It works through a patrol path's commands (drive to a
// graph node, wait, set the speed, stop), finds its way from node to node over the AIGraph's
// route table, plans a speed that slows down for turns and stops, and sends the car one channel
// frame a tick. While the car's detection sees a target it leaves the path and chases the
// target over the graph, for up to 20 seconds after losing sight of it.
#pragma once
#include "ai/patrolpath.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"

struct AIGraph;
struct Car;
struct GraphNodeData;

constexpr f64 kCarAINearSq = 150994944.0;      // 3 m
constexpr f64 kCarAITurnReachSq = 1677721600.0;  // 10 m: inside it the turn at the node decides
constexpr f64 kCarAIChaseReachSq = 3288334336.0;  // 14 m
constexpr f32 kCarAIKmhPerUnitTick = 0.0263671875f;
constexpr f32 kCarAISteerLimit = 0.17453294f;  // 10 degrees
constexpr i32 kCarAIChaseTicks = 600;          // 20 s after the target was last seen
constexpr f32 kCarAIChaseSpeed = 20.0f;        // km/h

struct CarAI {
  QTask task;
  i32 graphId;
  i32 pathId;
  i32 carId;
  // Handles, so that a car, graph or chased human deleted first leaves nothing dangling.
  QTaskHandle graph;
  PatrolCursor path;
  QTaskHandle car;
  i32 frameTick;
  u8 pathStarted;
  f32 throttle;
  f32 steering;
  f32 braking;  // 1.0 on, 0 off
  f32 desiredSpeed;  // km/h
  GraphNodeData* nextNode;
  f32 cruiseSpeed;  // km/h
  f32 stopRequest;  // 1.0: stop here
  QTaskHandle chaseTarget;
  i32 chaseTimer;
  i32 waitCount;
  f32 setSpeed;  // km/h
};

void CarAI_Init();
void CarAI_Shutdown();
u16 CarAI_GetTypeId();

void CarAI_Create(QTask* task, void* param);
void CarAI_Run(QTask* task, void* param);
void CarAI_Load(QTask* task, void* param);

// The car and graph while both are alive, else null.
Car* CarAI_GetCar(CarAI* ai);
AIGraph* CarAI_GetGraph(CarAI* ai);
QTask* CarAI_GetChaseTarget(CarAI* ai);

void CarAI_SendDriveStep(CarAI* ai, i32 tick, f32 throttle, f32 steering, f32 braking);
// The next node on the way from the node nearest to position toward the target node.
GraphNodeData* CarAI_FindNextNode(CarAI* ai, const Vec3d& position, AIGraph* graph, i32 target);
// As CarAI_FindNextNode, writing the chosen node's world position (out untouched without one).
GraphNodeData* CarAI_SetNextNodeTarget(CarAI* ai, Vec3d* out, AIGraph* graph, const Vec3d& position, i32 target);
bool CarAI_IsNearNode(CarAI* ai, i32 nodeId);
f32 CarAI_PlanSpeed(CarAI* ai);
f32 CarAI_PlanChaseSpeed(CarAI* ai);
void CarAI_SpeedControl(CarAI* ai);
void CarAI_SteerToNode(CarAI* ai);
void CarAI_ChaseStep(CarAI* ai);
// True while chasing: a visible enemy of the car's detection, or the last one for up to
// kCarAIChaseTicks after it was lost.
bool CarAI_UpdateChase(CarAI* ai);
