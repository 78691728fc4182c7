// DeathZone: an invisible part of a vehicle's model (the front of a train, the wheels of a car)
// that kills every human inside it while the vehicle moves. Each tick of a moving vehicle the
// zone sends its event to every listed human, which decides by itself whether it is inside
// and the vehicle fast enough.
#pragma once
#include "core/math.h"
#include "core/task.h"
#include "world/magicobj.h"

// The record of DeathZone_GetEventId.
struct DeathZoneRecord {
  QTask* zone;
  const f32* velocity;  // the vehicle's, units per tick (3 floats)
};

struct DeathZone {
  MagicObj part;  // local position and orientation in the vehicle's frame, the vehicle as owner
};

// A train's speed and velocity, handed in by the trains' module (none: trains are vehicles
// like any other).
struct DeathZoneTrainFunctions {
  QTask* (*trainOf)(QTask* task);  // the train of the task or of its parent, or null
  f32 (*speed)(QTask* train);
  const f32* (*velocity)(QTask* train);
};
void DeathZone_SetTrainFunctions(const DeathZoneTrainFunctions* functions);
const DeathZoneTrainFunctions* DeathZone_GetTrainFunctions();

// The type, its event and the constant TASKTYPE_DEATHZONE.
void DeathZone_Init();
void DeathZone_Shutdown();
u16 DeathZone_GetTypeId();
int DeathZone_GetEventId();

// The zone's world position and its reach: the model's radius times its largest scale.
const Vec3d& DeathZone_GetPosition(QTask* zone);
f32 DeathZone_GetRadius(QTask* zone);
