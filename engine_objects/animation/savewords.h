// Little-endian words of the animation objects' saved states, read and written field by field
// so that a save holds the same bytes whatever the host.
#pragma once
#include <bit>

#include "core/types.h"

namespace savewords {

inline void PutU32(u8*& p, u32 v) {
  for (int i = 0; i < 4; ++i) *p++ = u8(v >> (8 * i));
}
inline u32 GetU32(const u8*& p) {
  u32 v = 0;
  for (int i = 0; i < 4; ++i) v |= u32(*p++) << (8 * i);
  return v;
}
inline void PutF32(u8*& p, f32 v) { PutU32(p, std::bit_cast<u32>(v)); }
inline f32 GetF32(const u8*& p) { return std::bit_cast<f32>(GetU32(p)); }
inline void PutF64(u8*& p, f64 v) {
  const u64 bits = std::bit_cast<u64>(v);
  PutU32(p, u32(bits));
  PutU32(p, u32(bits >> 32));
}
inline f64 GetF64(const u8*& p) {
  const u64 low = GetU32(p);
  return std::bit_cast<f64>(low | u64(GetU32(p)) << 32);
}

}  // namespace savewords
