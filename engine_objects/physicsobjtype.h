// Physics-object types: one record per model that can be simulated as a rigid body, defined by
// the scripts below "LOCAL:physicsobj" through DefinePhysicsObjType: the task type its objects
// belong to, mass and box, the model points that touch the world, the rest thresholds, and a
// block of further values that the task type parses itself (a vehicle's VehicleParams).
// The records are read once when the Flow task is created and freed when it is deleted.
#pragma once
#include "core/script/symbols.h"
#include "core/types.h"
#include "engine_objects/physics/rigidbody.h"

struct VirModel;

constexpr u32 kPhysicsObjTypeMax = 100;
constexpr u32 kPhysicsObjTypeMaxContacts = 22;
constexpr u32 kPhysicsObjTypeNameSize = 32;
constexpr u32 kPhysicsObjTypeTextSize = 256;
constexpr u32 kPhysicsObjTypeModelSize = 16;
constexpr u32 kVehicleMaxDragPoints = 8;

struct PhysicsObjTypeContact {
  i32 point;  // index of an attachment point of the model
  i32 kind;   // for the derived types (a vehicle tells its wheels by it)
  i32 value;
  f32 restitution;
  f32 realValue;
  f32 friction;
};

struct PhysicsObjType {
  u16 taskType;
  i32 value;
  f32 mass;
  f32 extents[3];  // metres from the script; model units once derived from the points
  char name[kPhysicsObjTypeNameSize];
  char text[kPhysicsObjTypeTextSize];
  char model[kPhysicsObjTypeModelSize];
  i32 contactCount;
  PhysicsObjTypeContact contacts[kPhysicsObjTypeMaxContacts];
  f32 restSpeed;  // units per tick
  f32 restSpin;   // squared radians per tick
  void* extra;    // the task type's block, or null
};

// The extra block of Vehicle; a derived kind's block begins with it.
struct VehicleParams {
  f32 handling[10];
  i32 dragPointCount;
  DragPoint dragPoints[kVehicleMaxDragPoints];
  f32 length;      // units
  f32 halfAngleA;  // radians
  f32 halfAngleB;
};
static_assert(sizeof(VehicleParams) == 280);

// Parameter of PhysicsObjTypeEvent_ParseArgs: the type reads its values from `next` on,
// advancing it past what it read.
struct PhysicsObjTypeParseArgs {
  void* block;
  const ScriptArgs* args;
  u32 next;
};

void PhysicsObjType_Init();
void PhysicsObjType_Shutdown();
// Type-level events (sent with no task): GetArgsSize takes a u32* for the size, ParseArgs a
// PhysicsObjTypeParseArgs*, FreeArgs a PhysicsObjType**.
int PhysicsObjTypeEvent_ParseArgs();
int PhysicsObjTypeEvent_GetArgsSize();
int PhysicsObjTypeEvent_FreeArgs();

ScriptValue* PhysicsObjType_ScriptDefine(ScriptValue* out, ScriptUserData userData, const ScriptArgs* args);
void PhysicsObjType_LoadDir(const char* folder);
void PhysicsObjType_ParseConfigFile(const char* file);
void PhysicsObjType_UnloadAll();

const PhysicsObjType* PhysicsObjType_FindByModel(const char* model);
u32 PhysicsObjType_GetCount();
PhysicsObjType* PhysicsObjType_GetRecord(u32 index);
// The three extents; when any is zero, replaced (in the record) by those of the contact points
// on the model, infinite without readable points.
const f32* PhysicsObjType_GetExtents(PhysicsObjType* record);
// Attachment point `index` of the model's finest level times the scale; false (out untouched)
// when the model has no such point.
bool PhysicsObjType_GetModelPoint(const VirModel* model, i32 index, const f32 scale[3], f32 out[3]);
// The definition script being run, for the errors of the types' own blocks.
const char* PhysicsObjType_GetScriptName();
// Reads a VehicleParams block from *next on.
void Vehicle_ParsePhysicsParams(void* block, u32* next, const ScriptArgs* args);
