// Cut scenes: the camera list and its times, the interpolation at and between cameras, held
// cameras, unwrapped angles, fades and letterbox, script start and stop, and a tick driven
// through the channel protocol.
#include "engine_objects/animation/cutscene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/engine_objects/animation/anim_fixture.h"

namespace {

// An EditCamera: position x, angle alpha (radians), duration, move flag, shake.
std::string Camera(int id, f64 x, f64 alpha, f64 duration, int move = 1, f64 shake = 0) {
  // std::to_string keeps six decimals, so 350 degrees reaches the level as 6.108652 and angles
  // read back need a tolerance. The attach and target ids are both -1, so no other object affects
  // the camera.
  return "Task_New(" + std::to_string(id) + ", \"EditCamera\", \"c\", " + std::to_string(x) + ", 0, 0, " +
         std::to_string(alpha) + ", 0, 0, 1, " + std::to_string(duration) + ", -1, 1, -1, 1, " + std::to_string(move) +
         ", -1, \"CAMERAFILTER_TYPE_NONE\", 0.5, 1, 1, 1, " + std::to_string(shake) + ")";
}

// The cut scene (40): run, letterbox and fade-in, start and stop actions, then the cameras.
std::string Scene(const std::string& cameras, int run = 0, f64 letterbox = 1, f64 fadeIn = 0,
                  const char* start = "", const char* stop = "") {
  // The cameras become children of the cut scene and follow a comma, so the string needs at least
  // one Task_New call and no trailing comma.
  return "Task_New(2, \"Dynamic\", \"d\",\n  Task_New(40, \"CutScene\", \"cs\", 0, 0, 0, 0, 0, 0, \"\", \"\", \"\", 0, " +
         std::to_string(run) + ", 1, " + std::to_string(letterbox) + ", " + std::to_string(fadeIn) + ", 0, 0, \"" +
         start + "\", \"" + stop + "\",\n" + cameras + "));\n";
}

// Sets the tick directly, at 30 a second, so shots can be taken in any order. Evaluation can
// change tick and finished, so check those after the call.
CutSceneShot ShotAt(CutScene* s, f64 seconds) {
  s->tick = i32(std::lround(seconds * 30));
  CutSceneShot shot{};
  EXPECT_TRUE(CutScene_Evaluate(s, &shot));
  return shot;
}

// The total of 6 s includes the last camera's own 2 s, during which the view rests at 8192. At 1 s
// the curve is halfway through its first slot: it leaves with no slope and arrives with 4096 per
// slot, giving 2048 - 4096 / 8 = 1536. At 3 s the two end slopes are equal and cancel, leaving the
// midpoint 6144.
TEST_F(AnimTest, CutSceneInterpolatesThroughItsCamerasOnAHermiteCurve) {
  Load(Scene(Camera(41, 0, 0, 2) + ",\n" + Camera(42, 4096, 0, 2) + ",\n" + Camera(43, 8192, 0, 2)));
  CutScene* s = Get<CutScene>(40);
  const struct {
    f64 t, x;
    i32 camera;
  } cases[] = {{0, 0, 0}, {1, 1536, 0}, {2, 4096, 1}, {3, 6144, 1}, {4, 8192, 2}, {5, 8192, 2}};
  for (const auto& c : cases) {
    const CutSceneShot shot = ShotAt(s, c.t);
    EXPECT_NEAR(shot.position.x, c.x, 1e-6) << c.t;
    EXPECT_EQ(shot.camera, c.camera) << c.t;
    EXPECT_EQ(shot.total, 6.0f);
  }
  EXPECT_EQ(s->finished, 0);
  // Tick 210 lies past the length of 6 * 30 = 180 ticks. Evaluation still succeeds, but pulls the
  // tick back to 180.
  ShotAt(s, 7);
  EXPECT_EQ(s->finished, 1) << "past the end";
  EXPECT_EQ(s->tick, 180) << "held on the last picture";
}

// A slot's end belongs to the next camera: at exactly 2.0 s, tick 60, the view is already at 4096,
// while at 1.9 s it has not begun to move.
TEST_F(AnimTest, CutSceneCameraWithoutMoveHoldsItsSlotThenCuts) {
  Load(Scene(Camera(41, 0, 0, 2, 0) + ",\n" + Camera(42, 4096, 0, 3)));
  CutScene* s = Get<CutScene>(40);
  EXPECT_EQ(ShotAt(s, 1.9).position.x, 0.0);
  EXPECT_EQ(ShotAt(s, 2.5).camera, 1) << "durations 2 and 3: the second camera at 2.5 s";
  EXPECT_EQ(ShotAt(s, 2.0).position.x, 4096.0);
}

// The result lies within half a turn of the previous angle, with the lower end included, so 180
// against 0 becomes -180. 10 against 350 is 340 behind, so one turn is added.
TEST(CutSceneUnwrap, MovesAnglesByWholeTurnsTowardThePreviousOne) {
  const f32 deg = f32(M_PI / 180);
  const struct {
    f32 a, previous, want;
  } cases[] = {{10 * deg, 350 * deg, 370 * deg}, {-170 * deg, 170 * deg, 190 * deg}, {5 * deg, 0, 5 * deg},
               {725 * deg, 0, 5 * deg},         {180 * deg, 0, -180 * deg}};
  for (const auto& c : cases) EXPECT_NEAR(CutScene_Unwrap(c.a, c.previous), c.want, 1e-4) << c.a / deg;
  EXPECT_TRUE(std::isnan(CutScene_Unwrap(std::nanf(""), 0)));
  // At this size adding or subtracting one turn leaves an f32 unchanged, so a loop doing that
  // would not end.
  EXPECT_TRUE(std::isfinite(CutScene_Unwrap(3e38f, -3e38f))) << "huge angles end at once";
}

// The unwrapped angle is stored in the EditCamera itself, so the view turns 20 degrees on from 350
// to 370, not 340 back to 10.
TEST_F(AnimTest, CutSceneUnwrapsItsCamerasAnglesAlongTheList) {
  Load(Scene(Camera(41, 0, 350 * M_PI / 180, 2) + ",\n" + Camera(42, 0, 10 * M_PI / 180, 2)));
  CutScene* s = Get<CutScene>(40);
  ShotAt(s, 0);
  EXPECT_NEAR(QTask_As<EditCamera>(Level_GetTaskByID(42))->alpha, 370 * M_PI / 180, 1e-4);
}

// Over the 2 s fade-in the letterbox closes from 1 to its set 0.5 as the fade rises: at 1 s it is
// 1 + (0.5 - 1) * 0.5 = 0.75.
TEST_F(AnimTest, CutSceneFadesThroughTheLetterbox) {
  Load(Scene(Camera(41, 0, 0, 4) + ",\n" + Camera(42, 0, 0, 4), 0, 0.5, 2));
  CutScene* s = Get<CutScene>(40);
  const struct {
    f64 t;
    f32 fade, letterbox;
  } cases[] = {{0, 0, 1}, {1, 0.5f, 0.75f}, {2, 1, 0.5f}, {5, 1, 0.5f}};
  for (const auto& c : cases) {
    const CutSceneShot shot = ShotAt(s, c.t);
    EXPECT_FLOAT_EQ(shot.fade, c.fade) << c.t;
    EXPECT_FLOAT_EQ(shot.letterbox, c.letterbox) << c.t;
  }
}

int g_started = 0, g_stopped = 0;
ScriptValue* CountStart(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ++g_started;
  ScriptValue_SetInt(out, 0);
  return out;
}
ScriptValue* CountStop(ScriptValue* out, ScriptUserData, const ScriptArgs*) {
  ++g_stopped;
  ScriptValue_SetInt(out, 0);
  return out;
}

TEST_F(AnimTest, CutSceneRunsItsActionsOnceAndOffersItsViewAboveThePlayersWhileRunning) {
  Script_RegisterIntFunction("CountStart", CountStart, 0, 0);
  Script_RegisterIntFunction("CountStop", CountStop, 0, 0);
  g_started = g_stopped = 0;
  Load(Scene(Camera(41, 100, 0, 1) + ",\n" + Camera(42, 200, 0, 1), 0, 1, 0, "CountStart()", "CountStop()"));
  CutScene* s = Get<CutScene>(40);
  Tick(2);
  EXPECT_EQ(view_.submissions, 0u) << "not running";
  s->run = 1;  // as a script sets "CutScene_40.isRun"
  Tick(3);
  EXPECT_EQ(g_started, 1);
  EXPECT_EQ(view_.priority, kCutScenePriority);
  // The tolerance fits the picture of tick 2, where u = 2/30 gives 100 + 100 * u * u * (2 - u) =
  // 100.86; tick 3 would give 101.9.
  EXPECT_NEAR(view_.position.x, 100.0, 1.0) << "the first camera's place";
  EXPECT_EQ(Int("CutScene_40.nTick"), 3);
  // 63 ticks in all pass the 60 of the two cameras. Finishing leaves isRun set, so whoever started
  // the scene has to clear it.
  Tick(60);
  EXPECT_EQ(Int("CutScene_40.isFinished"), 1);
  EXPECT_EQ(Int("CutScene_40.isRun"), 1);
  s->run = 0;
  Tick(3);
  EXPECT_EQ(g_stopped, 1);
  EXPECT_EQ(g_started, 1);
  Level_Unload();
  Script_UnregisterSymbol("CountStop");
  Script_UnregisterSymbol("CountStart");
}

TEST_F(AnimTest, AnAnimTaskDrivesTheCutScenesTick) {
  Load("Task_New(2, \"Dynamic\", \"d\",\n"
       "  Task_New(40, \"CutScene\", \"cs\", 0, 0, 0, 0, 0, 0, \"\", \"\", \"\", 0, 0, 1, 1, 0, 0, 0, \"\", \"\",\n" +
       Camera(41, 0, 0, 1) + ",\n" + Camera(42, 3000, 0, 1) + "),\n" +
       "  Task_New(50, \"AnimTask\", \"a\", 0, 0, 0, 0, 0, 0, 40, \"\", 1, 1, 32, 0));\n");
  // The cut scene is loaded with run 0, so its view here comes from being driven by the AnimTask.
  // Ticks count from 0, which makes the thirtieth one 29.
  Tick(30);
  CutScene* s = Get<CutScene>(40);
  EXPECT_EQ(s->driven, 1);
  EXPECT_EQ(s->tick, 29) << "the tick the AnimTask sent last";
  // Two cameras: the curve from 0 to 3000 leaves with no slope and arrives with 3000 a second.
  const f64 u = 29.0 / 30;
  EXPECT_NEAR(view_.position.x, 3000 * u * u * (2 - u), 1e-3) << "shown at that tick";
}

TEST_F(AnimTest, CutSceneTakesAHundredCamerasAndLeavesTheRestOutWithAWarning) {
  std::string cameras;
  for (int i = 0; i < 101; ++i) cameras += (i ? ",\n" : "") + Camera(100 + i, i, 0, 1);
  Load(Scene(cameras));
  CutSceneCamera list[kCutSceneMaxCameras];
  EXPECT_EQ(CutScene_CollectCameras(Get<CutScene>(40), list), kCutSceneMaxCameras);
  // The 101st camera adds nothing to the total. One warning is expected although the list was
  // collected above and the scene is evaluated here.
  EXPECT_EQ(ShotAt(Get<CutScene>(40), 200).total, 100.0f);
  ASSERT_EQ(catcher_.Warnings().size(), 1u);
  EXPECT_NE(catcher_.Warnings()[0].find("more than 100 cameras"), std::string::npos);
  catcher_.ClearWarnings();
}

}  // namespace
