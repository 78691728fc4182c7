// Writers for the texture and palette file formats: ".tex" files of versions 2 and 11, the
// TEXH/BODY chunk pair that carries a texture in a KXFF container, and ".pal" files. Used by
// the tests to build fixtures and by the content tools to write the real files.
#pragma once
#include <array>

#include "core/types.h"
#include "tests/support/bytes.h"

// One texture as the files describe it.
struct TextureImage {
  u32 format = 3;
  u32 flags = 0;  // version 11 and TEXH only
  u16 extra = 0;
  u16 width = 0;
  u16 height = 0;
  u32 pitch = 0;  // bytes per row
  Bytes pixels;   // pitch x height bytes (and the mip levels for a format with its own chain)
};

// A tightly packed image (pitch = width x bytes per texel) filled from fn(x, y) per texel,
// written little-endian in the texel's size.
TextureImage TextureImage_Make(u32 format, u16 width, u16 height, u32 bytesPerTexel,
                               u32 (*fn)(u32 x, u32 y));

// Version 2: u16 pitch; flags are not written.
Bytes TextureFile_WriteV2(const TextureImage& image);
// Version 11 with the pitch written as the factors A x B (A x B should equal the pitch).
Bytes TextureFile_WriteV11(const TextureImage& image, u16 factorA, u16 factorB);
// Version 11 with factors chosen for the image's pitch (pitch x 1, or split when it exceeds
// 16 bits).
Bytes TextureFile_WriteV11(const TextureImage& image);

// The 24-byte TEXH payload; the chunk pitch is A x B / 8.
Bytes TexhPayload_Write(const TextureImage& image, u16 factorA, u16 factorB);
// The TEXH and BODY chunks for one texture, factors chosen for the image's pitch (A = pitch,
// B = 8; pitch must fit 16 bits).
void TextureChunks_Append(std::vector<KxffChunk>& children, const TextureImage& image);

using PaletteColours = std::array<u32, 256>;  // 0xAARRGGBB
Bytes PaletteFile_Write(const PaletteColours& colours, u32 format);
