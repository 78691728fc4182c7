// The eye: the look channel with its fine-aim slowdown and zoom, look targets, the eye point
// with peeks against walls, shakes and dips, the hands' retraction from a wall ahead.
#include "humans/humanview.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/humans/eye_fixture.h"

namespace {

constexpr f32 kPi = f32(kMathPi);

// The plane's normal points back towards the origin, where the body that meets the wall stands.
Plane WallAtX(f64 x) { return {{x, 0, 0}, {-1, 0, 0}}; }
Plane WallAtY(f64 y) { return {{0, y, 0}, {0, -1, 0}}; }

TEST_F(EyeTest, EveryBodyGetsAnEyeAsItsChild) {
  Human* h = NewBody();
  ASSERT_NE(h->view, nullptr);
  EXPECT_EQ(HumanView_Task(h->view)->parent, Human_Task(h));
  EXPECT_EQ(h->view->body, Human_Task(h));
  // A half width of 1 is the tangent of 45 degrees and the half height is that of 30, so the
  // default view spans 90 by 60 degrees.
  EXPECT_FLOAT_EQ(h->view->tanHalfWidth, 1.0f);
  EXPECT_NEAR(h->view->tanHalfHeight, std::tan(kPi / 6), 1e-6);
  EXPECT_EQ(h->view->handsTriggers[0].id, u32(-1));
}

TEST_F(EyeTest, TheLookChannelTurnsThePitch) {
  // The step is the channel value times pi. Unzoomed, 0.1 and 0.3 average to 0.2 and give 0.628;
  // at a half width of 0.5 the current 0.1 is used alone and multiplied by that width, giving
  // 0.157.
  const struct {
    const char* name;
    f32 current, previous, tanHalfWidth;
    u8 locked;
    f32 step;
  } cases[] = {
      {"unzoomed: the mean of both frames", 0.1f, 0.3f, 1.0f, 0, 0.2f * kPi},
      {"zoomed: the current frame only, slower", 0.1f, 0.3f, 0.5f, 0, 0.1f * kPi * 0.5f},
      {"fine aim below 0.06 is slowed", 0.03f, 0.03f, 1.0f, 0, 0.03f * kPi / 1.5f},
      {"down", -0.1f, -0.1f, 1.0f, 0, -0.1f * kPi},
      {"locked", 0.5f, 0.5f, 1.0f, 1, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Human* h = NewBody();
    HumanView* v = h->view;
    v->tanHalfWidth = c.tanHalfWidth;
    // Recoil is added on top of the steered angle and does not enter pitchInput, so even a locked
    // look ends with a pitch of 0.01.
    v->pitchRecoil = 0.01f;
    if (c.locked) HumanView_LockLook(v);
    Look(h, c.current, c.previous);
    HumanView_UpdateAngles(v, Human_Task(h));
    EXPECT_NEAR(v->pitchInput, c.step, 1e-5);
    EXPECT_NEAR(v->pitch, c.step + 0.01f, 1e-5);
    DeleteBody(h);
  }
}

TEST_F(EyeTest, ThePitchStopsAtAQuarterTurn) {
  Human* h = NewBody();
  // A full channel asks for pi in one tick, twice the limit, so the first update already clamps.
  // The limit is applied again after recoil is added, or the pitch would end 0.5 beyond it.
  Look(h, 1.0f, 1.0f);
  for (int i = 0; i < 3; ++i) HumanView_UpdateAngles(h->view, Human_Task(h));
  EXPECT_FLOAT_EQ(h->view->pitchInput, kPi / 2);
  h->view->pitchRecoil = 0.5f;
  HumanView_UpdateAngles(h->view, Human_Task(h));
  EXPECT_FLOAT_EQ(h->view->pitch, kPi / 2);
}

TEST_F(EyeTest, ALookTargetTurnsTheEyeThreeDegreesATickOrAtOnce) {
  Human* h = NewBody();
  HumanView* v = h->view;
  const f64 a = Math_DegreesToRadians(60.0);
  // Left of +y is -x, and yaw counts as positive to the left.
  const Vec3d left60{-std::sin(a), std::cos(a), 0.0};
  Look(h, 1.0f, 1.0f);  // ignored while a target is set
  HumanView_SetLookTarget(v, &left60, 0);
  // 60 degrees at 3 a tick takes 20 updates; after 19 the eye is at 57, about 0.05 radians short.
  for (int i = 0; i < 19; ++i) HumanView_UpdateAngles(v, Human_Task(h));
  EXPECT_LT(v->yawOffset, f32(a) - 0.01f);
  HumanView_UpdateAngles(v, Human_Task(h));
  EXPECT_NEAR(v->yawOffset, a, 1e-5);
  EXPECT_FLOAT_EQ(v->pitchInput, 0.0f);

  const Vec3d upBehind{0.0, -1.0, 1.0};  // both angles beyond the quarter turn are held at it
  HumanView_SetLookTarget(v, &upBehind, 1);
  HumanView_UpdateAngles(v, Human_Task(h));
  // Pitch is taken against the horizontal distance, so 1 up over 1 along is 45 degrees. The yaw's
  // sign is left open because straight behind is a half turn either way.
  EXPECT_NEAR(v->pitch, kPi / 4, 1e-5);
  EXPECT_FLOAT_EQ(std::fabs(v->yawOffset), kPi / 2);

  HumanView_SetLookTarget(v, nullptr, 0);
  EXPECT_TRUE(Vec3d_IsZero(v->lookTarget));
}

TEST_F(EyeTest, TheEyeStandsAtTheDetectionHeightTurnedWithTheBody) {
  Human* h = NewBody({100, 200, 1000});
  h->bodyYaw = kPi / 2;
  // HumanView_Update reads the pitch and does not work it out, so it can be set directly here
  // without HumanView_UpdateAngles.
  h->view->pitch = 0.25f;
  HumanView_Update(h->view, Human_Task(h));
  EXPECT_DOUBLE_EQ(h->view->eyePosition.z, 1000 + 2826.24);
  Vec3f forward;
  HumanView_GetForward(&forward, h->view);
  EXPECT_NEAR(forward.x, -std::cos(0.25f), 1e-5);  // a quarter left of +y is -x
  EXPECT_NEAR(forward.z, std::sin(0.25f), 1e-5);
  h->crouching = 1;
  HumanView_Update(h->view, Human_Task(h));
  EXPECT_DOUBLE_EQ(h->view->eyePosition.z, 1000 + 1433.6);
  Vec3d p;
  HumanView_GetPosition(&p, h->view);
  EXPECT_DOUBLE_EQ(p.x, 100);
}

TEST_F(EyeTest, APeekStopsShortOfAWall) {
  // The eye stops 204.8 units, or 0.05 m, short of the wall: one at 2048 leaves 1843.2. With the
  // wall at 100 that would be -104.8, so the offset is held at 0.
  const struct {
    const char* name;
    f64 wallX;  // 0: none
    f64 eyeX;
  } cases[] = {
      {"free", 0, 4096},
      {"wall on the way", 2048, 2048 - 204.8},
      {"wall closer than the gap: not behind the base", 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_scene.clear();
    if (c.wallX != 0) g_scene.push_back(WallAtX(c.wallX));
    Human* h = NewBody();
    h->view->peekOffset = {4096, 0, 0};
    HumanView_Update(h->view, Human_Task(h));
    EXPECT_NEAR(h->view->eyePosition.x, c.eyeX, 1e-6);
    EXPECT_NEAR(h->view->eyePosition.z, 2826.24, 1e-6);
    DeleteBody(h);
  }
}

TEST_F(EyeTest, AShakeFadesOutOverItsTicks) {
  Human* h = NewBody();
  HumanView* v = h->view;
  HumanView_Shake(v, 204.8f, 0.02f, 10);
  for (int i = 0; i < 9; ++i) HumanView_Update(v, Human_Task(h));
  EXPECT_GT(v->shakeIntensity, 0.0f);
  HumanView_Update(v, Human_Task(h));
  EXPECT_EQ(v->shakeIntensity, 0.0f);
  HumanView_Update(v, Human_Task(h));  // settled: no offset, no turn
  EXPECT_DOUBLE_EQ(v->eyePosition.x, 0.0);
  EXPECT_FLOAT_EQ(v->eyeOrientation.m[1][1], 1.0f);

  HumanView_Shake(v, 1.0f, 0.0f, 0);  // no length: over at the next update
  HumanView_Update(v, Human_Task(h));
  EXPECT_EQ(v->shakeIntensity, 0.0f);
}

TEST_F(EyeTest, ADipLastsFifteenTicks) {
  Human* h = NewBody();
  HumanView* v = h->view;
  HumanView_Dip(v, 400.0f);
  f64 lowest = 1e9;
  int ticks = 0;
  while (v->dipAmount != 0.0f && ticks < 100) {
    HumanView_Update(v, Human_Task(h));
    lowest = std::fmin(lowest, v->eyePosition.z);
    ++ticks;
  }
  EXPECT_EQ(ticks, 15);
  EXPECT_DOUBLE_EQ(lowest, 2826.24);  // a dip of positive amount rises first: sin is positive
}

TEST_F(EyeTest, TheHandsRetractFromAWallAheadAndComeBack) {
  Human* h = NewBody();
  HumanView* v = h->view;
  v->handsInWorld = 1;  // no hands model needed for the retraction
  g_scene.push_back(WallAtY(1228.8));
  int ticks = 0;
  // The check follows the update because the wall is first noticed there. Covering 819.2 in 8
  // ticks takes at least 102.4 a tick, faster than the 75.85 a tick of the way back.
  do {
    HumanView_Update(v, Human_Task(h));
    ++ticks;
  } while (v->pullBack != v->pullBackTarget && ticks < 100);
  EXPECT_NEAR(v->pullBackTarget, -819.2f, 1e-3);
  EXPECT_EQ(ticks, 8);
  EXPECT_NEAR(v->bone.dyn.qobj.position.y, -819.2, 1e-3);
  g_scene.clear();
  HumanView_Update(v, Human_Task(h));
  EXPECT_NEAR(v->pullBack, -819.2f + 75.85185f, 1e-3);
}

TEST_F(EyeTest, TheHandsAnglesMoveToTheirTargetsAtTheirRates) {
  Human* h = NewBody();
  HumanView* v = h->view;
  v->handsInWorld = 1;
  // Each target is followed by its rate: 0.1 at 0.05 takes two ticks and -0.3 at 0.1 takes three,
  // so the hands count as settled only when the slower angle arrives.
  HumanView_SetHandsAngles(v, 0.1f, 0.05f, -0.3f, 0.1f);
  HumanView_Update(v, Human_Task(h));
  HumanView_Update(v, Human_Task(h));
  EXPECT_FALSE(HumanView_HandsAnglesSettled(v));
  HumanView_Update(v, Human_Task(h));
  EXPECT_TRUE(HumanView_HandsAnglesSettled(v));
  EXPECT_FLOAT_EQ(v->handsYaw, -0.3f);
  HumanView_SetHandsAnglesNow(v, 0.0f, 0.2f);
  EXPECT_TRUE(HumanView_HandsAnglesSettled(v));
}

TEST_F(EyeTest, ZoomResetAndMountedView) {
  Human* h = NewBody();
  HumanView* v = h->view;
  HumanView_SetZoomed(v);
  // The widths are set by hand here, and HumanView_ClearZoom has to restore both along with the
  // flag.
  v->tanHalfWidth = v->tanHalfHeight = 0.2f;
  EXPECT_FLOAT_EQ(HumanView_GetTanHalfWidth(v), 0.2f);
  HumanView_ClearZoom(v);
  EXPECT_EQ(v->zoomed, 0);
  EXPECT_FLOAT_EQ(v->tanHalfWidth, 1.0f);
  EXPECT_NEAR(v->tanHalfHeight, std::tan(kPi / 6), 1e-6);

  v->pitch = v->pitchInput = v->pitchRecoil = v->yawOffset = v->yawRecoil = 0.3f;
  HumanView_ResetAngles(v);
  // The fields all held 0.3, so one that was missed would leave the sum above zero.
  EXPECT_EQ(v->pitch + v->pitchInput + v->pitchRecoil + v->yawOffset + HumanView_GetYawRecoil(v), 0.0f);

  const Vec3d at{1, 2, 3};
  Mat3 m;
  Mat3_RotationZ(m, 1.0f);
  HumanView_SetMountedView(v, &at, &m);
  EXPECT_EQ(v->mountedView, 1);
  EXPECT_DOUBLE_EQ(v->mountedPosition.y, 2);
  HumanView_ClearMountedView(v);
  EXPECT_EQ(v->mountedView, 0);
}

TEST(HumanViewAbsent, ABodyWithoutAnEyeIsUnzoomedWithoutRecoil) {
  EXPECT_FLOAT_EQ(HumanView_GetTanHalfWidth(nullptr), 1.0f);
  EXPECT_FLOAT_EQ(HumanView_GetYawRecoil(nullptr), 0.0f);
  HumanView_Update(nullptr, nullptr);
  HumanView_MoveHands(nullptr);
  // f has no value yet, so the 1 has to be written by the call: without an eye, forward is +y.
  Vec3f f;
  HumanView_GetForward(&f, nullptr);
  EXPECT_FLOAT_EQ(f.y, 1.0f);
}

}  // namespace
