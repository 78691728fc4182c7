// The real program in a real X window: the test starts its own X server (Xvfb), runs the
// tolvar binary on it, finds its window and closes it the way a person would (Alt+F4 through
// the XTest extension, the close box through the window manager's delete request). Skips
// when there is no Xvfb, no X library or no tolvar binary beside the test. Without the XTest
// library (not part of a plain Xvfb install) the keys are sent to the window as key events.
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

TEST_F(ProgramOnX, WindowAltF4ShutsDownCleanly) {
  Child& game = Start({"Window"}, "game.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  Window root;
  int x, y;
  unsigned int width, height, border, depth;
  ASSERT_TRUE(x_.GetGeometry(dpy_, w, &root, &x, &y, &width, &height, &border, &depth));
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);

  // Let it run its cycle for a moment, then Alt+F4.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  x_.Sync(dpy_, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  AltF4(w);
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
}

TEST_F(ProgramOnX, CloseBoxAndASecondInstance) {
  Child& game = Start({"Window"}, "game.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();

  Child& second = Start({"Window"}, "second.err");
  EXPECT_EQ(second.Wait(30), 0);
  EXPECT_EQ(second.Err(), "Tolvar is already running.\n");

  // The window manager's close request, as the close box sends it.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = x_.InternAtom(dpy_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)x_.InternAtom(dpy_, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  x_.SendEvent(dpy_, w, False, NoEventMask, &e);
  x_.Flush(dpy_);
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
}

// The main menu after the intro: its panel in the middle of the window; Start fades it out and
// starts the demo mission, which runs until Alt+F4; in a second run Quit ends the program.
TEST_F(ProgramOnX, MainMenuStartsTheMissionOrQuits) {
  if (!x_.FakeMotionEvent || !x_.FakeButtonEvent || !x_.GetImage) GTEST_SKIP() << "no XTest pointer";
  for (const bool start : {true, false}) {
    Child& game = Start({"Window"}, start ? "start.err" : "quit.err");
    Window w = FindWindow("Tolvar", 30);
    ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
    // The menu fades in over a few ticks after the intro, whose demo movies are short.
    std::array<int, 3> panel{};
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      panel = Pixel(w, 320, 320);  // inside the main screen's panel, between the entries
      if (panel[1] > 20 && panel[1] > 2 * panel[0]) break;
    }
    EXPECT_GT(panel[1], 20) << "no green panel; stderr:\n" << game.Err();
    EXPECT_GT(panel[1], 2 * panel[0]);
    // Clicks count once the fade-in has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    if (start) {
      Click(w, 320, 202);  // the first entry
      // The menu fades out and the mission loads: the panel goes.
      std::array<int, 3> after = panel;
      for (int i = 0; i < 100 && after == panel; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = Pixel(w, 320, 320);
      }
      EXPECT_NE(after, panel) << game.Err();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
      x_.Sync(dpy_, False);
      AltF4(w);
    } else {
      Click(w, 320, 296);  // the last entry
    }
    EXPECT_EQ(game.Wait(30), 0) << (start ? "start" : "quit") << "\n" << game.Err();
    EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
    EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
  }
}

// The intro: a movie that is not one is reported and passed over, and Escape ends the rest of
// the list at once: the main menu follows.
TEST_F(ProgramOnX, IntroPassesOverABrokenMovieAndEscapeEndsIt) {
  if (!x_.GetImage) GTEST_SKIP() << "no image reads";
  {
    std::ofstream junk(dir_ + "/screens/intro/quorvane.avi", std::ios::binary | std::ios::trunc);
    junk << "RIFF\x10\0\0\0AVI LIST not a movie";
  }
  // The next one is long: only Escape ends it soon.
  AviDesc longMovie;
  for (u32 i = 0; i < 300; ++i) longMovie.frames.push_back(AviFrame_Solid(16, 16, AviFrame_IndexColour(i)));
  ASSERT_TRUE(Bytes_WriteFile(dir_ + "/screens/intro/skarnveld.avi", Avi_Build(longMovie)));
  std::filesystem::remove(dir_ + "/screens/intro/ostrevo.avi");
  Child& game = Start({"Window"}, "intro.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  // Once the first movie that plays has its window size, Escape is held for a few ticks (a
  // press and release inside one tick is not seen).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  w = FindWindow("Tolvar", 10);
  x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  x_.Sync(dpy_, False);
  Key(w, XK_Escape, true, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Key(w, XK_Escape, false, 0);
  // The remaining movies would take seconds; the menu comes at once. A loaded machine may still
  // be on the broken movie when the first Escape comes, which the long one then never sees: it
  // gets a second one.
  std::array<int, 3> panel{};
  auto menu = [&] { return panel[1] > 20 && panel[1] > 2 * panel[0]; };
  for (int i = 0; i < 160 && !menu(); ++i) {
    if (i == 60) {
      Key(w, XK_Escape, true, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Key(w, XK_Escape, false, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    panel = Pixel(w, 320, 320);
  }
  EXPECT_GT(panel[1], 20) << "no main menu; stderr:\n" << game.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Click(w, 320, 296);  // Quit
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
  EXPECT_NE(game.Err().find("Couldn't play movie INTROSCREEN:quorvane.avi"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("ostrevo"), std::string::npos) << "the rest of the list was never tried";
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
}

// The demo mission with its in-game menu: Escape (held for a few ticks) opens screen 900 over
// the mission, "quit to main menu" goes back to the main menu, whose Quit ends the program.
TEST_F(ProgramOnX, InGameMenuLeadsBackToTheMainMenu) {
  if (!x_.FakeMotionEvent || !x_.FakeButtonEvent || !x_.GetImage || !x_.FakeKeyEvent) GTEST_SKIP() << "no XTest";
  Child& game = Start({"Window", "Level1"}, "ingame.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));
  // A point in the menu area, in the window: the menus are centred on the display.
  auto at = [&](int mx, int my, int* x, int* y) {
    Window root;
    int wx, wy;
    unsigned int width = 640, height = 480, border, depth;
    x_.GetGeometry(dpy_, w, &root, &wx, &wy, &width, &height, &border, &depth);
    *x = mx + int(width) / 2 - 320;
    *y = my + int(height) / 2 - 240;
  };
  int px, py;
  at(320, 225, &px, &py);  // inside the in-game menu's panel, between two entries
  const std::array<int, 3> mission = Pixel(w, px, py);
  x_.SetInputFocus(dpy_, w, RevertToParent, CurrentTime);
  x_.Sync(dpy_, False);
  Key(w, XK_Escape, true, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  Key(w, XK_Escape, false, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(Pixel(w, px, py), mission) << "no in-game menu; stderr:\n" << game.Err();
  int cx, cy;
  at(320, 282, &cx, &cy);  // quit to main menu, the third entry
  Click(w, cx, cy);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The main menu's Quit, clicked again while the mission is still being left (a loaded machine
  // takes longer; the click falls on the in-game menu's last entry or on nothing until then).
  at(320, 296, &cx, &cy);
  int code = -1;
  for (int tries = 0; tries < 12 && code < 0; ++tries) {
    Click(w, cx, cy);
    code = game.Poll(3);
  }
  EXPECT_EQ(code, 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
}

// `tolvar Window Level1` on the demo content: the loading screen's bar fills step by step, the
// mission ticks and draws with its HUD (the welcome message in its box at the top left), and
// when the level's completion expression turns true (here after 8 seconds instead of the demo's
// 10 minutes) the game moves on to the outro, after which the main menu comes; its Quit ends the
// program, which writes the options file (the last mission of the chain writes none when it is
// completed: the file is the program's end's). The game's display is the profile's 1024 x 768,
// in which the loading screen's 640 x 480 frame is centred.
TEST_F(ProgramOnX, MissionLoadsRunsAndCompletesIntoTheOutro) {
  if (!x_.GetImage || !x_.FakeButtonEvent || !x_.FakeMotionEvent) GTEST_SKIP() << "no XTest";
  ASSERT_TRUE(PatchFile(dir_ + "/missions/demo/objects.qsc", "\"LevelTimer_61.nTick >= 18000\"",
                        "\"LevelTimer_61.nTick >= 240\""));
  // The game reads compiled scripts: the patched source is compiled anew, as the content is.
  const std::string compile = "'" + SelfDir() + "/tolvar-script' compile '" + dir_ + "/missions/demo/objects.qsc'";
  ASSERT_EQ(system(compile.c_str()), 0) << compile;
  std::filesystem::remove(dir_ + "/config.qvm");
  Child& game = Start({"Window", "Level1"}, "mission.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();

  // The bar: 560 x 10 pixels 40 and 440 pixels into the frame, bright green over dark green.
  std::vector<u32> fills;
  u32 width = 0, height = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       std::chrono::steady_clock::now() < until;) {
    w = FindWindow("Tolvar", 10);
    Size(w, &width, &height);
    const SceneImage row = Grab(w, int(width - 640) / 2 + 40, int(height - 480) / 2 + 445, 560, 1);
    u32 filled = 0, empty = 0;
    for (u32 x = 0; x < row.width; ++x) {
      const std::array<int, 3> c = At(row, x, 0);
      if (c[0] < 40 && c[2] < 40 && c[1] > 220) ++filled;
      else if (c[0] < 40 && c[2] < 40 && c[1] > 100 && c[1] < 160) ++empty;
    }
    if (filled + empty == 560) {
      if (fills.empty() || fills.back() != filled) fills.push_back(filled);
    } else if (!fills.empty()) {
      break;  // the bar is gone: the mission runs
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(fills.size(), 3u) << "the bar did not advance in steps; stderr:\n" << game.Err();
  EXPECT_TRUE(std::is_sorted(fills.begin(), fills.end()));
  EXPECT_LT(fills.front(), 560u);

  // Ticking and drawing: the rain, the steam and the walking figure move between two pictures;
  // the welcome message's box (sent in the level's second second) is at the top left.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  w = FindWindow("Tolvar", 10);  // the mode set for the game may have made the window anew
  Size(w, &width, &height);
  const SceneImage first = Grab(w, 0, 0, width, height);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const SceneImage second = Grab(w, 0, 0, width, height);
  ASSERT_FALSE(first.bgr.empty()) << w << " " << width << "x" << height << " fills " << fills.size() << "\n" << game.Err();
  ASSERT_EQ(first.bgr.size(), second.bgr.size());
  u32 changed = 0;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) changed += At(first, x, y) != At(second, x, y);
  EXPECT_GT(changed, width * height / 100) << "the mission's picture stood still";
  EXPECT_GT(GreenPixels(second, 12, 12, 260, 48), 100u) << "no status message";

  // Completion: the outro (its movie), then the main menu.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  w = FindWindow("Tolvar", 10);
  const SceneImage menu = WaitForMainMenu(w);
  ASSERT_FALSE(menu.bgr.empty()) << "no main menu after the completed mission; stderr:\n" << game.Err();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  Click(w, 320, 296);  // Quit
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
  const std::vector<std::string> options = PushedNames(dir_ + "/config.qvm");
  EXPECT_NE(std::find(options.begin(), options.end(), "GOStart"), options.end()) << "no options file";
}

// The main menu's controls page binds the first action (MoveLeft) to K: the options file the
// program writes at its end holds the binding, and it is still there after a second run.
TEST_F(ProgramOnX, KeyBoundInTheControlsMenuIsKeptAcrossARestart) {
  if (!x_.GetImage || !x_.FakeButtonEvent || !x_.FakeMotionEvent || !x_.FakeKeyEvent) GTEST_SKIP() << "no XTest";
  const std::string options = dir_ + "/config.qvm";
  ASSERT_FALSE(BindsKey(options, "MoveLeft", "KEY_K"));
  {
    Child* game = nullptr;
    const Window w = StartAtTheMainMenu("bind.err", &game);
    ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
    Click(w, 320, 249);  // Options
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Click(w, 320, kControlsEntryY);  // Controls
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Click(w, kFirstRowX, kFirstRowY);  // MoveLeft's row: waits for a key
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    HoldKey(w, XK_k, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Click(w, 320, kControlsBackY);  // back to the options
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Click(w, 320, kOptionsBackY);  // back to the main page
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    Click(w, 320, 296);  // Quit
    EXPECT_EQ(game->Wait(30), 0) << game->Err();
    EXPECT_EQ(game->Err().find("Fatal"), std::string::npos) << game->Err();
  }
  EXPECT_TRUE(BindsKey(options, "MoveLeft", "KEY_K"));
  {
    Child* game = nullptr;
    const Window w = StartAtTheMainMenu("again.err", &game);
    ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
    Click(w, 320, 296);  // Quit
    EXPECT_EQ(game->Wait(30), 0) << game->Err();
  }
  EXPECT_TRUE(BindsKey(options, "MoveLeft", "KEY_K")) << "the second run kept the binding it read";
}

// The main menu's first page as the player sees it: its panel with the three entries and the
// logo above it.
TEST_F(ProgramOnX, MainMenuLooksAsKept) {
  if (!x_.GetImage) GTEST_SKIP() << "no image reads";
  Child* game = nullptr;
  const Window w = StartAtTheMainMenu("golden.err", &game);
  ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
  ExpectGolden("mainmenu", Grab(w), {216, 14, 425, 346});
  Click(w, 320, 296);  // Quit
  EXPECT_EQ(game->Wait(30), 0) << game->Err();
}

// The in-game menu over the running demo mission: Escape opens screen 900, whose panel and
// entries lie over the paused mission.
TEST_F(ProgramOnX, InGameMenuLooksAsKept) {
  if (!x_.GetImage || !x_.FakeKeyEvent) GTEST_SKIP() << "no XTest";
  Child& game = Start({"Window", "Level1"}, "ingame_golden.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  // The mission runs once the loading bar has gone and the opening cut scene has had its time.
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));
  HoldKey(w, XK_Escape, 250);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The game's display is the profile's 1024 x 768; the menu area is centred in it.
  u32 width = 0, height = 0;
  Size(w, &width, &height);
  ASSERT_GE(width, 640u);
  ASSERT_GE(height, 480u);
  const SceneImage menu = Grab(w, 0, 0, width, height);
  ASSERT_FALSE(menu.bgr.empty());
  const u32 ox = (width - 640) / 2, oy = (height - 480) / 2;
  ExpectGolden("ingamemenu", menu, {ox + 216, oy + 14, ox + 425, oy + 336});
  AltF4(w);
  EXPECT_EQ(game.Wait(30), 0) << game.Err();
}

#else
TEST(ProgramOnX, NeedsXlibHeaders) { GTEST_SKIP() << "no X11 headers"; }
#endif

}  // namespace
