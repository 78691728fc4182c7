// Writer for "KXSF" sample files: the 20-byte header and PCM frames or IMA ADPCM codes (an
// encoder of our own, high half of each byte first, channels interleaved frame by frame).
#pragma once
#include <vector>

#include "core/types.h"
#include "tests/support/bytes.h"

struct SampleFileHeader {
  u16 storageType = 1;  // 0 streamed PCM, 1 held PCM, 2 streamed ADPCM, 3 held ADPCM
  u16 bitsPerSample = 16;
  u16 channels = 1;
  u32 samplesPerSecond = 22050;
  u32 frameCount = 0;
};

// The header as given, followed by `data` as it is.
Bytes SampleFile_Build(const SampleFileHeader& header, const Bytes& data);
// 16-bit PCM; the frame count is samples / channels.
Bytes SampleFile_Pcm16(u16 storageType, u16 channels, u32 rate, const std::vector<i16>& samples);
Bytes SampleFile_Pcm8(u16 storageType, u16 channels, u32 rate, const std::vector<u8>& samples);
// IMA ADPCM codes of the samples, 16 bits per decoded sample.
Bytes SampleFile_Adpcm(u16 storageType, u16 channels, u32 rate, const std::vector<i16>& samples);
// The codes alone: one nibble per sample, packed high half first, a last odd nibble in a
// byte of its own.
Bytes SampleFile_EncodeAdpcm(u16 channels, const std::vector<i16>& samples);
