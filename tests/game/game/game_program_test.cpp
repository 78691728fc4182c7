// The running game in the whole program, run in this process on the offscreen OpenGL driver in
// a data folder with the demo content (built by scripts/content.sh), with the clock driven by
// the test: the command line names the mission, the game loads it, and the test acts from
// inside the run at given clock reads.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/flow.h"
#include "core/error.h"
#include "core/file.h"
#include "core/random.h"
#include "core/script/parser.h"
#include "core/task.h"
#include "engine_objects/animation/cameras.h"
#include "game/game.h"
#include "level/level.h"
#include "platform/host/system.h"
#include "platform/input/keyboard.h"
#include "platform/host/window.h"
#include "platform/settings.h"
#include "tests/app/driven_program.h"
#include "tests/support/fatal.h"
#include "tests/support/gl_pin.h"
#include "tests/support/workdir.h"

namespace {

namespace fs = std::filesystem;

const bool g_pinned = GL_PinDrivers();

u32& g_reads = g_drivenReads;
auto& g_actions = g_drivenActions;

// The level's tree below the Level task: type names and level ids, one line per task.
void DumpTree(QTask* task, int depth, std::string* out) {
  for (QTask* c = QTask_FirstChild(task); c; c = QTask_NextSibling(c)) {
    *out += std::string(size_t(depth) * 2, ' ') + QTaskType_GetName(c->type) + "\n";
    DumpTree(c, depth + 1, out);
  }
}

std::vector<u32> Draws(RandState* state) {
  std::vector<u32> v;
  for (int i = 0; i < 4; ++i) v.push_back(Rand_Next(*state));
  return v;
}

class GameProgramTest : public DrivenProgramTest {
 protected:
  GameProgramTest() : DrivenProgramTest("tolvar-game") {}
};

TEST_F(GameProgramTest, LevelOptionLoadsTheMissionAndQuitUnloadsEverything) {
  bool running = false, sawCamera = false;
  u32 props = 0;
  std::string alias;
  // After the demo's opening cut scene, which has the view for its first three seconds.
  g_actions[900] = [&] {
    running = Game_GetTask() != nullptr;
    if (!running) return;
    for (QTask* t = QTask_FirstChild(Level_GetStaticRoot()); t; t = QTask_NextSibling(t))
      if (std::string(QTaskType_GetName(t->type)) == "EditRigidObj") ++props;
    // The player's eye, where the level's camera stands, has the game's view above it.
    const ViewRecord* v = Game_GetView();
    sawCamera = v->priority > kFreeCameraPriority && std::fabs(v->position.y - -8192.0) < 2048.0 && v->submissions > 0;
    alias = Game_GetMissionPath();
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_TRUE(running) << "no game after 900 clock reads";
  // As many props as the demo level's task tree lists right under its static group.
  u32 listed = 0;
  std::ifstream tree(std::string(getenv("TOLVAR_SOURCE_DIR")) + "/tests/content/demo_level.txt");
  bool inStatic = false;
  for (std::string line; std::getline(tree, line);) {
    if (line.rfind("  ", 0) == 0 && line.size() > 2 && line[2] != ' ') inStatic = line.rfind("  Static", 0) == 0;
    if (inStatic && line.rfind("    EditRigidObj ", 0) == 0) ++listed;
  }
  EXPECT_EQ(props, listed);
  EXPECT_TRUE(sawCamera);
  EXPECT_EQ(alias, "LOCAL:missions/demo/");
  EXPECT_EQ(err, "") << "no warning, no leak report";
  EXPECT_EQ(Game_GetTask(), nullptr);
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
  EXPECT_FALSE(App_GetShowIntro());
}

TEST_F(GameProgramTest, RestartReplaysTheSameRandomSequencesAndTheSameLevel) {
  struct Snapshot {
    std::string tree;
    std::vector<u32> play, visual;
    bool taken = false;
  } before, after;
  auto take = [](Snapshot* s) {
    if (!Game_GetTask()) return;
    DumpTree(Level_GetTask(), 0, &s->tree);
    s->play = Draws(Game_GetRandom());
    s->visual = Draws(Game_GetVisualRandom());
    s->taken = true;
  };
  g_actions[150] = [&] {
    take(&before);
    Flow_PostEvent(FLOW_EVENT_RESTART_GAME);
  };
  g_actions[300] = [&] {
    take(&after);
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  ASSERT_TRUE(before.taken && after.taken);
  EXPECT_NE(before.tree.find("FreeCamera"), std::string::npos) << before.tree;
  EXPECT_EQ(after.tree, before.tree);
  // The draws before the restart moved both states on: only a reseed gives them again.
  EXPECT_EQ(after.play, before.play);
  EXPECT_EQ(after.visual, before.visual);
  RandState seeded;
  Rand_Seed(seeded, kGameSeed);
  EXPECT_EQ(before.play, Draws(&seeded));
  EXPECT_EQ(err, "");
}

TEST_F(GameProgramTest, WhilePausedTheLevelDoesNotTick) {
  u32 atPause = 0, whilePaused = 0, afterPause = 0;
  i32 levelTick = -1, levelTickPaused = -1;
  // Escape opens the in-game menu, which pauses the game; its Resume entry's expression resumes
  // it. Keys come as window messages (the WinInput option) and are held for a few reads.
  auto escape = [](bool down) { Keyboard_WinProc(nullptr, down ? HostMsg_KeyDown : HostMsg_KeyUp, 0, 0x01 << 16); };
  g_actions[150] = [&] { escape(true); };
  g_actions[170] = [&] { escape(false); };
  g_actions[200] = [&] {
    if (!Game_GetTask()) return;
    atPause = Game_GetView()->submissions;
    levelTick = Level_GetTick();
  };
  g_actions[300] = [&] {
    if (!Game_GetTask()) return;
    whilePaused = Game_GetView()->submissions;
    levelTickPaused = Level_GetTick();
    const char resume[] = "MenuManager_LeaveMenus(900, MENUMANAGER_IDLE);";
    Script_RunText(resume, sizeof resume - 1);
  };
  g_actions[800] = [&] {
    if (!Game_GetTask()) return;
    afterPause = Game_GetView()->submissions;
    Flow_PostEvent(FLOW_EVENT_QUIT);
  };
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3", "WinInput"}, &err), 0);
  EXPECT_GT(atPause, 0u);
  EXPECT_EQ(whilePaused, atPause) << "the level's camera did not tick";
  EXPECT_EQ(levelTickPaused, levelTick);
  EXPECT_GT(afterPause, whilePaused);
  EXPECT_EQ(err, "");
}

TEST_F(GameProgramTest, AltF4DuringTheMissionClosesWithoutAWord) {
  g_actions[200] = [] {
    const u32 window = SDL_GetWindowID(HostWindow_GetSDLWindow(App_GetWindow()));
    for (SDL_Scancode key : {SDL_SCANCODE_LALT, SDL_SCANCODE_F4}) {
      SDL_Event e{};
      e.type = SDL_KEYDOWN;
      e.key.windowID = window;
      e.key.keysym.scancode = key;
      e.key.keysym.mod = KMOD_LALT;
      SDL_PushEvent(&e);
    }
  };
  g_actions[2000] = [] { Flow_PostEvent(FLOW_EVENT_QUIT); };  // should the keys not close it
  std::string err;
  EXPECT_EQ(Run({"Window", "Level3"}, &err), 0);
  EXPECT_LT(g_reads, 400u) << "the program closed soon after the keys";
  EXPECT_EQ(err, "");
  EXPECT_EQ(QTask_GetLiveCount(), 0u);
}

void RunLevel7() {
  char a0[] = "tolvar", a1[] = "Window", a2[] = "Level7";
  char* argv[] = {a0, a1, a2};
  WinMain(3, argv);
}

TEST_F(GameProgramTest, UnknownMissionEndsTheProgramWithItsId) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunLevel7(), testing::ExitedWithCode(1), "Fatal error:\n\nThe mission ID 7 does not exist.");
}

}  // namespace
