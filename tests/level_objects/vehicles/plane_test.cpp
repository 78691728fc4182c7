// The plane: its flying start, thrust lever on the ground and in the air, the catapult, the
// gear and hatch sequence, the brake's drag, the canopy and rudder poses, the afterburner
// flame, its channels and a missing model.
#include "level_objects/vehicles/plane.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine_objects/animation/animtask.h"
#include "tests/level_objects/vehicles/car_fixture.h"

namespace {

constexpr f32 kLegLength = 4096.0f;  // the leg model's point 0 lies 1 m below its pivot
constexpr f32 kGearZ = -4096.0f;     // the legs hang from 1 m below the plane's centre

// Variations of the test jet. Without hatches the model simply lacks that attachment, and
// dragPoints says how many rows of the drag table the definition uses; 0 takes the drag away.
struct JetSpec {
  bool hatches = true;
  int dragPoints = 5;
};

inline ModelPackFiles JetPack(const JetSpec& s) {
  ModelPackFiles f;
  // Meshes and instances grow in step: the mesh is named from the count before it is added, and
  // the instance refers to it by the same index. Jet is thus instance 0 on mesh p0, Leg 1 on p1
  // and Panel 2 on p2.
  auto add = [&f](const std::string& instance, MeshDesc d) {
    const std::string mesh = "p" + std::to_string(f.pack.meshes.size());
    f.pack.meshes.push_back(mesh);
    f.meshes[mesh] = MeshFile_Write(d);
    f.pack.instances.push_back({instance, u32(f.pack.instances.size()), {}});
  };
  MeshDesc jet;
  jet.modelRadius = 40000.0f;
  for (int i = 0; i < 4; ++i)  // the belly
    jet.points.push_back({{(i & 1) ? 4096.0f : -4096.0f, (i & 2) ? 16384.0f : -16384.0f, -4096.0f}, 0});
  // These names must match the ones given to DefineMagicObj in Setup, since that is how each
  // attachment finds its part. Two attachments share the name gear and so become two legs of one
  // kind.
  jet.attachments = {MeshAttachment{"nosegear", {0, 16384, kGearZ}}, MeshAttachment{"gear", {-8192, -4096, kGearZ}},
                     MeshAttachment{"gear", {8192, -4096, kGearZ}},  MeshAttachment{"canopy", {0, 8192, 4096}},
                     MeshAttachment{"fin", {0, -16384, 4096}},       MeshAttachment{"burner", {0, -20480, 0}}};
  if (s.hatches) jet.attachments.push_back(MeshAttachment{"hatch", {0, 0, -4096}});
  add("Jet", jet);
  MeshDesc leg;
  leg.modelRadius = 4096.0f;
  leg.points = {{{0.0f, 0.0f, -kLegLength}, 0}};
  add("Leg", leg);
  MeshDesc panel;
  panel.modelRadius = 2048.0f;
  panel.points = CubeCorners(100.0f);
  add("Panel", panel);
  return f;
}

// 10000 kg; V0 = 800 (the flying-start factor), V1 = 0.5, V2 = V4 = V6 = 0.5, V3 = 0.5,
// V5 = 0.2, V7 = 1000 km/h, V8 = 0.01 and V9 = 0.02 of thrust a tick. Drag points: 0 a spare,
// 1 the body, 2 the wing template, 3 and 4 the surfaces rebuilt from it.
std::string JetDefinition(const JetSpec& s = {}) {
  std::string t = "DefinePhysicsObjType(TASKTYPE_PLANE, 0, 10000.0, 4.0, 10.0, 2.0, \"jet\", \"\", \"Jet\", 4,";
  // Each row begins with the index of a belly point of the Jet model, so the 4 in the line above,
  // this loop and the four points made in JetPack have to agree.
  for (int i = 0; i < 4; ++i) t += " " + std::to_string(i) + ", 0, 0, 0.2, 1.0, 0.05,";
  t += " 1.0, 0.001,";
  t += " 800.0, 0.5, 0.5, 0.5, 0.5, 0.2, 0.5, 1000.0, 0.01, 0.02, " + std::to_string(s.dragPoints) + ",";
  const char* rows[] = {" 0.1, 0, 0, 0, 0, 0, 1,", " 2.0, 0, 1, 0, 0, 1, 0,", " 8.0, 3, -1, 0.5, 0, 0, 1,",
                        " 1.0, 0, 0, 0, 1, 0, 0,", " 1.0, 0, 0, 0, 1, 0, 0,"};
  // The count written before the table must equal the number of rows appended here, and the table
  // holds five, so dragPoints has to lie between 0 and 5.
  for (int i = 0; i < s.dragPoints; ++i) t += rows[i];
  t += " 10.0, 30.0, 30.0);";
  return t;
}

// One frame of channel values; -1 leaves a control as it is.
struct Frame {
  // The three angles default to 0 because -1 is a real turn within their range of -360 to 360.
  // Brake and catapult are not held by -1: they act only in the ticks whose frame asks for them.
  f32 pitch = 0, roll = 0, yaw = 0, thrust = -1, fire = -1, cockpit = -1, gear = -1, brake = -1, catapult = -1,
      forceZ = -1;
};

class PlaneTest : public CarTest {
 protected:
  void SetUp() override {
    CarTest::SetUp();
    Plane_Init();
    Gear_Init();
    Hatch_Init();
    CockpitShield_Init();
    Rudder_Init();
    Afterburner_Init();
  }
  void TearDown() override {
    // The planes go first, while their types and those of their parts are still defined. The
    // shutdowns below then run in the reverse order of SetUp.
    for (QTask* t : planes) QTask_Delete(t);
    planes.clear();
    CarTest::TearDown();  // the physics types and magic objects go there
    Afterburner_Shutdown();
    Rudder_Shutdown();
    CockpitShield_Shutdown();
    Hatch_Shutdown();
    Gear_Shutdown();
    Plane_Shutdown();
  }
  void Setup(const JetSpec& s = {}) {
    PutPack("", "jet", JetPack(s));
    // A failed assertion leaves only Setup, not the test that called it, so the test would go on
    // without the definitions below.
    ASSERT_NE(ModelPack_Load("jet"), nullptr);
    // The 90 is the angle in degrees at which a raised leg comes to rest. The hatch, canopy and
    // fin definitions below carry their own angle in the same way.
    Run("DefineMagicObj(\"nosegear\", \"Leg\", TASKTYPE_GEAR, 90.0, 1, 0, 0, 0);");
    Run("DefineMagicObj(\"gear\", \"Leg\", TASKTYPE_GEAR, 90.0, 0, 0, 0, 0);");
    Run("DefineMagicObj(\"hatch\", \"Panel\", TASKTYPE_HATCH, 80.0);");
    Run("DefineMagicObj(\"canopy\", \"Panel\", TASKTYPE_COCKPITSHIELD, 40.0);");
    Run("DefineMagicObj(\"fin\", \"Panel\", TASKTYPE_RUDDER, RUDDER_GAMMA, 20.0);");
    Run("DefineMagicObj(\"burner\", \"Panel\", TASKTYPE_AFTERBURNER);");
    Run(JetDefinition(s));
  }

  struct Start {
    Vec3d at{16384, 16384, kGroundZ + 200000.0};
    f32 thrust = 1.0f;
    // Exactly zero asks for a flying start, whose speed then comes from the thrust. A plane that
    // should really start at rest needs a tiny velocity instead.
    Vec3f velocity{0, 0, 0};
    u8 gearDown = 1;
    u8 canopyOpen = 0;
    f32 turn = 0.0f;  // about z
  };
  // The start values are written between creating the task and Plane_Load, because loading reads
  // them to build the plane. The task is added to planes at once so that TearDown deletes it even
  // if the test stops early.
  Plane* NewPlane(const Start& s, const char* model = "Jet") {
    QTask* t = QTask_New(nullptr, Plane_GetTypeId(), nullptr);
    planes.push_back(t);
    Plane* p = QTask_As<Plane>(t);
    p->vehicle.physics.startPosition = s.at;
    std::strncpy(p->vehicle.physics.modelName, model, kPhysicsObjModelNameSize - 1);
    p->startThrust = s.thrust;
    p->startVelocity = s.velocity;
    p->startGearDown = s.gearDown;
    p->startCanopyOpen = s.canopyOpen;
    Mat3_FromAngles(p->startOrientation, 0.0f, 0.0f, s.turn);
    Plane_Load(t, nullptr);
    return p;
  }
  // On the ground with the gear down: the legs' points just touch at the spring's rest.
  Start OnGround() {
    Start s;
    // This comes to 4096 + 4096 - 512 = 7680 above the ground. The legs' points hang 8192 below
    // the centre, so they reach 512 below ground level.
    s.at.z = kGroundZ - kGearZ + kLegLength - 512.0;
    s.velocity = {0.0f, 0.01f, 0.0f};  // not a flying start
    s.thrust = 0.0f;
    return s;
  }
  static QTask* T(Plane* p) { return &p->vehicle.physics.rigid.dyn.qobj.task; }
  static const Vec3d& Pos(Plane* p) { return p->vehicle.physics.rigid.dyn.qobj.position; }

  // The values must stand in the order of the plane's channels. Tick 0 resets the plane to its
  // start and a negative tick takes no step, so flying needs positive ticks. The record points to
  // a local array and is good for this call only.
  void Fly(Plane* p, i32 tick, const Frame& f) {
    f32 v[kPlaneChannelCount] = {f.pitch, f.roll, f.yaw, f.thrust, f.fire, f.cockpit, f.gear, f.brake, f.catapult,
                                 f.forceZ};
    AnimChannelRecord rec{tick, v};
    Plane_DriveStep(T(p), &rec);
  }
  // The tick count carries on from one call to the next, and from one plane to the next within a
  // test, so these frames are not taken for a reset.
  void FlyFor(Plane* p, i32 ticks, const Frame& f = {}) {
    for (i32 i = 0; i < ticks; ++i) Fly(p, ++tick_, f);
  }
  // Gives the first direct child of that type, or null if there is none. The plane must have its
  // attachments, so a plane whose model was missing cannot be asked.
  QTask* FirstPart(Plane* p, u16 type) {
    QTask* parts = &p->vehicle.physics.rigid.attachments->task;
    for (QTask* c = QTask_FirstChild(parts); c; c = QTask_NextSibling(c))
      if (c->type == type) return c;
    return nullptr;
  }
  f32 Angle(Plane* p, u16 type) { return QTask_As<PlanePart>(FirstPart(p, type))->angle; }
  std::vector<QTask*> planes;
};

TEST_F(PlaneTest, AZeroStartVelocityIsAFlyingStartAlongTheForwardAxis) {
  Setup();
  struct Case {
    f32 turn, thrust;
    Vec3f given;
    // At full thrust 800 x 30.34074 is about 24272.6 along y. The second case is turned a quarter
    // about z, which points the forward axis along -x, and half thrust halves the speed. The third
    // is given a velocity and keeps it.
    Vec3f expected;
  } cases[] = {
      {0.0f, 1.0f, {0, 0, 0}, {0.0f, 800.0f * 30.34074f, 0.0f}},
      {1.5707964f, 0.5f, {0, 0, 0}, {-400.0f * 30.34074f, 0.0f, 0.0f}},
      {0.0f, 1.0f, {10.0f, -20.0f, 5.0f}, {10.0f, -20.0f, 5.0f}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.turn);
    Start s;
    s.turn = k.turn;
    s.thrust = k.thrust;
    s.velocity = k.given;
    Plane* p = NewPlane(s);
    ASSERT_NE(Plane_GetBlock(p), nullptr);
    const Vec3f& v = p->vehicle.physics.body.velocity;
    EXPECT_NEAR(v.x, k.expected.x, 0.5f);
    EXPECT_NEAR(v.y, k.expected.y, 0.5f);
    EXPECT_NEAR(v.z, k.expected.z, 0.5f);
    EXPECT_EQ(p->vehicle.current[kPlaneThrust], k.thrust);
    // A reset frame starts it again the same way, from its start pose.
    FlyFor(p, 5, {});
    Fly(p, 0, {});
    EXPECT_NEAR(p->vehicle.physics.body.velocity.x, k.expected.x, 0.5f);
    EXPECT_NEAR(p->vehicle.physics.body.velocity.y, k.expected.y, 0.5f);
    EXPECT_EQ(Pos(p).z, s.at.z);
  }
  // 0.8 x V0 km/h at full thrust.
  EXPECT_NEAR(800.0f * 30.34074f / 37.925926f, 0.8f * 800.0f, 0.01f);
}

TEST_F(PlaneTest, TheFlyingPlaneMovesForwardAndFallsWithoutLift) {
  Setup();
  Plane* p = NewPlane(Start{});
  // A copy, since Pos returns a reference to the position that the steps below change.
  const Vec3d from = Pos(p);
  FlyFor(p, 10, {});
  // Ten ticks at the starting speed would cover about 242726, so the plane must make at least half
  // of that in spite of its drag.
  EXPECT_GT(Pos(p).y - from.y, 10 * 800.0 * 30.34074 * 0.5);
  EXPECT_NEAR(Pos(p).x, from.x, 1000.0);
  EXPECT_LT(Pos(p).z, from.z);
  // A frame of a negative tick takes no step.
  const Vec3d at = Pos(p);
  Fly(p, -1, {});
  EXPECT_EQ(Pos(p).y, at.y);
  EXPECT_EQ(Pos(p).z, at.z);
}

TEST_F(PlaneTest, OnTheGroundALeverBelowFullWindsTheThrustDownBelowIt) {
  Setup();
  struct Case {
    bool ground;
    f32 lever;
    // On the ground a lever of 0.5 aims at -0.1 and runs from 0.5 down to 0 in 25 ticks, and 0.9
    // aims at 0.3, reached in 10. For the two cases that climb past 0.8 the test works out its own
    // figure below.
    f32 after;  // thrust after 40 ticks from 0.5
  } cases[] = {
      {true, 0.5f, 0.0f},     // toward -0.1: down to 0
      {true, 0.9f, 0.3f},     // toward 0.3, at 0.02 a tick
      {true, 1.0f, 0.8f},     // follows the lever: 0.02 a tick below 0.8 (15 ticks), then 0.01
      {false, 0.5f, 0.5f},    // in the air it stays at the lever
      {false, 0.9f, 0.86f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.ground << " " << k.lever);
    Start s = k.ground ? OnGround() : Start{};
    s.thrust = 0.5f;
    Plane* p = NewPlane(s);
    Fly(p, 0, {});
    if (k.ground) {
      FlyFor(p, 1, {.thrust = 0.5f});  // the gear finds the ground in its first step
      // The step that finds the ground has already moved the thrust, so it is put back and the 40
      // ticks start from exactly 0.5.
      p->vehicle.current[kPlaneThrust] = 0.5f;
    }
    FlyFor(p, 40, {.thrust = k.lever});
    f32 expected = k.after;
    if (k.lever == 1.0f && k.ground) expected = 0.8f + 25 * 0.01f;  // 15 ticks at 0.02 then 25 at 0.01
    if (!k.ground && k.lever == 0.9f) expected = 0.8f + 25 * 0.01f;
    // The climb stops at the lever. From 0.5 it takes 15 ticks to 0.8, then 20 more to 1.0 or 10
    // more to 0.9, so the unlimited 1.05 is cut down to the lever.
    if (expected > k.lever) expected = k.lever;
    EXPECT_NEAR(p->vehicle.current[kPlaneThrust], expected, 0.011f);
  }
}

TEST_F(PlaneTest, ACatapultFrameAcceleratesItAlongItsAxisEachTickItIsHeld) {
  // Without drag points nothing slows the plane, so the change in forward speed is the catapult's
  // alone.
  Setup({.hatches = true, .dragPoints = 0});
  Start s;
  s.thrust = 0.0f;
  s.velocity = {0.0f, 0.01f, 0.0f};
  Plane* p = NewPlane(s);
  Fly(p, 0, {.thrust = 0.0f});
  FlyFor(p, 1, {.thrust = 0.0f});
  const f32 v0 = p->vehicle.physics.body.velocity.y;
  FlyFor(p, 3, {.thrust = 0.0f, .catapult = 1.0f});
  EXPECT_NEAR(p->vehicle.physics.body.velocity.y - v0, 3 * 6489.429f, 1.0f);
  const f32 v1 = p->vehicle.physics.body.velocity.y;
  // These frames leave the catapult at -1, and the speed stays as it was: one push does not carry
  // over into later ticks.
  FlyFor(p, 3, {.thrust = 0.0f});
  EXPECT_NEAR(p->vehicle.physics.body.velocity.y, v1, 1.0f);
}

TEST_F(PlaneTest, RaisingTheGearFoldsTheLegsFirstAndClosesTheHatchAfterLoweringTheReverse) {
  Setup();
  Plane* p = NewPlane(Start{});
  Fly(p, 0, {});
  EXPECT_EQ(p->gearStatus, 1);
  EXPECT_EQ(p->hatchStatus, 1);
  // A gear value of 1 flips the wanted position rather than setting it, so the same 1 raises the
  // gear here and lowers it further down. It is sent for one tick only, as a second one would flip
  // it back.
  FlyFor(p, 1, {.gear = 1.0f});  // toggles up
  FlyFor(p, 1, {.gear = 0.0f});  // 0 keeps it
  EXPECT_EQ(p->gearDown, 0);
  // The legs fold while the hatch stays open, then the hatch closes.
  i32 gearUpAt = -1, hatchClosedAt = -1;
  for (i32 i = 0; i < 600 && hatchClosedAt < 0; ++i) {
    FlyFor(p, 1, {});
    if (gearUpAt < 0 && p->gearStatus == 0) gearUpAt = i;
    // gearStatus is 1 with the legs down and 0 with them up. Until it reaches 0 the hatch must
    // still report open, or the legs would fold through closed doors.
    if (gearUpAt < 0) {
      EXPECT_EQ(p->hatchStatus, 1) << i;
    }
    if (p->hatchStatus == 0) hatchClosedAt = i;
  }
  ASSERT_GE(gearUpAt, 0);
  ASSERT_GT(hatchClosedAt, gearUpAt);
  // The extra ticks let the angle settle, because the comparison that follows is exact.
  FlyFor(p, 300, {});
  EXPECT_EQ(Angle(p, Gear_GetTypeId()), 90.0f * 0.017453292f);  // snapped
  // Down again: the hatch opens first, the legs follow once it is fully open.
  FlyFor(p, 1, {.gear = 1.0f});
  EXPECT_EQ(p->gearDown, 1);
  i32 openAt = -1, downAt = -1;
  for (i32 i = 0; i < 600 && downAt < 0; ++i) {
    FlyFor(p, 1, {});
    if (openAt < 0 && p->hatchStatus == 1) openAt = i;
    if (openAt < 0) {
      // The legs may not report down while the hatch is still on its way, the reverse of the order
      // checked above.
      EXPECT_NE(p->gearStatus, 1) << i;
    }
    if (p->gearStatus == 1) downAt = i;
  }
  ASSERT_GE(openAt, 0);
  EXPECT_GT(downAt, openAt);
  FlyFor(p, 300, {});
  EXPECT_EQ(Angle(p, Gear_GetTypeId()), 0.0f);  // snapped
}

TEST_F(PlaneTest, WithItsGearUpAndNoHatchesTheGearNeverComesDown) {
  Setup({.hatches = false});
  Start s;
  s.gearDown = 0;
  Plane* p = NewPlane(s);
  Fly(p, 0, {});
  EXPECT_EQ(p->hatchStatus, 0);
  FlyFor(p, 1, {.gear = 1.0f});
  // gearDown holds what was asked for and gearStatus what the legs have reached. The legs wait for
  // an open hatch, and with no hatch part hatchStatus stays 0, so the two never come to agree.
  EXPECT_EQ(p->gearDown, 1);
  FlyFor(p, 300, {});
  EXPECT_EQ(p->hatchStatus, 0);
  EXPECT_EQ(p->gearStatus, 0);
  EXPECT_NEAR(Angle(p, Gear_GetTypeId()), 90.0f * 0.017453292f, 1e-5f);
}

TEST_F(PlaneTest, OnItsGearItStandsAndWithoutThrustItStopsAtOnce) {
  Setup();
  Start s = OnGround();
  s.velocity = {0.0f, 300.0f, 0.0f};
  Plane* p = NewPlane(s);
  // With the gear down the contact points leave the ground to the legs.
  FlyFor(p, 1, {.thrust = 0.0f});
  for (i32 k = 0; k < p->vehicle.physics.contactCount; ++k) EXPECT_EQ(p->vehicle.physics.contacts[k].enabled, 0);
  // The 300 of forward speed is gone after a single tick without thrust, to exactly zero rather
  // than by slowing down.
  EXPECT_EQ(p->vehicle.physics.body.velocity.y, 0.0f);
  const f64 y = Pos(p).y;
  // The centre starts 7680 above the ground and the belly lies 4096 below it, which leaves 3584.
  // Even at the allowed 1024 of sag there is still 2560 under the belly.
  for (i32 i = 0; i < 200; ++i) {
    FlyFor(p, 1, {.thrust = 0.0f});
    // The springs hold it near where it stood; the belly never comes down to the ground.
    ASSERT_NEAR(Pos(p).z, s.at.z, 1024.0) << i;
  }
  EXPECT_NEAR(Pos(p).y, y, 1.0);
  EXPECT_EQ(p->vehicle.current[kPlaneThrust], 0.0f);
}

TEST_F(PlaneTest, TheWingSurfacesAreRebuiltFromTheTemplateAndTheBrakeChangesTheDrag) {
  Setup();
  Plane* p = NewPlane(Start{});
  const VehicleParams* b = Plane_GetBlock(p);
  for (i32 k : {3, 4}) {
    SCOPED_TRACE(k);
    // Half of the template's 8 is 4, so the 1.0 in the surfaces' own rows does not survive. The
    // two points mirror each other in x.
    EXPECT_EQ(b->dragPoints[k].c, 4.0f);  // half of the template's
    EXPECT_EQ(p->dragPoints[k].point.x, k == 3 ? 16384.0f : -16384.0f);
    EXPECT_EQ(p->dragPoints[k].point.y, 4096.0f);
    EXPECT_EQ(p->dragPoints[k].point.z, 2048.0f);
    EXPECT_EQ(b->dragPoints[k].normal.z, 1.0f);
  }
  // The block keeps the base values while the plane's own drag points are worked out anew in each
  // step. Braking triples the body from 2 to 6 and brings the surfaces from 4 to 3.
  FlyFor(p, 1, {.brake = 1.0f});
  EXPECT_EQ(p->vehicle.brake, 1);
  EXPECT_FLOAT_EQ(p->dragPoints[1].c, 6.0f);
  EXPECT_FLOAT_EQ(p->dragPoints[2].c, 6.0f);
  EXPECT_FLOAT_EQ(p->dragPoints[3].c, 3.0f);
  EXPECT_FLOAT_EQ(p->dragPoints[4].c, 3.0f);
  FlyFor(p, 1, {});
  EXPECT_EQ(p->vehicle.brake, 0);
  EXPECT_FLOAT_EQ(p->dragPoints[1].c, 2.0f);
  EXPECT_FLOAT_EQ(p->dragPoints[2].c, 4.0f);
  EXPECT_FLOAT_EQ(p->dragPoints[3].c, 4.0f);
  EXPECT_FLOAT_EQ(p->dragPoints[4].c, 8.0f);
}

TEST_F(PlaneTest, PitchAndRollTurnTheWingSurfacesAndYawTurnsTheFin) {
  Setup();
  Plane* p = NewPlane(Start{});
  FlyFor(p, 1, {.pitch = 10.0f, .yaw = 20.0f});
  const f32 pitch = p->vehicle.current[kPlanePitch];
  const f32 yaw = p->vehicle.current[kPlaneYaw];
  // The channel's 10 is halved and then damped a little by speed. At about the starting speed the
  // factor is 0.995 - 0.00083 x 0.64, or 0.9945, which gives a pitch near 4.97.
  EXPECT_NEAR(pitch, 5.0f * (0.995f - 0.00083f * p->vehicle.physics.body.speed / 37925.926f), 0.01f);
  const f32 a = pitch * 0.5f * 3.14159265f / 360.0f;
  // A pitch of 4.97 makes a about 0.022, so the angle is about -0.022 and the upper limit of 0.5
  // does not come into play.
  const f32 angle = std::fmin(-a, 0.5f);
  EXPECT_NEAR(p->dragPoints[3].normal.z, std::cos(angle), 1e-4f);
  EXPECT_NEAR(std::fabs(p->dragPoints[3].normal.y), std::fabs(std::sin(angle)), 1e-4f);
  EXPECT_NEAR(p->dragPoints[4].normal.z, std::cos(angle), 1e-4f);
  EXPECT_NEAR(Angle(p, Rudder_GetTypeId()), -(20.0f * 0.017453292f * yaw), 1e-5f);
  // The fin's pose is the plane's turned by its angle about x.
  const PlanePart* fin = QTask_As<PlanePart>(FirstPart(p, Rudder_GetTypeId()));
  const Mat3& M = p->vehicle.physics.rigid.orientation;
  Mat3 R, expected;
  Mat3_RotationX(R, fin->angle);
  // The fin's turn stands on the right, so it is taken about the plane's own x axis and not the
  // world's.
  Mat3_Multiply(expected, M, R);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(fin->magic.rigid.orientation.m[r][c], expected.m[r][c], 1e-5f);
}

TEST_F(PlaneTest, TheCanopyTogglesOnOneAndEasesTowardItsAngle) {
  Setup();
  Start s;
  s.canopyOpen = 1;
  Plane* p = NewPlane(s);
  EXPECT_NEAR(Angle(p, CockpitShield_GetTypeId()), 40.0f * 0.017453292f, 1e-6f);  // made at its target
  FlyFor(p, 1, {.cockpit = 1.0f});
  EXPECT_EQ(p->canopyOpen, 0);
  FlyFor(p, 1, {.cockpit = 0.0f});
  EXPECT_EQ(p->canopyOpen, 0);
  // Each tick leaves 0.98 of the remaining angle, and 0.98 to the 200th is about 0.018, just under
  // the 0.02 allowed below. A closing canopy gets ever nearer to 0 instead of snapping to it.
  FlyFor(p, 200, {});
  EXPECT_LT(Angle(p, CockpitShield_GetTypeId()), 0.02f * 40.0f * 0.017453292f);
  FlyFor(p, 1, {.cockpit = 1.0f});
  EXPECT_EQ(p->canopyOpen, 1);
  const f32 a = Angle(p, CockpitShield_GetTypeId());
  FlyFor(p, 1, {});
  EXPECT_NEAR(Angle(p, CockpitShield_GetTypeId()), 0.98f * a + 0.02f * 40.0f * 0.017453292f, 1e-6f);
}

TEST_F(PlaneTest, TheAfterburnerBurnsAboveEightyOnePercentThrust) {
  Setup();
  struct Case {
    f32 thrust;
    f32 target;
  } cases[] = {{0.8f, 0.0f}, {1.25f, 1.0f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.thrust);
    Start s;
    s.thrust = k.thrust;
    Plane* p = NewPlane(s);
    Fly(p, 0, {.thrust = k.thrust});
    QTask* burner = FirstPart(p, Afterburner_GetTypeId());
    f32 intensity = 0.0f;
    for (i32 i = 0; i < 50; ++i) {
      FlyFor(p, 1, {.thrust = k.thrust});
      // Follows the flame's intensity alongside the part, which keeps it in its angle field. It
      // starts from 0, so the reset frame above must not have advanced it.
      intensity = 0.02f * k.target + 0.98f * intensity;
      const PlanePart* b = QTask_As<PlanePart>(burner);
      ASSERT_NEAR(b->angle, intensity, 1e-5f) << i;
      // In 50 ticks the intensity only comes to about 0.64, and 1.4 times that is still below 1,
      // so the base stays at 1 throughout. The scale varies from tick to tick, hence a range of
      // 0.2 instead of a value.
      const f32 base = std::fmax(1.4f * intensity, 1.0f);
      ASSERT_GE(b->magic.rigid.scale[1], base) << i;
      ASSERT_LT(b->magic.rigid.scale[1], base + 0.2f) << i;
    }
  }
}

TEST_F(PlaneTest, ItDescribesTenChannelsAndAMissingModelIsMarked) {
  Setup();
  Plane* p = NewPlane(Start{});
  const char* names[] = {"dAlpha", "dBeta", "dGamma", "Thrust", "Fire", "Cockpit", "Gear", "Break", "Catapult",
                         "Force Z"};
  // Runs one step past either end. The query goes in with a null result, and outside 0 to 9 it has
  // to come back that way.
  for (i32 i = -1; i <= 10; ++i) {
    AnimChannelInfoQuery q{i, nullptr};
    Plane_GetChannelInfo(T(p), &q);
    if (i < 0 || i == 10) {
      EXPECT_EQ(q.out, nullptr) << i;
      continue;
    }
    ASSERT_NE(q.out, nullptr) << i;
    EXPECT_STREQ(q.out->name, names[i]);
    EXPECT_EQ(q.out->min, i < 3 ? -360.0f : 0.0f);
    EXPECT_EQ(q.out->max, i < 3 ? 360.0f : 1.0f);
  }
  // A missing model does not stop the load: the name is marked, and without a parameter block the
  // steps below have nothing to move.
  Plane* lost = NewPlane(Start{}, "Nowhere");
  EXPECT_STREQ(lost->vehicle.physics.modelName, "** Nowhere **");
  EXPECT_EQ(Plane_GetBlock(lost), nullptr);
  FlyFor(lost, 5, {.thrust = 1.0f});  // no physics: it stays where it was placed
  EXPECT_EQ(Pos(lost).z, Start{}.at.z);
}

}  // namespace

namespace {

// The handler is a plain function with no context of its own, so what it saw has to be left in a
// global.
const Vec3d* g_riderSaw = nullptr;
void RiderMoved(QTask*, void* param) { g_riderSaw = static_cast<RigidParentMovedParam*>(param)->position; }

TEST_F(PlaneTest, WhatRidesOnItIsToldOfEachStep) {
  Setup();
  Plane* p = NewPlane(Start{});
  const u16 rider = QTaskType_Define("Rider", sizeof(QTask), QTask_GetBaseType(), 0);
  QTaskType_SetHandler(rider, RigidDynCubeObjEvent_ParentMoved(), RiderMoved);
  QTask* r = QTask_New(T(p), rider, nullptr);
  // Cleared after the rider is made, so that only an event from the step below can set it.
  g_riderSaw = nullptr;
  FlyFor(p, 1, {});
  // The addresses are compared, not the values: the event hands out the plane's own position
  // rather than a copy.
  EXPECT_EQ(g_riderSaw, &Pos(p));
  // The rider goes before its type is undefined, and before TearDown deletes the plane it hangs
  // on.
  QTask_Delete(r);
  QTaskType_Undefine(rider);
}

}  // namespace
