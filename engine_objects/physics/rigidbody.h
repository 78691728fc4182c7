// Rigid-body dynamics: one body's mass, inertia, motion and the forces gathered during a tick,
// with the operations that add forces, advance the body by one tick and answer a contact.
//
// Units: world units (4096 per metre) and ticks. There is no time step: one RigidBody_Step is
// one tick, a velocity is units per tick, an angular velocity radians per tick, and a "force"
// is the change of momentum it causes in one tick (its velocity change is force / mass, whole).
// The orientation the operations read and rewrite belongs to the owner (world = M x body).
#pragma once
#include "core/math.h"
#include "core/types.h"

// Force and point of application, both in the body frame, the point relative to the centre.
struct ForceRecord {
  Vec3f force;
  Vec3f point;
};
static_assert(sizeof(ForceRecord) == 24);

// A drag surface: coefficient, unit normal (body frame) and surface point (body frame, units).
struct DragPoint {
  f32 c;
  Vec3f normal;
  Vec3f point;
};
static_assert(sizeof(DragPoint) == 28);

struct RigidBody {
  f32 mass;
  f32 inverseMass;
  f32 speed;  // fast length of the velocity
  Vec3f inverseInertia;   // 1/Ix, 1/Iy, 1/Iz about the body axes
  Vec3f velocity;         // world frame
  Vec3f direction;        // unit velocity, or zero at rest
  Vec3f angularMomentum;  // body frame
  Vec3f forceSum;         // body frame, of the last step that had forces
  Vec3f angularVelocity;  // world frame
  ForceRecord* forces;    // owned
  i32 capacity;
  i32 count;      // added since the last step
  i32 lastCount;  // consumed by the last step
};

// The classification of a contact by the normal speed of the touching point.
enum RigidContact : i32 { kRigidContactSeparating = 0, kRigidContactTouching = 1, kRigidContactColliding = 2 };

void RigidBody_Init(RigidBody* body, f32 mass, f32 a, f32 b, f32 c, i32 capacity);
// A solid box of edges a, b, c along the body axes; resets the motion.
void RigidBody_SetBox(RigidBody* body, f32 mass, f32 a, f32 b, f32 c);
void RigidBody_SetMass(RigidBody* body, f32 mass, f32 ix, f32 iy, f32 iz);
void RigidBody_ResetMotion(RigidBody* body);
// A capacity below 1 leaves no list.
void RigidBody_AllocForces(RigidBody* body, i32 capacity);
// Frees the list and clears the record; without a list nothing changes.
void RigidBody_Free(RigidBody* body);
// Past the capacity the record is dropped (a caller's fault: asserted in debug builds).
void RigidBody_AddForce(RigidBody* body, const ForceRecord& record);
void RigidBody_SetDragPoint(DragPoint* point, f32 c, f32 px, f32 py, f32 pz, f32 nx, f32 ny, f32 nz);
// One force per drag point with c > 0, growing with the square of the stream u (world frame).
void RigidBody_AddDragForces(const DragPoint* points, i32 count, f32 k, RigidBody* body, const Mat3& orientation,
                             const Vec3f& u);
// Returns 1 when the orientation was changed.
i32 RigidBody_Step(RigidBody* body, Mat3& orientation);
void RigidBody_UpdateSpeed(RigidBody* body);
// angular velocity x r + velocity, r a world-oriented offset from the centre.
Vec3f RigidBody_PointVelocity(const RigidBody* body, const Vec3f& r);
// n: unit normal of the surface hit, pointing out of it.
i32 RigidBody_ClassifyContact(const Vec3f& n, const RigidBody* body, const Vec3f& r, f32* vn);
void RigidBody_ApplyContactImpulse(RigidBody* body, const Mat3& orientation, const Vec3f& n, const Vec3f& r, f32 vn,
                                   f32 e);
void RigidBody_ApplyContactFriction(RigidBody* body, const Vec3f& n, f32 g, f32 mu, f32 kw);
