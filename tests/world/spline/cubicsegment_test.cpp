/*
 * Checks a cubic in t built from two end values and two end tangents. Each test fills a segment
 * with CubicSegment_Init, then evaluates its value and slope or reads its coefficients. Two tests
 * share one case table; the other two use small whole numbers whose coefficients come out exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "world/spline/cubicsegment.h"

namespace {

struct Case {
  f64 p0, p1, m0, m1;
};

// Equal ends still bend: 2, 2, -6, 6 gives 2 + (-12) / 8 = 0.5 at the middle.
constexpr Case kCases[] = {
    {0, 1, 1, 1},          {1, 2, 3, 4},       {-5, 7, 0, 0},
    {100, -40, 12.5, -3},  {2, 2, -6, 6},      {4096, 8192, 4096 * 1.5, -2048},
};

TEST(CubicSegment, EndsGiveTheValuesAndTangents) {
  for (const Case& c : kCases) {
    CubicSegment s;
    CubicSegment_Init(&s, c.p0, c.p1, c.m0, c.m1);
    SCOPED_TRACE(testing::Message() << c.p0 << " " << c.p1 << " " << c.m0 << " " << c.m1);
    // At t = 0 only c0 and c1 remain; at t = 1 the coefficients are summed, so rounding needs a
    // tolerance.
    EXPECT_DOUBLE_EQ(CubicSegment_Eval(&s, 0.0), c.p0);
    EXPECT_NEAR(CubicSegment_Eval(&s, 1.0), c.p1, 1e-9);
    EXPECT_DOUBLE_EQ(CubicSegment_EvalDerivative(&s, 0.0), c.m0);
    EXPECT_NEAR(CubicSegment_EvalDerivative(&s, 1.0), c.m1, 1e-9);
  }
}

// The Hermite midpoint: the mean of the ends plus (m0 - m1) / 8; slope 1.5 (p1 - p0) - (m0 + m1) / 4.
TEST(CubicSegment, MiddleOfTheSegment) {
  for (const Case& c : kCases) {
    CubicSegment s;
    CubicSegment_Init(&s, c.p0, c.p1, c.m0, c.m1);
    SCOPED_TRACE(testing::Message() << c.p0 << " " << c.p1 << " " << c.m0 << " " << c.m1);
    EXPECT_NEAR(CubicSegment_Eval(&s, 0.5), (c.p0 + c.p1) / 2 + (c.m0 - c.m1) / 8, 1e-9);
    EXPECT_NEAR(CubicSegment_EvalDerivative(&s, 0.5), 1.5 * (c.p1 - c.p0) - (c.m0 + c.m1) / 4,
                1e-9);
    // The derivative is the slope of the value.
    for (f64 t : {0.1, 0.37, 0.8}) {
      const f64 h = 1e-6;
      const f64 slope = (CubicSegment_Eval(&s, t + h) - CubicSegment_Eval(&s, t - h)) / (2 * h);
      // The tolerance grows with the slope, which reaches thousands in the last case.
      EXPECT_NEAR(CubicSegment_EvalDerivative(&s, t), slope, 1e-4 * (1 + std::abs(slope)));
    }
  }
}

TEST(CubicSegment, UnitTangentsBetweenZeroAndOneIsTheLineT) {
  CubicSegment s;
  CubicSegment_Init(&s, 0, 1, 1, 1);
  EXPECT_EQ(s.c3, 0.0);
  EXPECT_EQ(s.c2, 0.0);
  for (f64 t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    EXPECT_DOUBLE_EQ(CubicSegment_Eval(&s, t), t);
    EXPECT_DOUBLE_EQ(CubicSegment_EvalDerivative(&s, t), 1.0);
  }
}

TEST(CubicSegment, CoefficientsInTheirFields) {
  CubicSegment s;
  CubicSegment_Init(&s, 1, 2, 3, 4);
  EXPECT_EQ(s.c1, 3.0);
  EXPECT_EQ(s.c0, 1.0);
  // c3 = 2 (1 - 2) + 3 + 4 = 5; c2 = 3 (2 - 1) - 2 * 3 - 4 = -7.
  EXPECT_EQ(s.c3, 5.0);
  EXPECT_EQ(s.c2, -7.0);
  // Reordering the fields stops the build.
  static_assert(offsetof(CubicSegment, c1) == 0 && offsetof(CubicSegment, c0) == 8 &&
                offsetof(CubicSegment, c3) == 16 && offsetof(CubicSegment, c2) == 24);
}

}  // namespace
