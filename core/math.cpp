/*
 * Vector, matrix and quaternion arithmetic on plain structs, mostly f32 with f64 twins for
 * vectors. Matrices act on column vectors, so in a product the right factor applies first, and the
 * quaternion routines follow the same order and signs. Matrices and quaternions carry a counter of
 * the multiplications behind them. The plain multiplies only add it up, while the Compose variants
 * compare it with kMathCounterLimit and clean up the drifted result. Products are built in a local
 * first, so the output may be one of the inputs.
 */
#include "core/math.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"

namespace {

constexpr f32 kParallelEpsilon = 0.00001f;
constexpr f32 kBarycentricEpsilon = 0.00001f;
constexpr f32 kSlerpEpsilon = 0.00000001f;

// An angle brought into [0, 2 pi) as f32; rounding to f32 may land exactly on 2 pi, which is 0.
f32 WrapToF32(f64 angle) {
  // Adds one turn at most, which is enough because the angles passed in come from Math_Atan2 and
  // lie within [-pi, pi].
  if (angle < 0.0) angle += kMathTwoPi;
  f32 r = f32(angle);
  if (r >= f32(kMathTwoPi) || r < 0.0f) r = 0.0f;
  return r;
}

// Leaves m.counter untouched; each caller sets it afterwards.
void SetRows(Mat3& m, const Vec3f& r0, const Vec3f& r1, const Vec3f& r2) {
  m.m[0][0] = r0.x, m.m[0][1] = r0.y, m.m[0][2] = r0.z;
  m.m[1][0] = r1.x, m.m[1][1] = r1.y, m.m[1][2] = r1.z;
  m.m[2][0] = r2.x, m.m[2][1] = r2.y, m.m[2][2] = r2.z;
}

// Skips the zero vector, for which Vec3f_Normalize would multiply 0 by infinity and yield NaN.
void NormalizeUnlessZero(Vec3f& v) {
  if (!Vec3f_IsZero(v)) Vec3f_Normalize(v);
}

}  // namespace

// fmod keeps the sign of its argument, so -0.5 stays -0.5 and becomes about 5.783. A tiny negative
// such as -1e-20 rounds to exactly 2 pi when the turn is added; the last test maps that to 0 and
// keeps the range half open.
f64 Math_WrapAngle(f64 radians) {
  f64 r = std::fmod(radians, kMathTwoPi);
  if (r < 0.0) r += kMathTwoPi;
  if (r >= kMathTwoPi) r = 0.0;
  return r;
}

// ---- Vectors ----

f32 Vec2f_Length(const Vec2f& v) { return std::sqrt(v.x * v.x + v.y * v.y); }
f64 Vec2d_Length(const Vec2d& v) { return std::sqrt(v.x * v.x + v.y * v.y); }
f32 Vec3f_Length(const Vec3f& v) { return std::sqrt(Vec3f_LengthSq(v)); }
f64 Vec3d_Length(const Vec3d& v) { return std::sqrt(Vec3d_LengthSq(v)); }
f32 Vec3f_LengthSq(const Vec3f& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }
f64 Vec3d_LengthSq(const Vec3d& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

f32 Vec2f_Dot(const Vec2f& a, const Vec2f& b) { return a.x * b.x + a.y * b.y; }
f64 Vec2d_Dot(const Vec2d& a, const Vec2d& b) { return a.x * b.x + a.y * b.y; }
f32 Vec3f_Dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f64 Vec3d_Dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

f32 Vec2f_Distance(const Vec2f& a, const Vec2f& b) { return Vec2f_Length(a - b); }
f64 Vec3d_Distance(const Vec3d& a, const Vec3d& b) { return Vec3d_Length(a - b); }
f64 Vec3d_DistanceSq(const Vec3d& a, const Vec3d& b) { return Vec3d_LengthSq(a - b); }

// The normalizers and Vec3d_SetLength need a nonzero vector: they divide by the length without
// testing it.
void Vec2f_Normalize(Vec2f& v) { v = v * (1.0f / Vec2f_Length(v)); }
void Vec2d_Normalize(Vec2d& v) { v = v * (1.0 / Vec2d_Length(v)); }
void Vec3f_Normalize(Vec3f& v) { v *= 1.0f / Vec3f_Length(v); }
void Vec3d_Normalize(Vec3d& v) { v *= 1.0 / Vec3d_Length(v); }
// A negative length reverses the direction.
void Vec3d_SetLength(Vec3d& v, f64 length) { v *= length / Vec3d_Length(v); }

void Vec3f_Cross(Vec3f& out, const Vec3f& a, const Vec3f& b) {
  out = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
void Vec3d_Cross(Vec3d& out, const Vec3d& a, const Vec3d& b) {
  out = {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

bool Vec3d_IsZero(const Vec3d& v) { return v.x == 0.0 && v.y == 0.0 && v.z == 0.0; }
bool Vec3d_Equal(const Vec3d& a, const Vec3d& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
bool Vec3f_IsZero(const Vec3f& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// Estimates the length without a square root. The weights are sqrt(2) - 1 and sqrt(3) - sqrt(2),
// so (1,0,0), (1,1,0) and (1,1,1) come out right. Between those directions it reads high, and
// apart from rounding not low: (3,4,0) gives 4 + 0.414 * 3 = 5.243 instead of 5.
f32 Vec3f_FastLength(const Vec3f& v) {
  f32 a = std::fabs(v.x), b = std::fabs(v.y), c = std::fabs(v.z);
  // Sort so that a >= b >= c.
  if (a < b) std::swap(a, b);
  if (b < c) std::swap(b, c);
  // The first pair needs a second look, since the swap above may have brought up the largest
  // value: (1,2,3) goes to (2,1,3), (2,3,1), then (3,2,1).
  if (a < b) std::swap(a, b);
  return a + 0.41421357f * b + 0.31783724f * c;
}

namespace {
// Rounding can push the cosine of parallel vectors slightly past 1 or -1, where acos returns NaN.
f64 AngleFromCosine(f64 k) {
  if (k >= 1.0) return 0.0;
  if (k <= -1.0) return kMathPi;
  return std::acos(k);
}
}  // namespace

f32 Vec3f_Angle(const Vec3f& a, const Vec3f& b) {
  if (Vec3f_IsZero(a) || Vec3f_IsZero(b)) return 0.0f;
  // Widened to f64 so that squares of very small f32 components do not underflow to 0 and turn the
  // quotient into 0/0.
  f64 la = std::sqrt(f64(a.x) * a.x + f64(a.y) * a.y + f64(a.z) * a.z);
  f64 lb = std::sqrt(f64(b.x) * b.x + f64(b.y) * b.y + f64(b.z) * b.z);
  f64 dot = f64(a.x) * b.x + f64(a.y) * b.y + f64(a.z) * b.z;
  return f32(AngleFromCosine(dot / (la * lb)));
}

f64 Vec3d_Angle(const Vec3d& a, const Vec3d& b) {
  if (Vec3d_IsZero(a) || Vec3d_IsZero(b)) return 0.0;
  return AngleFromCosine(Vec3d_Dot(a, b) / (Vec3d_Length(a) * Vec3d_Length(b)));
}

// Slides the point along the direction onto the plane through the origin with this normal. The
// line runs both ways, so t may be negative, and neither vector has to be unit length. Point
// (1,2,3), direction (0,0,-2), normal (0,0,1): d = -2, t = -1.5, out = (1,2,0).
bool Vec3f_IntersectPlane(Vec3f& out, const Vec3f& point, const Vec3f& direction,
                          const Vec3f& normal) {
  f32 d = Vec3f_Dot(direction, normal);
  // The dot is not normalized, so the cutoff depends on the lengths of both vectors as well as on
  // the angle between them.
  if (d >= -kParallelEpsilon && d <= kParallelEpsilon) {
    out = {0.0f, 0.0f, 0.0f};
    return false;
  }
  f32 t = Vec3f_Dot(point, normal) / d;
  out = point - direction * t;
  return true;
}

// Pitch is negative for a vector pointing up: (1,0,1) gives heading 0 and pitch -pi/4. This
// matches Mat3_FromAngles, where angles (0, pitch, heading) turn the x axis onto the direction of
// v.
void Vec3f_GetAngles(const Vec3f& v, f32& pitch, f32& heading) {
  // A direction with x exactly 0 still gets its true heading (+-pi/2), so that a path
  // running along y is not turned onto x; a vertical or zero vector has heading 0.
  if (v.x == 0.0f)
    heading = v.y > 0.0f ? f32(kMathHalfPi) : v.y < 0.0f ? -f32(kMathHalfPi) : 0.0f;
  else
    heading = std::atan2(v.y, v.x);
  f32 length = Vec3f_Length(v);
  pitch = length == 0.0f ? 0.0f : -Math_ASin(v.z / length);
}

// Solves p = u * e1 + v * e2 and tells whether p lies in the triangle; p is relative to the corner
// that both edges start from. With e1 = (4,0,0), e2 = (0,2,0), p = (1,1,0) and normal (0,0,1): det
// = 8, v = 4 / 8 = 0.5, u = 1 / 4 = 0.25, and the sum 0.75 is inside.
bool Math_TriangleBarycentric(f32* u, f32* v, const Vec3f& p, const Vec3f& e1, const Vec3f& e2,
                              const Vec3f& normal) {
  f32 nx = std::fabs(normal.x), ny = std::fabs(normal.y), nz = std::fabs(normal.z);
  // Project onto the plane that drops the normal's dominant axis.
  auto pick = [&](const Vec3f& w, f32& a, f32& b) {
    // Dropping the dominant axis keeps the projected triangle as large as possible; another axis
    // could flatten it to a line and make det 0. On a tie one of the largest axes is still the one
    // dropped.
    if (ny > nx && ny > nz)
      a = w.x, b = w.z;
    else if (nz > nx)
      a = w.x, b = w.y;
    else
      a = w.y, b = w.z;
  };
  f32 pa, pb, e1a, e1b, e2a, e2b;
  pick(p, pa, pb);
  pick(e1, e1a, e1b);
  pick(e2, e2a, e2b);

  f32 ru = 0.0f, rv = 0.0f;
  bool ok = false;
  f32 det = e1a * e2b - e2a * e1b;
  if (det != 0.0f) {
    rv = (e1a * pb - pa * e1b) / det;
    // Back-substitutes through the larger component of e1, as the other one may be 0 or close to
    // it.
    bool useA = std::fabs(e1a) > std::fabs(e1b);
    f32 div = useA ? e1a : e1b;
    if (div != 0.0f) {
      ru = useA ? (pa - rv * e2a) / e1a : (pb - rv * e2b) / e1b;
      // u needs no upper test of its own: the lower bound on v and the bound on the sum limit it.
      ok = rv >= -kBarycentricEpsilon && rv <= 1.0f + kBarycentricEpsilon &&
           ru >= -kBarycentricEpsilon && ru + rv <= 1.0f + kBarycentricEpsilon;
    }
  }
  // Either pointer may be null. A point outside still gets its coordinates; a degenerate triangle
  // gives 0 and 0.
  if (u) *u = ru;
  if (v) *v = rv;
  return ok;
}

// ---- Scalars ----

f32 Math_ACos(f32 x) { return std::acos(std::clamp(x, -1.0f, 1.0f)); }
f32 Math_ASin(f32 x) { return std::asin(std::clamp(x, -1.0f, 1.0f)); }
f64 Math_ACosD(f64 x) { return std::acos(std::clamp(x, -1.0, 1.0)); }
f64 Math_ASinD(f64 x) { return std::asin(std::clamp(x, -1.0, 1.0)); }

// At least one argument must be nonzero, as the origin is fatal here, unlike in std::atan2.
f64 Math_Atan2(f64 y, f64 x) {
  if (x == 0.0) {
    if (y == 0.0) Sys_Fatal("Atan2 undefined in origo");
    return y > 0.0 ? kMathHalfPi : -kMathHalfPi;
  }
  return std::atan2(y, x);
}

// ---- Matrices ----

void Mat3_Identity(Mat3& m) { Mat3_SetScale(m, 1.0f, 1.0f, 1.0f); }

// A positive angle turns y towards z; Mat3_RotationY turns z towards x, and Mat3_RotationZ turns x
// towards y.
void Mat3_RotationX(Mat3& m, f32 a) {
  f32 c = std::cos(a), s = std::sin(a);
  SetRows(m, {1, 0, 0}, {0, c, -s}, {0, s, c});
  m.counter = 0;
}

void Mat3_RotationY(Mat3& m, f32 b) {
  f32 c = std::cos(b), s = std::sin(b);
  SetRows(m, {c, 0, s}, {0, 1, 0}, {-s, 0, c});
  m.counter = 0;
}

void Mat3_RotationZ(Mat3& m, f32 c) {
  f32 co = std::cos(c), s = std::sin(c);
  SetRows(m, {co, -s, 0}, {s, co, 0}, {0, 0, 1});
  m.counter = 0;
}

// The product RotationZ(c) * RotationY(b) * RotationX(a), written out: a vector turns about x
// first and about z last.
void Mat3_FromAngles(Mat3& m, f32 a, f32 b, f32 c) {
  f32 ca = std::cos(a), sa = std::sin(a);
  f32 cb = std::cos(b), sb = std::sin(b);
  f32 cc = std::cos(c), sc = std::sin(c);
  SetRows(m, {cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
          {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa}, {-sb, cb * sa, cb * ca});
  m.counter = 0;
}

// Inverts Mat3_FromAngles, with results in [0, 2 pi). cy is the absolute cosine of b, so b is
// found within a quarter turn of 0 before wrapping: b = -0.5 comes back as about 5.783.
void Mat3_ToAngles(const Mat3& m, f32& a, f32& b, f32& c) {
  f64 m00 = m.m[0][0], m10 = m.m[1][0];
  f64 cy = std::sqrt(m00 * m00 + m10 * m10);
  f64 ra, rb, rc;
  if (cy > 0.0001) {
    ra = Math_Atan2(m.m[2][1], m.m[2][2]);
    rb = Math_Atan2(-m.m[2][0], cy);
    rc = Math_Atan2(m10, m00);
  } else {
    // With b at a quarter turn, a and c turn about the same axis and only their combination can be
    // recovered. c is fixed at 0 and a takes the whole turn; for c = 0 the entries used here are
    // sin a and cos a.
    ra = Math_Atan2(-m.m[1][2], m.m[1][1]);
    rb = Math_Atan2(-m.m[2][0], cy);
    rc = 0.0;
  }
  a = WrapToF32(ra);
  b = WrapToF32(rb);
  c = WrapToF32(rc);
}

// Multiplies on the right, so the turn happens about the matrix's own axis, before m applies.
// Mat3_RotateByAngles multiplies on the left and turns the result of m instead.
void Mat3_RotateX(Mat3& out, const Mat3& m, f32 a) {
  Mat3 r;
  Mat3_RotationX(r, a);
  Mat3_Multiply(out, m, r);
}

void Mat3_RotateY(Mat3& out, const Mat3& m, f32 b) {
  Mat3 r;
  Mat3_RotationY(r, b);
  Mat3_Multiply(out, m, r);
}

void Mat3_RotateZ(Mat3& out, const Mat3& m, f32 c) {
  Mat3 r;
  Mat3_RotationZ(r, c);
  Mat3_Multiply(out, m, r);
}

void Mat3_RotateByAngles(Mat3& out, const Mat3& m, f32 a, f32 b, f32 c) {
  Mat3 r;
  Mat3_FromAngles(r, a, b, c);
  Mat3_Multiply(out, r, m);
}

void Mat3_SetScale(Mat3& m, f32 sx, f32 sy, f32 sz) {
  SetRows(m, {sx, 0, 0}, {0, sy, 0}, {0, 0, sz});
  m.counter = 0;
}

// The axis must be unit length, since neither the quaternion nor its conversion normalizes it.
void Mat3_FromAxisAngle(Mat3& m, const Vec3f& axis, f32 angle) {
  Quat q;
  Quat_FromAxisAngle(q, axis, angle);
  Quat_ToMat3(m, q);
}

// Builds a rotation whose third row is the direction of d, so that transforming d gives (0, 0,
// length). The second row is horizontal, and d = (0,0,1) yields the identity. A zero d leaves all
// rows zero.
void Mat3_FromDirection(Mat3& m, const Vec3f& d) {
  Vec3f s = {d.y, -d.x, 0.0f};
  // A vertical d has no horizontal perpendicular to derive, and normalizing the zero vector would
  // give NaN, so y is used.
  if (d.x == 0.0f && d.y == 0.0f)
    s = {0.0f, 1.0f, 0.0f};
  else
    Vec3f_Normalize(s);
  Vec3f u, v, w;
  Vec3f_Cross(u, s, d);
  Vec3f_Cross(v, d, u);
  NormalizeUnlessZero(u);
  NormalizeUnlessZero(v);
  Vec3f_Cross(w, u, v);
  NormalizeUnlessZero(w);
  SetRows(m, u, v, w);
  m.counter = 0;
}

// Cofactors divided by the determinant, which must not be 0. Unlike Mat3_Transpose, this also
// inverts scaled matrices.
void Mat3_Invert(Mat3& out, const Mat3& m) {
  const auto& a = m.m;
  f32 c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  f32 c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  f32 c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  f32 det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  f32 k = 1.0f / det;
  Mat3 r;
  r.m[0][0] = c00 * k;
  r.m[1][0] = c01 * k;
  r.m[2][0] = c02 * k;
  r.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
  r.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
  r.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
  r.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
  r.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
  r.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
  r.counter = m.counter + 1;
  out = r;
}

void Mat3_Transpose(Mat3& out, const Mat3& m) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m.m[j][i];
  // Moving entries adds no rounding error, so the count stays as it is.
  r.counter = m.counter;
  out = r;
}

void Mat3_Multiply(Mat3& out, const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  r.counter = a.counter + b.counter + 1;
  out = r;
}

// For pure rotations: once the limit is passed, the clean-up also removes any scale in the
// product.
void Mat3_Compose(Mat3& out, const Mat3& a, const Mat3& b) {
  Mat3_Multiply(out, a, b);
  if (out.counter > kMathCounterLimit) Mat3_Orthonormalize(out);
}

// Row 0 keeps its direction, row 1 is rebuilt from rows 2 and 0 without reading its old value, and
// row 2 is then made perpendicular to both. The cross product order makes the result right-handed.
void Mat3_Orthonormalize(Mat3& m) {
  Vec3f r0 = Mat3_Row(m, 0), r1, r2 = Mat3_Row(m, 2);
  NormalizeUnlessZero(r0);
  Vec3f_Cross(r1, r2, r0);
  NormalizeUnlessZero(r1);
  Vec3f_Cross(r2, r0, r1);
  NormalizeUnlessZero(r2);
  SetRows(m, r0, r1, r2);
  m.counter = 0;
}

Vec3f Mat3_Transform(const Mat3& m, const Vec3f& v) {
  const auto& a = m.m;
  return {a[0][0] * v.x + a[0][1] * v.y + a[0][2] * v.z,
          a[1][0] * v.x + a[1][1] * v.y + a[1][2] * v.z,
          a[2][0] * v.x + a[2][1] * v.y + a[2][2] * v.z};
}

Vec3d Mat3_TransformVec3d(const Mat3& m, const Vec3d& v) {
  const auto& a = m.m;
  return {a[0][0] * v.x + a[0][1] * v.y + a[0][2] * v.z,
          a[1][0] * v.x + a[1][1] * v.y + a[1][2] * v.z,
          a[2][0] * v.x + a[2][1] * v.y + a[2][2] * v.z};
}

// Multiplies by the transpose, which for a rotation undoes Mat3_Transform without computing an
// inverse.
Vec3f Mat3_TransposeTransform(const Mat3& m, const Vec3f& v) {
  const auto& a = m.m;
  return {a[0][0] * v.x + a[1][0] * v.y + a[2][0] * v.z,
          a[0][1] * v.x + a[1][1] * v.y + a[2][1] * v.z,
          a[0][2] * v.x + a[1][2] * v.y + a[2][2] * v.z};
}

Vec3d Mat3_TransposeTransformVec3d(const Mat3& m, const Vec3d& v) {
  const auto& a = m.m;
  return {a[0][0] * v.x + a[1][0] * v.y + a[2][0] * v.z,
          a[0][1] * v.x + a[1][1] * v.y + a[2][1] * v.z,
          a[0][2] * v.x + a[1][2] * v.y + a[2][2] * v.z};
}

Vec3f Mat3_Row(const Mat3& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }
Vec3f Mat3_Column(const Mat3& m, int c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }

// ---- Quaternions ----

void Quat_Identity(Quat& q) { q = {0.0f, 0.0f, 0.0f, 1.0f, 0}; }

void Quat_FromAxisAngle(Quat& q, const Vec3f& axis, f32 angle) {
  f32 s = std::sin(angle * 0.5f);
  q = {axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f), 0};
}

// Same angle order as Mat3_FromAngles: x first, z last.
void Quat_FromAngles(Quat& q, f32 a, f32 b, f32 c) {
  f32 ca = std::cos(a * 0.5f), sa = std::sin(a * 0.5f);
  f32 cb = std::cos(b * 0.5f), sb = std::sin(b * 0.5f);
  f32 cc = std::cos(c * 0.5f), sc = std::sin(c * 0.5f);
  q.x = sa * cb * cc - ca * sb * sc;
  q.y = ca * sb * cc + sa * cb * sc;
  q.z = ca * cb * sc - sa * sb * cc;
  q.w = ca * cb * cc + sa * sb * sc;
  q.counter = 0;
}

f32 Quat_Dot(const Quat& q1, const Quat& q2) {
  return q1.x * q2.x + q1.y * q2.y + q1.z * q2.z + q1.w * q2.w;
}

// q and -q are the same rotation, so a negative dot is negated and flagged, to take the shorter
// arc. A dot of -0.5 gives flip 1, angle 1.047 and inverse sine 1.155. An angle of 0 gets 1 in
// place of a division by 0.
void Quat_SlerpSetup(i32& flip, f32& angle, f32& inverseSine, const Quat& q1, const Quat& q2) {
  f32 k = Quat_Dot(q1, q2);
  flip = 0;
  if (k < -kSlerpEpsilon) {
    k = -k;
    flip = 1;
  } else if (k < 0.0f) {
    k = 0.0f;
  }
  // Clamped: a dot of unit quaternions may round past 1.
  angle = Math_ACos(k);
  inverseSine = angle == 0.0f ? 1.0f : 1.0f / std::sin(angle);
}

Quat Quat_Slerp(const Quat& q1, const Quat& q2, f32 t) {
  i32 flip = 0;
  f32 theta = 0.0f, inverseSine = 1.0f;
  Quat_SlerpSetup(flip, theta, inverseSine, q1, q2);
  if (theta == 0.0f) return q1;
  const f32 sign = flip ? -1.0f : 1.0f;
  f32 a, b;
  // For small angles the sine weights are nearly linear, and the plain weights avoid dividing by a
  // sine close to 0.
  if (theta < 0.01f) {
    a = 1.0f - t;
    b = t;
  } else {
    a = std::sin(theta - theta * t) * inverseSine;
    b = std::sin(theta * t) * inverseSine;
  }
  // Only the second weight changes sign, so after a flip t = 1 ends at -q2, which is the same
  // rotation as q2.
  b *= sign;
  return {a * q1.x + b * q2.x, a * q1.y + b * q2.y, a * q1.z + b * q2.z, a * q1.w + b * q2.w,
          q1.counter + q2.counter + 1};
}

void Quat_Multiply(Quat& out, const Quat& a, const Quat& b) {
  Quat r;
  r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
  r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
  r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
  r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
  r.counter = a.counter + b.counter + 1;
  out = r;
}

void Quat_Compose(Quat& out, const Quat& q1, const Quat& q2) {
  Quat_Multiply(out, q1, q2);
  if (out.counter > kMathCounterLimit) {
    Quat_Normalize(out);
    // Quat_Normalize does not touch the counter, so it is reset here; otherwise each later Compose
    // would normalize again.
    out.counter = 0;
  }
}

void Quat_Normalize(Quat& q) {
  f32 k = 1.0f / std::sqrt(Quat_Dot(q, q));
  q.x *= k, q.y *= k, q.z *= k, q.w *= k;
}

// The inverse rotation, provided q is unit length.
void Quat_Conjugate(Quat& out, const Quat& q) { out = {-q.x, -q.y, -q.z, q.w, q.counter}; }

// Needs a unit quaternion, as the 1 - 2 * (...) diagonal assumes it. The count held in q is not
// passed on, whereas Quat_FromMat3 does keep the matrix's count.
void Quat_ToMat3(Mat3& m, const Quat& q) {
  f32 x = q.x, y = q.y, z = q.z, w = q.w;
  SetRows(m, {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)});
  m.counter = 0;
}

void Quat_FromMat3(Quat& q, const Mat3& mat) {
  const auto& m = mat.m;
  f32 t = m[0][0] + m[1][1] + m[2][2];
  f32 e[4];  // x, y, z, w
  // For a rotation the trace is 4 * w * w - 1, so a positive one means w is above 0.5 and is a
  // sound divisor. Otherwise the largest of x, y and z takes that role. A half turn about z has
  // diagonal (-1,-1,1) and trace -1: i = 2, s = 2, and the result is (0,0,1,0).
  if (t > 0.0f) {
    f32 s = std::sqrt(t + 1.0f);
    e[3] = s * 0.5f;
    s = 0.5f / s;
    e[0] = (m[2][1] - m[1][2]) * s;
    e[1] = (m[0][2] - m[2][0]) * s;
    e[2] = (m[1][0] - m[0][1]) * s;
  } else {
    // Largest diagonal element; a tie keeps the earlier axis.
    int i = 0;
    if (m[1][1] > m[0][0]) i = 1;
    if (m[2][2] > m[i][i]) i = 2;
    // The cyclic order x, y, z, x gives the difference for w below the right sign for each choice
    // of i.
    static constexpr int kNext[3] = {1, 2, 0};
    int j = kNext[i], k = kNext[j];
    // Rounding may take the sum below 0, where the root would be NaN.
    f32 s = std::sqrt(std::max(m[i][i] - m[j][j] - m[k][k] + 1.0f, 0.0f));
    e[i] = s * 0.5f;
    s = s == 0.0f ? 0.0f : 0.5f / s;
    e[j] = (m[j][i] + m[i][j]) * s;
    e[k] = (m[k][i] + m[i][k]) * s;
    e[3] = (m[k][j] - m[j][k]) * s;
  }
  q = {e[0], e[1], e[2], e[3], mat.counter};
}
