/*
 * Pins down the behavior of the vector, matrix, quaternion and angle functions with known numbers,
 * or by building one rotation in two ways and comparing the results. The Expect helpers compare
 * within a tolerance, since f32 rotations carry rounding error. Matrices and quaternions also hold
 * a counter of accumulated products, which the composition functions read to decide when to
 * restore unit length and right angles. The tests share no mutable state, so they can run in any
 * order.
 */
#include "core/math.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/fatal.h"

namespace {

// Rounding pi to f32 means kPi / 2 is not exactly a quarter turn: its cosine is about -4e-8 rather
// than 0. Rotated vectors are therefore compared with kTol instead of for equality.
constexpr f32 kPi = f32(kMathPi);
constexpr f32 kTol = 1e-5f;

// A tolerance of 0 demands equal components, and a NaN in got fails at any tolerance.
void ExpectVec(const Vec3f& got, const Vec3f& want, f32 tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

void ExpectMat(const Mat3& got, const Mat3& want, f32 tol = kTol) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got.m[r][c], want.m[r][c], tol) << r << "," << c;
}

// Multiplying m by its transpose gives the dot products of its rows, so the identity means unit
// rows at right angles. A reflection such as diag(1, 1, -1) passes too; handedness has to be
// checked separately.
void ExpectOrthonormal(const Mat3& m, f32 tol = 1e-5f) {
  Mat3 t, p, id;
  Mat3_Transpose(t, m);
  Mat3_Multiply(p, m, t);
  Mat3_Identity(id);
  ExpectMat(p, id, tol);
}

// Angle difference modulo 2 pi, in [0, pi].
f32 AngleGap(f32 a, f32 b) {
  // The wrapped difference can run the long way round, so the shorter of d and 2 pi - d is taken.
  // For a = 6.2 and b = 0.1, d is 6.1 and the result is about 0.183.
  f64 d = Math_WrapAngle(f64(a) - f64(b));
  return f32(std::min(d, kMathTwoPi - d));
}

TEST(Math, ElementaryRotationsTurnAxesRightHanded) {
  Mat3 m;
  Mat3_RotationZ(m, kPi / 2);
  ExpectVec(Mat3_Transform(m, {1, 0, 0}), {0, 1, 0});
  Mat3_RotationX(m, kPi / 2);
  ExpectVec(Mat3_Transform(m, {0, 1, 0}), {0, 0, 1});
  Mat3_RotationY(m, kPi / 2);
  ExpectVec(Mat3_Transform(m, {0, 0, 1}), {1, 0, 0});
  EXPECT_EQ(m.counter, 0u);

  // Three angles: c alone is a turn about Z.
  Mat3_FromAngles(m, 0, 0, kPi / 2);
  ExpectVec(Mat3_Transform(m, {1, 0, 0}), {0, 1, 0});
  // Element layout is row-major: m[r][c] is element 3r + c.
  Mat3_RotationZ(m, kPi / 2);
  const f32* flat = &m.m[0][0];
  EXPECT_NEAR(flat[1], -1.0f, kTol);  // row 0, column 1 = -sin
  EXPECT_NEAR(flat[3], 1.0f, kTol);   // row 1, column 0 = +sin
}

TEST(Math, HeadingZeroIsForwardYAndGrowsTowardsMinusX) {
  // The forward axis is y; a heading turns about Z.
  Mat3 m;
  Mat3_RotationZ(m, 0);
  ExpectVec(Mat3_Transform(m, {0, 1, 0}), {0, 1, 0});
  // A positive turn about Z takes x to y, and so takes y to -x.
  Mat3_RotationZ(m, kPi / 2);
  ExpectVec(Mat3_Transform(m, {0, 1, 0}), {-1, 0, 0});
  Mat3_RotationZ(m, kPi);
  ExpectVec(Mat3_Transform(m, {0, 1, 0}), {0, -1, 0});
}

TEST(Math, FromAnglesRotatesAboutXThenYThenZ) {
  const f32 a = 0.3f, b = -1.1f, c = 2.5f;
  Mat3 rx, ry, rz, t, want, got;
  Mat3_RotationX(rx, a);
  Mat3_RotationY(ry, b);
  Mat3_RotationZ(rz, c);
  // The right factor of a product acts on the vector first, so rz * (ry * rx) turns about X, then
  // Y, then Z. Swapping the factors gives a different rotation.
  Mat3_Multiply(t, ry, rx);
  Mat3_Multiply(want, rz, t);
  Mat3_FromAngles(got, a, b, c);
  ExpectMat(got, want);
  EXPECT_EQ(got.counter, 0u);
  ExpectOrthonormal(got);

  // The quaternion from the same angles is the same rotation.
  Quat q;
  Quat_FromAngles(q, a, b, c);
  EXPECT_EQ(q.counter, 0u);
  Mat3 fromQ;
  // The comparison goes through a matrix because q and -q describe the same rotation, so comparing
  // quaternion components could fail on sign alone.
  Quat_ToMat3(fromQ, q);
  ExpectMat(fromQ, want);
}

TEST(Math, AnglesToMatrixToAnglesRoundTrips) {
  struct Case {
    f32 a, b, c;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0.5f, 0.2f, 1.0f},
      {6.0f, -1.2f, 3.5f},
      {-0.4f, 1.5f, -2.9f},
      {kPi, 0.1f, kPi / 2},
      {1.0f, -1.5f, 0.0f},
      // Poles: |b| = pi / 2, where a and c turn about the same axis.
      {0.7f, kPi / 2, 0.0f},
      {0.7f, -kPi / 2, 0.0f},
      {0.4f, kPi / 2, 1.3f},
      {2.0f, -kPi / 2, -0.6f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.a << " " << k.b << " " << k.c);
    Mat3 m, back;
    Mat3_FromAngles(m, k.a, k.b, k.c);
    f32 a, b, c;
    Mat3_ToAngles(m, a, b, c);
    // Returned angles lie in [0, 2 pi), so an input b of -1.2 comes back as about 5.083. The upper
    // bound is strict in f32 as well: a value just below 2 pi that rounds up to it fails.
    for (f32 v : {a, b, c}) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LT(v, f32(kMathTwoPi));
    }
    // Always the same rotation.
    Mat3_FromAngles(back, a, b, c);
    ExpectMat(back, m, 1e-4f);
    // Away from the poles, the same angles modulo 2 pi.
    if (std::fabs(k.b) < kPi / 2 - 0.01f) {
      EXPECT_LT(AngleGap(a, k.a), 1e-4f);
      EXPECT_LT(AngleGap(b, k.b), 1e-4f);
      EXPECT_LT(AngleGap(c, k.c), 1e-4f);
    } else {
      // At a pole only a combination of a and c is determined, so c is pinned to 0 and a carries
      // the whole turn. For b = pi / 2, a = 0.4 and c = 1.3 that is a - c = -0.9, returned as
      // about 5.383; for b = -pi / 2 it is a + c.
      EXPECT_EQ(c, 0.0f);
      // The sine of b is flat at a pole: moving b by 1e-3 changes it by only about 5e-7. The angle
      // is therefore held to a looser bound than elsewhere.
      EXPECT_LT(AngleGap(b, k.b), 1e-3f);
    }
  }
}

TEST(Math, ToAnglesOfDegenerateMatrixIsFatal) {
  ErrorCatcher catcher;
  Mat3 zero = {};
  f32 a, b, c;
  // A zero matrix gives no direction to measure, so the conversion ends in the same fatal message
  // as a direct Math_Atan2(0, 0).
  EXPECT_EQ(CatchFatal([&] { Mat3_ToAngles(zero, a, b, c); }), "Atan2 undefined in origo");
  EXPECT_EQ(CatchFatal([] { Math_Atan2(0.0, 0.0); }), "Atan2 undefined in origo");
  // The first argument is y, and the result is signed: straight down is -pi / 2, not wrapped to 3
  // pi / 2.
  EXPECT_DOUBLE_EQ(Math_Atan2(-2.0, 0.0), -kMathHalfPi);
  EXPECT_DOUBLE_EQ(Math_Atan2(1.0, -1.0), 0.75 * kMathPi);
}

TEST(Math, ProductCountersAddUpPlusOne) {
  Mat3 a, b, out;
  Mat3_RotationX(a, 0.1f);
  Mat3_RotationY(b, 0.2f);
  a.counter = 5;
  b.counter = 7;
  // The result counts the products behind both inputs plus this one: 5 + 7 + 1 = 13. The
  // single-axis turns below multiply by a fresh rotation with counter 0, which gives 5 + 0 + 1 =
  // 6, and inversion also adds one.
  Mat3_Multiply(out, a, b);
  EXPECT_EQ(out.counter, 13u);
  Mat3_RotateX(out, a, 0.3f);
  EXPECT_EQ(out.counter, 6u);
  Mat3_RotateZ(out, a, 0.3f);
  EXPECT_EQ(out.counter, 6u);
  Mat3_RotateByAngles(out, b, 0.1f, 0.2f, 0.3f);
  EXPECT_EQ(out.counter, 8u);
  Mat3_Invert(out, a);
  EXPECT_EQ(out.counter, 6u);

  Quat p, q, r;
  Quat_FromAngles(p, 0.1f, 0.2f, 0.3f);
  Quat_FromAngles(q, 0.3f, 0.2f, 0.1f);
  p.counter = 2;
  q.counter = 3;
  Quat_Multiply(r, p, q);
  EXPECT_EQ(r.counter, 6u);
}

TEST(Math, StoredCompositionIsRepairedPastLimit) {
  // 1000 compositions with a fresh rotation keep the counter; the 1001st resets it and leaves
  // an orthonormal matrix even when the stored one had drifted.
  Mat3 step, m;
  Mat3_FromAngles(step, 0.01f, 0.02f, 0.03f);
  Mat3_Identity(m);
  // The output is also the right operand, so composing in place has to work. step keeps counter 0,
  // so each pass adds exactly one.
  for (int i = 0; i < 1000; ++i) Mat3_Compose(m, step, m);
  EXPECT_EQ(m.counter, 1000u);
  // Scaling by 1.01 makes each row's squared length about 1.02, far outside the tolerance of
  // ExpectOrthonormal, so the check below passes only if a repair took place.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m[r][c] *= 1.01f;  // drift
  Mat3 beforeRepair;
  // Plain multiplication forms the same product without repairing it, which preserves the row 0
  // direction that the repaired matrix must match. It has to run before m is overwritten.
  Mat3_Multiply(beforeRepair, step, m);
  Mat3_Compose(m, step, m);
  EXPECT_EQ(m.counter, 0u);
  ExpectOrthonormal(m);
  // Row 0 keeps its direction.
  Vec3f r0 = Mat3_Row(beforeRepair, 0);
  Vec3f_Normalize(r0);
  ExpectVec(Mat3_Row(m, 0), r0);

  Quat qs, q;
  Quat_FromAngles(qs, 0.01f, 0.02f, 0.03f);
  Quat_Identity(q);
  // Setting the counter directly puts the next composition past the limit. With w = 2 the squared
  // length is 4 and a unit factor leaves it there, so only renormalizing can bring it to 1.
  q.counter = 1000;
  q.w = 2.0f;  // drifted
  Quat_Compose(q, qs, q);
  EXPECT_EQ(q.counter, 0u);
  EXPECT_NEAR(Quat_Dot(q, q), 1.0f, 1e-6f);
}

TEST(Math, BarycentricOnAllThreePlanes) {
  struct Case {
    const char* name;
    Vec3f e1, e2, normal;
  };
  // The same triangle (edges along two axes) in each coordinate plane, the normal picking it.
  const Case planes[] = {
      {"xy", {2, 0, 0}, {0, 4, 0}, {0, 0, 1}},
      {"xz", {2, 0, 0}, {0, 0, 4}, {0, -1, 0}},
      {"yz", {0, 2, 0}, {0, 0, 4}, {1, 0, 0}},
  };
  // A point counts as inside when u and v are not negative and u + v is at most 1, give or take a
  // small tolerance. Thus (0.6, 0.6) is outside with a sum of 1.2, while a sum of 1.000005 is
  // still accepted.
  struct Point {
    f32 u, v;
    bool inside;
  };
  const Point points[] = {
      {0.25f, 0.25f, true},    {0.0f, 0.0f, true},   {1.0f, 0.0f, true},   {0.5f, 0.5f, true},
      {0.0f, 1.0f, true},      {-0.1f, 0.5f, false}, {0.5f, -0.1f, false}, {0.6f, 0.6f, false},
      {0.5f, 0.500005f, true},  // on the edge within the tolerance
  };
  for (const Case& pl : planes) {
    for (const Point& pt : points) {
      SCOPED_TRACE(::testing::Message() << pl.name << " " << pt.u << " " << pt.v);
      Vec3f p = pl.e1 * pt.u + pl.e2 * pt.v;
      // An offset along the normal must not matter.
      p += pl.normal * 3.0f;
      // The value -9 matches no expected coordinate, so an output left unwritten fails. Points
      // outside the triangle must still yield their coordinates.
      f32 u = -9, v = -9;
      EXPECT_EQ(Math_TriangleBarycentric(&u, &v, p, pl.e1, pl.e2, pl.normal), pt.inside);
      EXPECT_NEAR(u, pt.u, 1e-6f);
      EXPECT_NEAR(v, pt.v, 1e-6f);
    }
  }
  // Either output may be null.
  f32 v = 0;
  // The point (1, 1, 0) is half of the first edge plus a quarter of the second, hence v = 0.25.
  EXPECT_TRUE(Math_TriangleBarycentric(nullptr, &v, {1, 1, 0}, {2, 0, 0}, {0, 4, 0}, {0, 0, 1}));
  EXPECT_NEAR(v, 0.25f, 1e-6f);
  EXPECT_TRUE(
      Math_TriangleBarycentric(nullptr, nullptr, {1, 1, 0}, {2, 0, 0}, {0, 4, 0}, {0, 0, 1}));
  // A degenerate triangle in the chosen plane is refused and both outputs are written.
  f32 u = -9;
  v = -9;
  // Both edges lie along x, so the projected area is 0 and no coordinates exist. Resetting u and v
  // to -9 first shows that the zeros are really written.
  EXPECT_FALSE(Math_TriangleBarycentric(&u, &v, {1, 1, 0}, {2, 0, 0}, {4, 0, 0}, {0, 0, 1}));
  EXPECT_EQ(u, 0.0f);
  EXPECT_EQ(v, 0.0f);
  // A sloped triangle projects onto the plane of its dominant normal axis.
  Vec3f e1 = {2, 0, 1}, e2 = {0, 2, 1}, n;
  // The normal is (-2, -2, 4), so z dominates and is dropped. In the xy plane the edges become (2,
  // 0) and (0, 2), and the point (0.4, 0.6) gives back 0.2 and 0.3.
  Vec3f_Cross(n, e1, e2);
  EXPECT_TRUE(Math_TriangleBarycentric(&u, &v, e1 * 0.2f + e2 * 0.3f, e1, e2, n));
  EXPECT_NEAR(u, 0.2f, 1e-6f);
  EXPECT_NEAR(v, 0.3f, 1e-6f);
}

TEST(Math, FastLengthAndAngles) {
  EXPECT_FLOAT_EQ(Vec3f_FastLength({3, 0, 0}), 3.0f);
  EXPECT_FLOAT_EQ(Vec3f_FastLength({0, 0, -3}), 3.0f);
  EXPECT_NEAR(Vec3f_FastLength({1, 1, 1}), 1.73205081f, 1e-6f);
  // Order of the components does not matter.
  f32 ref = Vec3f_FastLength({5, -2, 1});
  EXPECT_FLOAT_EQ(Vec3f_FastLength({1, 5, -2}), ref);
  EXPECT_FLOAT_EQ(Vec3f_FastLength({-2, 1, 5}), ref);
  // The length is approximated as the largest magnitude plus weighted middle and smallest ones. It
  // is exact along an axis and, up to rounding, for (1, 1, 1), but here it gives about 6.146
  // against a true length of 5.477, so it suits only rough comparisons.
  EXPECT_FLOAT_EQ(ref, 5 + 0.41421357f * 2 + 0.31783724f * 1);

  EXPECT_EQ(Vec3f_Angle({1, 2, 3}, {1, 2, 3}), 0.0f);
  EXPECT_FLOAT_EQ(Vec3f_Angle({1, 2, 3}, {-1, -2, -3}), kPi);
  // A zero vector has no direction; the angle is defined as 0 instead of becoming NaN through a
  // division by zero length.
  EXPECT_EQ(Vec3f_Angle({0, 0, 0}, {1, 0, 0}), 0.0f);
  EXPECT_EQ(Vec3f_Angle({1, 0, 0}, {0, 0, 0}), 0.0f);
  EXPECT_FLOAT_EQ(Vec3f_Angle({1, 0, 0}, {0, 5, 0}), kPi / 2);
  EXPECT_DOUBLE_EQ(Vec3d_Angle({1, 0, 0}, {1, 1, 0}), kMathPi / 4);
  EXPECT_DOUBLE_EQ(Vec3d_Angle({2, 0, 0}, {-7, 0, 0}), kMathPi);
  EXPECT_EQ(Vec3d_Angle({0, 0, 0}, {0, 0, 0}), 0.0);

  // Arguments outside [-1, 1] are clamped to the nearest end, so a cosine that rounding has pushed
  // slightly past 1 gives an angle rather than NaN.
  EXPECT_EQ(Math_ACos(1.5f), 0.0f);
  EXPECT_FLOAT_EQ(Math_ASin(-2.0f), -kPi / 2);
  EXPECT_DOUBLE_EQ(Math_ACosD(-1.0000001), kMathPi);
  EXPECT_DOUBLE_EQ(Math_ASinD(3.0), kMathHalfPi);
}

TEST(Math, GetAnglesGivesPitchAndHeadingOfADirection) {
  const Vec3f dirs[] = {{1, 0, 0},   {0, 1, 0}, {0, -3, 0}, {-1, 0, 0},   {1, 1, 1},
                        {-2, 1, -4}, {0, 2, 2}, {3, -1, 0}, {0.5f, 0, -1}};
  for (const Vec3f& d : dirs) {
    SCOPED_TRACE(::testing::Message() << d.x << " " << d.y << " " << d.z);
    f32 pitch, heading;
    Vec3f_GetAngles(d, pitch, heading);
    // An orientation built from the two angles turns +x onto the direction.
    Mat3 m;
    // The first angle can stay 0 because a turn about X leaves +x where it is. Only pitch about Y
    // and then heading about Z move it.
    Mat3_FromAngles(m, 0, pitch, heading);
    Vec3f unit = d;
    Vec3f_Normalize(unit);
    ExpectVec(Mat3_Transform(m, {1, 0, 0}), unit);
  }
  f32 pitch = 1, heading = 1;
  Vec3f_GetAngles({0, 0, 0}, pitch, heading);
  EXPECT_EQ(pitch, 0.0f);
  EXPECT_EQ(heading, 0.0f);
  // A positive turn about Y tips +x towards -z, so straight up is a pitch of -pi / 2. A vertical
  // direction has no heading, and 0 is returned for it.
  Vec3f_GetAngles({0, 0, 5}, pitch, heading);
  EXPECT_FLOAT_EQ(pitch, -kPi / 2);
  EXPECT_EQ(heading, 0.0f);
}

TEST(Math, IntersectPlaneThroughOrigin) {
  Vec3f out;
  EXPECT_TRUE(Vec3f_IntersectPlane(out, {1, 2, 5}, {0, 0, 1}, {0, 0, 1}));
  ExpectVec(out, {1, 2, 0});
  // The arguments are a point, a direction and the plane normal. The step along the direction is
  // -5 / 2, so x becomes 1 - 2.5 = -1.5. Negative steps are accepted, which makes this a line test
  // and not a ray test.
  EXPECT_TRUE(Vec3f_IntersectPlane(out, {1, 2, 5}, {1, 0, 2}, {0, 0, 1}));
  ExpectVec(out, {-1.5f, 2, 0});
  out = {9, 9, 9};
  // A direction whose dot product with the normal is only 0.000005 counts as parallel. The call
  // then returns false and clears the output, which the zero tolerance checks exactly.
  EXPECT_FALSE(Vec3f_IntersectPlane(out, {1, 2, 5}, {1, 0, 0.000005f}, {0, 0, 1}));
  ExpectVec(out, {0, 0, 0}, 0);
}

TEST(Math, FromDirectionBuildsBasisAlongDirection) {
  const Vec3f dirs[] = {{1, 0, 0}, {0.3f, -0.8f, 0.5f}, {0, 0, 1}, {0, 0, -2}, {-1, -1, 0}};
  for (const Vec3f& d : dirs) {
    SCOPED_TRACE(::testing::Message() << d.x << " " << d.y << " " << d.z);
    Mat3 m;
    Mat3_FromDirection(m, d);
    EXPECT_EQ(m.counter, 0u);
    ExpectOrthonormal(m);
    Vec3f unit = d;
    Vec3f_Normalize(unit);
    ExpectVec(Mat3_Row(m, 2), unit);
    // Row 1 is the horizontal perpendicular of the direction: (1, 0, 0) gives (0, -1, 0). For a
    // vertical direction this vector would be zero and could not be normalized, so +y takes its
    // place.
    Vec3f side = {d.y, -d.x, 0};
    if (d.x == 0 && d.y == 0)
      side = {0, 1, 0};
    else
      Vec3f_Normalize(side);
    ExpectVec(Mat3_Row(m, 1), side);
  }
}

TEST(Math, InvertTransposeAndOwnAxisRotations) {
  Mat3 m, inv, p, id;
  Mat3_FromAngles(m, 0.4f, 0.5f, 0.6f);
  Mat3 s;
  Mat3_SetScale(s, 2, 3, 0.5f);
  // Uneven scaling means the transpose is no longer the inverse, so this exercises a general
  // inversion. The output is also the left operand.
  Mat3_Multiply(m, m, s);
  Mat3_Invert(inv, m);
  Mat3_Multiply(p, m, inv);
  Mat3_Identity(id);
  ExpectMat(p, id);

  // RotateX turns about the matrix's own axis; RotateByAngles about the fixed frame.
  Mat3 base, r, want;
  Mat3_FromAngles(base, 0.2f, 0.3f, 0.4f);
  Mat3_RotateX(r, base, 0.5f);
  Mat3 rx;
  Mat3_RotationX(rx, 0.5f);
  Mat3_Multiply(want, base, rx);
  ExpectMat(r, want);
  Mat3_RotateY(r, base, 0.5f);
  Mat3_RotationY(rx, 0.5f);
  Mat3_Multiply(want, base, rx);
  ExpectMat(r, want);
  Mat3_RotateByAngles(r, base, 0.1f, 0.2f, 0.3f);
  Mat3 fa;
  Mat3_FromAngles(fa, 0.1f, 0.2f, 0.3f);
  Mat3_Multiply(want, fa, base);
  ExpectMat(r, want);

  // Transposed transform undoes a rotation; the double-precision forms agree.
  Vec3d v = {1000.5, -2.25, 7.0};
  // The tolerance is wide although the vectors are f64, because the matrix elements are f32: a
  // relative error near 1e-7 on a value of 1000 is already about 1e-4.
  Vec3d w = Mat3_TransposeTransformVec3d(base, Mat3_TransformVec3d(base, v));
  EXPECT_NEAR(w.x, v.x, 1e-3);
  EXPECT_NEAR(w.y, v.y, 1e-3);
  EXPECT_NEAR(w.z, v.z, 1e-3);
}

TEST(Math, AxisAngleAndQuaternionConversions) {
  Mat3 m, want;
  Mat3_FromAxisAngle(m, {0, 0, 1}, kPi / 2);
  Mat3_RotationZ(want, kPi / 2);
  ExpectMat(m, want);
  EXPECT_EQ(m.counter, 0u);
  // The axis is used as given: a zero axis is the identity.
  Mat3_FromAxisAngle(m, {0, 0, 0}, 1.0f);
  Mat3_Identity(want);
  ExpectMat(m, want);

  Quat q;
  // A quaternion stores half the turn, so pi / 3 about x gives x = sin(pi / 6) = 0.5 and w =
  // cos(pi / 6).
  Quat_FromAxisAngle(q, {1, 0, 0}, kPi / 3);
  EXPECT_NEAR(q.x, 0.5f, kTol);
  EXPECT_NEAR(q.w, std::cos(kPi / 6), kTol);
  EXPECT_EQ(q.counter, 0u);

  // Matrix to quaternion by the trace method, including each non-positive-trace branch.
  struct Case {
    f32 a, b, c;
  };
  // The three half turns have trace -1 and a different largest diagonal element each, x, y and z
  // in turn, which selects the branch. The mixed case also has a negative trace, about -0.94, with
  // y largest.
  const Case cases[] = {{0.1f, 0.2f, 0.3f}, {kPi, 0, 0},         {0, kPi, 0},
                        {0, 0, kPi},        {2.9f, 0.3f, -2.8f}, {0, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.a << " " << k.b << " " << k.c);
    Mat3_FromAngles(want, k.a, k.b, k.c);
    // Conversion must carry the counter over; resetting it would hide accumulated error from later
    // compositions.
    want.counter = 42;
    Quat_FromMat3(q, want);
    EXPECT_EQ(q.counter, 42u);
    EXPECT_NEAR(Quat_Dot(q, q), 1.0f, 1e-5f);
    Quat_ToMat3(m, q);
    ExpectMat(m, want, 1e-5f);
  }

  // Hamilton product composes like the matrices.
  Quat qa, qb, qab;
  Quat_FromAngles(qa, 0.3f, 0.0f, 0.0f);
  Quat_FromAngles(qb, 0.0f, 0.0f, 0.7f);
  Quat_Multiply(qab, qb, qa);
  Mat3 ma, mb, mab;
  Mat3_FromAngles(ma, 0.3f, 0, 0);
  Mat3_FromAngles(mb, 0, 0, 0.7f);
  Mat3_Multiply(want, mb, ma);
  Quat_ToMat3(mab, qab);
  ExpectMat(mab, want);
  Quat conj, id;
  Quat_Conjugate(conj, qab);
  // The conjugate of a unit quaternion is its inverse, so the product is the identity, with w = 1.
  Quat_Multiply(id, qab, conj);
  EXPECT_NEAR(id.w, 1.0f, kTol);
  EXPECT_NEAR(id.x, 0.0f, kTol);
}

TEST(Math, SlerpSetup) {
  Quat q1, q2;
  Quat_FromAngles(q1, 0.2f, 0.1f, 0.4f);
  i32 flip = -1;
  f32 angle = -1, invSin = -1;
  Quat_SlerpSetup(flip, angle, invSin, q1, q1);
  EXPECT_EQ(flip, 0);
  EXPECT_EQ(angle, 0.0f);  // a dot rounding past 1 still gives angle 0
  // At angle 0 the reciprocal of the sine would be infinite, so 1 is returned in its place.
  EXPECT_EQ(invSin, 1.0f);

  // The opposite sign of the same rotation flips.
  q2 = {-q1.x, -q1.y, -q1.z, -q1.w, 0};
  // The raw dot product is about -1. Negating one quaternion keeps its rotation and makes the dot
  // about 1, so the angle is 0 instead of pi.
  Quat_SlerpSetup(flip, angle, invSin, q1, q2);
  EXPECT_EQ(flip, 1);
  EXPECT_EQ(angle, 0.0f);

  // Half-turn apart about z: dot cos(pi/4).
  Quat_FromAxisAngle(q1, {0, 0, 1}, 0);
  Quat_FromAxisAngle(q2, {0, 0, 1}, kPi / 2);
  // The angle is measured between the quaternions, which is half the turn between the rotations:
  // pi / 2 about z appears as pi / 4, and invSin is about 1.414.
  Quat_SlerpSetup(flip, angle, invSin, q1, q2);
  EXPECT_EQ(flip, 0);
  EXPECT_NEAR(angle, kPi / 4, kTol);
  EXPECT_NEAR(invSin, 1.0f / std::sin(kPi / 4), kTol);

  // A dot just below 0 (within 1e-8) counts as 0 without a flip.
  q1 = {1, 0, 0, 0, 0};
  q2 = {-0.000000005f, 1, 0, 0, 0};
  Quat_SlerpSetup(flip, angle, invSin, q1, q2);
  EXPECT_EQ(flip, 0);
  EXPECT_FLOAT_EQ(angle, kPi / 2);
  EXPECT_FLOAT_EQ(invSin, 1.0f);
}

TEST(Math, VectorBasics) {
  Vec3d a = {3, 4, 12}, b = {1, 1, 1};
  EXPECT_DOUBLE_EQ(Vec3d_Length(a), 13.0);
  EXPECT_DOUBLE_EQ(Vec3d_LengthSq(a), 169.0);
  EXPECT_DOUBLE_EQ(Vec3d_DistanceSq(a, b), 4 + 9 + 121);
  EXPECT_DOUBLE_EQ(Vec3d_Distance({0, 0, 0}, {0, 3, 4}), 5.0);
  Vec3d c;
  Vec3d_Cross(c, {1, 0, 0}, {0, 1, 0});
  EXPECT_TRUE(Vec3d_Equal(c, {0, 0, 1}));
  // The inputs must be read before the output is written. Storing the new x of -8 too early would
  // spoil the y and z terms, which still need the old 3.
  Vec3d_Cross(a, a, b);  // aliasing the output
  EXPECT_TRUE(Vec3d_Equal(a, {4 - 12, 12 - 3, 3 - 4}));
  Vec3d n = {0, 0, -8};
  Vec3d_Normalize(n);
  EXPECT_TRUE(Vec3d_Equal(n, {0, 0, -1}));
  Vec3d_SetLength(n, 4096.0);
  EXPECT_TRUE(Vec3d_Equal(n, {0, 0, -4096}));
  EXPECT_TRUE(Vec3d_IsZero({0, -0.0, 0}));
  // The zero test looks at the components without a tolerance. A test on squared length would fail
  // here, since 1e-300 squared underflows to 0.
  EXPECT_FALSE(Vec3d_IsZero({0, 1e-300, 0}));
  EXPECT_FALSE(Vec3d_Equal({1, 2, 3}, {1, 2, 3.0000000001}));

  Vec2f p = {3, 4};
  EXPECT_FLOAT_EQ(Vec2f_Length(p), 5.0f);
  EXPECT_FLOAT_EQ(Vec2f_Distance(p, {0, 0}), 5.0f);
  EXPECT_FLOAT_EQ(Vec2f_Dot(p, {1, 2}), 11.0f);
  Vec2f_Normalize(p);
  EXPECT_FLOAT_EQ(p.x, 0.6f);
  Vec2d q = {0, -2};
  EXPECT_DOUBLE_EQ(Vec2d_Length(q), 2.0);
  EXPECT_DOUBLE_EQ(Vec2d_Dot(q, {5, 3}), -6.0);
  Vec2d_Normalize(q);
  EXPECT_DOUBLE_EQ(q.y, -1.0);

  // Wrapping yields the half-open range [0, 2 pi): -pi / 2 becomes 3 pi / 2, and a full turn
  // becomes 0.
  EXPECT_DOUBLE_EQ(Math_WrapAngle(-kMathHalfPi), 1.5 * kMathPi);
  EXPECT_DOUBLE_EQ(Math_WrapAngle(kMathTwoPi), 0.0);
  EXPECT_DOUBLE_EQ(Math_DegreesToRadians(180.0), kMathPi);
}

}  // namespace
