// The status screen's own arithmetic: the time left as the display words it, and the pulse of
// the use hint. (Whether and when the display draws is seen in the whole program, in
// tests/content/demo_hud_test.cpp.)
#include "game/shell/statusscreen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusScreen, TimeLeftIsWholeMinutesAndSecondsWithTheirPlurals) {
  const struct {
    i32 ticks;
    const char* text;
  } cases[] = {
      {3690, "Time Left: 2 minutes, 3 seconds"},
      {1830, "Time Left: 1 minute, 1 second"},
      {0, "Time Left: 0 minutes, 0 seconds"},
      {29, "Time Left: 0 minutes, 0 seconds"},  // a part second counts for none
      {2700, "Time Left: 1 minute, 30 seconds"},
      {1800 * 61 + 30 * 59, "Time Left: 61 minutes, 59 seconds"},
  };
  for (const auto& c : cases) {
    char text[96];
    StatusScreen_FormatTimeLeft(text, sizeof text, c.ticks);
    EXPECT_EQ(std::string(text), c.text) << c.ticks << " ticks";
  }
}

TEST(StatusScreen, UseHintPulsesFromFaintToFullAndBack) {
  // The pulse grows by a fifteenth each tick up to 2: the alpha rises over 15 ticks and falls
  // over the next 15.
  EXPECT_FLOAT_EQ(StatusScreen_HintAlpha(0.0f), 0.3f);
  EXPECT_FLOAT_EQ(StatusScreen_HintAlpha(0.5f), 0.65f);
  EXPECT_FLOAT_EQ(StatusScreen_HintAlpha(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(StatusScreen_HintAlpha(1.5f), 0.65f);
  EXPECT_FLOAT_EQ(StatusScreen_HintAlpha(2.0f), 0.3f);
}

}  // namespace
