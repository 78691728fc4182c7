// Movement: the turn, the slope slide, the wall, ground, roof and body probes, waypoint heights
// of a brain-driven body, riding and free flight, over a scene of planes that stands in for
// the world's traces.
#include "humans/humanmove.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "game/game.h"
#include "tests/humans/humans_fixture.h"
#include "tests/humans/plane_scene.h"
#include "world/qobj.h"

namespace {

constexpr f64 kRoot = 4096.0;  // the test bodies' root height above their feet

Plane Floor(f64 z) { return {{0, 0, z}, {0, 0, 1}}; }
// A plane's normal names the side it faces, so a ceiling is a floor plane turned downwards.
Plane Ceiling(f64 z) { return {{0, 0, z}, {0, 0, -1}}; }
// A slope rising towards -x by the angle (degrees), through the origin.
Plane Slope(f64 degrees) {
  // Tilting the normal towards +x by the angle makes the ground fall away in that direction, so a
  // slide on it runs to +x.
  const f64 a = Math_DegreesToRadians(degrees);
  return {{0, 0, 0}, {std::sin(a), 0, std::cos(a)}};
}

// Swaps the world's traces for a list of planes, so each probe's result can be worked out by hand.
// A test fills the scene, makes a body, sets its velocity and runs one physics step.
class HumanMoveTest : public HumansTest {
 protected:
  void SetUp() override {
    HumansTest::SetUp();
    // Static, because Human_SetTraceFunctions takes its address and uses it after SetUp has
    // returned.
    static const HumanTraceFunctions scene{SceneSegments, SceneVertical};
    Human_SetTraceFunctions(&scene);
    g_scene.clear();
  }
  void TearDown() override {
    // Both function tables are global, so they are put back here even if a test set just one of
    // them.
    Human_SetTraceFunctions(nullptr);
    Human_SetBrainFunctions(nullptr);
    HumansTest::TearDown();
  }
  // A body with its feet at the point, on ground or not.
  Human* Walker(Vec3d feet, bool onGround) {
    // A body's position is its root, so the feet are placed by raising it by the root's height.
    Human* h = NewBody({feet.x, feet.y, feet.z + kRoot});
    h->rootOffset = {0, 0, f32(kRoot)};
    if (onGround) {
      // The grounded body starts with flat ground recorded beneath it, so it does not slide unless
      // a test changes the normal.
      h->bodyStates.word |= HumanCondition_OnGround;
      h->groundHit.hit = 1;
      h->groundHit.worldNormal = {0, 0, 1};
    }
    return h;
  }
  static Vec3d Feet(Human* h) { return Human_Position(h) - Vec3d{0, 0, kRoot}; }
  static bool OnGround(Human* h) { return h->bodyStates.word & HumanCondition_OnGround; }
};

TEST_F(HumanMoveTest, SmallTurnValuesTurnSlowerForFineAiming) {
  const f32 pi = f32(kMathPi);
  // Below 0.06 the turn is divided by 2 - |turn| x 16.67, and from there on by 1. At 0.03 the
  // divisor is 1.5; at 0.06 it has come down to 1, so the two ranges join without a jump. Input
  // and step have opposite signs.
  const struct {
    f32 turn, tanHalf, step;
  } cases[] = {
      {0.03f, 1.0f, -0.03f * pi / 1.5f},  // divisor 2 - 0.03 x 16.666666
      {0.0f, 1.0f, 0.0f},
      {0.01f, 1.0f, -0.01f * pi / (2.0f - 0.01f * 16.666666f)},
      {0.06f, 1.0f, -0.06f * pi},          // the band's edge: the full rate
      {-0.5f, 1.0f, 0.5f * pi},
      {0.5f, 0.25f, -0.5f * pi * 0.25f},   // a zoomed eye turns slower
  };
  for (const auto& c : cases) EXPECT_NEAR(Human_TurnStep(c.turn, c.tanHalf), c.step, 1e-6f) << c.turn;
}

TEST_F(HumanMoveTest, TheHeadingTakesTheMeanTurnOfTwoFramesAndTheCarriersYaw) {
  Human* h = Walker({}, true);
  // The two frames average (0.2 + 0.4) / 2 = 0.3, and the carrier's yaw is then added unscaled.
  h->previousFrame.channels[0] = 0.2f;
  h->currentFrame.channels[0] = 0.4f;
  h->groundAngles.z = 0.01f;
  Human_UpdateHeading(h);
  EXPECT_NEAR(h->heading, Human_TurnStep(0.3f, 1.0f) + 0.01f, 1e-6f);
  EXPECT_EQ(h->bodyYaw, h->heading);
  EXPECT_NEAR(Human_GetBodyMatrix(h)->m[0][0], std::cos(h->heading), 1e-6f);
  const f32 before = h->heading;
  Human_LockTurn(h);
  // The carrier's yaw is cleared too, so that the locked turn input alone is under test.
  h->groundAngles.z = 0.0f;
  Human_UpdateHeading(h);
  EXPECT_EQ(h->heading, before);
}

TEST_F(HumanMoveTest, SteepSlopesSlideTheBodyAndLetItStepFurther) {
  // The slide gains sin(angle) times a rate that rises with the steepness, and then loses a tenth
  // in the same tick. At 47 degrees that is 0.731 x 18.96 x 0.9, about 12.5. At 40 degrees there
  // is no slide.
  const struct {
    f64 degrees;
    f32 slideX;   // after one tick, from rest
    bool stays;   // still on ground 5000 units above the slope
  } cases[] = {
      {40.0, 0.0f, false},
      {47.0, f32(std::sin(Math_DegreesToRadians(47.0))) * 18.962963f * 0.9f, true},
      {55.0, f32(std::sin(Math_DegreesToRadians(55.0))) * 56.88889f * 0.9f, true},
      {70.0, f32(std::sin(Math_DegreesToRadians(70.0))) * 948.0f * 0.9f, true},
      // This steep a face falls away further in one tick's slide than the step reaches.
      {85.0, f32(std::sin(Math_DegreesToRadians(85.0))) * 1137.0f * 0.9f, false},
  };
  for (const auto& c : cases) {
    g_scene = {Slope(c.degrees)};
    Human* h = Walker({0, 0, 5000}, true);
    // The slide reads the normal of the last ground contact, which Walker left flat, so the
    // slope's own normal has to be given before the step.
    h->groundHit.worldNormal = Vec3f_FromVec3d(g_scene[0].normal);
    Human_UpdatePhysics(h);
    EXPECT_NEAR(h->slideVelocity.x, c.slideX, 1e-3f) << c.degrees;
    EXPECT_EQ(h->slideVelocity.z, 0.0f) << c.degrees;
    EXPECT_EQ(OnGround(h), c.stays) << c.degrees;
    DeleteBody(h);
  }
  // Between 50 and 60 degrees the slide grows each tick before it decays.
  g_scene = {Slope(55.0)};
  Human* h = Walker({0, 0, 0}, true);
  h->groundHit.worldNormal = Vec3f_FromVec3d(g_scene[0].normal);
  const f32 a = f32(std::sin(Math_DegreesToRadians(55.0))) * 56.88889f;
  Human_UpdatePhysics(h);
  Human_UpdatePhysics(h);
  // The first tick leaves 0.9a; the second adds a and decays the sum, giving 1.71a, or about 79.7.
  EXPECT_NEAR(h->slideVelocity.x, (a * 0.9f + a) * 0.9f, 1e-3f);
}

TEST_F(HumanMoveTest, ABodyWalkingIntoAWallSlidesAlongIt) {
  g_scene = {Floor(0), {{10000, 0, 0}, {-1, 0, 0}}};
  Human* h = Walker({9000, 0, 0}, true);
  // The wall probe runs for bodies with this flag set.
  h->wallCheck = 1;
  h->velocity = {1000.0f, 1732.0f, 0.0f};  // 30 degrees off the wall's normal... and 60 to the wall
  Human_UpdatePhysics(h);
  // The step would end exactly on the wall at x = 10000. The body is stopped 10.24 short of it,
  // while the whole of its movement along y is kept.
  EXPECT_NEAR(Feet(h).x, 10000 - 10.24, 1e-6);
  EXPECT_NEAR(Feet(h).y, 1732.0, 1e-3);
  EXPECT_TRUE(h->bodyStates.word & HumanCondition_WallContact);
  EXPECT_NEAR(h->displacement.x, 1000.0f - 10.24f, 1e-3f);
  // Walking away from it touches nothing.
  h->velocity = {-1000.0f, 0.0f, 0.0f};
  Human_UpdatePhysics(h);
  EXPECT_FALSE(h->bodyStates.word & HumanCondition_WallContact);
  // The walk back starts from the stopped position: 9989.76 - 1000 = 8989.76.
  EXPECT_NEAR(Feet(h).x, 9000 - 10.24, 1e-3);
}

TEST_F(HumanMoveTest, AKneeHighObstacleStopsOnlyAnAirborneBody) {
  // The obstacle is 1000 units high. A grounded body's rays pass over it, as it can step up that
  // far, so the body covers its full 2000 units. An airborne body is also probed lower down and
  // stops 10.24 short.
  const struct {
    bool onGround;
    f64 x;
  } cases[] = {{true, 11000.0}, {false, 10000.0 - 10.24}};
  for (const auto& c : cases) {
    g_scene = {Floor(0), {{10000, 0, 0}, {-1, 0, 0}, -1e12, 1000.0}};
    Human* h = Walker({9000, 0, c.onGround ? 0.0 : 100.0}, c.onGround);
    h->wallCheck = 1;
    h->velocity = {2000.0f, 0.0f, 0.0f};
    Human_UpdatePhysics(h);
    EXPECT_NEAR(Feet(h).x, c.x, 1e-6) << c.onGround;
    DeleteBody(h);
  }
}

TEST_F(HumanMoveTest, AWallProbeThatKeepsSlidingCancelsTheHorizontalMove) {
  // Every ray meets a wall just ahead, turned a little each time: the slide never ends.
  static int pass;
  // The trace function is a lambda without captures, so its counter has to be static and is reset
  // here.
  pass = 0;
  static const HumanTraceFunctions zigzag{
      [](World*, TraceResult* r, const Vec3d* s, const Vec3d* e, i32 n, u8, void*) {
        // The normal swings half a radian to one side and then to the other, so each new slide
        // direction runs into a wall again.
        const f64 turn = (pass++ % 2 ? 0.5 : -0.5);
        for (i32 i = 0; i < n; ++i) {
          r[i] = TraceResult{};
          Vec3d d = e[i] - s[i];
          const f64 l = std::hypot(d.x, d.y);
          const Vec3d back{-d.x / l, -d.y / l, 0};
          r[i].hit = 1;
          // Each ray is hit half way along, whatever its length, so no shortened move comes out
          // clear.
          r[i].hitPoint = s[i] + d * 0.5;
          r[i].distance = 0.5 * l;
          r[i].worldNormal = {f32(back.x * std::cos(turn) - back.y * std::sin(turn)),
                              f32(back.x * std::sin(turn) + back.y * std::cos(turn)), 0.0f};
        }
      },
      SceneVertical};
  Human_SetTraceFunctions(&zigzag);
  g_scene = {Floor(0)};
  Human* h = Walker({0, 0, 0}, true);
  h->wallCheck = 1;
  h->velocity = {500.0f, 0.0f, 0.0f};
  Human_UpdatePhysics(h);
  // The probe gives up after a fixed number of passes. It then drops the horizontal move
  // altogether and does not keep the part already worked out.
  EXPECT_EQ(pass, kHumanWallPasses);
  EXPECT_EQ(Feet(h).x, 0.0);
  EXPECT_EQ(Feet(h).y, 0.0);
  EXPECT_EQ(h->displacement.x, 0.0f);
}

TEST_F(HumanMoveTest, TheGroundProbeKeepsStepsFallsAndFindsTheGroundFromBelow) {
  // A grounded body is brought down 1000 units to the floor but not 3000. In the air it is left
  // alone while above the floor, and lifted onto it once below, whether by 200 or by 3000.
  const struct {
    const char* what;
    bool onGround;
    f64 feetZ;
    bool after;
    f64 feetAfter;
  } cases[] = {
      {"a step down on ground", true, 1000.0, true, 0.0},
      {"a drop deeper than a step", true, 3000.0, false, 3000.0},
      {"airborne above the ground", false, 1000.0, false, 1000.0},
      {"fallen below the ground", false, -3000.0, true, 0.0},
      {"airborne a little below the ground", false, -200.0, true, 0.0},
  };
  for (const auto& c : cases) {
    g_scene = {Floor(0)};
    Human* h = Walker({0, 0, c.feetZ}, c.onGround);
    Human_UpdatePhysics(h);
    EXPECT_EQ(OnGround(h), c.after) << c.what;
    EXPECT_NEAR(Feet(h).z, c.feetAfter, 1e-6) << c.what;
    // The distance is the one measured before the feet were moved, and it is negative below the
    // floor: the step down reports 1000 although the feet end at 0.
    EXPECT_NEAR(h->groundDistance, c.feetZ, 1e-6) << c.what;
    EXPECT_EQ(h->shadowOnGround, 1u) << c.what;
    EXPECT_NEAR(h->shadowHeight, f32(c.feetZ), 1e-3f) << c.what;
    DeleteBody(h);
  }
  // No ground at all.
  g_scene.clear();
  Human* h = Walker({0, 0, 0}, true);
  Human_UpdatePhysics(h);
  EXPECT_FALSE(OnGround(h));
  // With nothing hit, the distance takes its fixed far value and does not keep an old measurement.
  EXPECT_EQ(h->groundDistance, kHumanNoDistance);
  EXPECT_EQ(h->shadowOnGround, 0u);
}

TEST_F(HumanMoveTest, ALowCeilingSetsRoofAbove) {
  // Distances run from the feet: 1.5 x 4096 = 6144 counts as a low roof, while 10240 is measured
  // but leaves room to stand. At 4 metres the ceiling is beyond the probe's reach and no distance
  // is reported.
  const struct {
    f64 metres;
    bool roof;
    f64 distance;
  } cases[] = {{1.5, true, 6144.0}, {2.5, false, 10240.0}, {4.0, false, kHumanNoDistance}};
  for (const auto& c : cases) {
    g_scene = {Floor(0), Ceiling(c.metres * 4096.0)};
    Human* h = Walker({0, 0, 0}, true);
    Human_UpdatePhysics(h);
    EXPECT_EQ(bool(h->bodyStates.word & HumanCondition_RoofAbove), c.roof) << c.metres;
    EXPECT_NEAR(h->roofDistance, c.distance, 1e-6) << c.metres;
    EXPECT_TRUE(OnGround(h)) << c.metres;
    DeleteBody(h);
  }
}

TEST_F(HumanMoveTest, TheBodyProbeKeepsThePlayerOutOfLivingHumans) {
  // The other body stands 2000 units along x. A step of 500 towards it is refused completely, not
  // shortened, while the same step away from it is allowed. A dead body, or one 8000 units higher,
  // does not block.
  const struct {
    const char* what;
    f32 vx;
    f64 otherZ;
    bool otherDead;
    f64 x;
  } cases[] = {
      {"towards a human", 500.0f, 0.0, false, 0.0},
      {"away from it", -500.0f, 0.0, false, -500.0},
      {"towards a dead one", 500.0f, 0.0, true, 500.0},
      {"towards one a floor above", 500.0f, 8000.0, false, 500.0},
  };
  for (const auto& c : cases) {
    g_scene = {Floor(0)};
    Human* h = Walker({0, 0, 0}, true);
    h->bodyCheck = 1;
    Human* other = Walker({2000, 0, c.otherZ}, true);
    other->dead = c.otherDead;
    h->velocity = {c.vx, 0, 0};
    Human_UpdatePhysics(h);
    EXPECT_NEAR(Feet(h).x, c.x, 1e-6) << c.what;
    // Removed at once, so that the next case meets just its own second body.
    DeleteBody(other);
    DeleteBody(h);
  }
}

// The answers the fake brain gives. The functions in its table read them at each call, so a test
// can change the brain's state between two updates.
struct FakeBrain {
  bool hasGraph = true;
  bool queued = true;
  Vec3d waypoint{};
  f64 nodeZ = 0.0;
  QTask* carrier = nullptr;
};
FakeBrain g_brain;

TEST_F(HumanMoveTest, ABrainDrivenBodyStandsAtTheHeightBetweenItsWaypoints) {
  static const HumanBrainFunctions brain{
      nullptr,
      nullptr,
      [](QTask*) { return g_brain.hasGraph; },
      [](QTask*) -> void* { return nullptr; },
      [](QTask*) { return g_brain.nodeZ; },
      [](QTask*, Vec3d* out) {
        *out = g_brain.waypoint;
        // The return value says whether a waypoint is queued; the point is written in either case.
        return g_brain.queued;
      },
      [](QTask*) { return g_brain.carrier; },
      nullptr,
  };
  Human_SetBrainFunctions(&brain);
  g_scene = {Floor(-50000)};  // the terrain below plays no part
  Human* h = Walker({0, 0, 0}, true);
  QTask* ai = QTask_New(nullptr, QTask_GetBaseType(), nullptr);
  Human_SetAI(h, ai);
  h->previousWaypoint = {-4096, 0, 1000};
  h->nextWaypoint = {4096, 0, 5096};
  g_brain = FakeBrain{};
  // The first queued waypoint equals the body's next one, so this update keeps the pair as it is.
  g_brain.waypoint = h->nextWaypoint;
  Human_UpdatePhysics(h);
  // The body at x = 0 is half way from -4096 to 4096, so it stands half way up from 1000 to 5096,
  // at 3048.
  EXPECT_NEAR(Feet(h).z, 1000 + 0.5 * 4096, 1e-6);
  EXPECT_TRUE(OnGround(h));
  EXPECT_EQ(h->groundDistance, 0.0);

  // A new first waypoint more than 100 units away moves the pair on.
  g_brain.waypoint = {12288, 0, 5096};
  Human_UpdatePhysics(h);
  // The old next waypoint becomes the previous one. Both ends now have height 5096, so the height
  // is the same at whatever point between them the body stands.
  EXPECT_EQ(h->previousWaypoint.x, 4096.0);
  EXPECT_EQ(h->nextWaypoint.x, 12288.0);
  EXPECT_NEAR(Feet(h).z, 5096.0, 1e-6);

  // An empty queue stands on the node; a brain without a graph is never on ground.
  g_brain.queued = false;
  g_brain.nodeZ = 777.0;
  Human_UpdatePhysics(h);
  EXPECT_NEAR(Feet(h).z, 777.0, 1e-6);
  g_brain.hasGraph = false;
  Human_UpdatePhysics(h);
  EXPECT_FALSE(OnGround(h));
  // The body lets go of its brain before that task is deleted, so it keeps no pointer to it.
  Human_SetAI(h, nullptr);
  QTask_Delete(ai);
}

TEST_F(HumanMoveTest, ARidingBodyMovesWithItsCarrierAndKeepsItsOffset) {
  Human* carrier = NewBody({10000, 0, 0});
  Human* h = Walker({10500, 0, 0}, true);
  // Attaching stores the offset from the carrier: 500 along x, and the root's height.
  Human_AttachTo(h, Human_Task(carrier));
  EXPECT_EQ(h->shadowEnabled, 0u);
  // The carrier turns a quarter about z and rises.
  Human_SetHeading(carrier, f32(kMathHalfPi));
  Human_SetPosition(carrier, {10000, 0, 2000});
  Human_UpdateAttachedPosition(h);
  // The quarter turn carries the offset (500, 0) to (0, 500), and the carrier's rise of 2000 is
  // added to the height.
  EXPECT_NEAR(Human_Position(h).x, 10000.0, 1e-3);
  EXPECT_NEAR(Human_Position(h).y, 500.0, 1e-3);
  EXPECT_NEAR(Human_Position(h).z, 2000.0 + kRoot, 1e-3);
  Human_UpdateHeading(h);
  EXPECT_NEAR(h->heading, f32(kMathHalfPi), 1e-5f);
  // Root motion walks it over the carrier, in the carrier's frame.
  h->rootMotion = {0, 100, 0};
  Human_UpdateAttachedPosition(h);
  EXPECT_NEAR(Human_Position(h).y, 600.0, 1e-3);
  Human_Detach(h);
  EXPECT_EQ(h->attachTask, nullptr);
  EXPECT_EQ(h->shadowEnabled, 1u);
}

TEST_F(HumanMoveTest, FreeFlightDampsAndFalls) {
  Human* h = Walker({}, false);
  h->velocity = {100.0f, -50.0f, 0.0f};
  Human_ApplyGravity(h);
  EXPECT_FLOAT_EQ(h->velocity.x, 99.0f);
  EXPECT_FLOAT_EQ(h->velocity.y, -49.5f);
  // Gravity is added before the damping, so the first tick from rest gives 84.74 x 0.99, about
  // 83.9, downwards.
  EXPECT_FLOAT_EQ(h->velocity.z, -84.74169f * 0.99f);
}

TEST_F(HumanMoveTest, SnappingFindsTheGroundFarBelow) {
  g_scene = {Floor(0)};
  // The height is far beyond what the probe of an ordinary step would bring down to the floor.
  Human* h = Walker({300, 0, 100000}, false);
  h->velocity = {5, 5, 5};
  Human_SnapToGround(h);
  EXPECT_NEAR(Feet(h).z, 0.0, 1e-6);
  EXPECT_TRUE(OnGround(h));
  // The old velocity is dropped, so the body does not drift on from its new place.
  EXPECT_EQ(h->velocity.x, 0.0f);
  EXPECT_EQ(h->shadowPoint.z, Human_Position(h).z);
}

// A carrier that turns a quarter about z and moves by (10, 20, 30) each tick, answering the
// game's ground-motion question.
struct CarrierMotion {
  Vec3d position{1000, 0, 0};
  Mat3 rotation{};
  Vec3d translation{10, 20, 30};
};
// Global, because the handler has no captures and hands out pointers into it that must stay valid
// after it returns.
CarrierMotion g_carrier;

class HumanGroundMotionTest : public HumanMoveTest {
 protected:
  void SetUp() override {
    HumanMoveTest::SetUp();
    // The game's type is defined before its ground-motion event is used to set the carrier's
    // handler. The teardown runs the other way round.
    Game_DefineType();
    carrier_ = QTaskType_Define("TestCarrier", sizeof(QObj), QObj_GetTypeId(), 0);
    QTaskType_SetHandler(carrier_, GameEvent_GetGroundMotion(), [](QTask*, void* param) {
      auto* q = static_cast<HumanGroundMotionQuery*>(param);
      q->position = &g_carrier.position;
      q->rotation = &g_carrier.rotation;
      q->translation = &g_carrier.translation;
    });
    Mat3_RotationZ(g_carrier.rotation, f32(kMathHalfPi));
  }
  void TearDown() override {
    QTaskType_Undefine(carrier_);
    Game_UndefineType();
    HumanMoveTest::TearDown();
  }
  u16 carrier_ = kQTaskTypeUndefined;
};

TEST_F(HumanGroundMotionTest, AGroundTaskCarriesAndTurnsTheBodyStandingOnIt) {
  QTask* carrier = QTask_New(nullptr, carrier_, nullptr);
  Human* h = Walker({2000, 0, 0}, true);  // root at (2000, 0, 4096): 1000 along x from the carrier
  Human_SetGroundTask(h, carrier);
  Human_UpdateGroundMotion(h);
  // r = (1000, 0, 4096) turns to (0, 1000, 4096): the motion is t + r - R r.
  EXPECT_NEAR(h->groundMotion.x, 10.0f + 1000.0f, 1e-3f);
  EXPECT_NEAR(h->groundMotion.y, 20.0f - 1000.0f, 1e-3f);
  EXPECT_NEAR(h->groundMotion.z, 30.0f, 1e-3f);
  // The yaw is taken out of the carrier's matrix, and Human_UpdateHeading then adds it to the
  // body's heading.
  EXPECT_NEAR(h->groundAngles.z, f32(kMathHalfPi), 1e-5f);
  const f32 heading = h->heading;
  Human_UpdateHeading(h);
  EXPECT_NEAR(h->heading, heading + f32(kMathHalfPi), 1e-5f);
  // Without a carrier nothing moves it.
  Human_SetGroundTask(h, nullptr);
  // The update has to write zeros and not just return: Human_UpdateHeading adds the yaw at each
  // call, so a value left over would keep the body turning.
  Human_UpdateGroundMotion(h);
  EXPECT_EQ(h->groundMotion.x, 0.0f);
  EXPECT_EQ(h->groundAngles.z, 0.0f);
  QTask_Delete(carrier);
}

// The steps are plain functions without captures, so they note their order here.
std::vector<std::string> g_steps;

TEST_F(HumanMoveTest, TheBodyUpdateRunsItsStepsInOrderAndWalksByTheTurnedRootMotion) {
  static const HumanUpdateSteps steps{
      [](Human*) { g_steps.push_back("first"); },
      [](Human*) { g_steps.push_back("use"); },
      [](Human*) {
        g_steps.push_back("speed");
        // The walk speed that multiplies the root motion in the scaled case.
        return 2.0f;
      },
      [](Human* h) {
        g_steps.push_back("hold");
        // The team serves here as a switch by which a case asks for the body to be held.
        return h->team == 5;
      },
      [](Human*) { g_steps.push_back("footsteps"); },
      [](Human*) { g_steps.push_back("after"); },
  };
  // The quarter turn takes the body's (0, 100) to (-100, 0) in the world, and the speed of 2
  // doubles it to -200. Holding the body wins over both.
  const struct {
    const char* what;
    bool unscaled;
    bool hold;
    f64 dx, dy;  // expected move of the feet
  } cases[] = {
      {"scaled by the walk speed", false, false, -200.0, 0.0},
      {"unscaled", true, false, -100.0, 0.0},
      {"held still", false, true, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    g_scene = {Floor(0)};
    Human* h = Walker({0, 0, 0}, true);
    Human_SetHeading(h, f32(kMathHalfPi));  // forward (+y of the body) is -x of the world
    h->rootMotion = {0, 100, 0};           // as the animation reported it, in the body's frame
    h->rootMotionUnscaled = c.unscaled;
    h->team = c.hold ? 5 : 0;
    // Set beforehand, so that the check below shows the update clearing it.
    h->bodyStates.word |= HumanCondition_Hit;
    g_steps.clear();
    Human_RunBodyUpdate(h, &steps);
    // Unscaled root motion needs no walk speed, so that step is left out and not merely ignored.
    const std::vector<std::string> order =
        c.unscaled ? std::vector<std::string>{"first", "use", "hold", "footsteps", "after"}
                   : std::vector<std::string>{"first", "use", "speed", "hold", "footsteps", "after"};
    EXPECT_EQ(g_steps, order) << c.what;
    EXPECT_NEAR(Feet(h).x, c.dx, 1e-3) << c.what;
    EXPECT_NEAR(Feet(h).y, c.dy, 1e-3) << c.what;
    EXPECT_EQ(h->poseDirty, 1) << c.what;
    EXPECT_FALSE(h->bodyStates.word & HumanCondition_Hit) << c.what;
    DeleteBody(h);
  }
}

}  // namespace
