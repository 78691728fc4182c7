// The words of the program's screens as a player reads them, drawn in the demo's fonts: the
// main menu's options page and the loading screen match their kept pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/app/x_program.h"

namespace {

#if TOLVAR_HAVE_XLIB

// The options page's panel, from (200, 120) to (440, 360) of the menu area, under the logo.
constexpr GoldenRect kOptionsPage{196, 14, 445, 366};

class WordsOnX : public ProgramOnX {};

TEST_F(WordsOnX, OptionsPageLooksAsKept) {
  if (!HasXTest()) SKIP_MISSING("no XTest");
  Child* game = nullptr;
  const Window w = StartAtTheMainMenu("options.err", &game);
  ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
  const SceneImage first = GrabAll(w);
  Click(w, 320, 249);  // Options
  const SceneImage page = WaitForMenu(w, &first);
  ASSERT_FALSE(page.bgr.empty()) << "no options page; stderr:\n" << game->Err();
  ExpectGolden("options", page, kOptionsPage);
  AltF4(w);
  EXPECT_EQ(game->Wait(), 0) << game->Err();
  EXPECT_EQ(game->Err().find("Fatal"), std::string::npos) << game->Err();
}

// The loading screen while the demo mission loads: its picture over the 640 x 480 frame centred
// on the profile's 1024 x 768 display, above the progress bar, which moves on while it shows.
TEST_F(WordsOnX, LoadingScreenLooksAsKept) {
  if (!x_.GetImage) SKIP_MISSING("no image reads");
  Child& game = Start({"Window", "Level3"}, "loading.err");
  const Window w = FindWindow("Tolvar");
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  SceneImage frame;
  for (auto until = After(kLoadSeconds); XClock::now() < until && frame.bgr.empty();) {
    if (LoadingBar(w) >= 0) frame = GrabAll(w);
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(frame.bgr.empty()) << "no loading screen; stderr:\n" << game.Err();
  const u32 ox = (frame.width - 640) / 2, oy = (frame.height - 480) / 2;
  ExpectGolden("loading", frame, {ox, oy, ox + 640, oy + 430});
  AltF4(w);
  EXPECT_EQ(game.Wait(), 0) << game.Err();
}

#else
TEST(WordsOnX, NeedsXlibHeaders) { SKIP_MISSING("no X11 headers"); }
#endif

}  // namespace
