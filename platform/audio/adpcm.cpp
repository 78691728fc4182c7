// IMA ADPCM: 4-bit codes, channels interleaved frame by frame, the high half of a byte first.
#include "platform/audio/sound.h"

namespace {

// Step sizes indexed by stepIndex, which the clamp at the end of the decode loop holds within
// 0..88, the bounds of this table.
constexpr i16 kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Bit 3 of a code is only the sign, so both halves are alike: magnitudes 0..3 shrink the step,
// 4..7 enlarge it.
constexpr i8 kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

void Adpcm_Reset(AdpcmState* state, u16 channels) {
  *state = AdpcmState{};
  state->channels = channels;
}

// Returns the number of whole frames decoded. The state carries over between calls; if
// nibblePending is left set, the next src must begin with the same, half-used byte.
u32 Adpcm_Decode(const u8* src, u32 srcBytes, i16* dst, u32 frames, AdpcmState* state) {
  const u32 channels = state->channels == 2 ? 2 : 1;
  u32 pos = 0;
  bool low = state->nibblePending != 0;
  u32 f = 0;
  for (; f < frames; ++f) {
    if (pos >= srcBytes) break;
    // With 3 bytes and a low half pending, 5 codes are left: two stereo frames decode and the
    // fifth code stays unread.
    const u64 codesLeft = u64(srcBytes - pos) * 2 - (low ? 1 : 0);
    if (codesLeft < channels) break;
    for (u32 c = 0; c < channels; ++c) {
      const u8 b = src[pos];
      const u8 code = low ? (b & 0x0F) : (b >> 4);
      if (low) ++pos;
      low = !low;
      const i32 step = kStepTable[state->stepIndex[c]];
      // With step 7, code 5 gives 0 + 7 + 1 = 8, and the index rises by 4.
      i32 diff = step >> 3;
      if (code & 4) diff += step;
      if (code & 2) diff += step >> 1;
      if (code & 1) diff += step >> 2;
      i32 p = state->predictor[c] + ((code & 8) ? -diff : diff);
      p = p < -32768 ? -32768 : p > 32767 ? 32767 : p;
      state->predictor[c] = i16(p);
      dst[f * channels + c] = i16(p);
      i32 idx = state->stepIndex[c] + kIndexTable[code];
      state->stepIndex[c] = i16(idx < 0 ? 0 : idx > 88 ? 88 : idx);
    }
  }
  state->nibblePending = low ? 1 : 0;
  return f;
}
