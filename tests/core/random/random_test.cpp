#include "core/random.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Random, FirstStepFromInitialState) {
  // Worked through by hand: s0 >> 7 = 0x0191F634;
  // s2 = 0x7FF13CCD ^ 0x0191F634 = 0x7E60CAF9; s1 = 0x39EA7756 ^ 0x7E60CAF9 = 0x478ABDAF;
  // s0 = 0xC8FB1A07 + 0x478ABDAF = 0x1085D7B6 (mod 2^32).
  RandState s;
  Rand_Reset(s);
  EXPECT_EQ(s.s0, 0xC8FB1A07u);
  EXPECT_EQ(s.s1, 0x39EA7756u);
  EXPECT_EQ(s.s2, 0x7FF13CCDu);
  EXPECT_EQ(Rand_Next(s), 0x1085D7B6u);
  EXPECT_EQ(s.s0, 0x1085D7B6u);
  EXPECT_EQ(s.s1, 0x478ABDAFu);
  EXPECT_EQ(s.s2, 0x7E60CAF9u);
}

TEST(Random, GoldenSequences) {
  struct Case {
    u32 seed;
    u32 start[3];  // state after seeding
    u32 draws[5];
  };
  // Seed 12345: s0 = 0xC8FB1A07 ^ 0x3039, s1 = 0x39EA7756 + 0x181C8000 (12345 << 15),
  // s2 = 0x7FF13CCD - 0x00607200 (12345 << 9).
  const Case cases[] = {
      {0,
       {0xC8FB1A07u, 0x39EA7756u, 0x7FF13CCDu},
       {0x1085D7B6u, 0x4A5154AFu, 0x916F73B5u, 0xCA5915D3u, 0x10E3C300u}},
      {12345,
       {0xC8FB2A3Eu, 0x5206F756u, 0x7F90CACDu},
       {0xF502F60Du, 0x48EFE8C7u, 0x7585FCE5u, 0xC88DF628u, 0xF595061Au}},
      {0xFFFFFFFFu,
       {0x3704E5F8u, 0x39E9F756u, 0x7FF13ECDu},
       {0x7D7BA648u, 0xB68EA662u, 0xFDAA837Eu, 0x3692D89Au, 0x7E09D147u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    RandState s;
    Rand_Seed(s, c.seed);
    EXPECT_EQ(s.s0, c.start[0]);
    EXPECT_EQ(s.s1, c.start[1]);
    EXPECT_EQ(s.s2, c.start[2]);
    for (u32 want : c.draws) EXPECT_EQ(Rand_Next(s), want);
  }
}

TEST(Random, SeedZeroIsResetAndEqualSeedsAgree) {
  RandState a, b;
  Rand_Reset(a);
  std::memset(&b, 0xAB, sizeof b);
  Rand_Seed(b, 0);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);

  Rand_Seed(a, 777);
  Rand_Seed(b, 777);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Rand_Next(a), Rand_Next(b));
}

TEST(Random, FloatAndIntTakeOneStepEach) {
  RandState a, ref;
  Rand_Seed(a, 12345);
  Rand_Seed(ref, 12345);
  // 0xF502F60D & 0xFFFF = 0xF60D.
  EXPECT_DOUBLE_EQ(Rand_Float(a), 0xF60D / 65536.0);
  Rand_Next(ref);
  // 0x48EFE8C7 mod 1000.
  EXPECT_EQ(Rand_Int(a, 1000), 0x48EFE8C7u % 1000u);
  Rand_Next(ref);
  EXPECT_EQ(Rand_Next(a), Rand_Next(ref));

  EXPECT_EQ(Rand_Int(a, 1), 0u);
  // Unsigned modulo: a large n keeps the raw value when it is smaller.
  Rand_Seed(a, 0);
  EXPECT_EQ(Rand_Int(a, 0xFFFFFFFFu), 0x1085D7B6u);
  // n = 0 answers 0 rather than dividing by zero, and still takes its step.
  EXPECT_EQ(Rand_Int(a, 0), 0u);
  EXPECT_EQ(Rand_Next(a), 0x916F73B5u);
}

TEST(Random, FloatStaysBelowOne) {
  RandState s;
  Rand_Seed(s, 99);
  for (int i = 0; i < 100000; ++i) {
    f64 f = Rand_Float(s);
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
    // Multiples of 1 / 65536 only.
    ASSERT_EQ(f * 65536.0, f64(u32(f * 65536.0)));
  }
  // A state whose next value has all low 16 bits set gives the largest float: s2 stays 0,
  // s1 stays 0xFFFF, s0 becomes 0xFFFF.
  s = {0, 0xFFFFu, 0};
  EXPECT_EQ(Rand_Float(s), 65535.0 / 65536.0);
  // Only the low 16 bits count: 0x00010000 gives 0.
  s = {0, 0x10000u, 0};
  EXPECT_EQ(Rand_Float(s), 0.0);
}

}  // namespace
