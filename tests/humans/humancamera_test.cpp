// The human camera: the body's mode answer with the third-person toggle and the mount, the
// first-person, chase, orbit, mounted and death views with their walls and glass, following
// the first listed human when the followed one goes, and the list's fatal errors.
#include "humans/humancamera.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/humans/eye_fixture.h"
#include "tests/support/fatal.h"

namespace {

// The distance a pulled-back view gains in one tick: 10240 / 30.
constexpr f32 kStep = 341.33334f;
const f32 kGlass[1] = {1.0f};  // a see-through material: its first value is positive

// The normal points to +y, so with a negative y the wall faces the body at the origin from behind
// its back.
Plane WallBehind(f64 y) { return {{0, y, 0}, {0, 1, 0}}; }

class CameraTest : public EyeTest {
 protected:
  // HumanCamera_Init has to come before the handler is set, because it creates the event that
  // HumanCameraEvent_GetMode returns. The record is reset before the spawn because the camera
  // keeps writing its view into it.
  void SetUp() override {
    EyeTest::SetUp();
    HumanCamera_Init();
    // Human_Init ran before the event existed; the body's answer is set as start-up sets it.
    QTaskType_SetHandler(Human_GetTypeId(), HumanCameraEvent_GetMode(), HumanCamera_AnswerMode);
    QObj_ResetView(&record_);
    camera_ = HumanCamera_Spawn(nullptr, &record_);
  }
  // The bodies must go before HumanCamera_Shutdown, which is fatal while a human is still listed.
  // The list of loose tasks is emptied so that the base teardown finds no deleted task in it.
  void TearDown() override {
    QTask_Delete(camera_);
    for (QTask* t : loose_) QTask_Delete(t);
    loose_.clear();
    HumanCamera_Shutdown();
    EyeTest::TearDown();
  }
  HumanCamera* Cam() { return HumanCamera_Of(camera_); }
  // A body at the origin facing +y, followed, with its eye placed.
  Human* Followed(i32 mode = 1) {
    // Mode 1 is the first-person view, 3 the orbit and 5 the death view. The eye is updated before
    // the body becomes the target, so the first tick already finds it in place.
    Human* h = NewBody();
    Human_SetCameraMode(h, mode);
    HumanView_Update(h->view, Human_Task(h));
    HumanCamera_SetTarget(camera_, Human_Task(h));
    return h;
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) QTask_Call(camera_, QTaskEvent_Run, nullptr);
  }
  // Makes a rising edge, 0 in the previous frame and 1 in the current one. The toggle reacts to
  // the edge and not to the level.
  static void Press(Human* h, u32 channel) {
    h->previousFrame.channels[channel] = 0.0f;
    h->currentFrame.channels[channel] = 1.0f;
  }
  static void Release(Human* h, u32 channel) { h->previousFrame.channels[channel] = h->currentFrame.channels[channel] = 0; }

  ViewRecord record_{};
  QTask* camera_ = nullptr;
};

TEST_F(CameraTest, FirstPersonLooksThroughTheEye) {
  Human* h = Followed();
  h->view->tanHalfWidth = 0.5f;
  Tick();
  EXPECT_EQ(HumanCamera_GetMode(camera_), 1);
  EXPECT_DOUBLE_EQ(Cam()->position.z, 2826.24);
  EXPECT_DOUBLE_EQ(record_.position.z, 2826.24);
  EXPECT_FLOAT_EQ(record_.lensA, 0.5f);
  EXPECT_EQ(record_.owner, camera_);
  EXPECT_EQ(record_.words[1], 1u);
  Mat3 expected;
  // The camera hands the renderer the eye's matrix turned by minus a quarter about x.
  Mat3_RotateX(expected, h->view->eyeOrientation, -f32(kMathHalfPi));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(record_.orientation.m[r][c], expected.m[r][c], 1e-6);
}

TEST_F(CameraTest, ChannelNineteenTogglesTheChaseViewAndItsHeightIsSmoothed) {
  Human* h = Followed();
  Tick();
  Press(h, InputChannel_ToggleThirdPerson);
  Tick();
  EXPECT_EQ(HumanCamera_GetMode(camera_), 2);
  // The body faces +y, so the chase camera stands 1024 units behind it at the eye's height.
  EXPECT_NEAR(Cam()->position.y, -1024.0, 1e-6);
  EXPECT_NEAR(Cam()->position.z, 2826.24, 1e-6);
  EXPECT_EQ(record_.words[1], 0u);
  h->previousFrame.channels[InputChannel_ToggleThirdPerson] = 1.0f;  // held: no second flip
  Tick();
  EXPECT_EQ(HumanCamera_GetMode(camera_), 2);

  Human_Position(h).z += 1000.0;
  // Only the camera's task is ticked here, so the eye has to be moved to the raised body by hand.
  HumanView_Update(h->view, Human_Task(h));
  Tick();
  // The height closes a twentieth of the gap per tick: 1000 x 0.05 = 50.
  EXPECT_NEAR(Cam()->position.z, 2826.24 + 50.0, 1e-6);

  Release(h, InputChannel_ToggleThirdPerson);
  Press(h, InputChannel_ToggleThirdPerson);
  Tick();
  EXPECT_EQ(HumanCamera_GetMode(camera_), 1);
}

TEST_F(CameraTest, AChasedBodyAtAMountedGunStaysInTheChaseView) {
  Human* h = Followed();
  const Vec3d sight{100, 200, 300};
  Mat3 m;
  Mat3_Identity(m);
  HumanView_SetMountedView(h->view, &sight, &m);
  h->view->tanHalfWidth = 0.75f;
  Tick();
  EXPECT_EQ(HumanCamera_GetMode(camera_), 4);
  EXPECT_DOUBLE_EQ(Cam()->position.x, 100);
  EXPECT_DOUBLE_EQ(Cam()->position.z, 300);
  EXPECT_FLOAT_EQ(Cam()->lens, 0.75f);
  // The mounted view is still set, so this shows that the third-person toggle goes before the
  // mount.
  Press(h, InputChannel_ToggleThirdPerson);
  Tick();
  EXPECT_EQ(HumanCamera_GetMode(camera_), 2);
}

TEST_F(CameraTest, TheOrbitPullsBackToTenThousandUnitsIn27Ticks) {
  Followed(3);
  // From a start of 1024, 26 steps of 341.33 reach about 9898.7 and the 27th lands on 10240.
  Tick(26);
  EXPECT_LT(Cam()->distance, 10240.0f);
  Tick();
  EXPECT_FLOAT_EQ(Cam()->distance, 10240.0f);
  EXPECT_NEAR(Cam()->position.y, -10240.0, 1e-2);
  EXPECT_FLOAT_EQ(Cam()->lens, 1.0f);
  // Forward of the renderer's matrix turned back: the camera looks at the eye (+y).
  Mat3 back;
  Mat3_RotateX(back, Cam()->orientation, f32(kMathHalfPi));
  EXPECT_NEAR(back.m[1][1], 1.0f, 1e-5);
}

TEST_F(CameraTest, OrbitOcclusion) {
  // The last wall begins at z 2700, just under the eye at 2826.24. A line from the eye meets it,
  // but lines from lower down pass beneath, and that is enough to leave the camera at its full
  // distance.
  const struct {
    const char* name;
    Plane wall;
    f64 cameraY;
  } cases[] = {
      {"a wall behind keeps the camera in front of it", WallBehind(-4096), -4096 + 204.8},
      {"glass does not pull the camera in", {{0, -4096, 0}, {0, 1, 0}, -1e12, 1e12, kGlass}, -10240},
      {"a wall the body's low corners see past", {{0, -4096, 0}, {0, 1, 0}, 2700, 1e12}, -10240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_scene = {c.wall};
    Human* h = Followed(3);
    // More than the 27 ticks of the pull-back, so the distance has settled.
    Tick(40);
    EXPECT_NEAR(Cam()->position.y, c.cameraY, 1e-2);
    DeleteBody(h);
  }
}

TEST_F(CameraTest, TheMouseTurnsTheOrbitAndTheDeathView) {
  const struct {
    const char* name;
    i32 mode;
    i32 notInverted;
    // A full stroke of the mouse turns 0.698 radians, or 40 degrees, per tick. Here y = 0.25
    // pitches by 10 degrees and x = 0.5 yaws by 20, with the yaw's sign opposite in the two views.
    f32 pitch, yaw;  // per tick for the port's (x, y) = (0.5, 0.25)
  } cases[] = {
      {"orbit", 3, 1, 0.25f * 0.69813174f, -0.5f * 0.69813174f},
      {"orbit, inverted mouse", 3, 0, -0.25f * 0.69813174f, -0.5f * 0.69813174f},
      {"death view ignores the inversion", 5, 0, 0.25f * 0.69813174f, 0.5f * 0.69813174f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config_GetActiveProfile()->mouseNotInverted = c.notInverted;
    QTask_Delete(camera_);  // a fresh camera enters the mode
    camera_ = HumanCamera_Spawn(nullptr, &record_);
    Human* h = Followed(c.mode);
    SetPort(0.5f, 0.25f, 0);
    Tick(2);  // without an attacker the death view orbits from its first tick
    EXPECT_NEAR(Cam()->orbitPitch, 2 * c.pitch, 1e-5);
    EXPECT_NEAR(Cam()->orbitYaw, 2 * c.yaw, 1e-5);
    SetPort(0.0f, 1.0f, 0);
    Tick(10);
    // Ten full strokes would add 400 degrees, so the pitch is stopped at its limit of 75. The
    // absolute value covers the inverted case, which ends at the negative limit.
    EXPECT_FLOAT_EQ(std::fabs(Cam()->orbitPitch), 1.3089969f);
    SetPort(0, 0, 0);
    DeleteBody(h);
  }
  // The profile outlives this test, so the setting is put back for the tests that follow.
  Config_GetActiveProfile()->mouseNotInverted = 1;
}

TEST_F(CameraTest, TheDeathViewsProbesHoldItOffAWall) {
  g_scene = {WallBehind(-8192)};
  Followed(5);
  Tick(60);
  // The target distance settles at 8601.6, 5 percent beyond the wall, while the camera itself
  // stays in front of it.
  EXPECT_NEAR(Cam()->targetDistance, 1.05f * 8192.0f, 1e-1);
  EXPECT_GT(Cam()->position.y, -8192.0);
  g_scene.clear();
  const f32 before = Cam()->targetDistance;
  Tick();
  // With the wall gone the target grows by one step, from about 8601.6 to 8942.9, still under the
  // cap of 10240.
  EXPECT_FLOAT_EQ(Cam()->targetDistance, std::fmin(before + kStep, 10240.0f));
}

TEST_F(CameraTest, WhenTheFollowedHumanIsGoneTheFirstListedIsFollowed) {
  // Made before the followed body, so it stands first in the list.
  Human* first = NewBody({5000, 0, 0});
  Human* h = Followed();
  Tick();
  DeleteBody(h);
  Tick();
  EXPECT_EQ(HumanCamera_GetTarget(camera_), Human_Task(first));
  HumanView_Update(first->view, Human_Task(first));
  Tick();
  EXPECT_DOUBLE_EQ(Cam()->position.x, 5000);
}

TEST_F(CameraTest, TheListsFatalErrors) {
  Human* h = NewBody();
  HumanCamera_SetTarget(camera_, camera_);  // no body: not followed, not fatal
  EXPECT_EQ(HumanCamera_GetTarget(camera_), nullptr);
  HumanCamera_RemoveHuman(Human_Task(h));
  EXPECT_EQ(CatchFatal([&] { HumanCamera_SetTarget(camera_, Human_Task(h)); }), "ERROR IN HUMANCAMERA HUMANLIST");
  // Listed again, so that the shutdown below meets a list that is not empty.
  HumanCamera_AddHuman(Human_Task(h));
  EXPECT_EQ(CatchFatal([] { HumanCamera_Shutdown(); }), "HumanCamera humanlist not empty");
  DeleteBody(h);
}

}  // namespace
