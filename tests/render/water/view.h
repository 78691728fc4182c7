// A view orientation with world z up: the camera looks along the heading (degrees from +y
// towards +x), pitched up by `pitch` degrees and rolled by `roll` degrees. Its columns are the
// camera's axes in the world: right, down the screen, forward.
#pragma once
#include <cmath>

#include "core/math.h"

inline Mat3 WaterView(f32 heading, f32 pitch, f32 roll = 0.0f) {
  const f32 k = 3.14159265f / 180.0f, h = heading * k, a = pitch * k, r = roll * k;
  const Vec3f f{std::sin(h) * std::cos(a), std::cos(h) * std::cos(a), std::sin(a)};
  auto cross = [](const Vec3f& p, const Vec3f& q) {
    return Vec3f{p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x};
  };
  const Vec3f right0{std::cos(h), -std::sin(h), 0};
  const Vec3f down0 = cross(f, right0);
  const Vec3f right{right0.x * std::cos(r) - down0.x * std::sin(r), right0.y * std::cos(r) - down0.y * std::sin(r),
                    right0.z * std::cos(r) - down0.z * std::sin(r)};
  const Vec3f down = cross(f, right);
  Mat3 m{};
  const Vec3f cols[3] = {right, down, f};
  for (int c = 0; c < 3; ++c) {
    m.m[0][c] = cols[c].x;
    m.m[1][c] = cols[c].y;
    m.m[2][c] = cols[c].z;
  }
  return m;
}
