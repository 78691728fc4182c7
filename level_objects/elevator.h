// Elevator: a platform or car that travels along a spline path of the level whose waypoints are
// its floors, called by level expressions (one per floor, up and down steps on rising edges,
// and an enable that holds it). It speeds up to its top speed, slows in proportion over the
// last 4 m, sounds its start, stop and motion, publishes its floor and state, carries its
// children, and gives the humans standing on it its motion of the tick.
// ElevatorFloorIndicator: a lamp that shows a lit or unlit model by an expression and sounds
// while another holds, following a moving parent.
#pragma once
#include "core/level/levelexpr.h"
#include "core/math.h"
#include "core/task.h"
#include "core/types.h"
#include "world/rigiddyncubeobj.h"

constexpr u32 kElevatorFloorExpressions = 10;
constexpr f32 kElevatorSlowDistance = 16384.0f;  // 4 m
constexpr f32 kElevatorMinSpeed = 0.1f;          // metres per second
constexpr f32 kElevatorUnitsPerSpeed = 136.53334f;  // units a tick at 1 m/s
constexpr i32 kElevatorNoPath = -1;

struct Elevator {
  RigidDynCubeObj rigid;  // its orientation is the current one
  Vec3d position;         // where the path puts it
  Vec3d previousPosition;  // at the start of this tick
  Mat3 orientation;        // its own, combined with the path's
  Mat3 previousOrientation;
  char modelName[16];
  i32 pathId;  // level id of the SplineObj, kElevatorNoPath for none
  f32 distance;       // along the path, world units
  f32 startDistance;
  u8 straight;         // on the line from the first to the last waypoint
  u8 keepOrientation;  // does not turn with the path
  f32 speed;           // metres per second
  f32 topSpeed;
  f32 acceleration;  // metres per second a tick
  i32 wantedFloor;
  f64 floor;  // the position as a floor number with fraction
  f64 lastFloor;
  u8 isWantedFloor[kElevatorFloorExpressions];
  i32 inactiveTicks;  // ticks it has stood at its wanted floor
  u8 exported;
  LevelExpression floorExpressions[kElevatorFloorExpressions];
  LevelExpression upExpression;
  LevelExpression downExpression;
  LevelExpression enableExpression;
  u8 lastUp, lastDown;
  u8 isMoving, isStart, isStop;
  char startSound[32];
  char stopSound[32];
  char movingSound[32];
  QTaskHandle movingSoundInstance;
  u8 lastEnable;
  i32 lastRunTick;  // the level's tick count of the last run
};

struct ElevatorFloorIndicator {
  RigidDynCubeObj rigid;
  Vec3d position;
  Mat3 orientation;
  Vec3d localOffset;
  Mat3 localOrientation;
  char litModel[16];
  char unlitModel[16];
  char sound[16];
  LevelExpression lightExpression;
  LevelExpression soundExpression;
};

void ElevatorFloorIndicator_Init();
void ElevatorFloorIndicator_Shutdown();
void Elevator_Init();
void Elevator_Shutdown();
u16 Elevator_GetTypeId();
u16 ElevatorFloorIndicator_GetTypeId();
