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
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"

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
  Touch(p, (size_t)args->pitch * args->height);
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
