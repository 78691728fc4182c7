// A click as quick as a tool's or a fast hand's, in the real program on a real X server: the
// button goes down and up in one go, between two of the game's input reads, and still presses
// the menu button under the pointer.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/x_program.h"

namespace {

#if TOLVAR_HAVE_XLIB

class QuickClickOnX : public ProgramOnX {};

TEST_F(QuickClickOnX, AClickBetweenTwoReadsPressesAMenuButton) {
  if (!HasXTest()) SKIP_MISSING("no XTest");
  Child* game = nullptr;
  const Window w = StartAtTheMainMenu("quickclick.err", &game);
  ASSERT_NE(w, 0u) << "no main menu; stderr:\n" << game->Err();
  const SceneImage first = GrabAll(w);
  MovePointer(w, 320, 249);  // over Options
  // Down and up sent together: the program takes both from the server in one pump.
  x_.FakeButtonEvent(dpy_, 1, True, 0);
  x_.FakeButtonEvent(dpy_, 1, False, 0);
  x_.Flush(dpy_);
  EXPECT_FALSE(WaitForMenu(w, &first).bgr.empty()) << "the click was lost; stderr:\n" << game->Err();
  AltF4(w);
  EXPECT_EQ(game->Wait(), 0) << game->Err();
  EXPECT_EQ(game->Err().find("Fatal"), std::string::npos) << game->Err();
}

#else
TEST(QuickClickOnX, NeedsXlibHeaders) { SKIP_MISSING("no X11 headers"); }
#endif

}  // namespace
