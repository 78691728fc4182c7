// The demo mission's player in the whole program, headless on the test's clock: the body the
// level places is the game's player 0, stands on the ground, has the view once the opening cut
// scene has ended, and walks forward when its controller replays a recording that holds the
// forward key.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/level/loader.h"
#include "core/level/param_decl.h"
#include "core/task.h"
#include "engine_objects/animation/cameras.h"
#include "engine_objects/animation/cutscene.h"
#include "game/game.h"
#include "humans/human.h"
#include "humans/humanmove.h"
#include "humans/humanplayer.h"
#include "humans/humanplayerinput.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

constexpr i32 kPlayer = 0, kInput = 190, kCutScene = 63;
constexpr f64 kMetre = 4096.0;
constexpr f64 kStartX = 0, kStartY = -8192;
constexpr char kRecording[] = "walk_forward.rec";
constexpr int kRecordedTicks = 90;

struct Seen {
  bool player = false;  // the level's task 0 is a HumanPlayer and the game's player 0
  Vec3d position{};
  f64 feet = 0;  // the height of the feet: the position is the root's, its rest height above them
  bool onGround = false;
  bool dead = false;
  u8 cutSceneRun = 1, cutSceneFinished = 0;
  f32 viewPriority = -1;
  Vec3d viewPosition{};
};

Seen Look() {
  Seen s;
  QTask* t = Level_GetTaskByID(kPlayer);
  if (!t || t->type != HumanPlayer_GetTypeId()) return s;
  s.player = Game_GetPlayer(0) == t;
  Human* h = Human_Of(t);
  s.position = h->bone.dyn.qobj.position;
  s.feet = s.position.z - Human_GetRootHeight(h);
  s.onGround = h->bodyStates.word & HumanCondition_OnGround;
  s.dead = h->bodyStates.word & HumanCondition_Killed;
  if (QTask* c = Level_GetTaskByID(kCutScene)) {
    s.cutSceneRun = QTask_As<CutScene>(c)->run;
    s.cutSceneFinished = QTask_As<CutScene>(c)->finished;
  }
  if (const ViewRecord* v = Game_GetView()) {
    s.viewPriority = v->priority;
    s.viewPosition = v->position;
  }
  return s;
}

// Three seconds of frames that hold the forward key and nothing else.
void WriteRecording() {
  InputFrame frame{};
  frame.channels[InputChannel_MoveUp] = 1.0f;
  frame.channels[InputChannel_WeaponSelect] = -1.0f;
  FILE* f = std::fopen(kRecording, "wb");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < kRecordedTicks; ++i) ASSERT_EQ(std::fwrite(&frame, sizeof frame, 1, f), 1u);
  std::fclose(f);
}

// The controller takes the recording as a level that asks for its playback would give it.
void StartPlayback() {
  QTask* t = Level_GetTaskByID(kInput);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->type, HumanPlayerInput_GetTypeId());
  auto* in = QTask_As<HumanPlayerInput>(t);
  in->playback = 1;
  std::snprintf(in->fileName, sizeof in->fileName, "%s", kRecording);
  QTask_SendEvent(t, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(in->frameCount, kRecordedTicks) << "the recording is read whole";
}

class DemoPlayerTest : public DrivenProgramTest {
 protected:
  DemoPlayerTest() : DrivenProgramTest("tolvar-demo-player") {}
};

TEST_F(DemoPlayerTest, ThePlayerStandsOnTheGroundHasTheViewAndWalksForwardOnARecording) {
  WriteRecording();
  Seen early, settled, later, walked;
  bool placed = true;
  g_drivenActions[150] = [&] {
    early = Look();
    placed = Level_GetTaskByID(kPlayer) != nullptr;
    if (!placed) Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  g_drivenActions[400] = [&] { settled = Look(); };
  // The opening cut scene has ended well before this.
  g_drivenActions[1000] = [&] {
    later = Look();
    StartPlayback();
  };
  g_drivenActions[1300] = [&] {
    walked = Look();
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level1"}, &err), 0);
  if (!placed) GTEST_SKIP() << "the level places no player";
  EXPECT_EQ(err, "") << "no warning, no leak report";

  ASSERT_TRUE(early.player) << "the level's body is the game's player 0";

  // Standing: on the ground (the meadow lies at height 0 here), not sunk into it, not drifting.
  for (const Seen* s : {&settled, &later}) {
    ASSERT_TRUE(s->player);
    EXPECT_TRUE(s->onGround);
    EXPECT_FALSE(s->dead);
    EXPECT_NEAR(s->feet, 0.0, 0.05 * kMetre);
    EXPECT_NEAR(s->position.x, kStartX, 0.05 * kMetre);
    EXPECT_NEAR(s->position.y, kStartY, 0.05 * kMetre);
  }
  EXPECT_EQ(later.cutSceneRun, 0) << "the cut scene has ended";
  EXPECT_EQ(later.cutSceneFinished, 1) << "played to its end with the player in the level";
  // Then the player's eye has the view over the level's free camera, above its body.
  EXPECT_GT(later.viewPriority, kFreeCameraPriority);
  EXPECT_LT(later.viewPriority, kCutScenePriority);
  EXPECT_NEAR(later.viewPosition.x, later.position.x, 0.5 * kMetre);
  EXPECT_NEAR(later.viewPosition.y, later.position.y, 0.5 * kMetre);
  EXPECT_GT(later.viewPosition.z, later.position.z);

  // Three seconds of the forward key: a walk or a run along +y (the heading is 0), on the
  // ground all the while.
  ASSERT_TRUE(walked.player);
  EXPECT_TRUE(walked.onGround);
  const f64 moved = walked.position.y - later.position.y;
  EXPECT_GT(moved, 2.0 * kMetre) << "moved " << moved / kMetre << " m";
  EXPECT_LT(moved, 20.0 * kMetre) << "moved " << moved / kMetre << " m";
  EXPECT_NEAR(walked.position.x, later.position.x, 0.5 * kMetre);
  EXPECT_NEAR(walked.feet, 0.0, 0.1 * kMetre);
}

}  // namespace
