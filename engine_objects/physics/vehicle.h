// The vehicle base type: a PhysicsObj with its model's parts (wheels, rotors, doors, seats,
// guns) in a container it runs itself, two blocks of control values that its driver sets
// through channel frames and its physics follows, and the VehicleParams block of its physics
// type. Level areas count the vehicles of the game's list inside them ("CRITERIA_VEHICLE").
// The kinds (car, helicopter, plane, train, missile) derive from it and supply create, delete
// and tick; the base's own are fatal.
#pragma once
#include "core/tasklist.h"
#include "engine_objects/physics/physicsobj.h"

constexpr u32 kVehicleControls = 4;
constexpr u32 kVehicleStateWords = 28;
constexpr u32 kVehicleStateSize = kVehicleStateWords * 4;

struct Vehicle {
  PhysicsObj physics;
  f32 current[kVehicleControls];    // in effect; the kind moves them toward the requested
  f32 requested[kVehicleControls];  // what the driver asked for
  u32 kindWord;
  u8 brake;
  u8 active;  // 1 while inserted in the world
};

void Vehicle_Init();
void Vehicle_Shutdown();
u16 Vehicle_GetTypeId();
int VehicleEvent_Destroy();
int VehicleEvent_Unsent();
// The criterion's bit, 0 before Vehicle_Init.
u32 Vehicle_GetCriteriaBit();

// The game's list of its vehicles, which the area criterion counts; null: none.
void Vehicle_SetList(QTaskList* list);
QTaskList* Vehicle_GetList();
struct AreaActivate;
// The criterion: one for each vehicle of the list whose position lies in the area.
void Vehicle_CountInArea(const AreaActivate* area, i32* count);

void Vehicle_Setup(QTask* vehicle);
void Vehicle_Release(QTask* vehicle);
void Vehicle_CreateParts(QTask* vehicle);
void Vehicle_DeleteParts(QTask* vehicle);
void Vehicle_RunParts(QTask* vehicle);
void Vehicle_ResetControls(QTask* vehicle);

// The 28-word state buffer: velocity, a zero word, position, orientation, both control blocks.
// Save takes AnimSaveStateArgs, load AnimLoadStateArgs; load leaves the position to the caller.
void Vehicle_SaveState(QTask* vehicle, void* param);
void Vehicle_LoadState(QTask* vehicle, void* param);
void Vehicle_GetBounds(QTask* vehicle, void* param);
void Vehicle_ParseTypeArgs(QTask* none, void* param);
void Vehicle_GetTypeArgsSize(QTask* none, void* param);
void Vehicle_WorldInsert(QTask* vehicle, void* param);
void Vehicle_WorldRemove(QTask* vehicle, void* param);
