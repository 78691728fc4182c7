/*
 * Tests the LZSS codec by compressing inputs, expanding them again and comparing the bytes.
 * Compress and Expand wrap the buffer calls for the round trips, while ReadItems decodes a stream
 * independently of the expander, so the choice of literals and matches can be checked too. The
 * later tests pass short outputs, cut streams and a stream with no proper end, and expect a
 * reported result with no write past the given size.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/util/lzss.h"

namespace {

// The output is sized by the worst-case bound, so a negative result here is a test failure. It
// then yields an empty vector instead of a huge resize.
std::vector<u8> Compress(const std::vector<u8>& in) {
  std::vector<u8> out(Lzss_CompressBound((u32)in.size()));
  i64 n = Lzss_CompressBuffer(in.data(), (u32)in.size(), out.data(), (u32)out.size());
  EXPECT_GE(n, 0);
  out.resize(n < 0 ? 0 : (size_t)n);
  return out;
}

std::vector<u8> Expand(const std::vector<u8>& in, u32 capacity, LzssResult* result) {
  std::vector<u8> out(capacity);
  u32 size = 0;
  *result = Lzss_ExpandBuffer(in.data(), (u32)in.size(), out.data(), capacity, &size);
  // Keeps just the bytes reported as written, so a failed expansion can still be compared with the
  // start of the input.
  out.resize(size);
  return out;
}

// Reads the items of a stream back: literal count, match lengths, and whether it ended.
struct Items {
  u32 literals = 0;
  std::vector<u32> matches;
  bool ended = false;
  u32 bits = 0;
};

// A set flag bit is followed by an 8-bit literal, 9 bits in all. A clear flag is followed by an
// 11-bit window position and a 7-bit length, 19 bits in all. Position 0 is the end item and has no
// length.
Items ReadItems(const std::vector<u8>& data) {
  Items items;
  LzssBitReader r;
  Lzss_InitReader(&r, data.data(), (u32)data.size());
  for (;;) {
    u32 flag = Lzss_GetBit(&r);
    if (r.overrun) break;
    if (flag) {
      Lzss_GetBits(&r, 8);
      items.bits += 9;
      ++items.literals;
      continue;
    }
    u32 pos = Lzss_GetBits(&r, 11);
    items.bits += 12;
    if (pos == 0) {
      // An end item counts only if all its bits were present in the data.
      items.ended = !r.overrun;
      break;
    }
    // The stored length is 0 to 127, which stands for matches of 3 to 130 bytes.
    items.matches.push_back(Lzss_GetBits(&r, 7) + 3);
    items.bits += 7;
  }
  return items;
}

TEST(Lzss, EmptyInputIsTheEndItemAlone) {
  std::vector<u8> c = Compress({});
  // One clear flag bit and eleven zero position bits, padded to whole bytes.
  ASSERT_EQ(c.size(), 2u);  // 12 bits
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(c[1], 0);
  LzssResult r;
  EXPECT_TRUE(Expand(c, 16, &r).empty());
  EXPECT_EQ(r, LzssResult::Ok);
}

TEST(Lzss, EqualBytesBecomeOneLiteralAndLongMatches) {
  // A match may overlap the bytes it is producing, so a single literal is enough to seed the other
  // 299.
  std::vector<u8> in(300, 'A');
  std::vector<u8> c = Compress(in);
  Items items = ReadItems(c);
  EXPECT_TRUE(items.ended);
  EXPECT_EQ(items.literals, 1u);
  u32 total = 1;
  for (u32 m : items.matches) {
    EXPECT_LE(m, 130u);
    EXPECT_GE(m, 3u);
    total += m;
  }
  EXPECT_EQ(total, 300u);
  EXPECT_EQ(items.matches.size(), 3u);  // 130 + 130 + 39
  LzssResult r;
  EXPECT_EQ(Expand(c, 300, &r), in);
  EXPECT_EQ(r, LzssResult::Ok);
}

TEST(Lzss, RoundTripsRandomAndRepetitiveData) {
  std::mt19937 rng(1234);
  std::vector<std::vector<u8>> inputs;
  // The sizes sit on both sides of the longest match, 130, and of the 2048 positions that 11 bits
  // can address. The fixed seed makes a failure repeatable.
  for (u32 size : {1u, 2u, 3u, 129u, 130u, 131u, 2047u, 2048u, 2049u, 5000u, 70000u}) {
    std::vector<u8> random(size), text(size), runs(size);
    for (u32 i = 0; i < size; ++i) {
      random[i] = (u8)rng();
      text[i] = "the quick brown fox jumps over the lazy dog "[(i * 7 + i / 13) % 44];
      runs[i] = (u8)((i / (1 + rng() % 200)) & 3);
    }
    inputs.push_back(random);
    inputs.push_back(text);
    inputs.push_back(runs);
  }
  std::vector<u8> zeros(10000, 0);  // window position 0 holds zero too: never a source
  inputs.push_back(zeros);
  for (const auto& in : inputs) {
    std::vector<u8> c = Compress(in);
    EXPECT_LE(c.size(), Lzss_CompressBound((u32)in.size()));
    LzssResult r;
    std::vector<u8> back = Expand(c, (u32)in.size(), &r);
    EXPECT_EQ(r, LzssResult::Ok) << in.size();
    EXPECT_EQ(back, in) << in.size();
  }
}

TEST(Lzss, RepetitiveDataShrinks) {
  std::vector<u8> in;
  for (int i = 0; i < 1000; ++i)
    for (char ch : std::string("Task_New(\"Door\", 12);\n")) in.push_back((u8)ch);
  // The line is 22 bytes long, so 22,000 bytes must shrink below 2,750.
  EXPECT_LT(Compress(in).size(), in.size() / 8);
}

TEST(Lzss, CompressorStopsAtASmallOutput) {
  std::vector<u8> in(1000);
  for (u32 i = 0; i < in.size(); ++i) in[i] = (u8)(i * 131 + (i >> 3));
  std::vector<u8> out(10, 0xEE);
  // The compressor is told of 8 bytes although the buffer has 10; the last two are guards that
  // must keep their fill value.
  EXPECT_EQ(Lzss_CompressBuffer(in.data(), (u32)in.size(), out.data(), 8), -1);
  EXPECT_EQ(out[8], 0xEE);
  EXPECT_EQ(out[9], 0xEE);
}

TEST(Lzss, ExpanderStaysInsideItsBuffers) {
  std::vector<u8> in(500);
  for (u32 i = 0; i < in.size(); ++i) in[i] = (u8)(i % 17);
  std::vector<u8> c = Compress(in);

  // Output one byte short: refused, nothing written past the end.
  std::vector<u8> out(in.size() + 4, 0xEE);
  u32 size = 0;
  // The stream is valid, so the missing byte of room is the sole reason for the refusal.
  EXPECT_EQ(Lzss_ExpandBuffer(c.data(), (u32)c.size(), out.data(), (u32)in.size() - 1, &size),
            LzssResult::OutputFull);
  EXPECT_LE(size, in.size() - 1);
  for (size_t i = in.size() - 1; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);

  // Every truncation of the stream (but the full one) is reported, not followed.
  for (size_t cut = 0; cut < c.size(); ++cut) {
    std::vector<u8> part(c.begin(), c.begin() + (long)cut);
    LzssResult r;
    std::vector<u8> back = Expand(part, (u32)in.size(), &r);
    EXPECT_EQ(r, LzssResult::InputTruncated) << cut;
    EXPECT_TRUE(std::equal(back.begin(), back.end(), in.begin())) << cut;
  }

  // A stream without an end item made of matches only: bounded by the output.
  std::vector<u8> junk(64, 0x01);  // 0 bit, position 0x010, ...
  LzssResult r;
  std::vector<u8> back = Expand(junk, 100, &r);
  EXPECT_NE(r, LzssResult::Ok);
  EXPECT_LE(back.size(), 100u);
}

TEST(Lzss, RegistersAsCodecZero) {
  Lzss_Register();
  const CodecRecord* codec = Codec_GetSlot(0);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->compress, &Lzss_Compress);
  EXPECT_EQ(codec->decompress, &Lzss_Decompress);
  // Slot numbers stop below CODEC_SLOTS, and the first one past them gives null.
  EXPECT_EQ(Codec_GetSlot(CODEC_SLOTS), nullptr);
}

}  // namespace
