// Wheel-ground forces (grip, drive, track factor), the suspension's cases, and the Wheel part's
// spin, steering and ride.
#include "level_objects/vehicles/wheel.h"

#include <cmath>

#include "tests/level_objects/vehicles/car_fixture.h"

namespace {

constexpr f32 g = kPhysicsGravity;

// A free body of mass 100 at rest but for its velocity; the one force Wheel_Friction adds.
Vec3f GripForce(Vec3f velocity, Vec3f n, f32 angle, f32 lateral, f32 longitudinal) {
  RigidBody b{};
  RigidBody_Init(&b, 100.0f, 4096.0f, 4096.0f, 4096.0f, 4);
  b.velocity = velocity;
  Mat3 M;
  Mat3_Identity(M);
  Wheel_Friction(&b, M, {0, 0, 0}, n, angle, lateral, longitudinal);
  EXPECT_EQ(b.count, 1);
  const Vec3f f = b.forces[0].force;
  RigidBody_Free(&b);
  return f;
}

TEST(WheelFriction, SticksBelowFourTimesTheLoadAndSlidesAbove) {
  const Vec3f up{0, 0, 1};
  struct Case {
    const char* what;
    Vec3f velocity;
    f32 angle, lateral, longitudinal;
    Vec3f force;  // for a body of mass 100
  } cases[] = {
      // Sticking: s x m x 0.1 against the slide, each axis scaled by its grip.
      {"sideways, sticking", {100, 0, 0}, 0, 1.0f, 0.5f, {-1000, 0, 0}},
      {"lengthways, sticking", {0, 100, 0}, 0, 1.0f, 0.5f, {0, -500, 0}},
      {"vertical motion is not sliding", {0, 0, -300}, 0, 1.0f, 1.0f, {0, 0, 0}},
      // At 4 g exactly it still sticks: 4 g x 100 x 0.1 = 0.4 N.
      {"at the limit", {4 * g, 0, 0}, 0, 1.0f, 1.0f, {-0.4f * 100 * g, 0, 0}},
      // Past it the grip is 0.24 N whatever the speed.
      {"sliding", {4 * g + 1, 0, 0}, 0, 1.0f, 1.0f, {-0.24f * 100 * g, 0, 0}},
      {"sliding fast", {2000, 0, 0}, 0, 1.0f, 1.0f, {-0.24f * 100 * g, 0, 0}},
      // A wheel turned by 90 degrees grips the car's x motion with its longitudinal grip.
      {"turned wheel", {100, 0, 0}, 1.5707964f, 1.0f, 0.25f, {-250, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vec3f f = GripForce(c.velocity, up, c.angle, c.lateral, c.longitudinal);
    EXPECT_NEAR(f.x, c.force.x, 0.05f);
    EXPECT_NEAR(f.y, c.force.y, 0.05f);
    EXPECT_NEAR(f.z, c.force.z, 0.05f);
  }
  // On a slope the load falls with n.z, and so does the sliding limit.
  const Vec3f slope{0.6f, 0, 0.8f};
  const Vec3f f = GripForce({0, 3 * g + 10, 0}, slope, 0, 1.0f, 1.0f);  // above 4 g x 0.8
  EXPECT_NEAR(f.y, -0.24f * 100 * g * 0.8f, 0.05f);
}

class WheelTest : public CarTest {};

TEST_F(WheelTest, TrackFactorSlowsTheInnerSide) {
  Run(JeepDefinition({.tracked = 1}));
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 8192});
  struct Case {
    f32 steer;
    f32 side0, side1;  // slots 0 and 1 are sides 0 and 1
  } cases[] = {{0.0f, 1, 1}, {0.01f, 1, 1}, {0.5f, 1, 0}, {1.0f, 1, -1}, {-0.25f, 0.5f, 1}, {-1.0f, -1, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.steer);
    c->vehicle.current[kCarSteer] = k.steer;
    EXPECT_FLOAT_EQ(Wheel_TrackFactor(c, 0), k.side0);
    EXPECT_FLOAT_EQ(Wheel_TrackFactor(c, 1), k.side1);
  }
}

// The drive force of wheel 0 on flat ground with the car's speed set; grip is left out by
// putting the wheel in the air after the drive (the grip needs `grounded`, the drive too, so
// the force list's first record is the drive).
TEST_F(WheelTest, TheDriveFallsByTheSpeedAndTurnsWithTheSteering) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 8192});
  const f32 figure = 300.0f * g / 4.0f;  // V7 x thrust x g / driven wheels at full thrust
  struct Case {
    f32 speed, steer;
    i32 wheel;
    f32 along;  // expected force along the car's y
    f32 angle;  // of the force from +y toward -x, radians
  } cases[] = {
      {0.0f, 0.0f, 0, figure, 0.0f},
      {1000.0f, 0.0f, 0, figure - 1000.0f, 0.0f},
      {figure, 0.0f, 0, 0.0f, 0.0f},  // at the drive's own speed: nothing
      {figure + 500.0f, 0.0f, 0, -500.0f, 0.0f},  // beyond it the engine brakes
      // The rear wheel 0 is not steered, yet the drive turns by the steering angle on every
      // wheel; 30 degrees at full steer, positive steering to the right.
      {0.0f, 1.0f, 0, figure, -0.52359879f},
      {0.0f, -0.5f, 2, figure, 0.26179939f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.speed);
    RigidBody& b = c->vehicle.physics.body;
    b.count = 0;
    b.speed = k.speed;
    c->vehicle.current[kCarThrust] = 1.0f;
    c->vehicle.current[kCarSteer] = k.steer;
    c->wheelState[k.wheel].grounded = 1;
    c->wheelState[k.wheel].groundNormal = {0, 0, 1};
    c->wheelState[k.wheel].contactPoint = {1, 2, 3};
    Wheel_UpdateContact(c, k.wheel, k.wheel);
    ASSERT_GE(b.count, 1);
    const ForceRecord& drive = b.forces[0];
    EXPECT_NEAR(std::sqrt(drive.force.x * drive.force.x + drive.force.y * drive.force.y), std::fabs(k.along), 0.5f);
    if (k.along != 0.0f) {
      const f32 s = k.along > 0 ? 1.0f : -1.0f;
      EXPECT_NEAR(std::atan2(-drive.force.x * s, drive.force.y * s), k.angle, 1e-4f);
    }
    EXPECT_EQ(drive.point.z, 3.0f);
  }
}

TEST_F(WheelTest, NoDriveWithoutThrustOrGroundButGripOnTheGround) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 8192});
  RigidBody& b = c->vehicle.physics.body;
  c->wheelState[0] = {1, 0, {0, 0, 1}, {0, 0, 0}};
  c->vehicle.current[kCarThrust] = 1.0f;
  b.count = 0;
  Wheel_UpdateContact(c, 0, 0);  // in the air: neither
  EXPECT_EQ(b.count, 0);
  c->wheelState[0].grounded = 1;
  c->vehicle.current[kCarThrust] = 0.0f;
  Wheel_UpdateContact(c, 0, 0);  // no thrust: the grip alone
  EXPECT_EQ(b.count, 1);
  // Braking: the thrust fades by 5 % each touching wheel and the wheel grips lengthways as
  // sideways.
  c->vehicle.current[kCarThrust] = 1.0f;
  c->vehicle.brake = 1;
  b.count = 0;
  b.velocity = {0, 10, 0};
  Wheel_UpdateContact(c, 0, 0);
  EXPECT_FLOAT_EQ(c->vehicle.current[kCarThrust], 0.95f);
  ASSERT_EQ(b.count, 2);
  EXPECT_NEAR(b.forces[1].force.y, -10 * b.mass * 0.1f, 0.5f);  // lateral grip 1.0 lengthways
}

// The suspension's cases by the distance d from the trace's start (travel + 1 m above the
// lowered wheel point) to the ground.
TEST_F(WheelTest, SuspensionCompressesBottomsOutAndLifts) {
  Run(JeepDefinition());
  const f64 T = kJeepTravel;
  struct Case {
    const char* what;
    f64 d;
    u8 touching;
    f32 compression;
    f32 forceShare;  // of the car's weight, per spring
    f64 lift;
  } cases[] = {
      {"above the reach", T + 4096 + 10, 0, 0, 0, 0},
      {"just touching", T + 4096 - 1, 1, 1, f32(1 / T), 0},
      {"half compressed", T / 2 + 4096, 1, f32(T / 2), 0.5f, 0},
      {"top of the spring: nothing", 4096, 0, 0, 0, 0},
      {"bottomed out", 2048, 1, f32(T), 1.5f, 2048},
      {"bottomed at the start", 0, 1, f32(T), 2.0f, 4096},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Wheel points lie at z - 4096 - 409.6; the trace starts T + 4096 above them.
    const f64 z = kGroundZ + k.d - T - 4096 + 4096 + kJeepDrop;
    Car* c = NewCar("Jeep", {16384, 16384, z});
    RigidBody& b = c->vehicle.physics.body;
    b.count = 0;
    Car_Suspension(c);
    for (i32 w = 0; w < 4; ++w) {
      EXPECT_EQ(c->slots[w].touching, k.touching) << w;
      EXPECT_EQ(c->wheelState[w].grounded, k.touching) << w;
      EXPECT_NEAR(c->slots[w].compression, k.compression, 0.01f) << w;
      EXPECT_EQ(c->vehicle.physics.contacts[w].enabled, 0) << w;  // the springs take these points
    }
    if (k.touching) {
      // Per wheel: the spring, then the grip (no thrust, no drive).
      ASSERT_EQ(b.count, 8);
      EXPECT_NEAR(b.forces[0].force.z, k.forceShare * b.mass * g, 0.01f * b.mass * g);
      EXPECT_EQ(c->vehicle.physics.groundContacts, 1);
      EXPECT_FLOAT_EQ(c->wheelState[0].contactPoint.z, kJeepWheelZ - kJeepDrop + kCarWheelContactRaise);
    } else {
      EXPECT_EQ(b.count, 0);
    }
    EXPECT_NEAR(Pos(c).z, z + k.lift, 0.01);
  }
}

TEST_F(WheelTest, ShownCompressionFollowsAtOnceButExtendsSmoothly) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 4096 + kJeepDrop - kJeepTravel / 2});  // half way
  Car_Suspension(c);
  EXPECT_NEAR(c->slots[0].compression, kJeepTravel / 2, 0.01f);
  MoveAndTrace(c, +100.0);
  EXPECT_NEAR(c->slots[0].compression, 0.95f * (kJeepTravel / 2 - 100) + 0.05f * kJeepTravel / 2, 0.01f);
  MoveAndTrace(c, -300.0);
  EXPECT_NEAR(c->slots[0].compression, kJeepTravel / 2 + 200, 0.01f);
}

}  // namespace
