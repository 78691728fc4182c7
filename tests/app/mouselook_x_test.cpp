// Looking around with the mouse in the real program on a real X server: the game's window fills
// the 1024 x 768 screen, so that the pointer soon meets the screen's edge, where the server
// stops it; the player turns on as far as the mouse moves.
#include <gtest/gtest.h>

#include <utility>

#include "tests/app/x_program.h"

namespace {

#if TOLVAR_HAVE_XLIB

class MouseLookOnX : public ProgramOnX {
 protected:
  // The mouse moved by `dx` in steps of 16 pixels.
  void MoveMouse(Window w, int dx) {
    for (int moved = 0; moved < dx; moved += 16) {
      x_.FakeRelativeMotionEvent(dpy_, 16, 0, 0);
      x_.Flush(dpy_);
      AwaitFrames(w, 1);
    }
  }
  // The upper half of the picture, where a turn moves the horizon's sky and hills and the rain
  // in front changes little.
  SceneImage Sky(Window w) { return Grab(w, 0, 0, 1024, 300); }
  // The sky once the view has stopped turning: three pictures in a row, a few frames apart, that
  // differ only by the rain (an eighth of the pixels or so).
  SceneImage Settled(Window w) {
    SceneImage last = Sky(w);
    for (auto [until, still] = std::pair{After(kReactSeconds), 0}; XClock::now() < until && still < 3;) {
      if (!AwaitFrames(w, kInputFrames + 2)) break;
      SceneImage now = Sky(w);
      still = Changed(last, now) < 0.3 ? still + 1 : 0;
      last = now;
      if (still == 3) return last;
    }
    return {};
  }
  // Whether the sky comes to differ from `from` in most of its pixels (the view turns away).
  bool TurnsFrom(Window w, const SceneImage& from) {
    for (auto until = After(kReactSeconds); XClock::now() < until;) {
      if (!AwaitFrames(w, 1)) return false;
      if (Changed(from, Sky(w)) > 0.5) return true;
    }
    return false;
  }
};

TEST_F(MouseLookOnX, ThePlayerTurnsOnWhereThePointerMeetsTheScreensEdge) {
  if (!HasXTest() || !x_.FakeRelativeMotionEvent) SKIP_MISSING("no XTest");
  Child& game = Start({"Window", "Level3"}, "mouselook.err");
  const Window w = FindWindow("Tolvar");
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  ASSERT_FALSE(WaitForMission(w).bgr.empty()) << "no mission; stderr:\n" << game.Err();
  MovePointer(w, 512, 384);
  const SceneImage start = Settled(w);
  ASSERT_FALSE(start.bgr.empty()) << "the view never came to rest";
  // Far past the screen's right edge: with the pointer's way as its motion the view would stop
  // there.
  MoveMouse(w, 1024);
  ASSERT_TRUE(TurnsFrom(w, start)) << "the mouse does not turn the view";
  const SceneImage atEdge = Settled(w);
  ASSERT_FALSE(atEdge.bgr.empty()) << "the view never came to rest";
  MoveMouse(w, 256);
  EXPECT_TRUE(TurnsFrom(w, atEdge)) << "the view stopped turning at the screen's edge";
  AltF4(w);
  EXPECT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
}

#else
TEST(MouseLookOnX, NeedsXlibHeaders) { SKIP_MISSING("no X11 headers"); }
#endif

}  // namespace
