/*
 * Reads and checks a stored light map through byte offsets, so the image needs no alignment and no
 * struct is laid over it. Olm_Check is the gate: it compares the header with what the mesh expects
 * and proves that the byte count fits the part sizes. The field readers and Olm_TexelOffset test
 * no sizes themselves and rely on a check made before them. Olm_ImageSize, Olm_TexelOffset and
 * Olm_Check each add up the same layout, so a change to it must reach all three.
 */
#include "render/objlightmaps/olm.h"

#include <cstring>

namespace {

u32 ReadU32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
i16 ReadI16(const u8* p) { return i16(u16(p[0] | p[1] << 8)); }
f32 ReadF32(const u8* p) {
  const u32 w = ReadU32(p);
  f32 f;
  std::memcpy(&f, &w, 4);
  return f;
}

}  // namespace

u32 Olm_PartCount(const u8* image) { return ReadU32(image + OlmHeader_PartCount); }
u32 Olm_TexelIdCount(const u8* image) { return ReadU32(image + OlmHeader_TexelIds); }
u32 Olm_FlaggedCount(const u8* image) { return ReadU32(image + OlmHeader_Flagged); }

// Fills the stamp as seven consecutive u32 from year on, so the field order of TimeStamp has to
// match the stored words.
TimeStamp Olm_GetTimeStamp(const u8* image) {
  TimeStamp t;
  u32* w = &t.year;
  for (u32 i = 0; i < 7; ++i) w[i] = ReadU32(image + OlmHeader_TimeStamp + 4 * i);
  return t;
}

u32 Olm_ImageSize(const OlmPartSize* parts, u32 partCount) {
  u64 size = kOlmHeaderSize + u64(kOlmPartRecordSize) * partCount;
  for (u32 i = 0; i < partCount; ++i) {
    if (parts[i].width <= 0 || parts[i].height <= 0) return 0;
    size += 4ull * u64(parts[i].width) * u64(parts[i].height);
    // Leaving as soon as 32 bits are exceeded also keeps the 64-bit sum from wrapping. One part of
    // 16 x 8 texels gives 60 + 44 + 512 = 616.
    if (size > 0xFFFFFFFFull) return 0;
  }
  return size > 0xFFFFFFFFull ? 0 : u32(size);
}

u32 Olm_TexelOffset(const u8* image, u32 part) {
  const u32 n = Olm_PartCount(image);
  u64 at = kOlmHeaderSize + u64(kOlmPartRecordSize) * n;
  // A part number at or past the count yields the end of the last part's texels.
  for (u32 i = 0; i < part && i < n; ++i) {
    const u8* r = image + kOlmHeaderSize + kOlmPartRecordSize * i;
    at += 4ull * u64(ReadI16(r + OlmPart_Width)) * u64(ReadI16(r + OlmPart_Height));
  }
  return u32(at);
}

OlmStatus Olm_Check(const u8* image, u32 size, f32 meshVersion, const TimeStamp& meshStamp, const OlmPartSize* parts,
                    u32 partCount) {
  if (!image || size < kOlmHeaderSize) return OlmStatus::Short;
  if (ReadU32(image + OlmHeader_Tag) != kOlmTag) return OlmStatus::Foreign;
  const f32 version = ReadF32(image + OlmHeader_Version);
  // The negated equality also refuses a NaN version.
  if (!(version == meshVersion)) return OlmStatus::Version;
  const TimeStamp stored = Olm_GetTimeStamp(image);
  if (TimeStamp_Compare(&meshStamp, &stored) >= 0) return OlmStatus::Older;
  const u32 n = Olm_PartCount(image);
  // Matching the counts first keeps parts[i] in range below, where the image's own count drives
  // the loop.
  if (n != partCount) return OlmStatus::PartCount;
  // The records must lie inside the image before the loop reads them.
  if (u64(kOlmHeaderSize) + u64(kOlmPartRecordSize) * n > size) return OlmStatus::Short;
  u64 want = kOlmHeaderSize + u64(kOlmPartRecordSize) * n;
  for (u32 i = 0; i < n; ++i) {
    const u8* r = image + kOlmHeaderSize + kOlmPartRecordSize * i;
    const i16 w = ReadI16(r + OlmPart_Width), h = ReadI16(r + OlmPart_Height);
    if (w <= 0 || h <= 0 || w != parts[i].width || h != parts[i].height) return OlmStatus::PartSize;
    want += 4ull * u64(w) * u64(h);
  }
  // The match is exact, so surplus bytes after the last texel are refused as well.
  if (want != size) return OlmStatus::Size;
  return OlmStatus::Current;
}

const char* Olm_StatusText(OlmStatus status) {
  switch (status) {
    case OlmStatus::Current: return "current";
    case OlmStatus::Short: return "too short";
    case OlmStatus::Foreign: return "not a light map";
    case OlmStatus::Version: return "made for another version";
    case OlmStatus::Older: return "not newer than its mesh";
    case OlmStatus::PartCount: return "another part count";
    case OlmStatus::PartSize: return "another part size";
    case OlmStatus::Size: return "a size that does not match its parts";
  }
  return "?";
}
