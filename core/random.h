// A small, fast pseudo-random generator with explicit state: every user owns its state, so a
// sequence depends only on its seed and on the order of the draws from that state.
#pragma once

#include "core/types.h"

struct RandState {
  u32 s0, s1, s2;
};

// The initial state.
void Rand_Reset(RandState& state);
// Reset, then mix the seed in; seed 0 equals Rand_Reset.
void Rand_Seed(RandState& state, u32 seed);
// One step: s2 ^= s0 >> 7; s1 ^= s2; s0 += s1; returns the new s0.
inline u32 Rand_Next(RandState& state) {
  state.s2 ^= state.s0 >> 7;
  state.s1 ^= state.s2;
  state.s0 += state.s1;
  return state.s0;
}
// [0, 1) in steps of 1 / 65536, from the low 16 bits of one step.
inline f64 Rand_Float(RandState& state) { return f64(Rand_Next(state) & 0xFFFFu) / 65536.0; }
// next mod n, for n > 0 (one step).
u32 Rand_Int(RandState& state, u32 n);
