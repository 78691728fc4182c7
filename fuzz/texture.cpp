// Loads arbitrary bytes as a texture file, a palette file or a KXFF container of TEXH/BODY
// pairs. An accepted file must hand the render mode only pixels that lie inside the input:
// the recording mode reads every byte a real mode would (pitch x height, each row's texels,
// a mip chain's further levels) from an input kept in a buffer of exactly its size.
#include "platform/assets2d/texture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "fuzz/fuzz_hooks.h"
#include "fuzz/fuzz_texture_mode.h"
#include "core/file.h"
#include "core/kxff.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/assets2d/palette.h"

namespace {

bool Setup() {
  Fuzz_InstallHooks();
  Fuzz_InstallTextureMode();
  return true;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = (uint8_t)v;
  b[at + 1] = (uint8_t)(v >> 8);
}

// Near-valid texture files reach past the header checks: a real header with small sizes
// from the input, then the rest of the input as pixels.
std::vector<uint8_t> NearValid(const uint8_t* data, size_t size) {
  static const uint16_t kFormats[] = {1, 2, 3, 4, 5, 67, 7};
  std::vector<uint8_t> b(32, 0);
  std::memcpy(b.data(), "VRAX", 4);
  auto at = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0; };
  uint32_t format = kFormats[at(1) % 7];
  uint32_t width = at(2) % 17, height = at(3) % 17, pitch = at(4) % 70;
  if (at(0) & 2) {
    b[4] = 2;
    Put16(b, 16, pitch);
    Put16(b, 18, width);
    Put16(b, 20, height);
    Put16(b, 22, format);
    b.resize(24);
  } else {
    b[4] = 11;
    b[8] = (uint8_t)format;
    Put16(b, 22, width);
    Put16(b, 24, height);
    Put16(b, 26, pitch);
    Put16(b, 30, 1 + at(5) % 2);
  }
  if (size > 6) b.insert(b.end(), data + 6, data + size);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Setup();
  (void)ready;
  if (size == 0) return 0;
  const uint8_t kind = data[0] % 4;
  std::vector<uint8_t> input;
  if (kind == 3)
    input = NearValid(data + 1, size - 1);
  else
    input.assign(data + 1, data + size);
  // An exact-size heap copy, so that any read past the input is caught.
  uint8_t* image = input.empty() ? nullptr : static_cast<uint8_t*>(std::malloc(input.size()));
  if (image) std::memcpy(image, input.data(), input.size());
  const char* name = kind == 1 ? "fuzz.pal" : "fuzz.tex";
  if (kind == 2) {
    if (image && Chunk_Validate(image, input.size())) {
      TextureRecord textures[8] = {};
      u32 count = Texture_CountInContainer(image);
      u32 made = Texture_CreateFromContainer(image, textures, 8, nullptr);
      if (made > 8 || (count && made != (count < 8 ? count : 8))) std::abort();
    }
  } else if (image) {
    Resource_AddMemory(name, (u32)input.size(), image);
    try {
      TextureRecord texture{};
      PaletteRecord palette{};
      if (kind == 1)
        Palette_Load(&palette, name);
      else
        Texture_Load(&texture, nullptr, name);
    } catch (const Refused&) {
    }
    Resource_Remove(name);
    if (Texture_IsMipmapped()) std::abort();  // a refused file leaves no mipmap bracket open
  }
  std::free(image);
  return 0;
}
