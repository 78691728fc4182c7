// The real program in a real X window: the test starts its own X server (Xvfb), runs the
// tolvar binary on it, finds its window and closes it the way a person would (Alt+F4 through
// the XTest extension, the close box through the window manager's delete request). Skips
// when there is no Xvfb, no X library or no tolvar binary beside the test (fails instead where
// everything must run). Without the XTest library the keys are sent to the window as key events.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/x_program.h"
#include "tests/support/avi_files.h"
#include "tests/support/bytes.h"

namespace {

#if TOLVAR_HAVE_XLIB

// The options file is a compiled script (the program compiles what it writes and keeps the
// program only): the names its calls push, in order, read from the script tool's listing.
std::vector<std::string> PushedNames(const std::string& qvm) {
  std::vector<std::string> names;
  const std::string command = "'" + SelfDir() + "/tolvar-script' disasm '" + qvm + "' 2>/dev/null";
  FILE* listing = popen(command.c_str(), "r");
  if (!listing) return names;
  char line[512];
  while (fgets(line, sizeof line, listing)) {
    std::istringstream fields(line);
    std::string address, op, operand;
    if (fields >> address >> op >> operand && op == "PUSHIIB") names.push_back(operand);
  }
  pclose(listing);
  return names;
}

// Whether the options file binds the action to the key on the keyboard.
bool BindsKey(const std::string& qvm, const std::string& action, const std::string& key) {
  const std::vector<std::string> n = PushedNames(qvm);
  for (size_t i = 0; i + 2 < n.size(); ++i)
    if (n[i] == action && n[i + 1] == "INPUTPORT_DEVICE_KEYBOARD" && n[i + 2] == key) return true;
  return false;
}

// Points of the main menu's pages in the 640 x 480 menu area.
constexpr int kControlsEntryY = 280, kOptionsBackY = 316, kFirstRowX = 200, kFirstRowY = 150, kControlsBackY = 370;

// The window, 640 x 480 at the main menu (the intro's movies size it to theirs), and Alt+F4.
TEST_F(ProgramOnX, WindowAltF4ShutsDownCleanly) {
  if (!x_.GetImage) SKIP_MISSING("no image reads");
  Child* game = nullptr;
  const Window w = StartAtTheMainMenu("game.err", &game);
  ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
  u32 width = 0, height = 0;
  Size(w, &width, &height);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  AltF4(w);
  EXPECT_EQ(game->Wait(), 0) << game->Err();
  EXPECT_EQ(game->Err().find("Warning"), std::string::npos) << game->Err();
}

TEST_F(ProgramOnX, CloseBoxAndASecondInstance) {
  Child& game = Start({"Window"}, "game.err");
  Window w = FindWindow("Tolvar");
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();

  Child& second = Start({"Window"}, "second.err");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(second.Err(), "Tolvar is already running.\n");

  // The window manager's close request, as the close box sends it, once the program runs its
  // cycle.
  ASSERT_TRUE(AwaitFrames(w, kInputFrames)) << "no picture; stderr:\n" << game.Err();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = x_.InternAtom(dpy_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)x_.InternAtom(dpy_, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  x_.SendEvent(dpy_, w, False, NoEventMask, &e);
  x_.Flush(dpy_);
  EXPECT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
}

// The main menu after the intro: its panel in the middle of the window; Start fades it out and
// starts the demo mission, which runs until Alt+F4; in a second run Quit ends the program.
TEST_F(ProgramOnX, MainMenuStartsTheMissionOrQuits) {
  if (!HasXTest()) SKIP_MISSING("no XTest");
  for (const bool start : {true, false}) {
    Child* game = nullptr;
    const Window w = StartAtTheMainMenu(start ? "start.err" : "quit.err", &game);
    ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
    if (start) {
      Click(w, 320, 202);  // the first entry
      // The menu fades out and the mission loads and draws; it runs until Alt+F4.
      ASSERT_FALSE(WaitForMission(w).bgr.empty()) << "no mission; stderr:\n" << game->Err();
      AltF4(w);
    } else {
      Click(w, 320, 296);  // the last entry
    }
    EXPECT_EQ(game->Wait(), 0) << (start ? "start" : "quit") << "\n" << game->Err();
    EXPECT_EQ(game->Err().find("Warning"), std::string::npos) << game->Err();
    EXPECT_EQ(game->Err().find("Fatal"), std::string::npos) << game->Err();
  }
}

// The intro: a movie that is not one is reported and passed over, and Escape ends the rest of
// the list at once: the main menu follows.
TEST_F(ProgramOnX, IntroPassesOverABrokenMovieAndEscapeEndsIt) {
  if (!HasXTest()) SKIP_MISSING("no XTest");
  {
    std::ofstream junk(dir_ + "/screens/intro/quorvane.avi", std::ios::binary | std::ios::trunc);
    junk << "RIFF\x10\0\0\0AVI LIST not a movie";
  }
  // The next one is long (the blue of its frames is 0x80): only Escape ends it soon.
  AviDesc longMovie;
  for (u32 i = 0; i < 300; ++i) longMovie.frames.push_back(AviFrame_Solid(16, 16, AviFrame_IndexColour(i)));
  ASSERT_TRUE(Bytes_WriteFile(dir_ + "/screens/intro/skarnveld.avi", Avi_Build(longMovie)));
  std::filesystem::remove(dir_ + "/screens/intro/ostrevo.avi");
  Child& game = Start({"Window"}, "intro.err");
  const Window w = FindWindow("Tolvar");
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  // Escape once the long movie plays, the broken one passed over.
  bool playing = false;
  for (auto until = After(kStartSeconds); !playing && XClock::now() < until && AwaitFrames(w, 1);) {
    u32 width = 0, height = 0;
    Size(w, &width, &height);
    playing = width > 0 && Pixel(w, int(width / 2), int(height / 2))[2] == 0x80;
  }
  ASSERT_TRUE(playing) << "the long movie does not play; stderr:\n" << game.Err();
  HoldKey(w, XK_Escape);
  // The remaining movies would take seconds; the menu comes at once.
  ASSERT_FALSE(WaitForMainMenu(w).bgr.empty()) << "no main menu; stderr:\n" << game.Err();
  Click(w, 320, 296);  // Quit
  EXPECT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_NE(game.Err().find("Couldn't play movie INTROSCREEN:quorvane.avi"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("ostrevo"), std::string::npos) << "the rest of the list was never tried";
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
}

// The demo mission with its in-game menu: Escape (held for a few ticks) opens screen 900 over
// the mission, "quit to main menu" goes back to the main menu, whose Quit ends the program.
TEST_F(ProgramOnX, InGameMenuLeadsBackToTheMainMenu) {
  if (!HasXTest()) SKIP_MISSING("no XTest");
  Child& game = Start({"Window", "Level3"}, "ingame.err");
  const Window w = FindWindow("Tolvar");
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  const SceneImage mission = WaitForMission(w);
  ASSERT_FALSE(mission.bgr.empty()) << "no mission; stderr:\n" << game.Err();
  u32 shapes = 0;
  MenuShapes(mission, &shapes);
  EXPECT_FALSE(MenuShows(shapes)) << "a menu over the mission before Escape";
  const SceneImage menu = OpenInGameMenu(w);
  ASSERT_FALSE(menu.bgr.empty()) << "no in-game menu; stderr:\n" << game.Err();
  ClickInMenu(w, 320, 282);  // quit to main menu, the third entry
  ASSERT_FALSE(WaitForMainMenu(w, kLoadSeconds).bgr.empty()) << "no main menu; stderr:\n" << game.Err();
  ClickInMenu(w, 320, 296);  // Quit
  EXPECT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
}

// `tolvar Window Level3` on the demo level: the loading screen's bar fills step by step, the
// mission ticks and draws with its HUD (the welcome message in its box at the top left), and
// when the level's completion expression turns true (here after 8 seconds instead of the demo's
// 10 minutes) the game moves on to the outro, after which the main menu comes; its Quit ends the
// program, which writes the options file (the last mission of the chain writes none when it is
// completed: the file is the program's end's). The game's display is the profile's 1024 x 768,
// in which the loading screen's 640 x 480 frame is centred.
TEST_F(ProgramOnX, MissionLoadsRunsAndCompletesIntoTheOutro) {
  if (!HasXTest()) SKIP_MISSING("no XTest");
  ASSERT_TRUE(PatchFile(dir_ + "/missions/demo/objects.qsc", "\"LevelTimer_61.nTick >= 18000\"",
                        "\"LevelTimer_61.nTick >= 240\""));
  // The game reads compiled scripts: the patched source is compiled anew, as the content is.
  const std::string compile = "'" + SelfDir() + "/tolvar-script' compile '" + dir_ + "/missions/demo/objects.qsc'";
  ASSERT_EQ(system(compile.c_str()), 0) << compile;
  std::filesystem::remove(dir_ + "/config.qvm");
  Child& game = Start({"Window", "Level3"}, "mission.err");
  const Window w = FindWindow("Tolvar");
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();

  // The bar's fill at each step, until it has gone: the mission runs.
  std::vector<u32> fills;
  for (auto until = After(kLoadSeconds); XClock::now() < until;) {
    const int filled = LoadingBar(w);
    if (filled >= 0) {
      if (fills.empty() || fills.back() != u32(filled)) fills.push_back(u32(filled));
    } else if (!fills.empty()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(fills.size(), 3u) << "the bar did not advance in steps; stderr:\n" << game.Err();
  EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end()));
  EXPECT_LT(fills.front(), 560u);

  // Ticking and drawing: the rain, the steam and the walking figure move the picture; the
  // welcome message's box (sent in the level's second second) comes at the top left.
  const SceneImage first = WaitForMission(w);
  ASSERT_FALSE(first.bgr.empty()) << "no mission; fills " << fills.size() << "\n" << game.Err();
  EXPECT_TRUE(WaitForMotion(w, first, 0.01)) << "the mission's picture stood still";
  bool message = false;
  for (auto until = After(kReactSeconds); !message && XClock::now() < until && AwaitFrames(w, 1);)
    message = GreenPixels(GrabAll(w), 12, 12, 260, 48) > 100;
  EXPECT_TRUE(message) << "no status message";

  // Completion: the outro (its movie), then the main menu.
  ASSERT_FALSE(WaitForMainMenu(w, kLoadSeconds).bgr.empty())
      << "no main menu after the completed mission; stderr:\n" << game.Err();
  ClickInMenu(w, 320, 296);  // Quit
  EXPECT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
  const std::vector<std::string> options = PushedNames(dir_ + "/config.qvm");
  EXPECT_NE(std::find(options.begin(), options.end(), "GOStart"), options.end()) << "no options file";
}

// The main menu's controls page binds the first action (MoveLeft) to K: the options file the
// program writes at its end holds the binding, and it is still there after a second run.
TEST_F(ProgramOnX, KeyBoundInTheControlsMenuIsKeptAcrossARestart) {
  if (!HasXTest()) SKIP_MISSING("no XTest");
  const std::string options = dir_ + "/config.qvm";
  ASSERT_FALSE(BindsKey(options, "MoveLeft", "KEY_K"));
  {
    Child* game = nullptr;
    const Window w = StartAtTheMainMenu("bind.err", &game);
    ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
    // Each click that leads to another page waits for that page to have faded in.
    auto next = [&](const SceneImage& from, int x, int y, const char* page) {
      Click(w, x, y);
      const SceneImage to = WaitForMenu(w, &from);
      EXPECT_FALSE(to.bgr.empty()) << "no " << page << " page; stderr:\n" << game->Err();
      return to;
    };
    const SceneImage first = GrabAll(w);
    const SceneImage page = next(first, 320, 249, "options");
    const SceneImage controls = next(page, 320, kControlsEntryY, "controls");
    Click(w, kFirstRowX, kFirstRowY);  // MoveLeft's row: waits for a key
    HoldKey(w, XK_k);
    const SceneImage back = next(controls, 320, kControlsBackY, "options");
    next(back, 320, kOptionsBackY, "main");
    Click(w, 320, 296);  // Quit
    EXPECT_EQ(game->Wait(), 0) << game->Err();
    EXPECT_EQ(game->Err().find("Fatal"), std::string::npos) << game->Err();
  }
  EXPECT_TRUE(BindsKey(options, "MoveLeft", "KEY_K"));
  {
    Child* game = nullptr;
    const Window w = StartAtTheMainMenu("again.err", &game);
    ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
    Click(w, 320, 296);  // Quit
    EXPECT_EQ(game->Wait(), 0) << game->Err();
  }
  EXPECT_TRUE(BindsKey(options, "MoveLeft", "KEY_K")) << "the second run kept the binding it read";
}

// The main menu's first page as the player sees it: its panel with the three entries and the
// logo above it.
TEST_F(ProgramOnX, MainMenuLooksAsKept) {
  if (!x_.GetImage) SKIP_MISSING("no image reads");
  Child* game = nullptr;
  const Window w = StartAtTheMainMenu("golden.err", &game);
  ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
  ExpectGolden("mainmenu", Grab(w), {216, 14, 425, 346});
  if (x_.FakeButtonEvent) Click(w, 320, 296);  // Quit
  else AltF4(w);
  EXPECT_EQ(game->Wait(), 0) << game->Err();
}

// The in-game menu over the running demo mission: Escape opens screen 900, whose panel and
// entries lie over the paused mission.
TEST_F(ProgramOnX, InGameMenuLooksAsKept) {
  if (!HasXTest()) SKIP_MISSING("no XTest");
  Child& game = Start({"Window", "Level3"}, "ingame_golden.err");
  const Window w = FindWindow("Tolvar");
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  ASSERT_FALSE(WaitForMission(w).bgr.empty()) << "no mission; stderr:\n" << game.Err();
  const SceneImage menu = OpenInGameMenu(w);
  ASSERT_FALSE(menu.bgr.empty()) << "no in-game menu; stderr:\n" << game.Err();
  // The game's display is the profile's 1024 x 768; the menu area is centred in it.
  ASSERT_GE(menu.width, 640u);
  ASSERT_GE(menu.height, 480u);
  const u32 ox = (menu.width - 640) / 2, oy = (menu.height - 480) / 2;
  ExpectGolden("ingamemenu", menu, {ox + 216, oy + 14, ox + 425, oy + 336});
  AltF4(w);
  EXPECT_EQ(game.Wait(), 0) << game.Err();
}

#else
TEST(ProgramOnX, NeedsXlibHeaders) { SKIP_MISSING("no X11 headers"); }
#endif

}  // namespace
