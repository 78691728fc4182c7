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
#include "core/file.h"
#include "core/kxff.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/assets2d/palette.h"

namespace {

volatile uint32_t g_sink;

uint32_t BytesPerTexel(uint32_t format) {
  switch (format) {
    case 1:
      return 1;
    case 2:
    case 5:
      return 2;
    case 3:
    case 4:
    case 67:
      return 4;
    default:
      return 0;
  }
}

void Touch(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  g_sink = g_sink + s;
}

u32 AllocTexture(void* a) {
  const auto* args = static_cast<const TextureArgs*>(a);
  if (!args->pixels) return 0;
  const auto* p = static_cast<const uint8_t*>(args->pixels);
  // The software mode copies pitch x height bytes.
  Touch(p, (size_t)args->pitch * args->height);
  // The device mode converts each row's texels, and for format 67 every level behind level 0.
  uint32_t bpp = BytesPerTexel(args->format);
  if (!bpp) return 0;
  size_t level = 0;
  uint32_t w = args->width, h = args->height, pitch = args->pitch;
  do {
    for (uint32_t y = 0; y < h; ++y) Touch(p + level + (size_t)y * pitch, (size_t)w * bpp);
    level += (size_t)pitch * h;
    w >>= 1, h >>= 1, pitch >>= 1;
  } while (args->format == 67 && w > 0 && h > 0);
  return 0;
}

u32 AllocPalette(void* a) {
  const auto* args = static_cast<const PaletteArgs*>(a);
  if (args->colours) Touch(reinterpret_cast<const uint8_t*>(args->colours), 1024);
  return 0;
}

u32 Nothing(void*) { return 0; }

bool Setup() {
  Fuzz_InstallHooks();
  FS_Init();
  RenderMode_Init();
  Resource_Init();
  Palette_Init();
  Texture_Init();
  i32 mode = RenderMode_Create("Fuzz");
  const TextureMethods& t = Texture_GetMethods();
  RenderMode_SetMethod(mode, t.alloc, AllocTexture);
  RenderMode_SetMethod(mode, t.download, AllocTexture);
  RenderMode_SetMethod(mode, t.dealloc, Nothing);
  const PaletteMethods& p = Palette_GetMethods();
  RenderMode_SetMethod(mode, p.alloc, AllocPalette);
  RenderMode_SetMethod(mode, p.dealloc, Nothing);
  RenderMode_Activate(mode);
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
