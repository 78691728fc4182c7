// PhysicsObj: the abstract base of every world object that moves as a rigid body (vehicles,
// thrown grenades, loose physics objects, the physics parts of models). It adds to a
// RigidDynCubeObj a rigid body, the binding to a physics-object type and up to 22 contact
// points, and one simulation step: gravity and damping, the contact points' one-tick paths
// traced in one batch, the first colliding one answered with an impulse and friction, the move,
// and the move undone when a contact point ends up under the terrain. Derived types call the
// set-up, binding and step from their own handlers; the base's own are fatal.
//
// PhysicsMagicObj: a PhysicsObj made from a model's magic point; it follows its parent while
// attached and carries the physics state for the type that simulates it once it comes loose.
#pragma once
#include "core/math.h"
#include "engine_objects/physics/rigidbody.h"
#include "engine_objects/physicsobjtype.h"
#include "world/rigiddyncubeobj.h"
#include "world/trace.h"

constexpr f32 kPhysicsGravity = 44.600887f;  // 9.8 m/s^2 at 30 ticks per second, units per tick^2
constexpr f32 kPhysicsCreepSpeed = 40.96f;   // 0.01 m per tick: slower bodies do not move
constexpr f64 kPhysicsPenetrationReach = 20480.0;  // 5 m up from each contact point
constexpr i32 kPhysicsObjForceCapacity = 32;
constexpr u32 kPhysicsObjModelNameSize = 16;

struct PhysicsContact {
  i32 kind;
  i32 value;
  f32 restitution;
  Vec3f bodyPoint;  // the model's attachment point times the object's scale, body frame
  u8 enabled;       // derived types switch it
  u8 defined;       // 1 for the slots the type defines
  u8 hit;           // collided or penetrated during the last step
  f32 realValue;
  f32 friction;
  Vec3f normal;  // unit normal of the last surface met
  f32 distance;
  u32 reserved;
};

struct PhysicsObj {
  RigidDynCubeObj rigid;
  RigidBody body;
  char modelName[kPhysicsObjModelNameSize];  // for derived types' level parameters
  Vec3d startPosition;
  Vec3f vector;
  Mat3 secondOrientation;
  const PhysicsObjType* physicsType;  // null: not simulated
  i32 groundContacts;  // collisions and terrain penetrations of the last step
  PhysicsContact contacts[kPhysicsObjTypeMaxContacts];
  i32 contactCount;
  u8 disturbed;  // set by derived types when they push the object
  Mat3 previousOrientation;
  Vec3d previousPosition;
  Mat3 lastRotation;  // orientation x previous orientation^T of the last step
  Vec3d lastDisplacement;
  u8 collide;  // 1: the contact points are traced against the world (the default)
  u8 upright;  // 1: the up axis is kept and vertical motion removed
  TraceTerrainMemo* terrainMemo;  // owned: the terrain's answers to the last step's traces
};

struct PhysicsMagicObj {
  PhysicsObj physics;
  Vec3d localOffset;
  Mat3 localOrientation;
  QTask* owner;
};

// Parameter of PhysicsObjEvent_GetPointMotion.
struct PhysicsPointMotion {
  const Vec3d* point;
  Vec3d displacement;
  Mat3 rotation;
};

// Parameter of PhysicsObjEvent_Contact: a handler that sets a non-zero answer lets the contact
// pass (glass breaks instead of stopping the object).
struct PhysicsContactEvent {
  QTask* object;
  const TraceResult* result;
  u32 answer;
};

void PhysicsObj_Init();
void PhysicsObj_Shutdown();
u16 PhysicsObj_GetTypeId();
int PhysicsObjEvent_Unsent();
int PhysicsObjEvent_GetPointMotion();
int PhysicsObjEvent_Contact();

void PhysicsObj_IsOtherTask(QTask* obj, void* param);
void PhysicsObj_FreeTypeArgs(QTask* obj, void* param);
void PhysicsObj_GetPointMotion(QTask* obj, void* param);

void PhysicsObj_Setup(QTask* obj);
void PhysicsObj_SetType(QTask* obj, const PhysicsObjType* record);
void PhysicsObj_Release(QTask* obj);
// One step. g in units per tick^2; kv scales the velocity and kw the angular momentum; the
// filter goes to the traces. An object without a physics type does not move. Without `collide`
// the contacts are neither traced nor kept out of the terrain; with `upright` the body only
// turns about its up axis and moves level.
void PhysicsObj_Simulate(QTask* obj, f32 g, f32 kv, f32 kw, World* world, u8 filterEvent, void* filterParam);
void PhysicsObj_StepBody(QTask* obj, f32 g, f32 kv, f32 kw);
// 2 when a contact collided, else 0.
i32 PhysicsObj_CollideContacts(QTask* obj, f32 g, f32 kw, World* world, u8 filterEvent, void* filterParam);
// 0 when a contact point is under the terrain, else 1.
i32 PhysicsObj_CheckTerrainPenetration(QTask* obj, World* world, u8 filterEvent, void* filterParam);
// Clears the disturbed flag; 0 without a physics type.
i32 PhysicsObj_IsResting(QTask* obj);

void PhysicsMagicObj_Init();
void PhysicsMagicObj_Shutdown();
u16 PhysicsMagicObj_GetTypeId();
void PhysicsMagicObj_Create(QTask* obj, void* param);
void PhysicsMagicObj_ParentUpdate(QTask* obj, void* param);
void PhysicsMagicObj_IsOtherTask(QTask* obj, void* param);
