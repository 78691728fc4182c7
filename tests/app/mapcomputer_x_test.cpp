// The map computer in the running demo mission, as the player uses it: its key opens the device
// over the game on the map page, where the highlighted house is marked; the pointer follows the
// mouse onto the page tabs, whose clicks lead to the objectives, the log and back to the map,
// and the key again closes it into the running game. The pages match their kept pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/app/x_program.h"

namespace {

#if TOLVAR_HAVE_XLIB

// The game's display is the profile's 1024 x 768; the device draws over all of it.
constexpr int kWidth = 1024, kHeight = 768;
// The pointer moves 0.4 (the default mouse sensitivity) x half the display per 255 counts of
// mouse motion on each axis.
constexpr double kCountsPerPixelX = 255.0 / (0.4 * kWidth / 2), kCountsPerPixelY = 255.0 / (0.4 * kHeight / 2);
// The tabs' texts start at a tenth of the width, at 0.775 and 0.808 of the height: the upper
// tab (the log, on the log page the objectives) and the lower one (the objectives, elsewhere
// the map).
constexpr int kTabX = 112, kUpperTabY = 601, kLowerTabY = 627;
// The screen opening of the device's casing.
constexpr GoldenRect kOpening{76, 100, 946, 745};

// The device's green screen over the map leaves its picture green without red and blue; what
// its pages draw over it (letters, buttons, markers, the pointer) has some red.
bool Screen(const std::array<int, 3>& c) { return c[0] == 0 && c[2] == 0 && c[1] > 0; }
bool DrawnOver(const std::array<int, 3>& c) { return c[0] > 8; }
bool Yellow(const std::array<int, 3>& c) { return c[0] > 180 && c[1] > 180 && c[2] < 90; }
// Pages differ by thousands of such pixels; the pointer, a selected tab and the rain over the
// map by a few hundred.
const GoldenMatch kPage{DrawnOver, 600, true};
// The pages below the heads-up display's status messages, which come and go over them.
constexpr GoldenRect kPageRect{0, 100, u32(kWidth), u32(kHeight)};
// A map page settles when its start-up sequence and its first burst of scan-line noise have
// ended, within 60 ticks; the other pages at once. The game ticks before each picture it
// presents, so pictures count ticks at least.
constexpr u32 kMapSettleFrames = 70, kPageSettleFrames = 10;

u32 Count(const SceneImage& image, const GoldenRect& r, bool (*kind)(const std::array<int, 3>&)) {
  u32 n = 0;
  for (u32 y = r.y0; y < r.y1 && y < image.height; ++y)
    for (u32 x = r.x0; x < r.x1 && x < image.width; ++x) n += kind(At(image, x, y));
  return n;
}

// The pointer's position: its sprite of 8 x 8 pixels is centred on it, and the topmost of its
// white pixels lies 3 to the left of and 2 above the centre. Nothing else on the device's
// screen is that white.
bool FindPointer(const SceneImage& s, int* x, int* y) {
  for (u32 py = kOpening.y0; py < kOpening.y1 && py < s.height; ++py)
    for (u32 px = kOpening.x0; px < kOpening.x1 && px < s.width; ++px) {
      const std::array<int, 3> c = At(s, px, py);
      if (c[0] > 200 && c[1] > 200 && c[2] > 200) {
        *x = int(px) + 3;
        *y = int(py) + 2;
        return true;
      }
    }
  return false;
}

class MapComputerOnX : public ProgramOnX {
 protected:
  SceneImage Shot(Window w) { return Grab(w, 0, 0, kWidth, kHeight); }
  // The map page between two of its bursts of scan-line noise, which come at random every half
  // to three seconds and fade within half a second: a band above the markers is clean then.
  // The last picture when none is clean within the time.
  SceneImage QuietMap(Window w) {
    SceneImage s = Shot(w);
    for (auto until = After(kReactSeconds); XClock::now() < until && Count(s, {100, 110, 900, 250}, DrawnOver) > 0;) {
      if (!AwaitFrames(w, 1)) break;
      s = Shot(w);
    }
    return s;
  }

  // Mouse motion in steps that a tick takes whole (a tick reads at most 255 counts an axis, and
  // a step is 50): one step a picture.
  void MoveMouse(Window w, int dx, int dy) {
    const int steps = std::max({1, std::abs(dx) / 40 + 1, std::abs(dy) / 40 + 1});
    int sentX = 0, sentY = 0;
    for (int i = 1; i <= steps; ++i) {
      const int x = dx * i / steps, y = dy * i / steps;
      x_.FakeRelativeMotionEvent(dpy_, x - sentX, y - sentY, 0);
      x_.Flush(dpy_);
      sentX = x;
      sentY = y;
      AwaitFrames(w, 1);
    }
  }
  // The pointer to a point of the display, led by where the pictures show it; false when it
  // does not get there.
  bool PointAt(Window w, int x, int y) {
    for (int i = 0; i < 20; ++i) {
      int px = 0, py = 0;
      if (!FindPointer(Shot(w), &px, &py)) return false;
      if (std::abs(px - x) <= 2 && std::abs(py - y) <= 2) return true;
      MoveMouse(w, int((x - px) * kCountsPerPixelX), int((y - py) * kCountsPerPixelY));
      AwaitFrames(w, kInputFrames);
    }
    return false;
  }
  // A click of the first button there (held until the game has ticked with it down, then up),
  // and the picture once the page it asks for has settled; empty when the pointer does not get
  // there.
  SceneImage ClickAt(Window w, int x, int y, u32 settleFrames) {
    if (!PointAt(w, x, y)) return {};
    x_.FakeButtonEvent(dpy_, 1, True, 0);
    AwaitFrames(w, kInputFrames);
    x_.FakeButtonEvent(dpy_, 1, False, 0);
    AwaitFrames(w, kInputFrames + settleFrames);
    return Shot(w);
  }
};

TEST_F(MapComputerOnX, OpensWithItsKeyShowsItsPagesAndClosesIntoTheRunningGame) {
  if (!HasXTest() || !x_.FakeRelativeMotionEvent || !x_.WarpPointer) SKIP_MISSING("no XTest");
  Child& game = Start({"Window", "Level3"}, "computer.err");
  const Window w = FindWindow("Tolvar");
  ASSERT_NE(w, 0u) << "no window titled Tolvar; stderr:\n" << game.Err();
  ASSERT_FALSE(WaitForMission(w).bgr.empty()) << "no mission; stderr:\n" << game.Err();
  u32 width = 0, height = 0;
  Size(w, &width, &height);
  ASSERT_EQ(width, u32(kWidth));
  ASSERT_EQ(height, u32(kHeight));
  const GoldenRect all{0, 0, u32(kWidth), u32(kHeight)};
  const u32 pixels = u32(kWidth * kHeight);

  // The game reads the mouse as the server's pointer moves, and that keeps within the screen:
  // it goes to the top right first, from where the device's pointer, which starts in the middle
  // of the display, has room to reach the tabs at the bottom left.
  x_.WarpPointer(dpy_, None, x_.DefaultRoot(dpy_), 0, 0, 0, 0, kWidth - 64, 64);
  AwaitFrames(w, kInputFrames);
  // C, the default binding of the map computer; the body takes it once it is its player's
  // (after the cut scene), so it is pressed again while no device comes. The map's start-up
  // covers it in black for its first 9 ticks.
  const bool open =
      HoldKeyUntil(w, XK_c, 30, [&](const SceneImage& s) { return Count(s, all, Screen) > pixels / 2; });
  ASSERT_TRUE(open) << "no device; stderr:\n" << game.Err();
  AwaitFrames(w, kMapSettleFrames);
  const SceneImage map = QuietMap(w);
  const u32 opening = (kOpening.x1 - kOpening.x0) * (kOpening.y1 - kOpening.y0);
  EXPECT_GT(Count(map, kOpening, Screen), opening * 9 / 10) << "the device's screen in its casing's opening";
  ExpectGolden("computer_map", map, kPageRect, kPage);
  // The house's yellow box, about 25 pixels a side at the first zoom level.
  EXPECT_GT(Count(map, kOpening, Yellow), 60u) << "no highlight marker";

  const SceneImage objectives = ClickAt(w, kTabX, kLowerTabY, kPageSettleFrames);
  ASSERT_FALSE(objectives.bgr.empty()) << "the pointer does not reach the objectives tab";
  ExpectGolden("computer_objectives", objectives, kPageRect, kPage);
  const SceneImage log = ClickAt(w, kTabX, kUpperTabY, kPageSettleFrames);
  ASSERT_FALSE(log.bgr.empty()) << "the pointer does not reach the log tab";
  ExpectGolden("computer_log", log, kPageRect, kPage);
  // Back on the map: the same place at the same zoom, the house marked again.
  ASSERT_FALSE(ClickAt(w, kTabX, kLowerTabY, kMapSettleFrames).bgr.empty()) << "the pointer does not reach the map tab";
  const SceneImage again = QuietMap(w);
  ExpectGolden("computer_map", again, kPageRect, kPage);
  EXPECT_GT(Count(again, kOpening, Yellow), 60u) << "no highlight marker after the log";

  // The key again: the game's own picture, and it moves on (the rain, the steam, the clock).
  HoldKey(w, XK_c);
  SceneImage first = Shot(w);
  for (auto until = After(kReactSeconds); XClock::now() < until && Count(first, all, Screen) >= pixels / 10;) {
    if (!AwaitFrames(w, 1)) break;
    first = Shot(w);
  }
  EXPECT_LT(Count(first, all, Screen), pixels / 10) << "the device stayed open";
  EXPECT_TRUE(WaitForMotion(w, first, 0.01)) << "the game's picture stood still";

  AltF4(w);
  EXPECT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_EQ(game.Err().find("Warning"), std::string::npos) << game.Err();
  EXPECT_EQ(game.Err().find("Fatal"), std::string::npos) << game.Err();
}

#else
TEST(MapComputerOnX, NeedsXlibHeaders) { SKIP_MISSING("no X11 headers"); }
#endif

}  // namespace
