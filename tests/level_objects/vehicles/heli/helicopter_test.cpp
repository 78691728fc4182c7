// The helicopter: its collective's two rates, hover, climb and fall from the lift rotor, the
// torque of a lone lift rotor, pitch, roll and yaw in the air and none on the ground, the rotor's
// spin, the gear springs (the first four only, a bottomed-out leg lifting the body at once),
// the sliding door, the reset frame and its channels, and its eye looking straight down.
#include "level_objects/vehicles/helicopter.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <fstream>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai/aidetection.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "engine_objects/animation/animtask.h"
#include "render/objectdraw.h"
#include "tests/level_objects/vehicles/car_fixture.h"
#include "tests/support/need.h"

namespace {

constexpr f32 kSkidZ = -4096.0f;    // the skids hang 1 m below the centre
constexpr f32 kStop = -1024.0f;     // bottomed out 0.25 m below the ground
constexpr f32 kTravel = 2048.0f;    // 0.5 m
constexpr f32 kDoorSpeed = 136.53334f;  // 1 m/s
constexpr f32 kDoorDistance = 6144.0f;  // 1.5 m
constexpr f32 kSpinSpeed = 0.1f;
constexpr i32 kBlades = 4;

struct ChopperSpec {
  bool tailRotor = true;
  bool fifthSkid = false;  // a fifth, long leg 2 m lower than the others
  bool longLegFirst = false;
};

ModelPackFiles ChopperPack(const ChopperSpec& s) {
  ModelPackFiles f;
  auto add = [&f](const std::string& instance, MeshDesc d) {
    const std::string mesh = "h" + std::to_string(f.pack.meshes.size());
    f.pack.meshes.push_back(mesh);
    f.meshes[mesh] = MeshFile_Write(d);
    f.pack.instances.push_back({instance, u32(f.pack.instances.size()), {}});
  };
  MeshDesc body;
  body.modelRadius = 30000.0f;
  body.points = CubeCorners(100.0f);
  const MeshAttachment longLeg{"skid", {0, 0, kSkidZ - 8192.0f}};
  if (s.fifthSkid && s.longLegFirst) body.attachments.push_back(longLeg);
  for (int i = 0; i < 4; ++i)
    body.attachments.push_back(
        MeshAttachment{"skid", {(i & 1) ? 4096.0f : -4096.0f, (i & 2) ? 8192.0f : -8192.0f, kSkidZ}});
  if (s.fifthSkid && !s.longLegFirst) body.attachments.push_back(longLeg);
  body.attachments.push_back(MeshAttachment{"rotor", {0, 0, 8192}});
  if (s.tailRotor) body.attachments.push_back(MeshAttachment{"tail", {0, -20480, 4096}});
  body.attachments.push_back(MeshAttachment{"hatch", {6144, 0, 0}});
  add("Chopper", body);
  for (const char* name : {"Blade", "TailBlade", "Skid", "Panel"}) {
    MeshDesc part;
    part.modelRadius = 2048.0f;
    part.points = CubeCorners(100.0f);
    add(name, part);
  }
  return f;
}

// 2000 kg; V0 = 200 km/h, V1 = V3 = 20, V2 = V4 = V6 = 0.5, V5 = 10, V8 = 0.01 and V9 = 0.02 of
// thrust a tick; no drag points; one kept integer and no explosion points.
const char* kChopperDefinition =
    "DefinePhysicsObjType(TASKTYPE_HELI, 0, 2000.0, 3.0, 3.0, 3.0, \"heli\", \"\", \"Chopper\", 0, 1.0, 0.001,"
    " 200.0, 20.0, 0.5, 20.0, 0.5, 10.0, 0.5, 0.0, 0.01, 0.02, 0, 10.0, 30.0, 30.0, 1, 7, 0);";

std::string RotorDefinition(const char* model, int lift, int tail) {
  return std::string("DefinePhysicsObjType(TASKTYPE_ROTOR, 0, 50.0, 1.0, 1.0, 1.0, \"r\", \"\", \"") + model +
         "\", 0, 1.0, 0.001, " + std::to_string(lift) + ", " + std::to_string(tail) + ", " + std::to_string(kBlades) +
         ", 10.0, " + std::to_string(kSpinSpeed) + ", \"blade\");";
}

struct Frame {
  f32 pitch = 0, roll = 0, yaw = 0, thrust = -1, pilot = 0;
};

class HeliTest : public CarTest {
 protected:
  void SetUp() override {
    CarTest::SetUp();
    AIDetection_Init();
    RenderMode_Init();
    mode_ = RenderMode_Create("blades");  // before the rotor, which binds its primitive in every mode
    ObjectDraw_Init();
    HeliWheel_Init();
    HeliDoor_Init();
    Rotor_Init();
    Heli_Init();
  }
  void TearDown() override {
    for (QTask* t : helis) QTask_Delete(t);
    helis.clear();
    CarTest::TearDown();
    Heli_Shutdown();
    Rotor_Shutdown();
    HeliDoor_Shutdown();
    HeliWheel_Shutdown();
    ObjectDraw_Shutdown();
    RenderMode_Deactivate();
    RenderMode_Free(mode_);
    AIDetection_Shutdown();
  }
  i32 mode_ = -1;
  void Setup(const ChopperSpec& s = {}) {
    PutPack("", "chopper", ChopperPack(s));
    ASSERT_NE(ModelPack_Load("chopper"), nullptr);
    Run("DefineMagicObj(\"skid\", \"Skid\", TASKTYPE_HELIWHEEL, -0.25, 0.5);");
    Run("DefineMagicObj(\"rotor\", \"Blade\", TASKTYPE_ROTOR);");
    Run("DefineMagicObj(\"tail\", \"TailBlade\", TASKTYPE_ROTOR);");
    Run("DefineMagicObj(\"hatch\", \"Panel\", TASKTYPE_HELIDOOR, 0, 1.0, 1.5);");
    Run(RotorDefinition("Blade", 1, 0));
    Run(RotorDefinition("TailBlade", 0, 1));
    Run(kChopperDefinition);
  }

  struct Start {
    Vec3d at{16384, 16384, kGroundZ + 100000.0};
    f32 thrust = 1.0f;
    Vec3f velocity{0, 0, 0};
    f32 turn = 0.0f;  // about z
  };
  // Resting on its skids: at full compression the four carry its weight.
  Start OnGround() {
    Start s;
    s.at.z = kGroundZ - kSkidZ;
    s.thrust = 0.0f;
    return s;
  }
  static void SetSource(LevelExpression& e, const char* text) {
    const size_t n = std::strlen(text) + 1;
    e.source = static_cast<char*>(Mem_Alloc(n, 1));
    std::memcpy(e.source, text, n);
  }
  // The door and engine expressions as a level would give them ("" none).
  Heli* NewHeli(const Start& s, const char* model = "Chopper", const char* door = "", const char* engine = "") {
    QTask* t = QTask_New(nullptr, Heli_GetTypeId(), nullptr);
    helis.push_back(t);
    Heli* h = QTask_As<Heli>(t);
    if (*door) SetSource(h->doorExpression, door);
    if (*engine) SetSource(h->engineExpression, engine);
    h->vehicle.physics.startPosition = s.at;
    std::strncpy(h->vehicle.physics.modelName, model, kPhysicsObjModelNameSize - 1);
    h->startThrust = s.thrust;
    h->startVelocity = s.velocity;
    Mat3_FromAngles(h->startOrientation, 0.0f, 0.0f, s.turn);
    Heli_Load(t, nullptr);
    return h;
  }
  static QTask* T(Heli* h) { return &h->vehicle.physics.rigid.dyn.qobj.task; }
  static const Vec3d& Pos(Heli* h) { return h->vehicle.physics.rigid.dyn.qobj.position; }
  static const Mat3& M(Heli* h) { return h->vehicle.physics.rigid.orientation; }
  static f32 Thrust(Heli* h) { return h->vehicle.current[kHeliThrust]; }

  void Fly(Heli* h, i32 tick, const Frame& f) {
    f32 v[kHeliChannelCount] = {f.pitch, f.roll, f.yaw, f.thrust, f.pilot};
    AnimChannelRecord rec{tick, v};
    Heli_DriveStep(T(h), &rec);
  }
  void FlyFor(Heli* h, i32 ticks, const Frame& f = {}) {
    for (i32 i = 0; i < ticks; ++i) Fly(h, ++tick_, f);
  }
  std::vector<QTask*> Parts(Heli* h, u16 type) {
    std::vector<QTask*> out;
    QTask* parts = &h->vehicle.physics.rigid.attachments->task;
    for (QTask* c = QTask_FirstChild(parts); c; c = QTask_NextSibling(c))
      if (c->type == type) out.push_back(c);
    return out;
  }
  Rotor* MainRotor(Heli* h) {
    for (QTask* r : Parts(h, Rotor_GetTypeId()))
      if (Rotor_GetBlock(QTask_As<Rotor>(r))->lift) return QTask_As<Rotor>(r);
    return nullptr;
  }
  // The heading of the forward axis in the horizontal plane.
  static f32 Heading(Heli* h) { return std::atan2(M(h).m[1][1], M(h).m[0][1]); }
  std::vector<QTask*> helis;
};

TEST_F(HeliTest, TheModelsBlocksAndPartsAreRead) {
  Setup();
  Heli* h = NewHeli(Start{});
  const HeliBlock* b = Heli_GetBlock(h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->vehicle.handling[0], 200.0f);
  EXPECT_FLOAT_EQ(b->vehicle.handling[9], 0.02f);
  EXPECT_EQ(b->intCount, 1);
  EXPECT_EQ(b->ints[0], 7);
  EXPECT_EQ(b->explosionPointCount, 0);
  EXPECT_EQ(h->vehicle.physics.body.mass, 2000.0f);
  EXPECT_EQ(Parts(h, HeliWheel_GetTypeId()).size(), 4u);
  EXPECT_EQ(Parts(h, HeliDoor_GetTypeId()).size(), 1u);
  ASSERT_EQ(Parts(h, Rotor_GetTypeId()).size(), 2u);
  const RotorBlock* r = Rotor_GetBlock(MainRotor(h));
  EXPECT_EQ(r->blades, kBlades);
  EXPECT_NEAR(r->maxTilt, 10.0f * 0.017453292f, 1e-6f);
  EXPECT_STREQ(r->name, "blade");
  const auto* skid = QTask_As<HeliWheel>(Parts(h, HeliWheel_GetTypeId())[0]);
  EXPECT_EQ(skid->args->stop, kStop);
  EXPECT_EQ(skid->args->travel, kTravel);
  // The channels, then nothing past them.
  const char* names[] = {"dAlpha", "dBeta", "dGamma", "Thrust", "PilotAnim"};
  for (i32 i = 0; i <= i32(kHeliChannelCount); ++i) {
    AnimChannelInfoQuery q{i, nullptr};
    Heli_GetChannelInfo(T(h), &q);
    if (i == i32(kHeliChannelCount)) {
      EXPECT_EQ(q.out, nullptr);
    } else {
      ASSERT_NE(q.out, nullptr);
      EXPECT_STREQ(q.out->name, names[i]);
    }
  }
}

TEST_F(HeliTest, AHelicopterWithoutItsModelIsMarkedAndStaysPut) {
  Setup();
  Heli* h = NewHeli(Start{}, "Nowhere");
  EXPECT_STREQ(h->vehicle.physics.modelName, "** Nowhere **");
  EXPECT_EQ(Heli_GetBlock(h), nullptr);
  const Vec3d from = Pos(h);
  FlyFor(h, 5, {0.5f, 0.5f, 0.5f, 1.0f});
  EXPECT_EQ(Pos(h).z, from.z);
}

TEST_F(HeliTest, TheCollectiveMovesAtItsTwoRates) {
  Setup();
  struct Case {
    f32 start, command;
    f32 after1, after2;
  } cases[] = {
      {0.79f, 1.0f, 0.81f, 0.82f},   // V9 below 0.8, then V8
      {0.80f, 1.0f, 0.81f, 0.82f},   // V8 from 0.8 on
      {0.81f, 0.805f, 0.805f, 0.805f},  // does not pass the command
      {0.01f, 0.0f, 0.0f, 0.0f},     // down to nothing
      {0.5f, -1.0f, 0.5f, 0.5f},     // -1 leaves the command as it was
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.start);
    Start s;
    s.thrust = k.start;
    Heli* h = NewHeli(s);
    Fly(h, 1, {0, 0, 0, k.command});
    EXPECT_NEAR(Thrust(h), k.after1, 1e-5f);
    Fly(h, 2, {0, 0, 0, k.command});
    EXPECT_NEAR(Thrust(h), k.after2, 1e-5f);
  }
}

TEST_F(HeliTest, FullThrustHoversMoreClimbsAndLessFalls) {
  Setup();
  struct Case {
    f32 thrust;
    int climb;  // sign of the height change
  } cases[] = {{1.0f, 0}, {1.5f, 1}, {0.5f, -1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.thrust);
    Start s;
    s.thrust = k.thrust;
    Heli* h = NewHeli(s);
    const Vec3d from = Pos(h);
    const f32 heading = Heading(h);
    FlyFor(h, 20, {0, 0, 0, k.thrust});
    const f64 dz = Pos(h).z - from.z;
    if (k.climb == 0)
      EXPECT_NEAR(dz, 0.0, 50.0);
    else
      EXPECT_GT(dz * k.climb, 2000.0);
    // Level, with its two rotors' torques cancelled: it neither drifts nor turns.
    EXPECT_NEAR(Pos(h).x, from.x, 1.0);
    EXPECT_NEAR(Pos(h).y, from.y, 1.0);
    EXPECT_NEAR(Heading(h), heading, 1e-5f);
    EXPECT_NEAR(M(h).m[2][2], 1.0f, 1e-4f);
  }
}

TEST_F(HeliTest, ALoneLiftRotorYawsTheHelicopterUnderThrust) {
  for (bool tail : {true, false}) {
    SCOPED_TRACE(tail);
    Setup({.tailRotor = tail});
    Heli* h = NewHeli(Start{});
    const f32 before = Heading(h);
    FlyFor(h, 30, {0, 0, 0, 1.0f});
    if (tail)
      EXPECT_NEAR(Heading(h), before, 1e-4f);
    else
      EXPECT_GT(std::fabs(Heading(h) - before), 0.01f);
    TearDown();
    SetUp();
  }
}

TEST_F(HeliTest, PitchRollAndYawCommandsTurnAndMoveItInTheAir) {
  Setup();
  // The rates follow their commands with their smoothing.
  {
    Heli* h = NewHeli(Start{});
    Fly(h, 1, {1.0f, -1.0f, 0.5f, 1.0f});
    EXPECT_FLOAT_EQ(h->vehicle.current[kHeliPitch], 0.5f);
    EXPECT_FLOAT_EQ(h->vehicle.current[kHeliRoll], -0.5f);
    EXPECT_FLOAT_EQ(h->vehicle.current[kHeliYaw], 0.25f);
    Fly(h, 2, {1.0f, -1.0f, 0.5f, 1.0f});
    EXPECT_FLOAT_EQ(h->vehicle.current[kHeliPitch], 0.75f);
  }
  // Opposite commands move it opposite ways: pitch along its forward axis, roll sideways, yaw
  // about its up axis.
  struct Case {
    Frame plus, minus;
    int axis;  // 0 x, 1 y: the position that moves; 2 the heading
  } cases[] = {
      {{0.3f, 0, 0, 1.0f}, {-0.3f, 0, 0, 1.0f}, 1},
      {{0, 0.3f, 0, 1.0f}, {0, -0.3f, 0, 1.0f}, 0},
      {{0, 0, 0.5f, 1.0f}, {0, 0, -0.5f, 1.0f}, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.axis);
    f64 moved[2];
    for (int side = 0; side < 2; ++side) {
      Heli* h = NewHeli(Start{});
      const Vec3d from = Pos(h);
      const f32 heading = Heading(h);
      FlyFor(h, 40, side == 0 ? k.plus : k.minus);
      moved[side] = k.axis == 2 ? f64(Heading(h) - heading) : k.axis == 1 ? Pos(h).y - from.y : Pos(h).x - from.x;
    }
    const f64 least = k.axis == 2 ? 0.01 : 100.0;
    EXPECT_GT(std::fabs(moved[0]), least);
    EXPECT_LT(moved[0] * moved[1], 0.0);
    EXPECT_NEAR(moved[0], -moved[1], std::fabs(moved[0]) * 0.05);
  }
}

TEST_F(HeliTest, OnTheGroundItRestsOnItsSkidsAndIgnoresTheRatesWhileSlow) {
  Setup();
  Heli* h = NewHeli(OnGround());
  const Mat3 start = M(h);
  // Its first step finds it touching (the count is that of the step before).
  FlyFor(h, 1, {0.0f, 0.0f, 0.0f, 0.0f});
  EXPECT_EQ(h->vehicle.physics.groundContacts, 4);
  EXPECT_EQ(h->vehicle.physics.body.speed, 0.0f);
  FlyFor(h, 60, {0.8f, 0.8f, 0.8f, 0.0f});
  // Held by its springs, upright and facing as it was.
  EXPECT_EQ(h->vehicle.physics.groundContacts, 4);
  EXPECT_NEAR(Pos(h).z, OnGround().at.z, 50.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(M(h).m[i][j], start.m[i][j], 1e-3f) << i << j;
  EXPECT_LE(h->vehicle.physics.body.speed, 2.0f);
  // Full collective lifts it off.
  FlyFor(h, 150, {0, 0, 0, 1.5f});
  EXPECT_GT(Pos(h).z, OnGround().at.z + 4096.0);
  EXPECT_EQ(h->vehicle.physics.groundContacts, 0);
}

TEST_F(HeliTest, OnlyTheFirstFourSkidsAreTraced) {
  // The long leg alone reaches the ground: as the fifth part it is not traced, as the first it
  // pushes.
  for (bool first : {false, true}) {
    SCOPED_TRACE(first);
    Setup({.fifthSkid = true, .longLegFirst = first});
    Start s;
    s.at.z = kGroundZ - kSkidZ + 8192.0 + 512.0;  // the long leg 0.125 m above the ground
    Heli* h = NewHeli(s);
    ASSERT_EQ(Parts(h, HeliWheel_GetTypeId()).size(), 5u);
    h->vehicle.physics.body.count = 0;
    EXPECT_EQ(Heli_LandingGear(h), first ? 1 : 0);
    EXPECT_EQ(h->vehicle.physics.body.count, first ? 1 : 0);
    if (first) {
      // 0.125 m up its 0.5 m travel: three quarters of the quarter weight.
      const ForceRecord& f = h->vehicle.physics.body.forces[0];
      EXPECT_NEAR(f.force.z, 0.75f * 2000.0f * 11.150222f, 1.0f);
      EXPECT_EQ(f.point.z, kSkidZ - 8192.0f);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(HeliTest, ABottomedOutSkidPushesHarderAndLiftsTheBodyAtOnce) {
  Setup();
  struct Case {
    f64 height;    // of the skids above the ground
    f32 perSkid;   // force in quarter weights
    f64 lift;
  } cases[] = {
      {1024.0, 0.5f, 0.0},  // half way up its travel
      {0.0, 1.0f, 0.0},     // at full compression: a quarter of the weight each
      {kStop, 1.5f, 0.0},   // just at the stop: the spring's strongest
      {kStop - 512.0, 1.0f + 512.0f / 7168.0f, 512.0},
      {kStop - 2048.0, 1.0f + 2048.0f / 7168.0f, 2048.0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.height);
    Start s;
    s.at.z = kGroundZ - kSkidZ + k.height;
    Heli* h = NewHeli(s);
    h->vehicle.physics.body.count = 0;
    const f64 z = Pos(h).z;
    ASSERT_EQ(Heli_LandingGear(h), 4);
    EXPECT_NEAR(Pos(h).z - z, k.lift, 1.0);
    ASSERT_EQ(h->vehicle.physics.body.count, 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(h->vehicle.physics.body.forces[i].force.z, k.perSkid * 2000.0f * 11.150222f, 2.0f);
    // Touching skids damp the motion.
    EXPECT_EQ(h->vehicle.physics.groundContacts, 4);
  }
}

TEST_F(HeliTest, TheRotorSpinsWithTheThrust) {
  Setup();
  Start s = OnGround();
  Heli* h = NewHeli(s);
  Rotor* r = MainRotor(h);
  ASSERT_NE(r, nullptr);
  FlyFor(h, 10, {0, 0, 0, 0.0f});
  EXPECT_EQ(r->spinAngle, 0.0f);
  // Spinning up: each step turns it by blades x speed x the thrust of that step.
  f32 expected = 0.0f, last = 0.0f;
  for (int i = 0; i < 30; ++i) {
    FlyFor(h, 1, {0, 0, 0, 0.5f});
    // The parts run before the physics step moves the thrust.
    expected += f32(kBlades) * kSpinSpeed * last;
    last = Thrust(h);
  }
  EXPECT_NEAR(r->spinAngle, expected, 1e-3f);
  EXPECT_FLOAT_EQ(last, 0.5f);
  // Spinning down it slows and stops.
  FlyFor(h, 60, {0, 0, 0, 0.0f});
  const f32 stopped = r->spinAngle;
  FlyFor(h, 5, {0, 0, 0, 0.0f});
  EXPECT_EQ(r->spinAngle, stopped);
}

TEST_F(HeliTest, TheBladesTiltBackWithLessThrustAndAgainstTheClimb) {
  Setup();
  const f32 maxTilt = 10.0f * 0.017453292f;
  const f32 kmh = 37.925926f;
  struct Case {
    f32 thrust;
    f32 climbKmh;  // along the up axis
    f32 tilt;      // in maxTilts
  } cases[] = {
      {1.0f, 0.0f, 0.0f},   {0.0f, 0.0f, -1.0f},  {0.5f, 0.0f, -0.5f},  {1.05f, 0.0f, 0.05f},
      {2.0f, 0.0f, 0.1f},   // the thrust's part is held to a tenth forward
      {1.0f, 40.0f, -0.5f}, // V0 = 200: 80 km/h up gives a whole maxTilt
      {1.0f, -40.0f, 0.5f}, {1.0f, -400.0f, 1.0f}, {0.0f, 400.0f, -1.0f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.thrust << " " << k.climbKmh);
    Heli* h = NewHeli(Start{});
    h->vehicle.current[kHeliThrust] = k.thrust;
    h->vehicle.physics.body.velocity = {0.0f, 0.0f, k.climbKmh * kmh};
    EXPECT_NEAR(Rotor_GetTilt(MainRotor(h)), k.tilt * maxTilt, 1e-5f);
  }
  // Copy j is spun on by j steps of the rotor's spin, then tilted.
  Heli* h = NewHeli(Start{});
  Rotor* r = MainRotor(h);
  r->spinAngle = 0.01f;
  h->vehicle.current[kHeliThrust] = 0.5f;
  Mat3 blade, expected, spin, tilt, both;
  Rotor_GetBladeOrientation(r, 2, blade);
  Mat3_RotationX(spin, 0.01f * 21.362831f + 2 * kSpinSpeed * 0.5f);
  Mat3_RotationZ(tilt, -0.5f * maxTilt);
  Mat3_Multiply(both, spin, tilt);
  Mat3_Multiply(expected, r->magic.rigid.orientation, both);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(blade.m[i][j], expected.m[i][j], 1e-5f) << i << j;
}

std::vector<Mat3> g_drawn;

TEST_F(HeliTest, TheRotorDrawsItsModelOnceForEachBladeAtTheBladesPose) {
  Setup();
  Heli* h = NewHeli(Start{});
  Rotor* r = MainRotor(h);
  r->spinAngle = 0.02f;
  h->vehicle.current[kHeliThrust] = 0.5f;
  RenderMode_SetMethod(mode_, ObjectDraw_GetDrawRigidMeshMethod(), [](void* p) -> u32 {
    auto* rec = static_cast<ObjectDrawRecord*>(p);
    g_drawn.push_back(static_cast<RigidDynCubeObj*>(rec->object)->orientation);
    return 0;
  });
  RenderMode_Activate(mode_);
  g_drawn.clear();
  const Mat3 before = r->magic.rigid.orientation;
  QTask_Call(&r->magic.rigid.dyn.qobj.task, QTaskEvent_Draw, nullptr);
  ASSERT_EQ(g_drawn.size(), size_t(kBlades));
  for (i32 j = 0; j < kBlades; ++j) {
    Mat3 expected;
    Rotor_GetBladeOrientation(r, j, expected);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_NEAR(g_drawn[j].m[a][b], expected.m[a][b], 1e-6f) << j;
  }
  EXPECT_NE(g_drawn[0].m[1][1], g_drawn[1].m[1][1]);  // the copies differ
  // The rotor keeps its own pose.
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) EXPECT_EQ(r->magic.rigid.orientation.m[a][b], before.m[a][b]);
}

TEST_F(HeliTest, TheDoorSlidesOpenAlongItsAxisAndShut) {
  Setup();
  Heli* h = NewHeli(Start{});
  QTask* door = Parts(h, HeliDoor_GetTypeId())[0];
  auto* d = QTask_As<CarDoor>(door);
  const auto x = [&] { return d->magic.rigid.dyn.qobj.position.x - Pos(h).x; };
  EXPECT_NEAR(x(), 6144.0, 1.0);
  CarDoor_SetOpen(door, 1);
  FlyFor(h, 10, {0, 0, 0, 1.0f});
  // The parts run before each step's pose, so ten steps opened it ten times the speed.
  EXPECT_NEAR(d->opening, 10 * kDoorSpeed, 0.01f);
  EXPECT_NEAR(x(), 6144.0 + 10 * kDoorSpeed, 2.0);
  FlyFor(h, 60, {0, 0, 0, 1.0f});
  EXPECT_EQ(d->opening, kDoorDistance);
  EXPECT_NEAR(x(), 6144.0 + kDoorDistance, 2.0);
  CarDoor_SetOpen(door, 256);  // only the low byte counts: shut
  FlyFor(h, 60, {0, 0, 0, 1.0f});
  EXPECT_EQ(d->opening, 0.0f);
  EXPECT_NEAR(x(), 6144.0, 2.0);
}

TEST_F(HeliTest, ItsRunOpensTheDoorByItsExpressionAndKeepsTheEngineOffByItsOwn) {
  Setup();
  for (const char* door : {"1", "0"}) {
    SCOPED_TRACE(door);
    Heli* h = NewHeli(Start{}, "Chopper", door, "0");
    auto* d = QTask_As<CarDoor>(Parts(h, HeliDoor_GetTypeId())[0]);
    for (int i = 0; i < 5; ++i) {
      Heli_Run(T(h), nullptr);
      FlyFor(h, 1, {0, 0, 0, 1.0f});
    }
    EXPECT_EQ(d->open, door[0] == '1' ? 1 : 0);
    EXPECT_NEAR(d->opening, door[0] == '1' ? 5 * kDoorSpeed : 0.0f, 0.01f);
    EXPECT_EQ(QTaskHandle_Get(h->engineSound), nullptr);
  }
}

TEST_F(HeliTest, AResetFrameStartsItAgainAndTellsTheSender) {
  Setup();
  Start s;
  s.turn = 1.5707964f;
  s.velocity = {0.0f, 100.0f, 0.0f};  // along its own forward axis: -x in the world
  s.thrust = 0.7f;
  Heli* h = NewHeli(s);
  // Loaded it waits at rest: the start velocity belongs to the resets.
  EXPECT_EQ(Vec3f_Length(h->vehicle.physics.body.velocity), 0.0f);
  FlyFor(h, 20, {0.5f, 0.5f, 0.5f, 1.0f});
  ASSERT_NE(Pos(h).x, s.at.x);
  f32 v[kHeliChannelCount] = {0.5f, 0.5f, 0.5f, 1.0f, 3.0f};
  AnimChannelRecord rec{0, v};
  Heli_DriveStep(T(h), &rec);
  EXPECT_EQ(Pos(h).x, s.at.x);
  EXPECT_EQ(Pos(h).z, s.at.z);
  EXPECT_EQ(Thrust(h), 0.7f);
  EXPECT_EQ(h->vehicle.current[kHeliPitch], 0.0f);
  EXPECT_EQ(h->vehicle.requested[kHeliYaw], 0.0f);
  EXPECT_NEAR(h->vehicle.physics.body.velocity.x, -100.0f, 1e-3f);
  const f32 told[kHeliChannelCount] = {0.0f, 0.0f, 0.0f, -1.0f, -2.0f};
  for (u32 i = 0; i < kHeliChannelCount; ++i) EXPECT_EQ(v[i], told[i]) << i;
  // Its parts are made again.
  Rotor* after = MainRotor(h);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->spinAngle, 0.0f);
  // A negative tick does nothing.
  const Vec3d at = Pos(h);
  Fly(h, -1, {0, 0, 0, 1.0f});
  EXPECT_EQ(Pos(h).x, at.x);
  EXPECT_EQ(Pos(h).z, at.z);
}

TEST_F(HeliTest, ItsEyeLooksStraightDownFromItsBodyAndItHidesWhatLiesBehindIt) {
  Setup();
  Start s;
  s.turn = 1.5707964f;  // its forward axis along -x
  Heli* h = NewHeli(s);
  EXPECT_NEAR(h->eye.primaryAlpha, 3.14159265, 1e-5);
  EXPECT_NEAR(h->eye.primaryGamma, 2 * 3.14159265, 1e-5);
  EXPECT_NEAR(h->eye.primaryLength, 60.0 * 4096.0, 1e-3);
  Heli_PlaceEye(h);
  EXPECT_EQ(h->eye.position[0], Pos(h).x);
  EXPECT_EQ(h->eye.position[2], Pos(h).z);
  const Mat3& e = h->eye.matrix;
  // Forward (second column) straight down, up (third) along the body's forward axis.
  EXPECT_NEAR(e.m[0][1], 0.0f, 1e-5f);
  EXPECT_NEAR(e.m[1][1], 0.0f, 1e-5f);
  EXPECT_NEAR(e.m[2][1], -1.0f, 1e-5f);
  EXPECT_NEAR(e.m[0][2], -1.0f, 1e-5f);
  DetectionRecordQuery q{nullptr};
  ASSERT_GE(AIDetectionEvent_GetRecord(), 0);
  ASSERT_GE(AIDetection_GetSightRayEventId(), 0);
  {
    QTask_Call(T(h), AIDetectionEvent_GetRecord(), &q);
    EXPECT_EQ(q.record, &h->detection);
  }
  {
    SightRayRecord ray{0, nullptr, nullptr, nullptr};
    QTask_Call(T(h), AIDetection_GetSightRayEventId(), &ray);
    EXPECT_EQ(ray.blocks, 1);
    ray = {0, T(h), nullptr, nullptr};
    QTask_Call(T(h), AIDetection_GetSightRayEventId(), &ray);
    EXPECT_EQ(ray.blocks, 0);
  }
}

TEST_F(HeliTest, TheDemoVehicleDefinitionsRead) {
  const char* source = std::getenv("TOLVAR_SOURCE_DIR");
  if (!source) SKIP_MISSING("TOLVAR_SOURCE_DIR is not set");
  std::ifstream in(std::string(source) + "/content/physicsobj/vehicles.qsc");
  ASSERT_TRUE(in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Run(text);
  const PhysicsObjType* jeep = PhysicsObjType_FindByModel("jeep_1");
  ASSERT_NE(jeep, nullptr);
  ASSERT_EQ(jeep->taskType, Car_GetTypeId());
  const auto* b = static_cast<const CarBlock*>(jeep->extra);
  EXPECT_EQ(b->wheelCount, 4);
  EXPECT_EQ(b->wheels[3].contact, 3);
  EXPECT_FLOAT_EQ(b->wheels[2].travel, 1024.0f);
  // Its wheels are drawn with its body; it has no engine sound and no wreck of its own.
  EXPECT_EQ(b->separateWheels, 0);
  EXPECT_STREQ(b->engineSoundName, "");
  EXPECT_STREQ(b->wreckModel, "");
  EXPECT_EQ(b->vehicle.dragPointCount, 1);
  const PhysicsObjType* wheel = PhysicsObjType_FindByModel("jeep_wheel_1");
  ASSERT_NE(wheel, nullptr);
  EXPECT_FLOAT_EQ(static_cast<const WheelBlock*>(wheel->extra)->radius, 0.4f * 4096.0f);
  // The helicopter hovers at thrust 1 and never blows up; its main rotor lifts, its tail rotor
  // holds it against the torque.
  const PhysicsObjType* heli = PhysicsObjType_FindByModel("heli_1");
  ASSERT_NE(heli, nullptr);
  ASSERT_EQ(heli->taskType, Heli_GetTypeId());
  EXPECT_EQ(static_cast<const HeliBlock*>(heli->extra)->explosionPointCount, 0);
  const PhysicsObjType* main = PhysicsObjType_FindByModel("heli_rotor_1");
  const PhysicsObjType* tail = PhysicsObjType_FindByModel("heli_tail_1");
  ASSERT_TRUE(main && tail);
  const auto* m = static_cast<const RotorBlock*>(main->extra);
  const auto* t = static_cast<const RotorBlock*>(tail->extra);
  EXPECT_TRUE(m->lift && !m->tail);
  EXPECT_TRUE(t->tail && !t->lift);
  EXPECT_EQ(m->blades, 4);
  EXPECT_FLOAT_EQ(m->maxTilt, 6.0f * 0.017453292f);
}

}  // namespace
