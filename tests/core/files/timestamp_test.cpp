/*
 * Checks how TimeStamp values are formatted, compared and read from the clock, with year and
 * milliseconds expected as four digits and the other parts as two, so that text order and time
 * order agree.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/util/timestamp.h"

TEST(TimeStamp, FormatsEveryPartWithLeadingZeros) {
  TimeStamp s{2000, 11, 23, 14, 5, 9, 123};
  char text[64];
  EXPECT_EQ(TimeStamp_Format(&s, text, sizeof text, true, true, true), 24u);
  EXPECT_STREQ(text, "2000-11-23-14-05-09-0123");
  struct Case {
    bool dateAndTime, separator, millis;
    const char* text;
  } cases[] = {
      {true, false, false, "2000-11-2314-05-09"}, {true, true, false, "2000-11-23-14-05-09"},
      {true, false, true, "2000-11-23-14-05-09-0123"}, {false, true, true, "0123"}, {false, false, false, ""},
  };
  // Asking for milliseconds brings in the hyphen between date and time even when separator is
  // false, so the first and third cases differ by more than their ending.
  for (const Case& c : cases) {
    // Leftover text makes sure that the case with no parts really writes an empty string.
    std::strcpy(text, "junk");
    u32 n = TimeStamp_Format(&s, text, sizeof text, c.dateAndTime, c.separator, c.millis);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(n, std::strlen(c.text));
  }
  TimeStamp old{999, 1, 2, 3, 4, 5, 6};
  TimeStamp_Format(&old, text, sizeof text, true, true, true);
  EXPECT_STREQ(text, "0999-01-02-03-04-05-0006");
  // A small buffer is filled and terminated.
  char small[8];
  // Eight bytes hold seven characters and the terminator, and the result counts characters only.
  EXPECT_EQ(TimeStamp_Format(&s, small, sizeof small, true, true, true), 7u);
  EXPECT_STREQ(small, "2000-11");
  TimeStamp_FormatTime(&s, text, sizeof text);
  EXPECT_STREQ(text, "14-05-09");
}

TEST(TimeStamp, OrderFollowsTheText) {
  TimeStamp a{2001, 2, 3, 4, 5, 6, 7};
  TimeStamp b = a;
  EXPECT_EQ(TimeStamp_Compare(&a, &b), 0);
  b.millisecond = 8;
  EXPECT_EQ(TimeStamp_Compare(&a, &b), -1);
  EXPECT_EQ(TimeStamp_Compare(&b, &a), 1);
  TimeStamp early{999, 12, 31, 23, 59, 59, 999};
  EXPECT_EQ(TimeStamp_Compare(&early, &a), -1);  // 0999 sorts before 2001
}

TEST(TimeStamp, NowIsALocalDate) {
  TimeStamp now;
  TimeStamp_Now(&now);
  EXPECT_GE(now.year, 2024u);
  EXPECT_GE(now.month, 1u);
  EXPECT_LE(now.month, 12u);
  EXPECT_GE(now.day, 1u);
  EXPECT_LE(now.day, 31u);
  EXPECT_LE(now.hour, 23u);
  EXPECT_LE(now.millisecond, 999u);
}
