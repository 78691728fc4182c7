// The words of the program's screens as a player reads them, drawn in the demo's fonts: the
// main menu's options page and the loading screen match their kept pictures.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "tests/app/x_program.h"

namespace {

#if TOLVAR_HAVE_XLIB

// The options page's panel, from (200, 120) to (440, 360) of the menu area, under the logo.
constexpr GoldenRect kOptionsPage{196, 14, 445, 366};

class WordsOnX : public ProgramOnX {
 protected:
  // The window's picture once a panel whose left edge is the bright green line down x from y0
  // to y1 has faded in; empty when it does not come within the time.
  SceneImage WaitForPanel(Window w, int x, int y0, int y1, int seconds) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const SceneImage edge = Grab(w, x - 2, y0, 6, unsigned(y1 - y0));
      if (!edge.bgr.empty() && GreenPixels(edge, 0, 0, 6, unsigned(y1 - y0)) >= unsigned(y1 - y0) * 19 / 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the fade's last steps
        return Grab(w);
      }
    }
    return {};
  }
};

TEST_F(WordsOnX, OptionsPageLooksAsKept) {
  if (!x_.GetImage || !x_.FakeMotionEvent || !x_.FakeButtonEvent) GTEST_SKIP() << "no XTest";
  Child* game = nullptr;
  const Window w = StartAtTheMainMenu("options.err", &game);
  ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
  SceneImage page;
  // A loaded machine may lose the click: it is given again while the page has not come.
  for (int i = 0; i < 4 && page.bgr.empty(); ++i) {
    Click(w, 320, 249);  // Options
    page = WaitForPanel(w, 200, 121, 359, 10);
  }
  ASSERT_FALSE(page.bgr.empty()) << "no options page; stderr:\n" << game->Err();
  ExpectGolden("options", page, kOptionsPage);
  AltF4(w);
  EXPECT_EQ(game->Wait(30), 0) << game->Err();
  EXPECT_EQ(game->Err().find("Fatal"), std::string::npos) << game->Err();
}

// The loading screen while the demo mission loads: its picture over the 640 x 480 frame centred
// on the profile's 1024 x 768 display, above the progress bar, which moves on while it shows.
TEST_F(WordsOnX, LoadingScreenLooksAsKept) {
  if (!x_.GetImage) GTEST_SKIP() << "no image reads";
  Child& game = Start({"Window", "Level1"}, "loading.err");
  Window w = FindWindow("Tolvar", 30);
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  SceneImage frame;
  u32 ox = 0, oy = 0;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
       std::chrono::steady_clock::now() < until && frame.bgr.empty();) {
    w = FindWindow("Tolvar", 10);
    u32 width = 0, height = 0;
    Size(w, &width, &height);
    if (width < 640 || height < 480) continue;
    ox = (width - 640) / 2;
    oy = (height - 480) / 2;
    // The bar's middle row, 560 pixels 40 and 440 pixels into the frame: bright or dark green.
    const SceneImage row = Grab(w, int(ox + 40), int(oy + 445), 560, 1);
    u32 bar = 0;
    for (u32 x = 0; x < row.width; ++x) {
      const std::array<int, 3> c = At(row, x, 0);
      bar += c[0] < 40 && c[2] < 40 && c[1] > 100;
    }
    if (bar == 560) frame = Grab(w, 0, 0, width, height);
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(frame.bgr.empty()) << "no loading screen; stderr:\n" << game.Err();
  ExpectGolden("loading", frame, {ox, oy, ox + 640, oy + 430});
  AltF4(w);
  EXPECT_EQ(game.Wait(60), 0) << game.Err();
}

#else
TEST(WordsOnX, NeedsXlibHeaders) { GTEST_SKIP() << "no X11 headers"; }
#endif

}  // namespace
