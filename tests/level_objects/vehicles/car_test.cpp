// The car on flat ground: it settles on its springs, drives along its forward axis, brakes to
// a stop and repeats a run exactly; its frames, resets, smoothing and loading.
#include "level_objects/vehicles/car.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine_objects/sound/soundsys.h"
#include "humans/humanmove.h"
#include "tests/level_objects/vehicles/car_fixture.h"
#include "tests/support/need.h"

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

namespace {

TEST_F(CarTest, FramesKeepOrReplaceTheControls) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kStartZ}, 0.25f);
  EXPECT_FLOAT_EQ(c->vehicle.current[kCarThrust], 0.25f);  // the start thrust
  // Tick 0 places the car, writes -1 and -2 into the sender's Thrust and PilotAnim, and takes
  // the start thrust again.
  c->vehicle.physics.body.velocity = {5, 5, 5};
  f32 v[kCarChannelCount] = {0.5f, 0.8f, 0.3f, -1.0f, 0.0f};
  AnimChannelRecord rec{0, v};
  Car_DriveStep(T(c), &rec);
  EXPECT_EQ(v[kCarChannelThrust], -1.0f);
  EXPECT_EQ(v[kCarChannelPilotAnim], -2.0f);
  EXPECT_FLOAT_EQ(c->vehicle.requested[kCarThrust], 0.25f);
  EXPECT_EQ(c->vehicle.requested[kCarSteer], 0.0f);
  EXPECT_EQ(c->vehicle.physics.body.velocity.z, 0.0f);
  EXPECT_EQ(Pos(c).z, kStartZ);
  struct Case {
    const char* what;
    f32 steer, thrust, brake;
    f32 thrustCommand;
    u8 braking;
  } cases[] = {
      {"a thrust", 0.2f, 0.6f, -1.0f, 0.6f, 0},
      {"Thrust -1 keeps the command", 0.2f, -1.0f, -1.0f, 0.6f, 0},
      {"Break 0.0 brakes", 0.0f, 0.0f, 0.0f, 0.0f, 1},
      {"Break 1 brakes", 0.0f, 0.0f, 1.0f, 0.0f, 1},
      {"only -1 releases", 0.0f, 0.0f, -1.0f, 0.0f, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Drive(c, ++tick_, k.steer, k.thrust, k.brake);
    EXPECT_FLOAT_EQ(c->vehicle.requested[kCarThrust], k.thrustCommand);
    EXPECT_FLOAT_EQ(c->vehicle.requested[kCarSteer], k.steer);
    EXPECT_EQ(c->vehicle.brake, k.braking);
  }
}

TEST_F(CarTest, ThrustAndSteeringAreSmoothedAndAFadingThrustSnapsToZero) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kStartZ});
  Drive(c, 0, 0, 0, -1);
  Drive(c, 1, 1.0f, 1.0f, -1);  // V6 = V8 = 0.5: half way each step
  EXPECT_FLOAT_EQ(Car_GetThrust(c), 0.5f);
  EXPECT_FLOAT_EQ(Car_GetSteer(c), 0.5f);
  Drive(c, 2, 1.0f, 1.0f, -1);
  EXPECT_FLOAT_EQ(Car_GetThrust(c), 0.75f);
  EXPECT_FLOAT_EQ(c->soundParams->slots[0].value, 0.75f);
  EXPECT_EQ(c->soundParams->slots[1].value, 1.0f);
  // With the command at 0 the thrust halves each step until it falls under 0.01.
  c->vehicle.current[kCarThrust] = 0.018f;
  Drive(c, 3, 0.0f, 0.0f, -1);
  EXPECT_EQ(Car_GetThrust(c), 0.0f);  // 0.009 snaps to 0
  EXPECT_EQ(c->soundParams->slots[1].value, 0.0f);
  // The same thrust with a command does not snap.
  c->vehicle.current[kCarThrust] = 0.004f;
  Drive(c, 4, 0.0f, 0.01f, -1);
  EXPECT_FLOAT_EQ(Car_GetThrust(c), 0.007f);
}

TEST_F(CarTest, ItDescribesFiveChannels) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kStartZ});
  const char* names[] = {"dGamma", "Thrust", "PilotAnim", "Break", "Lights"};
  for (i32 i = -1; i <= 5; ++i) {
    AnimChannelInfoQuery q{i, nullptr};
    Car_GetChannelInfo(T(c), &q);
    if (i < 0 || i > 4) {
      EXPECT_EQ(q.out, nullptr) << i;
      continue;
    }
    ASSERT_NE(q.out, nullptr) << i;
    EXPECT_STREQ(q.out->name, names[i]);
  }
}

TEST_F(CarTest, AMissingModelIsMarkedAndAForeignPhysicsTypeIsNotTaken) {
  Run(JeepDefinition());
  Car* missing = NewCar("NoSuchCar", {16384, 16384, kStartZ});
  EXPECT_STREQ(missing->vehicle.physics.modelName, "** NoSuchCar **");
  EXPECT_EQ(Car_GetBlock(missing), nullptr);
  Car_Load(T(missing), nullptr);  // a marked name is not marked again
  EXPECT_STREQ(missing->vehicle.physics.modelName, "** NoSuchCar **");
  Car* cut = NewCar("ABCDEFGHIJKLMNO", {16384, 16384, kStartZ});
  EXPECT_STREQ(cut->vehicle.physics.modelName, "** ABCDEFGHIJKL");
  // Frames move nothing without car physics.
  Drive(missing, 0, 0, 0, -1);
  DriveFor(missing, 5, 0, 1, -1);
  EXPECT_EQ(Pos(missing).z, kStartZ);
  // A crate's physics type is no car's: its block would be read as a car's.
  Run(kCrateDefinition);
  Car* crate = NewCar("Crate", {16384, 16384, kStartZ});
  EXPECT_EQ(crate->vehicle.physics.physicsType, nullptr);
  DriveFor(crate, 3, 0, 1, -1);
  EXPECT_EQ(Pos(crate).z, kStartZ);
}

TEST_F(CarTest, ABadWheelOrExplosionCountIsRefusedWithItsLine) {
  std::string text = JeepDefinition();
  const std::string many = text.substr(0, text.find(" 4,", text.find("30.0, 30.0,"))) + " 17," +
                           text.substr(text.find(" 4,", text.find("30.0, 30.0,")) + 3);
  EXPECT_NE(CatchFatal([&] { Script_RunText(many.c_str(), u32(many.size())); }).find("17 wheels, at most 16"),
            std::string::npos);
  PhysicsObjType_UnloadAll();  // the refused definition's record was counted
  std::string points = JeepDefinition();
  points.replace(points.rfind("0, \"\");"), 7, "11, \"\");");
  EXPECT_NE(CatchFatal([&] { Script_RunText(points.c_str(), u32(points.size())); }).find("11 explosion points"),
            std::string::npos);
}

// Its destruction, with the explosions it makes, is in the missile tests, where the program's
// modules run.

}  // namespace

namespace {

TEST_F(CarTest, HumansOnItAreToldTheMoveOfItsLastStep) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kStartZ});
  Drive(c, 0, 0, 0, -1);
  DriveFor(c, 100, 0, 0, -1);
  DriveFor(c, 20, 0.5f, 1.0f, -1);
  const Vec3d before = Pos(c);
  Drive(c, ++tick_, 0.5f, 1.0f, -1);
  HumanGroundMotionQuery q{};
  Car_GetGroundMotion(T(c), &q);
  ASSERT_NE(q.position, nullptr);
  EXPECT_EQ(q.position, &Pos(c));
  EXPECT_NEAR(q.translation->x, Pos(c).x - before.x, 1e-6);
  EXPECT_NEAR(q.translation->y, Pos(c).y - before.y, 1e-6);
  EXPECT_GT(std::fabs(q.translation->y) + std::fabs(q.translation->x), 10.0);
  // Turning: the rotation of the step is not the identity.
  EXPECT_LT(q.rotation->m[0][0], 1.0f);
}

TEST_F(CarTest, AnUprightCarKeepsItsUpAxisAndHeight) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 40960});  // ten metres above the ground
  c->upright = 1;
  Mat3_FromAngles(c->startOrientation, 0.3f, 0.2f, 0.5f);
  Drive(c, 0, 0, 0, -1);
  DriveFor(c, 1, 0.0f, 1.0f, -1);
  const Mat3& m = c->vehicle.physics.rigid.orientation;
  const f32 heading = std::atan2(-m.m[0][1], m.m[1][1]);
  DriveFor(c, 30, 0.0f, 1.0f, -1);
  EXPECT_NEAR(m.m[2][2], 1.0f, 1e-6f);
  EXPECT_NEAR(Pos(c).z, kGroundZ + 40960, 1.0);
  EXPECT_EQ(c->vehicle.physics.body.velocity.z, 0.0f);
  EXPECT_NEAR(std::atan2(-m.m[0][1], m.m[1][1]), heading, 1e-4f);  // its heading is kept
}

}  // namespace
