// The vehicle parts: wheels that take the car's entries, spin, steer and ride the springs; the
// car door; the hit zone.
#include <cmath>

#include "tests/level_objects/vehicles/car_fixture.h"

namespace {

constexpr f32 kRadians = 0.017453292f;

class PartsTest : public CarTest {
 protected:
  // Walks only the direct children of the car's attachment task, in sibling order, so index 0 is
  // the first part of that type. A car without attachments gives an empty list. The pointers go
  // stale once a part is deleted or the car is loaded again.
  std::vector<QTask*> PartsOf(Car* c, u16 type) {
    std::vector<QTask*> out;
    if (!c->vehicle.physics.rigid.attachments) return out;
    for (QTask* p = QTask_FirstChild(&c->vehicle.physics.rigid.attachments->task); p; p = QTask_NextSibling(p))
      if (p->type == type) out.push_back(p);
    return out;
  }
};

TEST_F(PartsTest, SeparateWheelsTakeTheEntriesInTheirOrderAndLeaveThemAgain) {
  Run(JeepDefinition({.separateWheels = 1}));
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 8192});
  const auto wheels = PartsOf(c, Wheel_GetTypeId());
  // The two wheel tasks take entries 0 and 1 and the later ones stay absent, hence the count of 2.
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(QTask_As<Wheel>(wheels[0])->wheelIndex, 0);
  EXPECT_EQ(QTask_As<Wheel>(wheels[1])->wheelIndex, 1);
  EXPECT_EQ(c->intactWheels, 2);
  EXPECT_EQ(c->wheelState[1].present, 1);
  EXPECT_EQ(c->wheelState[2].present, 0);
  // A wheel that is not there leaves its point to the general contact test.
  Car_Suspension(c);
  EXPECT_EQ(c->vehicle.physics.contacts[1].enabled, 0);
  EXPECT_EQ(c->vehicle.physics.contacts[2].enabled, 1);
  // Deleting the task is how a wheel is lost here: it gives entry 1 back, so the count goes from 2
  // to 1.
  QTask_Delete(wheels[1]);
  EXPECT_EQ(c->intactWheels, 1);
  EXPECT_EQ(c->wheelState[1].present, 0);
  // A second load deletes and recreates the parts: the count starts afresh.
  Car_Load(T(c), nullptr);
  EXPECT_EQ(c->intactWheels, 2);
}

TEST_F(PartsTest, WithEveryEntryPresentTheWheelsOnlyShowThem) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 8192});
  const auto wheels = PartsOf(c, Wheel_GetTypeId());
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(QTask_As<Wheel>(wheels[1])->wheelIndex, 1);
  EXPECT_EQ(c->intactWheels, 4);
  // Four entries stand behind two wheel tasks, so a deleted task takes nothing from the count,
  // unlike with separate wheels.
  QTask_Delete(wheels[0]);
  EXPECT_EQ(c->intactWheels, 4);
  EXPECT_EQ(c->wheelState[0].present, 1);
}

TEST_F(PartsTest, AWheelSpinsWithTheEngineInTheAirAndWithTheGroundOnIt) {
  Run(JeepDefinition({.drivenMask = 1}));  // only wheel 0 is driven
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 8192});
  const auto wheels = PartsOf(c, Wheel_GetTypeId());
  ASSERT_EQ(wheels.size(), 2u);
  const f32 figure = 300.0f * kPhysicsGravity / 1.0f;  // V7 x g / one driven wheel
  struct Case {
    const char* what;
    i32 wheel;
    u8 touching, brake;
    f32 thrust;
    Vec3f velocity;
    f32 speed;  // the ground speed the wheel turns with
  } cases[] = {
      {"driven, in the air", 0, 0, 0, 0.5f, {0, 0, 0}, 0.6f * 0.5f * figure},
      {"not driven, in the air", 1, 0, 0, 0.5f, {0, 0, 0}, 0.0f},
      {"on the ground", 1, 1, 0, 0.5f, {0, 300, 0}, 300.0f},
      {"on the ground, backwards", 0, 1, 0, 0.0f, {0, -300, 0}, 300.0f},
      {"too slow to turn", 0, 1, 0, 0.0f, {0, 40.0f, 0}, 0.0f},
      {"braking", 0, 1, 1, 0.0f, {0, 300, 0}, 0.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Wheel* w = QTask_As<Wheel>(wheels[k.wheel]);
    // Both start at zero so that one run leaves just the new share of the rate, 0.3 x speed /
    // radius. At a ground speed of 300 that is 90 / kTyreRadius, and the angle has moved back by
    // exactly that much.
    w->spinRate = w->spinAngle = 0.0f;
    // With contact the wheel takes its speed from the car's velocity, without it from the thrust.
    // The sign of the velocity is dropped, so -300 turns the wheel like 300, and 40 counts as
    // standing still.
    c->slots[k.wheel].touching = k.touching;
    c->vehicle.brake = k.brake;
    c->vehicle.current[kCarThrust] = k.thrust;
    c->vehicle.physics.body.velocity = k.velocity;
    QTask_Call(wheels[k.wheel], QTaskEvent_Run, nullptr);
    EXPECT_NEAR(w->spinRate, 0.3f * k.speed / kTyreRadius, 1e-5f);
    EXPECT_FLOAT_EQ(w->spinAngle, -w->spinRate);
  }
  // The rate follows the ground over ticks: 0.7 old + 0.3 new.
  Wheel* w = QTask_As<Wheel>(wheels[1]);
  // Wheel 1 is neither driven nor touching, so the new speed is 0 and only the old share is left:
  // 0.7 x 1 + 0.3 x 0.
  w->spinRate = 1.0f;
  c->vehicle.brake = 0;
  c->slots[1].touching = 0;
  QTask_Call(wheels[1], QTaskEvent_Run, nullptr);
  EXPECT_FLOAT_EQ(w->spinRate, 0.7f);
}

TEST_F(PartsTest, AWheelSteersAndRidesTheSpring) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 8192});
  Wheel* w = QTask_As<Wheel>(PartsOf(c, Wheel_GetTypeId())[0]);
  // Only the index changes: steering and compression now come from entry 2, while the mounting
  // point stays where the part was attached.
  w->wheelIndex = 2;  // a steered front entry
  c->vehicle.current[kCarSteer] = 0.5f;
  QTask_Call(&w->magic.rigid.dyn.qobj.task, QTaskEvent_Run, nullptr);
  EXPECT_FLOAT_EQ(w->steerAngle, -15.0f * kRadians);
  c->slots[2].compression = 300.0f;
  MagicObjParentPose pose{&c->vehicle.physics.rigid.dyn.qobj.position, &c->vehicle.physics.rigid.orientation};
  // The update places the wheel from the car's pose, the slot's compression and the steering
  // angle. That angle is worked out by the run above, so the run has to come first.
  QTask_Call(&w->magic.rigid.dyn.qobj.task, MagicObjEvent_ParentUpdate(), &pose);
  const Vec3d& at = w->magic.rigid.dyn.qobj.position;
  EXPECT_NEAR(at.z, Pos(c).z + kJeepWheelZ + 300.0 - kJeepDrop, 1e-3);
  EXPECT_NEAR(at.x, Pos(c).x - kJeepHalfWidth, 1e-3);
  // Turned by the steering about z (and not yet spun): the axle's x axis turns with it.
  EXPECT_NEAR(w->magic.rigid.orientation.m[0][0], std::cos(15.0f * kRadians), 1e-5f);
}

TEST_F(PartsTest, ADoorOpensInThirtyTicksAndTurnsBackFromWhereItStands) {
  Run(JeepDefinition());
  Car* c = NewCar("Jeep", {16384, 16384, kGroundZ + 8192});
  const auto doors = PartsOf(c, CarDoor_GetTypeId());
  ASSERT_EQ(doors.size(), 1u);
  CarDoor* d = QTask_As<CarDoor>(doors[0]);
  const f32 open = 90.0f * kRadians;
  // 256 is 0x100, whose low byte is 0, so the door is told to stay shut.
  CarDoor_SetOpen(doors[0], 256);  // only the low byte counts
  QTask_Call(doors[0], QTaskEvent_Run, nullptr);
  EXPECT_EQ(d->opening, 0.0f);
  CarDoor_SetOpen(doors[0], 1);
  i32 ticks = 0;
  // At 3 degrees a tick, 90 degrees take 30 ticks. The limit of 100 ends the loop if the door
  // never gets there.
  while (d->opening < open && ticks < 100) {
    QTask_Call(doors[0], QTaskEvent_Run, nullptr);
    ++ticks;
  }
  EXPECT_EQ(ticks, 30);
  EXPECT_EQ(d->opening, open);  // never past it
  for (i32 i = 0; i < 15; ++i) CarDoor_Step(d);
  EXPECT_EQ(d->opening, open);
  CarDoor_SetOpen(doors[0], 0);
  // Ten ticks of 3 degrees bring the door from 90 to 60 degrees, two thirds of the way. Opening it
  // again goes on to 63 rather than starting from 0.
  for (i32 i = 0; i < 10; ++i) CarDoor_Step(d);
  EXPECT_NEAR(d->opening, open * 2.0f / 3.0f, 1e-5f);
  CarDoor_SetOpen(doors[0], 1);
  CarDoor_Step(d);
  EXPECT_NEAR(d->opening, open * 2.0f / 3.0f + 3.0f * kRadians, 1e-5f);
  // The car's door expression reaches its first door each run.
  MagicObjParentPose pose{&c->vehicle.physics.rigid.dyn.qobj.position, &c->vehicle.physics.rigid.orientation};
  QTask_Call(doors[0], MagicObjEvent_ParentUpdate(), &pose);
  EXPECT_NEAR(d->magic.rigid.orientation.m[1][1], std::cos(d->opening), 1e-5f);  // about its x axis
  EXPECT_NEAR(d->magic.rigid.dyn.qobj.position.x, Pos(c).x + kJeepHalfWidth, 1e-3);
}

TEST_F(PartsTest, DoorAxesOutsideZeroToTwoAreRefused) {
  for (const char* axis : {"-1", "3"}) {
    const std::string text = std::string("DefineMagicObj(\"door2\", \"DoorPanel\", TASKTYPE_CARDOOR, ") + axis +
                             ", 90.0, 90.0);";
    // The message must name the axis, so that some other fatal error in the same script line does
    // not pass for this refusal.
    EXPECT_NE(CatchFatal([&] { Script_RunText(text.c_str(), u32(text.size())); }).find("axis"), std::string::npos)
        << axis;
  }
}

TEST_F(PartsTest, AHitZoneIsNowhereAndLetsTracesPass) {
  Run("DefineMagicObj(\"zone\", \"\", TASKTYPE_HITZONE, 0.5, 2.0);");
  const MagicObjTypeEntry* e = nullptr;
  // Comparing 5 characters takes in the terminating zero, so a longer name such as zone2 would not
  // match.
  for (u32 i = 0; i < MagicObj_GetTypeCount(); ++i)
    if (std::strncmp(MagicObj_GetTypeEntry(i)->typeName, "zone", 5) == 0) e = MagicObj_GetTypeEntry(i);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->typeData, nullptr);
  EXPECT_EQ(static_cast<const HitZoneArgs*>(e->typeData)->b, 2.0f);
  MagicObjCreateRecord rec{"", world, {100, 100, 100}, {}, {}, {}, nullptr, e->typeData};
  QTask* z = QTask_New(nullptr, HitZone_GetTypeId(), &rec);
  EXPECT_EQ(QTask_As<HitZone>(z)->magic.rigid.dyn.node, nullptr);
  // The answer starts at 1, so the 0 expected below can only come from the handler.
  TraceFilterRecord f{1, nullptr};
  QTask_Call(z, QTaskEvent_TraceExclude, &f);
  EXPECT_EQ(f.answer, 0);
  QTask_Call(z, QTaskEvent_Run, nullptr);
  // The zone was made without a parent, so nothing else here deletes it.
  QTask_Delete(z);
}

}  // namespace
