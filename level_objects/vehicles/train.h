// Train: a rail vehicle riding a spline route of the level without physics. Each drive step
// advances its distance along the route by its speed (from a thrust channel) and places it and
// its wagons, further Train tasks made as its children, on the route: each wagon hangs on the
// rear route point of the vehicle before it. Riders move with it through the ground-motion
// query and the parent-moved event; its death zones read its speed and velocity.
#pragma once
#include "core/level/levelexpr.h"
#include "engine_objects/physics/vehicle.h"

struct SoundValueArray;

constexpr u32 kTrainModelNameSize = 256;
constexpr u32 kTrainSoundParams = 2;
constexpr f32 kTrainKmh = 37.925926f;  // units per tick

enum TrainControl : u32 { kTrainThrust = 0 };
enum TrainChannel : u32 { kTrainChannelThrust = 0, kTrainChannelPilotAnim = 1, kTrainChannelCount = 2 };

struct Train {
  Vehicle vehicle;
  // Level parameters.
  f32 routeStart;     // units
  f32 startThrust;
  i32 splineId;       // level id of the route
  char modelName[kTrainModelNameSize];
  f32 thrustStep;     // per drive step
  f32 maxSpeed;       // km/h at thrust 1
  u8 reversed;
  f32 lateralOffset;  // metres
  f32 verticalOffset;
  LevelExpression engineExpression;
  // Where the body's origin lies between its two route points, and their distance.
  f32 bogieRatio;
  f32 bogieDistance;
  f32 speed;          // units per tick
  f32 routePosition;  // units
  i32 wagonCount;
  SoundValueArray* soundParams;
  i32 lastRunTick;
  QTaskHandle engineSound;
};

void Train_Init();
void Train_Shutdown();
u16 Train_GetTypeId();
// What the death zones read of a train: the train of a task or of its parent (null when
// neither is one), its speed (units per tick) and its velocity triple.
QTask* Train_Of(QTask* task);
f32 Train_GetSpeed(QTask* train);
const f32* Train_GetVelocity(QTask* train);

// Model, route points, parts, and the chain placed (riders stay when the load says so).
void Train_Load(QTask* train, void* param);
void Train_DriveStep(QTask* train, void* param);
void Train_GetChannelInfo(QTask* train, void* param);
void Train_Run(QTask* train, void* param);
// GameEvent_GetGroundMotion: runs the train first, then its last placement's turn and move.
void Train_GetGroundMotion(QTask* train, void* param);
// Places the chain of the locomotive on the route; riders move with it when asked.
void Train_UpdatePhysics(Train* locomotive, bool moveRiders);
// The two bodies' route points give a body its pose: a the front, b the rear.
void Train_TakeRoutePoints(Train* body, const Vec3d& a, const Vec3d& b);
