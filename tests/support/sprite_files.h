// Writers for the sprite file formats: packed fonts (a KXFF "FONT" container), "VRAX" sprite
// files of version 1 (one image) and versions 7 and 9 (several images, an optional tile
// table), which ".spr", ".fnt" and ".pic" files share. Used by the tests to build fixtures and
// by the content tools to write the real files.
#pragma once
#include <array>
#include <optional>
#include <vector>

#include "core/types.h"
#include "tests/support/bytes.h"
#include "tests/support/texture_files.h"

// ---- packed fonts ----
struct FontGlyph {
  u32 flags = 0;
  f32 leftU = 0, topV = 0, rightU = 1, bottomV = 1;
  i16 texture = 0;
  i16 width = 0, height = 0, advance = 0;
  i16 xOffset = 0, yOffset = 0;
};

struct FontDesc {
  u32 proportional = 0;  // 0 = monospaced
  u32 defaultAdvance = 0, cellWidth = 0, lineHeight = 0;
  std::array<u8, 256> table{};  // frame + 1 per character code, 0 = no glyph
  std::vector<FontGlyph> glyphs;
  std::vector<TextureImage> textures;
  std::optional<u32> frameCount;  // written in FNTH in place of the glyph count
};

Bytes FontFnth_Write(const FontDesc& font);
Bytes FontTran_Write(const FontDesc& font);
Bytes FontAnmf_Write(const FontDesc& font);
// FNTH, TRAN, ANMF, then the TEXH/BODY pairs; a test may remove or replace children before
// building the container.
std::vector<KxffChunk> FontFile_Children(const FontDesc& font);
KxffChunk FontFile_Container(std::vector<KxffChunk> children);  // type "FONT"
Bytes FontFile_Write(const FontDesc& font);

// ---- VRAX sprite files ----
struct EmbeddedPalette {
  PaletteColours colours{};
  u32 format = 1;
};

// Version 1: the image's pitch, width and height as u16; the palette (if any) behind the pixels.
Bytes SpriteFile_WriteV1(const TextureImage& image, const std::optional<EmbeddedPalette>& palette);

struct SpriteFileFrame {
  TextureImage image;  // version 9 writes its format and flags; version 7 uses the sprite's
  i16 advance = 0, xOffset = 0, yOffset = 0;
};

struct SpriteFileDesc {
  u32 version = 9;  // 7 or 9
  i16 extra = 0;
  u32 cellWidth = 0, lineHeight = 0;
  u32 format = 3;  // used without a palette
  std::optional<EmbeddedPalette> palette;
  std::vector<SpriteFileFrame> frames;
  std::optional<u32> frameCount;  // written in place of the frame list's size
  // Tile table: columns x rows cells, row by row (frame + 1, 0 = empty); none when columns is 0
  // and tiles is empty.
  u32 tileColumns = 0, tileRows = 0;
  std::vector<u8> tiles;
};

// Header, frame entries, the frames' pixels, the palette, the tile table.
Bytes SpriteFile_Write(const SpriteFileDesc& sprite);
// Where SpriteFile_Write put the tile table (0 for none), for tests that patch it.
size_t SpriteFile_TileTableOffset(const Bytes& file);
