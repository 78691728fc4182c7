// Writer for terrain texture set files (versions 7 and 9, optional embedded palette).
#pragma once
#include <optional>
#include <vector>

#include "tests/support/texture_files.h"

struct TextureSetPalette {
  PaletteColours colours{};
  u32 format = 1;
};

// Images are laid out behind the directory (and the palette) in order. Version 7 writes each
// image's pitch, width and height as u32 and no format; version 9 writes the format per image
// and u16 sizes.
Bytes TextureSetFile_Write(u32 version, const std::vector<TextureImage>& images, i16 extra,
                           const std::optional<TextureSetPalette>& palette);
