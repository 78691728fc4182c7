#include "core/random.h"

void Rand_Reset(RandState& state) { state = {0xC8FB1A07u, 0x39EA7756u, 0x7FF13CCDu}; }

void Rand_Seed(RandState& state, u32 seed) {
  Rand_Reset(state);
  state.s0 ^= seed;
  state.s1 += seed << 15;
  state.s2 -= seed << 9;
}

u32 Rand_Int(RandState& state, u32 n) {
  u32 r = Rand_Next(state);
  // n = 0 has no meaning; answer 0 instead of dividing by zero.
  return n ? r % n : 0;
}
