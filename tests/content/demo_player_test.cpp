// The demo mission's player in the whole program, headless on the test's clock: the body the
// level places is the game's player 0, stands on the ground, has the view once the opening cut
// scene has ended, and, driven by a recording or put down before an obstacle with the forward
// key held, runs and walks at its animations' speeds and stops at the brick wall, the crates,
// the post and the house's walls, sliding along a wall it is steered against.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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
#include "humans/humanview.h"
#include "tests/app/driven_program.h"
#include "tests/support/gl_pin.h"

namespace {

const bool g_pinned = GL_PinDrivers();

constexpr i32 kPlayer = 0, kInput = 190, kCutScene = 63;
constexpr f64 kMetre = 4096.0;
constexpr f64 kStartX = 0, kStartY = -8192;
constexpr char kRecording[] = "walk_forward.rec";
// The player's run and walk (common/anims prun_f, pwalk_b) at the general factor 1.0 of
// humanplayer.qsc, in units per tick.
constexpr f64 kRunPerTick = 5.0 * kMetre / 30, kWalkPerTick = 1.6 * kMetre / 30;
// The brick wall 7 m ahead of the start: 4 m along x about x = 0, its face towards the start
// at y = 5 m less half its quarter-metre thickness.
constexpr f64 kWallFaceY = 5.0 * kMetre - 0.125 * kMetre, kWallHalfLength = 2.0 * kMetre;

struct Seen {
  bool player = false;  // the level's task 0 is a HumanPlayer and the game's player 0
  Vec3d position{};
  Vec3d eye{};
  f64 feet = 0;  // the height of the feet: the position is the root's, its rest height above them
  Vec3f displacement{};  // the last tick's move
  bool onGround = false, wallContact = false;
  bool dead = false;
  u8 cutSceneRun = 1, cutSceneFinished = 0;
  f32 viewPriority = -1;
  Vec3d viewPosition{};
};

Human* Player() {
  QTask* t = Level_GetTaskByID(kPlayer);
  return t && t->type == HumanPlayer_GetTypeId() ? Human_Of(t) : nullptr;
}

Seen Look() {
  Seen s;
  Human* h = Player();
  if (!h) return s;
  s.player = Game_GetPlayer(0) == Human_Task(h);
  s.position = h->bone.dyn.qobj.position;
  if (h->view) HumanView_GetPosition(&s.eye, h->view);
  s.feet = s.position.z - Human_GetRootHeight(h);
  s.displacement = h->displacement;
  s.onGround = h->bodyStates.word & HumanCondition_OnGround;
  s.wallContact = h->bodyStates.word & HumanCondition_WallContact;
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

InputFrame Frame(std::initializer_list<InputChannel> on) {
  InputFrame frame{};
  frame.channels[InputChannel_WeaponSelect] = -1.0f;
  for (InputChannel c : on) frame.channels[c] = 1.0f;
  return frame;
}

// Runs of frames, each holding its keys.
struct Hold {
  int frames;
  InputFrame frame;
};

int WriteRecording(const std::vector<Hold>& holds) {
  FILE* f = std::fopen(kRecording, "wb");
  EXPECT_NE(f, nullptr);
  if (!f) return 0;
  int n = 0;
  for (const Hold& r : holds)
    for (int i = 0; i < r.frames; ++i, ++n) EXPECT_EQ(std::fwrite(&r.frame, sizeof r.frame, 1, f), 1u);
  std::fclose(f);
  return n;
}

// The controller takes the recording as a level that asks for its playback would give it.
HumanPlayerInput* StartPlayback(int frames) {
  QTask* t = Level_GetTaskByID(kInput);
  EXPECT_NE(t, nullptr);
  if (!t || t->type != HumanPlayerInput_GetTypeId()) return nullptr;
  auto* in = QTask_As<HumanPlayerInput>(t);
  in->playback = 1;
  std::snprintf(in->fileName, sizeof in->fileName, "%s", kRecording);
  QTask_SendEvent(t, ParamEvent_LevelLoaded(), nullptr);
  EXPECT_EQ(in->frameCount, frames) << "the recording is read whole";
  return in;
}

class DemoPlayerTest : public DrivenProgramTest {
 protected:
  DemoPlayerTest() : DrivenProgramTest("tolvar-demo-player") {}
};

TEST_F(DemoPlayerTest, ThePlayerStandsHasTheViewRunsToTheWallAheadStopsThereAndSlidesAlongIt) {
  // Five seconds of the forward key, a little of forward and right, the walk switched on, and
  // a walk backward.
  constexpr int kForward = 150, kSlide = 12, kBack = 45;
  constexpr int kSlideEnd = kForward + kSlide, kWalkStart = kSlideEnd + 1;
  const int frames = WriteRecording({{kForward, Frame({InputChannel_MoveUp})},
                                     {kSlide, Frame({InputChannel_MoveUp, InputChannel_MoveRight})},
                                     {1, Frame({InputChannel_ToggleWalkRun})},
                                     {kBack, Frame({InputChannel_MoveDown})}});
  Seen early, settled, later;
  std::map<int, Seen> byFrame;  // what the body was after each frame of the recording
  bool placed = true;
  HumanPlayerInput* in = nullptr;
  g_drivenActions[150] = [&] {
    early = Look();
    placed = Level_GetTaskByID(kPlayer) != nullptr;
    if (!placed) Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  g_drivenActions[400] = [&] { settled = Look(); };
  // The opening cut scene has ended well before this.
  g_drivenActions[1000] = [&] {
    later = Look();
    in = StartPlayback(frames);
  };
  // Every read from then on notes the body after each new frame; the run ends a while after the
  // recording has.
  for (u32 read = 1001; read < 2400; ++read)
    g_drivenActions[read] = [&, read] {
      if (in && in->frameIndex > 0 && !byFrame.count(in->frameIndex)) byFrame[in->frameIndex] = Look();
      if (read == 2399 || (in && in->frameIndex >= frames && byFrame.count(frames))) Flow_PostEvent(FLOW_EVENT_QUIT);
    };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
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

  // Every frame of the recording was seen; the body kept to the ground all the while and its
  // eye never went past the wall's face.
  ASSERT_EQ(byFrame.size(), size_t(frames)) << "a tick for each frame";
  for (const auto& [frame, s] : byFrame) {
    ASSERT_TRUE(s.player);
    ASSERT_TRUE(s.onGround) << "frame " << frame;
    ASSERT_NEAR(s.feet, 0.0, 0.1 * kMetre) << "frame " << frame;
    ASSERT_LT(s.eye.y, kWallFaceY) << "frame " << frame << ": the eye went past the wall's face";
  }

  // Running free along +y (the heading is 0), a second in, at the run's speed.
  const Seen& running = byFrame.at(30);
  EXPECT_NEAR(running.displacement.y, kRunPerTick, 0.01 * kRunPerTick);
  EXPECT_NEAR(running.displacement.x, 0.0, 1.0);
  EXPECT_FALSE(running.wallContact);

  // Five seconds of the forward key: the wall stopped the run 7 m on, and the player stands
  // before it, its eye less than a metre from the face, pressing against it.
  const Seen& stopped = byFrame.at(kForward);
  EXPECT_TRUE(stopped.wallContact);
  EXPECT_LT(kWallFaceY - stopped.eye.y, 1.0 * kMetre) << "stood " << (kWallFaceY - stopped.eye.y) / kMetre << " m off";
  EXPECT_NEAR(stopped.position.x, kStartX, 0.05 * kMetre);
  EXPECT_NEAR(stopped.displacement.y, 0.0, 1.0) << "no move into the wall";

  // Forward and right: the body slides along the face to +x, as fast as the run's part along it,
  // and keeps pressing against it.
  const Seen& slid = byFrame.at(kSlideEnd);
  EXPECT_TRUE(slid.wallContact);
  EXPECT_GT(slid.position.x - stopped.position.x, 1.0 * kMetre);
  EXPECT_LT(slid.position.x, kWallHalfLength) << "still before the wall";
  EXPECT_NEAR(slid.displacement.x, kRunPerTick * std::sqrt(0.5), 0.02 * kRunPerTick);
  EXPECT_NEAR(slid.eye.y, stopped.eye.y, 1.0) << "along the face, not off it";

  // The walk switched on: backward, away from the wall, at the walk's speed.
  const Seen& walking = byFrame.at(kWalkStart + kBack);
  EXPECT_NEAR(walking.displacement.y, -kWalkPerTick, 0.01 * kWalkPerTick);
  EXPECT_FALSE(walking.wallContact);
  EXPECT_GT(kWallFaceY - walking.eye.y, 1.0 * kMetre);
}

// Put down a few metres before each obstacle and facing it with the forward key held, the
// player runs up to it and stops before its face, never past it.
struct Obstacle {
  const char* name;
  Vec3d start;
  f32 heading;  // 0 along +y, a quarter turn left along -x
  f64 face;     // where the face lies along the heading, in units from the world's origin
};
constexpr f64 kFeetZ = 0;
const Obstacle kObstacles[] = {
    // The turned crate turns the run aside; the one on top of it meets the top of the body.
    {"the two crates to the left", {-8192, -4096, 0}, 0, 12288 - 2048},
    {"the post", {10240, -4096, 0}, 0, 12288 - 409.6},
    {"the stack of three crates", {16384, -4096, 0}, 0, 12288 - 2048},
    {"the house's front wall from outside", {-36864, -32768, 0}, 0, -16384 - 614.4},
    {"the house's side wall from outside", {-69632, -8192, 0}, -1.5707964f, -40960 - 12288 - 614.4},
    {"the house's back wall from inside", {-36864, -8192, 0}, 0, -81.92},
};
constexpr u32 kObstacleReads = 200;  // some sixty ticks: two seconds of running, up to 10 m

TEST_F(DemoPlayerTest, ThePlayerStopsBeforeTheCratesThePostAndTheHousesWalls) {
  const int frames = WriteRecording({{2000, Frame({InputChannel_MoveUp})}});
  struct Walk {
    f64 least = 1e30, most = -1e30;  // the eye along the heading
    f64 first = 0;
    Seen last;
  };
  std::vector<Walk> walks(std::size(kObstacles));
  bool placed = true;
  g_drivenActions[150] = [&] {
    placed = Player() != nullptr;
    if (!placed) Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  g_drivenActions[1000] = [&] { StartPlayback(frames); };
  u32 read = 1010;
  for (size_t i = 0; i < std::size(kObstacles); ++i, read += kObstacleReads) {
    const Obstacle& o = kObstacles[i];
    g_drivenActions[read] = [&o] {
      Human* h = Player();
      const Vec3d at{o.start.x, o.start.y, kFeetZ + Human_GetRootHeight(h)};
      Human_SetPosition(h, at);
      Human_SetHeading(h, o.heading);
    };
    for (u32 k = 2; k < kObstacleReads; ++k)
      g_drivenActions[read + k] = [&o, &w = walks[i], first = k == 2] {
        const Seen s = Look();
        const f64 along = -std::sin(f64(o.heading)) * s.eye.x + std::cos(f64(o.heading)) * s.eye.y;
        if (first) w.first = along;
        w.least = std::fmin(w.least, along);
        w.most = std::fmax(w.most, along);
        w.last = s;
      };
  }
  g_drivenActions[read] = [] { Flow_PostEvent(FLOW_EVENT_QUIT); };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  if (!placed) GTEST_SKIP() << "the level places no player";
  EXPECT_EQ(err, "") << "no warning, no leak report";

  for (size_t i = 0; i < std::size(kObstacles); ++i) {
    const Obstacle& o = kObstacles[i];
    const Walk& w = walks[i];
    SCOPED_TRACE(o.name);
    EXPECT_LT(w.most, o.face) << "the eye went past the face";
    EXPECT_LT(o.face - w.most, 1.0 * kMetre) << "stopped " << (o.face - w.most) / kMetre << " m off";
    EXPECT_GT(w.most - w.first, 1.0 * kMetre) << "ran up to it";
    EXPECT_TRUE(w.last.wallContact);
    EXPECT_TRUE(w.last.onGround);
    EXPECT_NEAR(w.last.feet, 0.0, 0.1 * kMetre);
  }
}

}  // namespace
