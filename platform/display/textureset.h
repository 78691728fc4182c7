// Terrain texture sets: one file holding a whole set of images and optionally one embedded
// palette, loaded as mip-mapped textures of the active render mode.
//
// File (little-endian): "VRAX", u32 version 7 or 9, i16 extra word at 18 (every texture's
// extra value), u32 palette offset at 24 (0 = none), u32 image count at 32, the directory
// from 52. Version 7 entries (40 bytes): u32 pixel offset, pitch, width, height; every image
// has the palette's format word, or 1-5-5-5 without a palette. Version 9 entries (32 bytes):
// u32 pixel offset, u32 format, u16 pitch, width, height. The embedded palette is a palette
// file image: its format word at 12, 256 colours from 16.
#pragma once
#include "core/types.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"

constexpr u32 kTextureSetHeaderSize = 52;
constexpr u32 kTextureSetEntrySizeV7 = 40;
constexpr u32 kTextureSetEntrySizeV9 = 32;

// Allocated in one block with its textures behind it; owned by whoever loaded it.
struct TextureSet {
  u32 format;  // the embedded palette's format word, or 2 without palette
  u32 count;
  PaletteRecord* palette;  // null for none
  TextureRecord textures[1];  // count records in directory order (at least one allocated)
};

// Fatal "Couldn't load texture file '%s'." when the file is missing, "Texture file not of
// required type: '%s'." for a wrong magic or version or any count, size or offset that
// leaves the file.
TextureSet* TextureFile_Load(const char* name);
// Frees the palette and its record, each texture, then the set (null: nothing).
void TextureFile_Unload(TextureSet* set);
