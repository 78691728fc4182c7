// Security cameras loaded from level text: the lens sweeps and pauses, counts an enemy in view
// down to a detection with its beeps, sees a wrecked camera (a dead friend) at once, droops when
// switched off and is wrecked by damage that adds up to its limit.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "ai/aidetection.h"
#include "core/script/symbols.h"
#include "game/options/gameoptions.h"
#include "game/shell/levelflow.h"
#include "level_objects/alarmlight.h"
#include "level_objects/securitycamera.h"
#include "level_objects/siren.h"
#include "level_objects/terminal.h"
#include "tests/level_objects/security_fixture.h"
#include "tests/support/game_clock.h"
#include "world/dyncubetree.h"
#include "world/models/virmodel.h"

namespace {

// World units in a metre: the default camera height of 8192 is 2 m, and a view of 10 m is 40960
// units.
constexpr f64 kMetre = 4096.0;
constexpr f32 kDeg = 0.017453292f;

// A detectable stand-in for a body of the other team, looked at where it stands.
struct Intruder {
  // The type is registered with sizeof(Intruder), so a task made with it has room for the fields
  // that follow.
  QTask task;
  f64 point[3];
  i32 team;
};
// Valid only between SetUp and TearDown, which define and undefine the type for each test.
u16 g_intruderType = kQTaskTypeUndefined;

// Answers a detection scan from the fields as they stand at that moment, so a test moves the
// target by writing to its point. It reports itself alive and in the world although it was not put
// into any tree.
void Intruder_Describe(QTask* task, void* param) {
  auto* info = static_cast<DetectionInfo*>(param);
  const Intruder* in = QTask_As<Intruder>(task);
  info->typeMask = AIDetection_GetHumanMask();
  for (int i = 0; i < 3; ++i) info->point[i] = in->point[i];
  info->team = in->team;
  info->alive = 1;
  info->inWorld = 1;
}

// Holds the one level flow, clock and intruder that a camera needs to detect anything. Tests
// advance time with Step rather than Tick, because detection scans go by the flow's tick count.
class SecurityCameraTest : public SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    Config_MakeDefaultProfile();
    flow_ = QTask_New(nullptr, LevelFlow_GetTypeId(), nullptr);
    clock_.emplace();  // detection counts in the game's clock
    g_intruderType = QTaskType_Define("Intruder", sizeof(Intruder), QTask_GetBaseType(), 0);
    QTaskType_SetHandler(g_intruderType, AIDetectionEvent_Describe(), Intruder_Describe);
    // Bound by address: a test that writes on_ switches the camera at its next evaluation of the
    // expression. The binding has to go in TearDown, as on_ dies with the fixture.
    Script_BindInt("camera_on", &on_);
  }
  // Takes things down from user to used: the intruder leaves the detection list before it is
  // deleted, the level goes before the clock and the flow it runs by, and the intruder's type is
  // undefined only once its task is gone.
  void TearDown() override {
    Script_Unbind("camera_on");
    if (intruder_) {
      AIDetection_RemoveTarget(intruder_);
      QTask_Delete(intruder_);
    }
    if (level_) QTask_Delete(level_);
    // Cleared so that no later step of the teardown deletes the level a second time.
    level_ = nullptr;
    QTaskType_Undefine(g_intruderType);
    clock_.reset();
    if (flow_) QTask_Delete(flow_);
    Config_SetProfileCount(0);
    SecurityTest::TearDown();
  }
  // A camera 2 m up (positions in world units) looking along +y (heading 0), level, with the defaults: 45 degrees to
  // either side at 45 degrees a second, 1 s pauses, a 90 degree cone 10 m long.
  // The lens reads the camera's state of the tick before: in its first tick the camera is off.
  std::string Camera(i32 id, const std::string& at = "0, 0, 8192", const char* expression = "camera_on",
                     const char* sweepSpeed = "45") {
    // Gives one call without a trailing comma or newline, so several objects can be joined with
    // ",\n". After the three models come the left and right limits, the sweep speed, the pause,
    // the two view angles, the length and the switch expression.
    return "  Task_New(" + std::to_string(id) + ", \"SCamera\", \"camera\", " + at +
           ", 0, \"313_01_1\", 0, 0, \"313_02_1\", \"313_03_1\", 45, 45, " + sweepSpeed +
           ", 1.0, 90, 90, 10.0, \"" + expression + "\")";
  }
  SCamera* LoadCamera(i32 id = 70, const char* sweepSpeed = "45") {
    LoadObjects(Camera(id, "0, 0, 8192", "camera_on", sweepSpeed));
    return Get<SCamera>(id);
  }
  // Steps until the camera counts a target down (at most 20 ticks); false when it never does.
  bool StepUntilSeen(SCamera* c) {
    // Both fields are tested because a dead friend skips the countdown: it sets isDetection while
    // nDetectionTime stays 0. A return of true leaves the level in the very tick of the sighting,
    // which the exact counts in the tests rely on.
    for (int i = 0; i < 20; ++i) {
      Step();
      if (c->nDetectionTime != 0 || c->isDetection) return true;
    }
    return false;
  }
  // Keeps only one intruder: a second call would overwrite the pointer, so the first must be
  // unregistered and deleted before it. Position and team are filled in before the target is
  // registered.
  void AddIntruder(f64 x, f64 y, f64 z) {
    intruder_ = QTask_New(nullptr, g_intruderType, nullptr);
    Intruder* in = QTask_As<Intruder>(intruder_);
    in->point[0] = x;
    in->point[1] = y;
    in->point[2] = z;
    in->team = 0;
    AIDetection_AddTarget(intruder_);
  }
  // One tick of the level, the flow's count one further (detection scans count it).
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // Raised before the tick, so that scans made during the tick already see the new count.
      ++QTask_As<LevelFlowTask>(flow_)->tickCount;
      Tick();
    }
  }
  static SCameraLens* Lens(SCamera* c) { return QTask_As<SCameraLens>(c->lens); }
  static QTask* T(SCameraLens* l) { return &l->object.rigid.dyn.qobj.task; }
  QTask* flow_ = nullptr;
  std::optional<LevelFlowGameClock> clock_;
  QTask* intruder_ = nullptr;
  i32 on_ = 1;
};

// The expected numbers follow from the camera at (0, 0, 8192): the mount's point lies 1024 units
// ahead and 1024 below, which puts the lens at y 1024 and z 7168.
TEST_F(SecurityCameraTest, TheLensSitsAtTheMountsPointAndLooksAlongTheHeading) {
  SCamera* c = LoadCamera();
  ASSERT_NE(c, nullptr);
  SCameraLens* l = Lens(c);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->camera, c);
  EXPECT_DOUBLE_EQ(l->object.rigid.dyn.qobj.position.z, 2 * kMetre - 1024.0);
  EXPECT_DOUBLE_EQ(l->object.rigid.dyn.qobj.position.y, 1024.0);
  EXPECT_TRUE(l->object.rigid.model == VirModel_Find("313_02_1"));
  EXPECT_NEAR(l->eye.position[1], 1536.0, 1e-6) << "the eye at the lens's point 1";
  // Half of the loaded 90 degree cone, as the angle is measured from the line of sight to its
  // edge.
  EXPECT_NEAR(l->eye.primaryGamma, 45 * kDeg, 1e-6);
  EXPECT_DOUBLE_EQ(l->eye.primaryLength, 10 * kMetre);
}

// At 45 degrees a second and 30 ticks a second the pan moves 1.5 degrees a tick. It goes to +45
// first, then across to -45.
TEST_F(SecurityCameraTest, WithNothingInViewItSweepsToEachLimitAndPausesThereOneSecond) {
  SCamera* c = LoadCamera();
  SCameraLens* l = Lens(c);
  Step();
  EXPECT_EQ(l->pan, 0.0f) << "off in its first tick";
  Step();
  EXPECT_NEAR(l->pan, 1.5f * kDeg, 1e-6f) << "1.5 degrees a tick";
  EXPECT_EQ(Playing(T(l)), Names({"camera_move"}));
  for (int limit : {45, -45}) {
    SCOPED_TRACE(limit);
    const i32 direction = l->sweepDirection;
    int ticks = 0;
    while (l->sweepDirection == direction && ticks < 100) Step(), ++ticks;
    EXPECT_GE(ticks, 29);
    EXPECT_LE(ticks, 61);
    EXPECT_FLOAT_EQ(l->pan, f32(limit) * kDeg) << "held at the limit, not beyond";
    const f32 held = l->pan;
    int paused = 0;
    while (l->pan == held && paused < 100) Step(), ++paused;
    // The loop also counts the tick in which the pan changes, hence 30 still ticks plus 1.
    EXPECT_EQ(paused, 31) << "30 ticks of pause, then it moves";
    EXPECT_EQ(Playing(T(l)), Names({"camera_move"}));
  }
}

// The 90 ticks include the one of the sighting: it leaves 89 on the counter, 88 more leave 1, and
// the next brings the detection. The intruder stands 5 m ahead at the lens's own height of 7168,
// inside the cone from the start.
TEST_F(SecurityCameraTest, AnEnemyInViewIsCountedDownForNinetyTicksThenDetectedWithTheLongBeep) {
  SCamera* c = LoadCamera();
  AddIntruder(0, 5 * kMetre, 2 * kMetre - 1024.0);
  ASSERT_TRUE(StepUntilSeen(c));
  EXPECT_EQ(c->nDetectionTime, 89);
  EXPECT_EQ(c->isDetection, 0);
  // The beeps are children of the dynamic root and not of the camera or its lens, so they are
  // looked for there.
  EXPECT_EQ(Playing(Level_GetDynamicRoot()), Names({"camera_beep_s"}));
  Step(88);
  EXPECT_EQ(Read("SCamera_70.nDetectionTime"), 1);
  EXPECT_EQ(Read("SCamera_70.isDetection"), 0);
  Step();
  EXPECT_EQ(Read("SCamera_70.isDetection"), 1);
  // The "last" value trails by one tick: it is still 0 in the tick of the detection and turns 1 in
  // the next, which lets a script find the moment of change.
  EXPECT_EQ(Read("SCamera_70.isLastDetection"), 0);
  EXPECT_EQ(Playing(Level_GetDynamicRoot()), Names({"camera_beep_l"}));
  Step();
  EXPECT_EQ(Read("SCamera_70.isLastDetection"), 1);
  Step(5);
  EXPECT_EQ(Playing(Level_GetDynamicRoot()), Names({"camera_beep_l"})) << "started once, kept";
  EXPECT_EQ(c->detectionKind, SCameraDetection_Enemy);
}

// Since the beep hangs under the dynamic root, deleting the camera's task does not take it along
// as a child; the camera has to stop it itself.
TEST_F(SecurityCameraTest, ADeletedCameraLeavesNoBeepPlaying) {
  SCamera* c = LoadCamera();
  AddIntruder(0, 5 * kMetre, 2 * kMetre - 1024.0);
  ASSERT_TRUE(StepUntilSeen(c));
  ASSERT_EQ(Playing(Level_GetDynamicRoot()), Names({"camera_beep_s"}));
  QTask_Delete(&c->object.rigid.dyn.qobj.task);
  EXPECT_EQ(Playing(Level_GetDynamicRoot()), Names({}));
  // The intruder is still registered here, so these ticks also run with a target present and its
  // camera gone.
  Step(2);
  EXPECT_EQ(CountDynamic(SCamera_GetTypeId()), 0u);
}

// Checks bounds rather than exact values: whatever the level text holds, the sweep has to stay
// finite, within half a turn, and with no negative pause or view length.
TEST_F(SecurityCameraTest, LimitsSpeedsAndLengthsOffAnyRangeStillSweepWithinBounds) {
  // left, right, speed, pause, vertical and horizontal angle, length
  LoadObjects("  Task_New(76, \"SCamera\", \"camera\", 0, 0, 8192, 1e30, \"313_01_1\", -1e30, 0, \"313_02_1\", "
              "\"313_03_1\", 30000, -30000, -5, 1e30, -90, 30000, -1e30, \"\")");
  SCamera* c = Get<SCamera>(76);
  ASSERT_NE(c, nullptr);
  SCameraLens* l = Lens(c);
  // Enough ticks for an error in the pan or tilt to build up, or for a bad limit to be reached,
  // before the values are checked.
  Step(200);
  EXPECT_TRUE(std::isfinite(l->pan));
  EXPECT_LE(std::fabs(l->pan), 180 * kDeg);
  EXPECT_TRUE(std::isfinite(l->tilt));
  EXPECT_GE(l->sweepPauseLeft, 0);
  EXPECT_GE(l->eye.primaryLength, 0.0);
  Vec3d ends[kSCameraFanRays];
  SCameraFan_Ends(l, ends);
  for (const Vec3d& e : ends) EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y));
}

// The camera passes its own removal and insertion on to the lens, so the two enter and leave the
// world together.
TEST_F(SecurityCameraTest, TakenOutOfTheWorldAndPutBackTheLensComesBackAtTheMountsPoint) {
  SCamera* c = LoadCamera();
  SCameraLens* l = Lens(c);
  QTask* camera = &c->object.rigid.dyn.qobj.task;
  ASSERT_NE(c->object.rigid.dyn.node, nullptr);
  ASSERT_NE(l->object.rigid.dyn.node, nullptr);
  DynCubeTreeRemoveParam remove{world_};
  QTask_Call(camera, DynCubeTreeEvent_WorldRemove(), &remove);
  EXPECT_EQ(c->object.rigid.dyn.node, nullptr);
  EXPECT_EQ(l->object.rigid.dyn.node, nullptr) << "the lens goes with it";
  // Spoils the position while the lens is out of the world: the right place afterwards shows that
  // insertion works it out anew from the camera.
  l->object.rigid.dyn.qobj.position = Vec3d{0, 0, 0};
  DynCubeTreeInsertParam insert{0, world_, 1};
  QTask_Call(camera, DynCubeTreeEvent_WorldInsert(), &insert);
  ASSERT_NE(c->object.rigid.dyn.node, nullptr);
  ASSERT_NE(l->object.rigid.dyn.node, nullptr);
  EXPECT_DOUBLE_EQ(l->object.rigid.dyn.qobj.position.y, 1024.0);
  EXPECT_DOUBLE_EQ(l->object.rigid.dyn.qobj.position.z, 2 * kMetre - 1024.0);
  Step(3);
  QTask_Delete(camera);
}

// Following runs at 0.75 degrees a tick, half the default sweep. The target aside is at x = 20480
// * tan 20, about 7454 units; seen from the eye at y 1536 that is some 21.5 degrees, well within
// the 45 degree half cone.
TEST_F(SecurityCameraTest, ATargetStraightAheadIsNotFollowedButOneAsideIsAtThreeQuarterDegreesATick) {
  struct Case {
    const char* what;
    f64 x;
    bool turns;
  };
  const Case cases[] = {{"ahead", 0.0, false}, {"20 degrees to the right", 5 * kMetre * std::tan(20 * kDeg), true}};
  // Each case gets an id of its own, so Get returns the camera just loaded.
  i32 id = 71;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A sweep of 0 degrees a second keeps the lens at its heading until it sees the target.
    SCamera* cam = LoadCamera(id++, "0");
    SCameraLens* l = Lens(cam);
    AddIntruder(c.x, 5 * kMetre, 2 * kMetre - 1024.0);
    ASSERT_TRUE(StepUntilSeen(cam));
    const f32 pan = l->pan;
    Step();
    if (c.turns)
      EXPECT_NEAR(l->pan, pan - 0.75f * kDeg, 1e-5f) << "to the right is a smaller pan";
    else
      EXPECT_EQ(l->pan, pan);
    // The next case must see only its own target, and the cleared pointer keeps TearDown from
    // deleting this one again.
    AIDetection_RemoveTarget(intruder_);
    QTask_Delete(intruder_);
    intruder_ = nullptr;
  }
}

// A lost target does not send the lens straight back to its sweep: the countdown and the beep
// stop, but the lens waits before it moves on.
TEST_F(SecurityCameraTest, ALostTargetKeepsTheLensStillForSixtyTicks) {
  SCamera* c = LoadCamera();
  SCameraLens* l = Lens(c);
  AddIntruder(0, 5 * kMetre, 2 * kMetre - 1024.0);
  ASSERT_TRUE(StepUntilSeen(c));
  Step(10);  // turned to within 5 degrees of it: the lens holds still
  QTask_As<Intruder>(intruder_)->point[1] = 50 * kMetre;  // straight on, out of its reach
  int still = 0;
  const f32 pan = l->pan;
  // The count includes the tick in which the lens moves again. The least is 60 + 1 = 61 and the
  // most, with 8 ticks until the scan, is 8 + 60 + 1 = 69.
  for (int i = 0; i < 100 && l->pan == pan; ++i, ++still) Step();
  EXPECT_EQ(c->nDetectionTime, 0);
  EXPECT_EQ(Playing(Level_GetDynamicRoot()), Names({}));
  // Losing it waits for a scan that sees it gone (within 8 ticks), then 60 ticks more.
  EXPECT_GE(still, 61);
  EXPECT_LE(still, 69);
}

// The second camera's lens sits 20480 units further on and 4096 lower than the first one's, about
// 11 degrees below its line of sight, so it is in view without any turning.
TEST_F(SecurityCameraTest, AWreckedCameraInViewIsADeadFriendDetectedAtOnce) {
  LoadObjects(Camera(72) + ",\n" + Camera(73, "0, 20480, 4096", ""));
  SCamera* c = Get<SCamera>(72);
  SCamera* dead = Get<SCamera>(73);
  // One hit of 1.0 is above the limit of a half; the wreck itself follows in the lens's next tick.
  Shoot(T(Lens(dead)), 1.0f);
  ASSERT_TRUE(StepUntilSeen(c));
  EXPECT_EQ(dead->isExploded, 1);
  EXPECT_EQ(c->isDetection, 1);
  EXPECT_EQ(c->nDetectionTime, 0);
  EXPECT_EQ(c->detectionKind, SCameraDetection_DeadFriend);
  EXPECT_EQ(Playing(Level_GetDynamicRoot()), Names({"camera_beep_al"}));
  EXPECT_EQ(dead->isDetection, 0) << "a wrecked camera sees nothing";
}

TEST_F(SecurityCameraTest, SwitchedOffItDropsItsDetectionAndTheLensDroopsToMinusSeventyFiveDegrees) {
  SCamera* c = LoadCamera();
  SCameraLens* l = Lens(c);
  AddIntruder(0, 5 * kMetre, 2 * kMetre - 1024.0);
  // Covers the slowest case: up to 20 ticks until the sighting, then 89 more to the detection, 109
  // in all.
  Step(110);
  ASSERT_EQ(c->isDetection, 1);
  on_ = 0;
  // Two single steps are needed: the first only changes the camera's isOn, and the lens, which
  // reads the state of the tick before, acts on it in the second.
  Step();
  EXPECT_EQ(c->isOn, 0);
  Step();
  EXPECT_EQ(c->isDetection, 0);
  EXPECT_NEAR(l->tilt, -2.5f * kDeg, 1e-5f);
  EXPECT_EQ(Playing(Level_GetDynamicRoot()), Names({}));
  // The droop goes 2.5 degrees a tick, so 75 degrees take 30 ticks; the rest shows that it stops
  // there.
  Step(40);
  EXPECT_NEAR(l->tilt, -75 * kDeg, 1e-5f);
  on_ = 1;
  // Again one tick for the switch and one for the lens: -75 + 2.5 = -72.5.
  Step(2);
  EXPECT_NEAR(l->tilt, -72.5f * kDeg, 1e-5f) << "back up towards its tilt";
}

// Damage is summed over hits: 0.3 leaves the lens whole, and 0.3 + 0.3 = 0.6 passes the limit of
// 0.5.
TEST_F(SecurityCameraTest, DamageThatAddsUpToHalfWrecksTheLensWithAnExplosion) {
  SCamera* c = LoadCamera();
  SCameraLens* l = Lens(c);
  Shoot(T(l), 0.3f);
  Step();
  EXPECT_EQ(c->isExploded, 0);
  Shoot(T(l), 0.3f);
  EXPECT_EQ(Explosions(), 0u) << "wrecked in its own tick";
  Step();
  EXPECT_EQ(Read("SCamera_70.isExploded"), 1);
  EXPECT_EQ(Explosions(), 1u);
  EXPECT_TRUE(l->object.rigid.model == VirModel_Find("313_03_1"));
  // A wreck takes further hits without a second explosion, and it stays off although camera_on is
  // still 1.
  Shoot(T(l), 5.0f);
  Step(2);
  EXPECT_EQ(Explosions(), 1u);
  EXPECT_EQ(c->isOn, 0);
}

TEST_F(SecurityCameraTest, TheMapsViewFanEndsAtAnOpaqueObjectOrAtTheViewLength) {
  LoadObjects(Camera(74) + ",\n  Task_New(75, \"ExplodeObject\", \"wall\", 0, 12288, 0,  0, 0, 0, \"screen\", \"\", 10, 2, "
              "1.5, 1, 0, 3, 3, \"\", \"\")");
  SCamera* c = Get<SCamera>(74);
  // Just one tick: the lens is off in its first, so its pan is still 0 and ray 6 points straight
  // along +y.
  Step();
  Vec3d ends[kSCameraFanRays];
  SCameraFan_Ends(Lens(c), ends);
  const SCameraLens* l = Lens(c);
  // Ray i at 45 - 7.5 i degrees from straight on; the wall covers 3 m ahead, 0.5 m to either side.
  for (u32 i = 0; i < kSCameraFanRays; ++i) {
    SCOPED_TRACE(i);
    const f64 dx = ends[i].x - l->eye.position[0], dy = ends[i].y - l->eye.position[1];
    const f64 reach = std::sqrt(dx * dx + dy * dy);
    // From the eye at y 1536 the wall is 10752 units away. A ray at 7.5 degrees meets it 1415
    // units aside, within the 2048 it covers; one at 15 degrees would be 2881 aside and passes.
    const bool blocked = i >= 5 && i <= 7;  // 7.5, 0 and -7.5 degrees
    EXPECT_NEAR(ends[i].z, l->eye.position[2], 1e-6) << "level";
    if (blocked)
      EXPECT_NEAR(ends[i].y, 12288.0, 1.0) << "at the wall";
    else
      EXPECT_NEAR(reach, 10 * kMetre, 1e-3) << "its full length";
  }
  // x is negated because a positive angle turns to the left, towards smaller x; ray 0 is the
  // leftmost.
  EXPECT_NEAR(std::atan2(-(ends[0].x - l->eye.position[0]), ends[0].y - l->eye.position[1]), 45 * kDeg, 1e-5);
}

TEST_F(SecurityCameraTest, TheLensGlowsGreenWhileIdleRedWhileItCountsAndNotAtAllWhenOff) {
  SCamera* c = LoadCamera();
  SCameraLens* l = Lens(c);
  Step(2);
  // The glow's colour (green or red, on the scale where 128 is full) and half-size by the blink bit.
  auto glow = [&]() {
    // Looks back at the lens from 20 m in front of it.
    RecordDrawing(Vec3d{0, 20 * kMetre, 2 * kMetre}, true);
    QTask_Call(T(l), QTaskEvent_Draw, nullptr);
    // Only polygons of four vertices count as the glow, and the last one drawn is kept. An empty
    // result means that no glow was drawn.
    std::vector<f32> out;
    for (const std::vector<QVertex>& q : g_securityVertices)
      if (q.size() == 4) out = {q[0].red * 128.0f, q[0].green * 128.0f, q[0].alpha};
    return out;
  };
  EXPECT_EQ(glow(), (std::vector<f32>{0.0f, l->blinkBit ? 128.0f : 64.0f, 0.5f}));
  AddIntruder(0, 5 * kMetre, 2 * kMetre - 1024.0);
  ASSERT_TRUE(StepUntilSeen(c));
  EXPECT_EQ(glow(), (std::vector<f32>{128.0f, 0.0f, 0.5f}));
  on_ = 0;
  Step(2);
  EXPECT_EQ(glow(), std::vector<f32>{});
}

// Each link reads the published value of the one before: camera, camera control, alarm control,
// then lamp and siren side by side.
TEST_F(SecurityCameraTest, ADetectionSoundsTheAlarmThroughTheControlsAndTheAlarmLightsAndTheSirenFollow) {
  Start("Terminal", Terminal_Init, Terminal_Shutdown);
  Start("SCameraControl", SCameraControl_Init, SCameraControl_Shutdown);
  Start("AlarmControl", AlarmControl_Init, AlarmControl_Shutdown);
  // Each control: explodable, on always, 4 s of use, then its own expressions.
  LoadObjects(Camera(70) + ",\n" + Explodable(80, "SCameraControl", "cameras", "40960, 0, 0") +
              ", \"\", 4, \"SCamera_70.isDetection\"),\n" + Explodable(81, "AlarmControl", "alarm", "40960, 8192, 0") +
              ", \"\", 4, \"\", \"SCameraControl_80.isDetection\"),\n" +
              "  Task_New(82, \"AlarmLight\", \"lamp\", 0, -40960, 0,  0, 0, 0, \"AlarmControl_81.isAlarm\", "
              "\"lamp_off\", \"lamp_on\", \"lamp_dead\", \"alarm\", \"\"),\n" +
              Explodable(83, "Siren", "siren", "0, -45056, 0") + ", \"wail\", \"broken\", \"AlarmControl_81.isAlarm\")");
  // Without an enemy the alarm must stay off. The lens has swept 19 * 1.5 = 28.5 degrees by then,
  // so a target straight ahead is still inside its half cone of 45.
  Step(20);
  EXPECT_EQ(Read("AlarmControl_81.isAlarm"), 0);
  AddIntruder(0, 5 * kMetre, 2 * kMetre - 1024.0);
  int ticks = 0;
  while (!Get<AlarmLight>(82)->isOn && ticks < 200) Step(), ++ticks;
  // The sighting and its countdown alone take 90 ticks; the 10 above that leave room for the wait
  // for a scan and for the links of the chain.
  EXPECT_GE(ticks, 90) << "the camera makes sure first";
  EXPECT_LE(ticks, 100);
  EXPECT_EQ(Read("SCamera_70.isDetection"), 1);
  EXPECT_EQ(Read("SCameraControl_80.isDetection"), 1);
  Step(2);
  EXPECT_EQ(Playing(&Get<AlarmLight>(82)->object.rigid.dyn.qobj.task), Names({"alarm"}));
  EXPECT_EQ(Playing(&Get<Siren>(83)->base.object.rigid.dyn.qobj.task), Names({"wail"}));
}

}  // namespace
