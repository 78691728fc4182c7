// The car on flat ground: it settles on its springs, drives along its forward axis, brakes to
// a stop and repeats a run exactly; its frames, resets, smoothing and loading.
#include "level_objects/vehicles/car.h"

#include <cmath>
#include <cstring>

#include "tests/level_objects/vehicles/car_fixture.h"

namespace {

constexpr f64 kStartZ = kGroundZ + 4096.0 + 600.0;

TEST_F(CarTest, AtRestItSettlesOnItsWheels) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kStartZ});
  ASSERT_NE(Car_GetBlock(c), nullptr);
  EXPECT_EQ(c->intactWheels, 4);
  EXPECT_EQ(c->drivenWheels, 4);
  EXPECT_EQ(c->steeredWheels, 2);
  Drive(c, 0, 0, 0, -1);
  DriveFor(c, 270, 0, 0, -1);
  const Vec3d settled = Pos(c);
  DriveFor(c, 30, 0, 0, -1);
  EXPECT_NEAR(Pos(c).z, settled.z, 45.0);  // still, but for a creep step
  // Each spring carries a quarter of the weight: a quarter of its travel.
  for (i32 k = 0; k < 4; ++k) {
    EXPECT_EQ(c->slots[k].touching, 1) << k;
    EXPECT_NEAR(c->slots[k].compression, kJeepTravel * 0.25f, 45.0f) << k;
  }
  const f64 rest = kGroundZ - (kJeepWheelZ - kJeepDrop) - kJeepTravel * 0.25;
  EXPECT_NEAR(Pos(c).z, rest, 45.0);
  EXPECT_NEAR(Pos(c).x, 16384.0, 1.0);
  EXPECT_NEAR(Pos(c).y, 16384.0, 1.0);
  EXPECT_LT(c->vehicle.physics.body.speed, kPhysicsCreepSpeed);
  EXPECT_NEAR(c->vehicle.physics.rigid.orientation.m[2][2], 1.0f, 1e-4f);  // level
}

TEST_F(CarTest, ThrottleDrivesItAlongItsForwardAxisAndTheBrakeStopsIt) {
  Run(JeepDefinition());
  struct Case {
    f32 turn;  // about z: the forward axis is (-sin, cos, 0)
  } cases[] = {{0.0f}, {1.5707964f}, {-0.7853982f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.turn);
    Car* c = NewCar("Jeep", {16384, 16384, kStartZ});
    Mat3_FromAngles(c->startOrientation, 0.0f, 0.0f, k.turn);
    Drive(c, 0, 0, 0, -1);
    DriveFor(c, 200, 0, 0, -1);
    const Vec3d settled = Pos(c);
    DriveFor(c, 40, 0, 1.0f, -1);
    const Vec3d driven = Pos(c);
    const Vec3f forward = Mat3_Column(c->vehicle.physics.rigid.orientation, 1);
    EXPECT_NEAR(forward.x, -std::sin(k.turn), 1e-3f);
    EXPECT_NEAR(forward.y, std::cos(k.turn), 1e-3f);
    const Vec3d moved{driven.x - settled.x, driven.y - settled.y, 0.0};
    const f64 along = moved.x * forward.x + moved.y * forward.y;
    EXPECT_GT(along, 4096.0);  // more than a metre
    EXPECT_LT(std::fabs(moved.x * forward.y - moved.y * forward.x), along * 0.02);  // and straight
    EXPECT_GT(c->vehicle.physics.body.speed, 100.0f);
    DriveFor(c, 120, 0, 0, 1.0f);
    EXPECT_LT(c->vehicle.physics.body.speed, kPhysicsCreepSpeed);
    const Vec3d stopped = Pos(c);
    DriveFor(c, 30, 0, 0, 1.0f);
    EXPECT_NEAR(Pos(c).x, stopped.x, 1.0);
    EXPECT_NEAR(Pos(c).y, stopped.y, 1.0);
  }
}

TEST_F(CarTest, TheSameRunTwiceIsBitIdentical) {
  Run(JeepDefinition());
  auto run = [this]() {
    Car* c = NewCar("Jeep", {16384, 16384, kStartZ});
    tick_ = 0;
    Drive(c, 0, 0, 0, -1);
    DriveFor(c, 60, 0, 0, -1);
    DriveFor(c, 40, 0.7f, 1.0f, -1);
    DriveFor(c, 60, -0.3f, 0.5f, 1.0f);
    struct {
      Vec3d p;
      Mat3 m;
      Vec3f v;
    } out{Pos(c), c->vehicle.physics.rigid.orientation, c->vehicle.physics.body.velocity};
    QTask_Delete(T(c));
    tasks.pop_back();
    return out;
  };
  const auto a = run();
  const auto b = run();
  EXPECT_EQ(std::memcmp(&a.p, &b.p, sizeof a.p), 0);
  EXPECT_EQ(std::memcmp(&a.m, &b.m, sizeof a.m), 0);
  EXPECT_EQ(std::memcmp(&a.v, &b.v, sizeof a.v), 0);
  EXPECT_NE(a.p.x, 16384.0);  // it went somewhere
}

}  // namespace
