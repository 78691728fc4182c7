/*
 * Packs samples into a file image: a fixed header, then PCM data or four-bit ADPCM codes. The
 * encoder keeps a running prediction for each channel and updates it as a decoder would, so
 * rounding errors do not build up between the two. The frame count is the sample count divided by
 * the channel count, which therefore must not be zero.
 */
#include "tests/support/sample_files.h"

namespace {

// The standard IMA ADPCM step sizes, growing by roughly a tenth per entry.
constexpr i32 kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the code without its sign bit: small differences shrink the step slowly, large ones
// widen it quickly.
constexpr i32 kIndex[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct Encoder {
  i32 predictor = 0;
  i32 index = 0;
  // Bit 8 is the sign; bits 4, 2 and 1 stand for a whole, half and quarter step. From a fresh
  // state the step is 7, so sample 10 gives code 6 (7 + 3), a predictor of 10 and an index of 6.
  u8 Encode(i32 sample) {
    const i32 step = kSteps[index];
    i32 diff = sample - predictor;
    u8 code = 0;
    if (diff < 0) {
      code = 8;
      diff = -diff;
    }
    i32 delta = step >> 3;
    if (diff >= step) { code |= 4; diff -= step; delta += step; }
    if (diff >= step >> 1) { code |= 2; diff -= step >> 1; delta += step >> 1; }
    if (diff >= step >> 2) { code |= 1; delta += step >> 2; }
    // The predictor follows the quantised delta, not the real sample, because a decoder sees only
    // the codes.
    predictor += (code & 8) ? -delta : delta;
    predictor = predictor < -32768 ? -32768 : predictor > 32767 ? 32767 : predictor;
    index += kIndex[code & 7];
    index = index < 0 ? 0 : index > 88 ? 88 : index;
    return code;
  }
};

}  // namespace

Bytes SampleFile_Build(const SampleFileHeader& h, const Bytes& data) {
  ByteWriter w;
  w.Text("KXSF").U16(h.storageType).U16(h.bitsPerSample).U16(h.channels).U16(0);
  w.U32(h.samplesPerSecond).U32(h.frameCount).Raw(data);
  return w.Take();
}

Bytes SampleFile_Pcm16(u16 storageType, u16 channels, u32 rate, const std::vector<i16>& samples) {
  ByteWriter data;
  for (i16 s : samples) data.U16(u16(s));
  return SampleFile_Build({storageType, 16, channels, rate, u32(samples.size() / channels)}, data.Data());
}

Bytes SampleFile_Pcm8(u16 storageType, u16 channels, u32 rate, const std::vector<u8>& samples) {
  return SampleFile_Build({storageType, 8, channels, rate, u32(samples.size() / channels)},
                          Bytes(samples.begin(), samples.end()));
}

Bytes SampleFile_EncodeAdpcm(u16 channels, const std::vector<i16>& samples) {
  // Stereo samples alternate between two independent encoders; any other channel count uses the
  // first alone.
  Encoder enc[2];
  Bytes out;
  for (size_t i = 0; i < samples.size(); ++i) {
    const u8 code = enc[channels == 2 ? i % 2 : 0].Encode(samples[i]);
    if (i % 2 == 0)
      out.push_back(u8(code << 4));
    else
      out.back() |= code;
  }
  return out;
}

Bytes SampleFile_Adpcm(u16 storageType, u16 channels, u32 rate, const std::vector<i16>& samples) {
  return SampleFile_Build({storageType, 16, channels, rate, u32(samples.size() / channels)},
                          SampleFile_EncodeAdpcm(channels, samples));
}
