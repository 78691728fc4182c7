// Vectors, rotation matrices, quaternions and a few geometric helpers.
//
// World positions are Vec3d in engine units (4096 per metre); orientations are Mat3 (single
// precision, row-major, rotating column vectors) or three angles in radians. Three angles
// (a, b, c) stand for M = Rz(c) x Ry(b) x Rx(a): rotate about X first, then Y, then Z.
// World axes: x and y horizontal, z up; an object's forward axis is its y axis, so heading 0
// points along +y and a positive rotation about Z turns it towards -x.
//
// Outputs are written through the first reference argument(s); scalar results are returned.
// Nothing here allocates and no tables are built at start-up.
#pragma once

#include "core/types.h"

struct Vec2f {
  f32 x, y;
};
struct Vec2d {
  f64 x, y;
};
struct Vec3f {
  f32 x, y, z;
};
struct Vec3d {
  f64 x, y, z;
};

// Nine elements row by row (m[r][c] is element 3r + c), then the change counter: 0 for a freshly
// built matrix, left + right + 1 for a product. Scripts and parameters see this exact layout.
struct Mat3 {
  f32 m[3][3];
  u32 counter;
};

// x, y, z, w and the change counter (0 when built from angles or an axis).
struct Quat {
  f32 x, y, z, w;
  u32 counter;
};

static_assert(sizeof(Vec2f) == 8);
static_assert(sizeof(Vec2d) == 16);
static_assert(sizeof(Vec3f) == 12);
static_assert(sizeof(Vec3d) == 24);
static_assert(sizeof(Mat3) == 40);
static_assert(sizeof(Quat) == 20);

// A stored composition whose counter exceeds this is re-orthonormalised (matrix) or
// renormalised (quaternion) and its counter reset to 0.
inline constexpr u32 kMathCounterLimit = 1000;

inline constexpr f64 kMathPi = 3.14159265358979323846;
inline constexpr f64 kMathTwoPi = 2.0 * kMathPi;
inline constexpr f64 kMathHalfPi = 0.5 * kMathPi;

constexpr f64 Math_DegreesToRadians(f64 degrees) { return degrees * (kMathPi / 180.0); }
constexpr f64 Math_RadiansToDegrees(f64 radians) { return radians * (180.0 / kMathPi); }
// Brings an angle into [0, 2 pi).
f64 Math_WrapAngle(f64 radians);

// ---- Vector arithmetic (component-wise; shared by every 3D module) ----

constexpr Vec2f operator+(Vec2f a, Vec2f b) { return {a.x + b.x, a.y + b.y}; }
constexpr Vec2f operator-(Vec2f a, Vec2f b) { return {a.x - b.x, a.y - b.y}; }
constexpr Vec2f operator*(Vec2f a, f32 s) { return {a.x * s, a.y * s}; }
constexpr Vec2d operator+(Vec2d a, Vec2d b) { return {a.x + b.x, a.y + b.y}; }
constexpr Vec2d operator-(Vec2d a, Vec2d b) { return {a.x - b.x, a.y - b.y}; }
constexpr Vec2d operator*(Vec2d a, f64 s) { return {a.x * s, a.y * s}; }

constexpr Vec3f operator+(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3f operator-(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3f operator-(Vec3f a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3f operator*(Vec3f a, f32 s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3f operator*(f32 s, Vec3f a) { return a * s; }
constexpr Vec3f& operator+=(Vec3f& a, Vec3f b) { return a = a + b; }
constexpr Vec3f& operator-=(Vec3f& a, Vec3f b) { return a = a - b; }
constexpr Vec3f& operator*=(Vec3f& a, f32 s) { return a = a * s; }

constexpr Vec3d operator+(Vec3d a, Vec3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vec3d operator-(Vec3d a, Vec3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vec3d operator-(Vec3d a) { return {-a.x, -a.y, -a.z}; }
constexpr Vec3d operator*(Vec3d a, f64 s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vec3d operator*(f64 s, Vec3d a) { return a * s; }
constexpr Vec3d& operator+=(Vec3d& a, Vec3d b) { return a = a + b; }
constexpr Vec3d& operator-=(Vec3d& a, Vec3d b) { return a = a - b; }
constexpr Vec3d& operator*=(Vec3d& a, f64 s) { return a = a * s; }

constexpr Vec3f Vec3f_FromVec3d(const Vec3d& v) { return {f32(v.x), f32(v.y), f32(v.z)}; }
constexpr Vec3d Vec3d_FromVec3f(const Vec3f& v) { return {v.x, v.y, v.z}; }

// ---- Vectors ----

f32 Vec2f_Length(const Vec2f& v);
f64 Vec2d_Length(const Vec2d& v);
f32 Vec3f_Length(const Vec3f& v);
f64 Vec3d_Length(const Vec3d& v);
f32 Vec3f_LengthSq(const Vec3f& v);
f64 Vec3d_LengthSq(const Vec3d& v);

f32 Vec2f_Dot(const Vec2f& a, const Vec2f& b);
f64 Vec2d_Dot(const Vec2d& a, const Vec2d& b);
f32 Vec3f_Dot(const Vec3f& a, const Vec3f& b);
f64 Vec3d_Dot(const Vec3d& a, const Vec3d& b);

f32 Vec2f_Distance(const Vec2f& a, const Vec2f& b);
f64 Vec3d_Distance(const Vec3d& a, const Vec3d& b);
f64 Vec3d_DistanceSq(const Vec3d& a, const Vec3d& b);

// In place, scaled by 1 / length; a zero vector gives non-finite components (callers test first).
void Vec2f_Normalize(Vec2f& v);
void Vec2d_Normalize(Vec2d& v);
void Vec3f_Normalize(Vec3f& v);
void Vec3d_Normalize(Vec3d& v);
// v scaled to the given length (same zero-vector caveat).
void Vec3d_SetLength(Vec3d& v, f64 length);

// out = a x b (out may alias a or b).
void Vec3f_Cross(Vec3f& out, const Vec3f& a, const Vec3f& b);
void Vec3d_Cross(Vec3d& out, const Vec3d& a, const Vec3d& b);

// Exact comparisons of all components.
bool Vec3d_IsZero(const Vec3d& v);
bool Vec3d_Equal(const Vec3d& a, const Vec3d& b);
bool Vec3f_IsZero(const Vec3f& v);

// max + 0.41421357 mid + 0.31783724 min of the absolute components: within a few percent,
// without a square root.
f32 Vec3f_FastLength(const Vec3f& v);

// Angle between two vectors in [0, pi]; 0 when either is the zero vector.
f32 Vec3f_Angle(const Vec3f& a, const Vec3f& b);
f64 Vec3d_Angle(const Vec3d& a, const Vec3d& b);

// Where the line point + t direction meets the plane through the origin with the given normal:
// false (out = zero) when the line is parallel to the plane within 0.00001.
bool Vec3f_IntersectPlane(Vec3f& out, const Vec3f& point, const Vec3f& direction,
                          const Vec3f& normal);

// heading = atan2(y, x) (0 for a vertical or zero vector); pitch = -asin(z / length), 0 for
// the zero vector. Mat3_FromAngles(0, pitch, heading) turns +x onto the vector's direction.
void Vec3f_GetAngles(const Vec3f& v, f32& pitch, f32& heading);

// Solves p = u e1 + v e2 (p relative to the triangle's first vertex, e1 and e2 its edges) in
// the plane that drops the normal's largest axis. Either output may be null. True when no
// divisor was 0 and the point lies in the triangle within 0.00001.
bool Math_TriangleBarycentric(f32* u, f32* v, const Vec3f& p, const Vec3f& e1, const Vec3f& e2,
                              const Vec3f& normal);

// ---- Scalars ----

// Arc cosine / arc sine of the argument clamped to [-1, 1].
f32 Math_ACos(f32 x);
f32 Math_ASin(f32 x);
f64 Math_ACosD(f64 x);
f64 Math_ASinD(f64 x);
// atan2 that is fatal ("Atan2 undefined in origo") when x and y are both 0.
f64 Math_Atan2(f64 y, f64 x);

// ---- Matrices ----

void Mat3_Identity(Mat3& m);
void Mat3_RotationX(Mat3& m, f32 a);
void Mat3_RotationY(Mat3& m, f32 b);
void Mat3_RotationZ(Mat3& m, f32 c);
// Rz(c) x Ry(b) x Rx(a), counter 0.
void Mat3_FromAngles(Mat3& m, f32 a, f32 b, f32 c);
// The inverse of Mat3_FromAngles, each angle in [0, 2 pi).
void Mat3_ToAngles(const Mat3& m, f32& a, f32& b, f32& c);
// out = m x Rx(a) (resp. Ry, Rz): a rotation about the matrix's own axis; counter m's + 1.
void Mat3_RotateX(Mat3& out, const Mat3& m, f32 a);
void Mat3_RotateY(Mat3& out, const Mat3& m, f32 b);
void Mat3_RotateZ(Mat3& out, const Mat3& m, f32 c);
// out = Mat3_FromAngles(a, b, c) x m: a rotation in the fixed frame; counter m's + 1.
void Mat3_RotateByAngles(Mat3& out, const Mat3& m, f32 a, f32 b, f32 c);
void Mat3_SetScale(Mat3& m, f32 sx, f32 sy, f32 sz);
// The matrix of the quaternion (axis sin(angle / 2), cos(angle / 2)); the axis is not normalised.
void Mat3_FromAxisAngle(Mat3& m, const Vec3f& axis, f32 angle);
// Orthonormal basis with row 2 along d and row 1 along the horizontal side (d.y, -d.x, 0).
void Mat3_FromDirection(Mat3& m, const Vec3f& d);
// Inverse by cofactors (no test for a zero determinant); counter m's + 1.
void Mat3_Invert(Mat3& out, const Mat3& m);
void Mat3_Transpose(Mat3& out, const Mat3& m);
// out = a x b; counter a's + b's + 1. out may alias a or b.
void Mat3_Multiply(Mat3& out, const Mat3& a, const Mat3& b);
// Mat3_Multiply for a stored orientation: past kMathCounterLimit the result is
// re-orthonormalised (Mat3_Orthonormalize) and its counter reset.
void Mat3_Compose(Mat3& out, const Mat3& a, const Mat3& b);
// Row 0 normalised; row 1 = unit(row 2 x row 0); row 2 = unit(row 0 x row 1); a zero row is
// left unscaled. Counter 0.
void Mat3_Orthonormalize(Mat3& m);
// m v and m^T v (column vectors).
Vec3f Mat3_Transform(const Mat3& m, const Vec3f& v);
Vec3d Mat3_TransformVec3d(const Mat3& m, const Vec3d& v);
Vec3f Mat3_TransposeTransform(const Mat3& m, const Vec3f& v);
Vec3d Mat3_TransposeTransformVec3d(const Mat3& m, const Vec3d& v);
Vec3f Mat3_Row(const Mat3& m, int r);
Vec3f Mat3_Column(const Mat3& m, int c);

// ---- Quaternions ----

void Quat_Identity(Quat& q);
// (axis sin(angle / 2), cos(angle / 2)), counter 0.
void Quat_FromAxisAngle(Quat& q, const Vec3f& axis, f32 angle);
// The same rotation as Mat3_FromAngles, counter 0.
void Quat_FromAngles(Quat& q, f32 a, f32 b, f32 c);
f32 Quat_Dot(const Quat& q1, const Quat& q2);
// For slerp from q1 to q2: flip = 1 when q2 must be negated (dot < -0.00000001), angle = acos of
// the (made non-negative) dot, inverseSine = 1 / sin(angle), or 1 when the angle is 0.
void Quat_SlerpSetup(i32& flip, f32& angle, f32& inverseSine, const Quat& q1, const Quat& q2);
// The stored-rotation slerp from q1 (t = 0) to q2 (t = 1): q1 itself when the angle is 0, a
// straight blend below 0.01, else the sine weights; the counter is both counters + 1 (q1's
// own when the angle is 0). Not normalised.
Quat Quat_Slerp(const Quat& q1, const Quat& q2, f32 t);
// Hamilton product q1 q2; counter q1's + q2's + 1. out may alias q1 or q2.
void Quat_Multiply(Quat& out, const Quat& q1, const Quat& q2);
// Quat_Multiply for a stored rotation: past kMathCounterLimit the result is normalised and its
// counter reset.
void Quat_Compose(Quat& out, const Quat& q1, const Quat& q2);
void Quat_Normalize(Quat& q);
// (-x, -y, -z, w), same counter.
void Quat_Conjugate(Quat& out, const Quat& q);
// The rotation matrix of a unit quaternion (not normalised first); counter 0.
void Quat_ToMat3(Mat3& m, const Quat& q);
// The quaternion of a rotation matrix by the trace method; takes the matrix's counter.
void Quat_FromMat3(Quat& q, const Mat3& m);
