// Sprites: image frames sharing one palette and a set of textures. A font is a sprite whose
// frames are glyphs, with a 256 x 1 text grid as its table from character codes to frames; a
// picture is a sprite whose frames are tiles, with a grid saying which tile goes where.
//
// Files (little-endian, offsets from the start of the file):
// - Packed font: a KXFF container of type "FONT" with the children FNTH (u32 proportional flag,
//   u32 frame count, 4 unread, u32 default advance, u32 cell width, u32 line height), TRAN (256
//   two-byte entries, the first byte frame + 1 for that character code, 0 = no glyph), ANMF
//   (40-byte frame entries) and TEXH/BODY texture pairs.
// - "VRAX" version 1: one image (palette offset at 12, u16 pitch, width, height at 22, pixels
//   at 28). Versions 7 and 9: a 52-byte header (extra word at 18, palette offset at 24, tile
//   table offset at 28, frame count at 32, cell width at 40, line height at 44, format at 48)
//   followed by 40-byte (version 7) or 32-byte (version 9) frame entries. A tile table holds
//   u32 columns at 16, u32 rows at 20 and from 32 one 16-byte entry per cell whose byte at 4 is
//   frame + 1. An embedded palette is a whole palette file at its offset.
//
// Every count, offset and size is checked against the file before anything is made; a file
// that fails is fatal, naming the file.
#pragma once
#include "core/types.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"

struct TextGrid;

constexpr u32 kSpriteMonospaced = 0x10000;  // in the metrics entry's flags

struct SpriteFrame {
  TextureRecord* texture;
  u32 flags;
  i16 xOffset;  // added to the drawing position
  i16 yOffset;
  i16 width;  // drawn size in pixels
  i16 height;
  i16 advance;  // pen advance after this glyph
  i16 unused;
  f32 leftU, topV, rightU, bottomV;
};

// Frames (frame count + 1; the last is the metrics entry: flags, cell width, line height and
// default advance) and textures come from one allocation.
struct Sprite {
  PaletteRecord* palette;  // allocated by the loader; null for none
  TextureRecord* textures;
  SpriteFrame* frames;
  TextGrid* grid;  // a font's character table or a picture's tile map; null for neither
  u32 textureCount;
  u16 frameCount;
  u8 format;  // texel format as the file gives it (0 for a packed font)
};

// 0 when the resource layer yields no data.
Sprite* Sprite_Load(Sprite* sprite, const char* name);
Sprite* Sprite_Create(const char* name);
// Frees palette, grid, textures and frames; the record stays.
void Sprite_Unload(Sprite* sprite);
void Sprite_Destroy(Sprite* sprite);

void Sprite_Alloc(Sprite* sprite, u32 format, i16 width, i16 height, i16 advance, u32 flags,
                  PaletteRecord* palette, u32 frameCount, u32 textureCount);
void Sprite_SetFrame(Sprite* sprite, u32 frame, u32 textureIndex, i16 width, i16 height,
                     i16 xOffset, i16 yOffset, i16 advance, u32 flags, f32 leftU, f32 topV,
                     f32 rightU, f32 bottomV);
void Sprite_CreateTexture(Sprite* sprite, u32 index, const void* pixels, u32 pitch, u32 width,
                          u32 height, u32 format, u32 extra, u32 flags);

i16 Sprite_GetWidth(const Sprite* sprite);    // cell width
i16 Sprite_GetHeight(const Sprite* sprite);   // line height
i16 Sprite_GetAdvance(const Sprite* sprite);  // default advance
int Sprite_IsMonospaced(const Sprite* sprite);
void Sprite_SetMonospaced(Sprite* sprite, int on);
