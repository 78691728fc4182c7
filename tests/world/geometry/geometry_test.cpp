/*
 * Pins down the sign and axis conventions of the heading, pitch and direction-matrix functions,
 * then the height probe when it finds nothing. The angle tests compare tables of vectors with
 * exact fractions of pi. The matrix tests first check known axes and then the properties any frame
 * must have, on both sides of the steepness threshold. The probe tests need the task system and a
 * current world, which their fixture takes down in order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/task.h"
#include "tests/support/fatal.h"
#include "world/geometry.h"
#include "world/world.h"

namespace {

constexpr f64 kPi = kMathPi;

struct AngleCase {
  Vec3d v;
  f64 expected;
};

// Heading is zero along +y and grows towards -x, so (-1, 0, 0) gives pi/2. The z part has no
// effect, straight back gives +pi and not -pi, and a vector without a horizontal part gives 0.
TEST(Geometry, VectorHeading) {
  const AngleCase cases[] = {
      {{0, 1, 0}, 0.0},          {{-1, 0, 0}, kPi / 2},      {{1, 0, 0}, -kPi / 2},
      {{0, -1, 0}, kPi},         {{1, 0, 5}, -kPi / 2},      {{0, 0, 3}, 0.0},
      {{0, 0, 0}, 0.0},          {{-1, 1, 7}, kPi / 4},      {{1, 1, 0}, -kPi / 4},
      {{-3, -3, 0}, 3 * kPi / 4}, {{4096e3, -4096e3, 1}, -3 * kPi / 4},
  };
  for (const AngleCase& c : cases)
    EXPECT_NEAR(Math_VectorHeading(c.v), c.expected, 1e-12)
        << c.v.x << " " << c.v.y << " " << c.v.z;
}

// Pitch is the angle of z against y, and x is ignored: (7, 1, -1) gives -pi/4. A level vector
// pointing back along -y therefore has pitch pi, not 0.
TEST(Geometry, VectorPitch) {
  const AngleCase cases[] = {
      {{7, 1, -1}, -kPi / 4}, {{0, 1, 0}, 0.0},      {{0, 0, 1}, kPi / 2},
      {{0, 0, -1}, -kPi / 2}, {{5, 0, 0}, 0.0},      {{0, -1, 0}, kPi},
      {{0, 1, 1}, kPi / 4},   {{0, 0, 0}, 0.0},      {{-2, 3, 3}, kPi / 4},
  };
  for (const AngleCase& c : cases)
    EXPECT_NEAR(Math_VectorPitch(c.v), c.expected, 1e-12)
        << c.v.x << " " << c.v.y << " " << c.v.z;
}

// The frame's axes are the columns of the matrix: 0 is side, 1 is direction, 2 is up.
Vec3f Column(const Mat3& m, int c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }

void ExpectVec(const Vec3f& got, const Vec3f& want) {
  EXPECT_NEAR(got.x, want.x, 1e-6f);
  EXPECT_NEAR(got.y, want.y, 1e-6f);
  EXPECT_NEAR(got.z, want.z, 1e-6f);
}

// For a direction that is not steep, side is direction cross world up, normalised: (3, 4, 0) gives
// (4, -3, 0) and then (0.8, -0.6, 0). Straight up and down have no such product, and both get +x
// as side.
TEST(Geometry, MatrixFromDirectionKnownAxes) {
  struct Case {
    Vec3f dir, x, z;
  };
  const Case cases[] = {
      {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},      // forward: the identity
      {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}},     // straight up
      {{0, 0, -2}, {1, 0, 0}, {0, 1, 0}},     // straight down, unnormalised
      {{3, 4, 0}, {0.8f, -0.6f, 0}, {0, 0, 1}},
      {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    Mat3 m;
    // A marker value: the function fills in the axes and must leave the counter alone.
    m.counter = 77;
    const f32 dir[3] = {c.dir.x, c.dir.y, c.dir.z};
    Math_MatrixFromDirection(&m, dir);
    SCOPED_TRACE(testing::Message() << c.dir.x << " " << c.dir.y << " " << c.dir.z);
    ExpectVec(Column(m, 0), c.x);
    EXPECT_EQ(Column(m, 1).x, c.dir.x);  // the direction itself, not normalised
    EXPECT_EQ(Column(m, 1).y, c.dir.y);
    EXPECT_EQ(Column(m, 1).z, c.dir.z);
    ExpectVec(Column(m, 2), c.z);
    EXPECT_EQ(m.counter, 77u);
  }
}

// On both sides of the nearly-vertical threshold: unit side and up axes, perpendicular to each
// other and to the direction, and a right-handed frame.
TEST(Geometry, MatrixFromDirectionIsAFrame) {
  // The first two directions lie just either side of 0.95. The threshold applies to the raw z, as
  // the directions are not normalised.
  const Vec3f dirs[] = {{0, 0.3f, 0.95f}, {0, 0.3f, 0.96f}, {1, 2, 0.5f}, {0.2f, -0.1f, -3},
                        {-5, 0.5f, 0.94f}, {0.01f, 0, 1}, {-0.7f, -0.7f, 0}};
  for (const Vec3f& d : dirs) {
    Mat3 m;
    const f32 dir[3] = {d.x, d.y, d.z};
    Math_MatrixFromDirection(&m, dir);
    SCOPED_TRACE(testing::Message() << d.x << " " << d.y << " " << d.z);
    const Vec3f x = Column(m, 0), y = Column(m, 1), z = Column(m, 2);
    EXPECT_NEAR(Vec3f_Length(x), 1.0f, 1e-5f);
    EXPECT_NEAR(Vec3f_Length(z), 1.0f, 1e-5f);
    EXPECT_NEAR(Vec3f_Dot(x, z), 0.0f, 1e-5f);
    EXPECT_NEAR(Vec3f_Dot(x, y), 0.0f, 1e-5f);
    EXPECT_NEAR(Vec3f_Dot(z, y), 0.0f, 1e-5f);
    Vec3f xy;
    Vec3f_Cross(xy, x, y);
    // Only the sign is checked, because the length of y is that of the direction.
    EXPECT_GT(Vec3f_Dot(xy, z), 0.0f);
    if (std::fabs(d.z) <= 0.95f) {
      EXPECT_EQ(x.z, 0.0f);  // the side axis stays horizontal
    }
  }
}

// A zero length must not be divided by, which would fill the matrix with NaN.
TEST(Geometry, MatrixFromZeroDirectionIsFinite) {
  Mat3 m;
  const f32 dir[3] = {0, 0, 0};
  Math_MatrixFromDirection(&m, dir);
  for (auto& row : m.m)
    for (f32 e : row) EXPECT_EQ(e, 0.0f);
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { QTask_Init(); }
  void TearDown() override {
    // The current world is cleared before it is destroyed, so that pointer does not outlive it.
    World_SetCurrent(nullptr);
    if (world) World_Destroy(world);
    QTask_Shutdown();
    EXPECT_EQ(catcher.Warnings(), std::vector<std::string>{});
  }
  ErrorCatcher catcher;
  World* world = nullptr;
};

// The first probe runs with no world at all and the second in an empty one. Both must leave the
// point exactly as it was, so the values are compared without a tolerance.
TEST_F(ProbeTest, NothingWithin400MetresKeepsThePoint) {
  Vec3d p{1000.5, -2000.25, 4096.0 * 12};
  World_ProbeHeight(nullptr, &p);  // no running world
  EXPECT_EQ(p.z, 4096.0 * 12);
  world = World_Create(64);
  World_SetCurrent(world);
  World_ProbeHeight(nullptr, &p);
  EXPECT_EQ(p.x, 1000.5);
  EXPECT_EQ(p.y, -2000.25);
  EXPECT_EQ(p.z, 4096.0 * 12);
}

}  // namespace
