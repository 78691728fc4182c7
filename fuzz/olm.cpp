// Checks arbitrary bytes as a stored object light map (.olm) against a mesh, and walks the
// texels of every part of one that is taken as current. The mesh's part sizes come either from
// a fixed mesh or from the input's own part records (so that the walk is reached often); the
// input lives in a buffer of exactly its size, so a read past it shows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/objlightmaps/olm.h"

namespace {

volatile uint32_t g_sink;

void Walk(const u8* image, u32 size) {
  const u32 parts = Olm_PartCount(image);
  uint32_t s = 0;
  for (u32 p = 0; p < parts; ++p) {
    const u8* r = image + kOlmHeaderSize + kOlmPartRecordSize * p;
    const u32 w = u32(u16(r[OlmPart_Width] | r[OlmPart_Width + 1] << 8));
    const u32 h = u32(u16(r[OlmPart_Height] | r[OlmPart_Height + 1] << 8));
    const u32 at = Olm_TexelOffset(image, p);
    if (u64(at) + 4ull * w * h > size) __builtin_trap();  // a current map keeps its texels inside
    for (u32 i = 0; i < 4 * w * h; ++i) s += image[at + i];
  }
  g_sink = g_sink + s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::vector<u8> image(data, data + size);
  const u8* p = image.empty() ? nullptr : image.data();
  const TimeStamp mesh{2000, 1, 1, 0, 0, 0, 0};
  const OlmPartSize fixed[2] = {{4, 2}, {1, 1}};
  Olm_Check(p, u32(size), 0.1f, mesh, fixed, 2);
  // The input's own sizes, as many as its header claims and its records hold.
  std::vector<OlmPartSize> own;
  if (size >= kOlmHeaderSize) {
    const u32 n = Olm_PartCount(p);
    for (u32 i = 0; i < n && kOlmHeaderSize + u64(kOlmPartRecordSize) * (i + 1) <= size && i < 4096; ++i) {
      const u8* r = p + kOlmHeaderSize + kOlmPartRecordSize * i;
      own.push_back({i16(u16(r[OlmPart_Width] | r[OlmPart_Width + 1] << 8)),
                     i16(u16(r[OlmPart_Height] | r[OlmPart_Height + 1] << 8))});
    }
  }
  f32 version = 0.1f;
  if (size >= 8) std::memcpy(&version, p + OlmHeader_Version, 4);
  if (Olm_Check(p, u32(size), version, mesh, own.data(), u32(own.size())) == OlmStatus::Current) Walk(p, u32(size));
  return 0;
}
