// Rigid-body dynamics: box inertia, speed, the step, contacts, friction and drag.
#include "engine_objects/physics/rigidbody.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/memory.h"

namespace {

class RigidBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { RigidBody_Init(&body, 1000.0f, 2.0f, 3.0f, 4.0f, 4); }
  void TearDown() override { RigidBody_Free(&body); }
  RigidBody body{};
};

void ExpectVec(const Vec3f& v, f32 x, f32 y, f32 z, f32 tol = 1e-5f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

TEST_F(RigidBodyTest, BoxInertiaOfTwoByThreeByFour) {
  EXPECT_FLOAT_EQ(1.0f / body.inverseInertia.x, 1000.0f * 25.0f / 12.0f);
  EXPECT_FLOAT_EQ(1.0f / body.inverseInertia.y, 1000.0f * 20.0f / 12.0f);
  EXPECT_FLOAT_EQ(1.0f / body.inverseInertia.z, 1000.0f * 13.0f / 12.0f);
  EXPECT_FLOAT_EQ(body.inverseMass, 0.001f);
  EXPECT_EQ(body.capacity, 4);
  EXPECT_NE(body.forces, nullptr);
}

TEST_F(RigidBodyTest, SpeedIsTheFastLengthAndDirectionTheExactUnit) {
  struct Case {
    Vec3f v;
    f32 speed;
    Vec3f dir;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0.0f, {0, 0, 0}},
      {{3, 4, 0}, 4.0f + 0.41421357f * 3.0f, {0.6f, 0.8f, 0.0f}},  // 5.2426, not 5
      {{0, 0, -2}, 2.0f, {0, 0, -1}},
  };
  for (const Case& c : cases) {
    body.velocity = c.v;
    RigidBody_UpdateSpeed(&body);
    EXPECT_FLOAT_EQ(body.speed, c.speed);
    ExpectVec(body.direction, c.dir.x, c.dir.y, c.dir.z);
  }
}

TEST_F(RigidBodyTest, AStepWithoutForcesOrSpinLeavesTheBodyUntouched) {
  Mat3 m;
  Mat3_FromAngles(m, 0.3f, -0.2f, 1.1f);
  m.counter = 7;
  const Mat3 before = m;
  body.velocity = {3, 4, 0};
  body.forceSum = {1, 2, 3};
  EXPECT_EQ(RigidBody_Step(&body, m), 0);
  EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
  ExpectVec(body.velocity, 3, 4, 0, 0);
  EXPECT_FLOAT_EQ(body.speed, 5.2426405f);  // refreshed
  ExpectVec(body.forceSum, 1, 2, 3, 0);     // a step without forces keeps the last sum
  EXPECT_EQ(body.lastCount, 0);
}

TEST_F(RigidBodyTest, ForcesAreConsumedByTheStep) {
  Mat3 m;
  Mat3_RotationZ(m, 0.5f * f32(kMathPi));  // body x points along world y
  // At the centre: velocity only.
  RigidBody_AddForce(&body, ForceRecord{{1000, 0, 0}, {0, 0, 0}});
  EXPECT_EQ(RigidBody_Step(&body, m), 0);
  ExpectVec(body.velocity, 0, 1, 0);
  ExpectVec(body.angularMomentum, 0, 0, 0, 0);
  EXPECT_EQ(body.count, 0);
  EXPECT_EQ(body.lastCount, 1);
  // Off the centre: torque p x f turns the body.
  RigidBody_AddForce(&body, ForceRecord{{0, 100, 0}, {1, 0, 0}});
  RigidBody_AddForce(&body, ForceRecord{{0, 0, 50}, {0, 0, 0}});
  EXPECT_EQ(RigidBody_Step(&body, m), 1);
  ExpectVec(body.forceSum, 0, 100, 50);
  ExpectVec(body.angularMomentum, 0, 0, 100);
  EXPECT_EQ(body.lastCount, 2);
  EXPECT_EQ(m.counter, 0u);
  // The matrix stays a rotation.
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(Vec3f_Length(Mat3_Row(m, r)), 1.0f, 1e-6f);
  // World angular velocity about z, 100 / Iz.
  ExpectVec(body.angularVelocity, 0, 0, 100.0f * body.inverseInertia.z);
}

TEST_F(RigidBodyTest, AFreeSpinTurnsAboutTheSameBodyAxis) {
  Mat3 m;
  Mat3_Identity(m);
  body.angularMomentum = {0, 0, 0.01f / body.inverseInertia.z};  // 0.01 rad per tick about z
  for (int i = 0; i < 100; ++i) RigidBody_Step(&body, m);
  f32 a, b, c;
  Mat3_ToAngles(m, a, b, c);
  EXPECT_NEAR(c, 1.0f, 1e-3f);
  EXPECT_NEAR(m.m[2][2], 1.0f, 1e-6f);
}

TEST_F(RigidBodyTest, ForcesPastTheCapacityAreDroppedNotWrittenPastTheList) {
  for (int i = 0; i < 4; ++i) RigidBody_AddForce(&body, ForceRecord{{1, 0, 0}, {0, 0, 0}});
  EXPECT_DEBUG_DEATH(RigidBody_AddForce(&body, ForceRecord{{1, 0, 0}, {0, 0, 0}}), "room for");
  EXPECT_EQ(body.count, 4);
  // A body without a list takes none.
  RigidBody empty{};
  RigidBody_AllocForces(&empty, 0);
  EXPECT_EQ(empty.forces, nullptr);
  EXPECT_DEBUG_DEATH(RigidBody_AddForce(&empty, ForceRecord{}), "room for");
  EXPECT_EQ(empty.count, 0);
  // Freeing a body without a list changes nothing.
  empty.mass = 5.0f;
  RigidBody_Free(&empty);
  EXPECT_EQ(empty.mass, 5.0f);
}

TEST_F(RigidBodyTest, ContactClassificationByNormalSpeed) {
  struct Case {
    f32 vz;
    i32 expect;
  };
  const Case cases[] = {{1.0f, kRigidContactTouching},
                        {-1.0f, kRigidContactColliding},
                        {1.01f, kRigidContactSeparating},
                        {-0.99f, kRigidContactTouching}};
  for (const Case& c : cases) {
    body.velocity = {5, 0, c.vz};
    f32 vn = 0;
    EXPECT_EQ(RigidBody_ClassifyContact(Vec3f{0, 0, 1}, &body, Vec3f{0, 0, -1}, &vn), c.expect) << c.vz;
    EXPECT_FLOAT_EQ(vn, c.vz);
  }
}

TEST_F(RigidBodyTest, ImpulseAtTheCentreReflectsByRestitution) {
  Mat3 m;
  Mat3_Identity(m);
  body.velocity = {2, 0, -10};
  RigidBody_ApplyContactImpulse(&body, m, Vec3f{0, 0, 1}, Vec3f{0, 0, 0}, -10.0f, 0.5f);
  ExpectVec(body.velocity, 2, 0, 5);
  ExpectVec(body.angularMomentum, 0, 0, 0);
  // Off the centre part of the impulse turns the body; with e = 0 the touching point stops.
  body.velocity = {0, 0, -10};
  body.angularMomentum = {0, 0, 0};
  RigidBody_ApplyContactImpulse(&body, m, Vec3f{0, 0, 1}, Vec3f{1, 0, -1}, -10.0f, 0.0f);
  EXPECT_NEAR(RigidBody_PointVelocity(&body, Vec3f{1, 0, -1}).z, 0.0f, 1e-4f);
  EXPECT_GT(body.velocity.z, -10.0f);
  EXPECT_LT(body.angularMomentum.y, 0.0f);
  EXPECT_FLOAT_EQ(body.angularVelocity.y, body.angularMomentum.y * body.inverseInertia.y);
}

TEST_F(RigidBodyTest, FrictionSlowsTheSlideButNeverReversesIt) {
  struct Case {
    Vec3f v;
    f32 mu;
    Vec3f after;
  };
  // g = 10 on a floor: the slide loses up to 10 mu per tick, stopping at 0.
  const Case cases[] = {
      {{30, 0, 0}, 1.0f, {20, 0, 0}},
      {{3, 4, 0}, 1.0f, {0, 0, 0}},
      {{-6, 8, -2}, 0.5f, {-3, 4, -2}},
      {{0.5f, 0, 0}, 2.0f, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    body.velocity = c.v;
    body.angularMomentum = {10, 10, 10};
    RigidBody_UpdateSpeed(&body);
    RigidBody_ApplyContactFriction(&body, Vec3f{0, 0, 1}, 10.0f, c.mu, 0.5f);
    ExpectVec(body.velocity, c.after.x, c.after.y, c.after.z, 1e-4f);
    EXPECT_GE(body.velocity.x * c.v.x, 0.0f);
    EXPECT_GE(body.velocity.y * c.v.y, 0.0f);
    ExpectVec(body.angularMomentum, 5, 5, 5);
  }
  // A vertical wall: no friction and no damping either.
  body.velocity = {0, 5, 0};
  body.angularMomentum = {10, 10, 10};
  RigidBody_UpdateSpeed(&body);
  RigidBody_ApplyContactFriction(&body, Vec3f{1, 0, 0}, 10.0f, 1.0f, 0.5f);
  ExpectVec(body.velocity, 0, 5, 0, 0);
  ExpectVec(body.angularMomentum, 10, 10, 10, 0);
}

TEST_F(RigidBodyTest, DragForcesFollowTheStreamAndSkipEmptyPoints) {
  DragPoint points[3];
  RigidBody_SetDragPoint(&points[0], 2.0f, 0, 0, 1, 0, 0, 3);  // normal made unit
  RigidBody_SetDragPoint(&points[1], 0.0f, 0, 0, 0, 1, 0, 0);  // c = 0: no force
  RigidBody_SetDragPoint(&points[2], 1.0f, 1, 2, 3, 0, 0, 0);  // zero normal stays zero
  ExpectVec(points[0].normal, 0, 0, 1, 0);
  ExpectVec(points[2].normal, 0, 0, 0, 0);
  Mat3 m;
  Mat3_Identity(m);
  RigidBody_AddDragForces(points, 3, 0.5f, &body, m, Vec3f{0, 0, 0});
  RigidBody_AddDragForces(points, 3, 0.0f, &body, m, Vec3f{0, 0, 4});
  EXPECT_EQ(body.count, 0);
  RigidBody_AddDragForces(points, 3, 0.5f, &body, m, Vec3f{0, 0, 4});
  ASSERT_EQ(body.count, 2);
  ExpectVec(body.forces[0].force, 0, 0, 2.0f * 16.0f * 0.5f);
  ExpectVec(body.forces[0].point, 0, 0, 1);
  ExpectVec(body.forces[1].force, 0, 0, 0);
  // The stream is taken into the body frame: a body turned over sees it reversed.
  body.count = 0;
  Mat3_RotationX(m, f32(kMathPi));
  RigidBody_AddDragForces(points, 1, 0.5f, &body, m, Vec3f{0, 0, 4});
  ASSERT_EQ(body.count, 1);
  EXPECT_NEAR(body.forces[0].force.z, -16.0f, 1e-4f);
}

}  // namespace
