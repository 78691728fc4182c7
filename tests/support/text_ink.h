// Text as the software render mode draws it, for tests that read what a font shows: the modules
// of the 2D path over the OffscreenBuffer mode, started for the object's life in the working
// folder (the file layer, the resource registry, textures, strips), and the ink of a string.
#pragma once
#include <vector>

#include "core/types.h"
#include "platform/assets2d/sprite.h"
#include "platform/assets2d/text.h"

class TextInk {
 public:
  TextInk();
  ~TextInk();
  TextInk(const TextInk&) = delete;
  TextInk& operator=(const TextInk&) = delete;

  // The string drawn in white with its top left at (x, y) into a black picture of width x height
  // pixels: one byte of brightness per pixel, row by row.
  static std::vector<u8> Draw(Sprite* font, const char* text, u32 width, u32 height, f32 x, f32 y);
  // A text object or picture drawn as it stands into a black picture: 0xRRGGBB per pixel.
  static std::vector<u32> Pixels(TextObject* text, u32 width, u32 height);
};
