/*
 * Advances one rigid body a tick at a time and answers its contacts. Forces are gathered in the
 * body frame; RigidBody_Step sums them, turns the sum into a world-frame velocity change, adds
 * their torque to the body-frame angular momentum and rewrites the owner's orientation matrix,
 * while moving the position is left to the owner. A contact is classified first, which yields the
 * normal speed the impulse needs; friction follows, since it reads the direction the impulse has
 * refreshed. Code that writes the velocity must call RigidBody_UpdateSpeed to keep speed and
 * direction in line.
 */
#include "engine_objects/physics/rigidbody.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "core/memory.h"

namespace {

Vec3f Add(const Vec3f& a, const Vec3f& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3f Scale(const Vec3f& a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3f Mul(const Vec3f& a, const Vec3f& b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vec3f Cross(const Vec3f& a, const Vec3f& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
f32 Dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
bool IsZero(const Vec3f& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Unit length by the exact root; a zero vector stays zero.
Vec3f UnitOrZero(const Vec3f& v) {
  const f32 l = std::sqrt(Dot(v, v));
  return l > 0.0f ? Scale(v, 1.0f / l) : v;
}

void NormalizeQuat(f32 q[4]) {
  // The length is not zero here: RigidBody_Step adds a quaternion perpendicular to the unit one it
  // starts from, which can only lengthen it.
  const f32 s = 1.0f / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (int i = 0; i < 4; ++i) q[i] *= s;
}

}  // namespace

void RigidBody_Init(RigidBody* body, f32 mass, f32 a, f32 b, f32 c, i32 capacity) {
  RigidBody_SetBox(body, mass, a, b, c);
  RigidBody_AllocForces(body, capacity);
}

void RigidBody_SetBox(RigidBody* body, f32 mass, f32 a, f32 b, f32 c) {
  constexpr f32 kTwelfth = 0.083333336f;
  // Each moment takes the two edges across its axis: mass 12 with edges 1, 2, 3 gives 12 * (4 + 9)
  // / 12 = 13 about x, 10 about y and 5 about z.
  RigidBody_SetMass(body, mass, mass * (b * b + c * c) * kTwelfth, mass * (a * a + c * c) * kTwelfth,
                    mass * (a * a + b * b) * kTwelfth);
}

// Mass and moments must not be zero, as their reciprocals are stored. The reset stops the body and
// forgets queued forces, so set the mass before the motion.
void RigidBody_SetMass(RigidBody* body, f32 mass, f32 ix, f32 iy, f32 iz) {
  body->mass = mass;
  body->inverseMass = 1.0f / mass;
  body->inverseInertia = {1.0f / ix, 1.0f / iy, 1.0f / iz};
  RigidBody_ResetMotion(body);
}

void RigidBody_ResetMotion(RigidBody* body) {
  body->velocity = body->direction = body->angularMomentum = {0, 0, 0};
  body->forceSum = body->angularVelocity = {0, 0, 0};
  body->speed = 0.0f;
  body->count = 0;
  body->lastCount = 0;
}

// Overwrites the list pointer without freeing it, so a body that already has a list must go
// through RigidBody_Free first, which also wipes its mass.
void RigidBody_AllocForces(RigidBody* body, i32 capacity) {
  body->capacity = capacity;
  body->forces = capacity < 1 ? nullptr
                              : static_cast<ForceRecord*>(Mem_Alloc(sizeof(ForceRecord) * size_t(capacity),
                                                                     alignof(ForceRecord)));
}

void RigidBody_Free(RigidBody* body) {
  if (!body->forces) return;
  Mem_Free(body->forces);
  std::memset(body, 0, sizeof *body);
}

void RigidBody_AddForce(RigidBody* body, const ForceRecord& record) {
  assert(body->count < body->capacity && "more forces in one tick than the body has room for");
  if (!body->forces || body->count >= body->capacity) return;
  body->forces[body->count++] = record;
}

void RigidBody_SetDragPoint(DragPoint* point, f32 c, f32 px, f32 py, f32 pz, f32 nx, f32 ny, f32 nz) {
  point->c = c;
  point->normal = UnitOrZero(Vec3f{nx, ny, nz});
  point->point = {px, py, pz};
}

void RigidBody_AddDragForces(const DragPoint* points, i32 count, f32 k, RigidBody* body, const Mat3& orientation,
                             const Vec3f& u) {
  const Vec3f ub = Mat3_TransposeTransform(orientation, u);
  const f32 s = Vec3f_FastLength(ub);
  const f32 K = s * s * k;
  // The negated test also leaves on NaN, not just on zero or a negative product.
  if (!(K > 0.0f)) return;
  const Vec3f d = UnitOrZero(ub);
  for (i32 i = 0; i < count; ++i) {
    const DragPoint& p = points[i];
    if (!(p.c > 0.0f)) continue;
    // The push runs along the normal with the sign of the stream across it. Stream 10, k 0.01 and
    // c 2 give K = 1, and a normal 60 degrees off the stream gets 2 * 1 * 0.5 = 1. A normal facing
    // the stream gets a negative value, so its force still points downstream.
    const f32 f = p.c * K * Dot(d, p.normal);
    RigidBody_AddForce(body, ForceRecord{Scale(p.normal, f), p.point});
  }
}

void RigidBody_UpdateSpeed(RigidBody* body) {
  body->speed = Vec3f_FastLength(body->velocity);
  body->direction = body->speed > 0.0f ? UnitOrZero(body->velocity) : Vec3f{0, 0, 0};
}

i32 RigidBody_Step(RigidBody* body, Mat3& M) {
  Quat q0;
  Quat_FromMat3(q0, M);
  body->lastCount = body->count;
  if (body->count > 0) {
    Vec3f F{0, 0, 0}, torque{0, 0, 0};
    for (i32 i = 0; i < body->count; ++i) {
      const ForceRecord& e = body->forces[i];
      F = Add(F, e.force);
      if (!IsZero(e.point) && !IsZero(e.force)) torque = Add(torque, Cross(e.point, e.force));
    }
    body->forceSum = F;
    // The sum is in the body frame and the velocity in the world frame, so it is turned by the
    // orientation from the start of the tick.
    body->velocity = Add(body->velocity, Mat3_Transform(M, Scale(F, body->inverseMass)));
    body->count = 0;
    body->angularMomentum = Add(body->angularMomentum, torque);
  }
  // Without spin the matrix is left alone, which spares it the rounding of a trip through the
  // quaternion.
  if (IsZero(body->angularMomentum)) {
    RigidBody_UpdateSpeed(body);
    return 0;
  }
  const Vec3f w = Mat3_Transform(M, Mul(body->angularMomentum, body->inverseInertia));
  body->angularVelocity = w;

  // q += (w / 2) q, w the pure quaternion on the left.
  const Vec3f h = Scale(w, 0.5f);
  const Vec3f v{q0.x, q0.y, q0.z};
  const Vec3f dv = Add(Scale(h, q0.w), Cross(h, v));
  // From the identity, w = (0, 0, 0.2) gives (0, 0, 0.1, 1) before scaling: a turn of 2 *
  // atan(0.1) = 0.1993 radians, slightly short of 0.2.
  f32 q[4] = {q0.x + dv.x, q0.y + dv.y, q0.z + dv.z, q0.w - Dot(h, v)};
  NormalizeQuat(q);
  NormalizeQuat(q);
  const f32 x = q[0], y = q[1], z = q[2], s = q[3];
  M.m[0][0] = 1 - 2 * y * y - 2 * z * z;
  M.m[0][1] = 2 * x * y - 2 * z * s;
  M.m[0][2] = 2 * x * z + 2 * y * s;
  M.m[1][0] = 2 * x * y + 2 * z * s;
  M.m[1][1] = 1 - 2 * x * x - 2 * z * z;
  M.m[1][2] = 2 * y * z - 2 * x * s;
  M.m[2][0] = 2 * x * z - 2 * y * s;
  M.m[2][1] = 2 * y * z + 2 * x * s;
  M.m[2][2] = 1 - 2 * x * x - 2 * y * y;
  // The matrix is freshly built from a unit quaternion, so its counter starts over.
  M.counter = 0;
  RigidBody_UpdateSpeed(body);
  return 1;
}

Vec3f RigidBody_PointVelocity(const RigidBody* body, const Vec3f& r) {
  return Add(Cross(body->angularVelocity, r), body->velocity);
}

i32 RigidBody_ClassifyContact(const Vec3f& n, const RigidBody* body, const Vec3f& r, f32* vn) {
  *vn = Dot(RigidBody_PointVelocity(body, r), n);
  // The bounds are one unit per tick, and exactly -1 already collides while exactly 1 still
  // touches.
  if (*vn > 1.0f) return kRigidContactSeparating;
  if (*vn <= -1.0f) return kRigidContactColliding;
  return kRigidContactTouching;
}

void RigidBody_ApplyContactImpulse(RigidBody* body, const Mat3& M, const Vec3f& n, const Vec3f& r, f32 vn, f32 e) {
  const Vec3f& D = body->inverseInertia;
  // I^-1 x = M D M^T x.
  const Vec3f ia = Mat3_Transform(M, Mul(D, Mat3_TransposeTransform(M, Cross(r, n))));
  const f32 k = Dot(n, Cross(ia, r));
  // The divisor is the velocity change along n that a unit impulse gives the contact point, by
  // turning and by moving. With r parallel to n the turning part is 0: mass 2, vn = -10 and e =
  // 0.5 give j = 1.5 * 10 * 2 = 30, a change of 15, so the point leaves at 5.
  const f32 j = -(e + 1.0f) * vn / (k + body->inverseMass);
  const Vec3f J = Scale(n, j);
  body->angularMomentum = Add(body->angularMomentum, Mat3_TransposeTransform(M, Cross(r, J)));
  // Renewed at once, so that RigidBody_PointVelocity sees the new spin before the next step.
  body->angularVelocity = Mat3_Transform(M, Mul(D, body->angularMomentum));
  body->velocity = Add(body->velocity, Scale(J, body->inverseMass));
  RigidBody_UpdateSpeed(body);
}

void RigidBody_ApplyContactFriction(RigidBody* body, const Vec3f& n, f32 g, f32 mu, f32 kw) {
  // Friction is a velocity change per tick, so mass plays no part. A vertical wall has n.z = 0 and
  // leaves early, without damping the spin either.
  f32 f = std::fabs(g * n.z);
  if (f == 0.0f) return;
  f *= mu;
  const Vec3f a = Cross(body->direction, n);
  const f32 la = std::sqrt(Dot(a, a));
  // Crossing twice with n gives the unit vector in the surface against the sliding. At rest, or
  // when moving straight along n, there is no such direction and it stays zero.
  const Vec3f t = la >= 0.00001f ? Cross(Scale(a, 1.0f / la), n) : Vec3f{0, 0, 0};
  const f32 s = std::fabs(Dot(t, body->velocity));
  // Capped at the sliding speed so that friction can stop the body but not reverse it: 22 against
  // a slide of 10 becomes 10.
  if (f > s) f = s;
  body->velocity = Add(body->velocity, Scale(t, f));
  RigidBody_UpdateSpeed(body);
  body->angularMomentum = Scale(body->angularMomentum, kw);
}
