// Level parameters are outside input: a value off its range, or not a number at all, must not
// drive a loop count, a division or an allocation. These bring a loaded value back into its
// range; a value that is not a number takes the parameter's default.
#pragma once
#include <cmath>

#include "core/types.h"

template <typename T>
inline T LevelParam_Clamp(T value, T lo, T hi, T fallback) {
  if (!std::isfinite(value)) return std::isinf(value) ? (value > 0 ? hi : lo) : fallback;
  return value < lo ? lo : (value > hi ? hi : value);
}

inline i32 LevelParam_ClampInt(i32 value, i32 lo, i32 hi) { return value < lo ? lo : (value > hi ? hi : value); }

// A level expression's value as a byte the way the objects read switches: truncated, and 0
// for what is not a number or does not fit.
inline u8 LevelParam_TruncByte(f64 value) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) return 0;
  return u8(i64(value) & 0xFF);
}
