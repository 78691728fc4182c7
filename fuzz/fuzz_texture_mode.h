// A render mode for the fuzz targets of texture-bearing files: it reads every byte a real
// mode would read of what it is handed (pitch x height, each row's texels, a mip chain's
// further levels, a palette's colours), so that a pixel outside the input shows.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/file.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/localfile.h"

namespace fuzz_texture_mode {

inline volatile uint32_t g_sink;

inline uint32_t BytesPerTexel(uint32_t format) {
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

inline void Touch(const uint8_t* p, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  g_sink = g_sink + s;
}

inline u32 AllocTexture(void* a) {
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

inline u32 AllocPalette(void* a) {
  const auto* args = static_cast<const PaletteArgs*>(a);
  if (args->colours) Touch(reinterpret_cast<const uint8_t*>(args->colours), 1024);
  return 0;
}

inline u32 Nothing(void*) { return 0; }

inline bool Install() {
  FS_Init();
  LocalDevice_Register();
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

}  // namespace fuzz_texture_mode

// Starts the file layer, resources, palettes and textures, and makes that mode the active one.
inline void Fuzz_InstallTextureMode() { fuzz_texture_mode::Install(); }
