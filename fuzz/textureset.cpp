// Loads arbitrary bytes as a terrain texture set. An accepted set must hand the render mode
// only pixels that lie inside the input: the recording mode reads every byte a real mode would
// (pitch x height, each row's texels, a mip chain's further levels) and the palette's colours,
// from an input kept in a buffer of exactly its size.
#include "platform/display/textureset.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/file.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "fuzz/fuzz_hooks.h"
#include "fuzz/fuzz_texture_mode.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"

namespace {

bool Setup() {
  Fuzz_InstallHooks();
  Fuzz_InstallTextureMode();
  return true;
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

// A real header with a small count (and perhaps a palette offset) from the input, so that
// most inputs reach the directory and pixel checks; the rest of the input follows.
std::vector<uint8_t> NearValid(const uint8_t* data, size_t size) {
  std::vector<uint8_t> b(52, 0);
  std::memcpy(b.data(), "VRAX", 4);
  auto at = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0; };
  b[4] = (at(0) & 1) ? 9 : 7;
  Put32(b, 32, at(1) % 5);
  if (at(0) & 2) Put32(b, 24, 52 + at(2) * 4);
  if (size > 3) b.insert(b.end(), data + 3, data + size);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  std::vector<uint8_t> input =
      data[0] & 1 ? NearValid(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  if (input.empty()) return 0;
  uint8_t* image = static_cast<uint8_t*>(std::malloc(input.size()));
  std::memcpy(image, input.data(), input.size());
  const char* name = "fuzz.tex";
  Resource_AddMemory(name, (u32)input.size(), image);
  try {
    TextureSet* set = TextureFile_Load(name);
    TextureFile_Unload(set);
  } catch (const Refused&) {
  }
  Resource_Remove(name);
  if (Texture_IsMipmapped()) std::abort();  // every path closes the mip-map bracket
  std::free(image);
  return 0;
}
