// Writer for AVI files of uncompressed 24-bit frames: one video stream of the given rate and
// scale, an index, and optionally frames with no data of their own (the picture repeats).
// The content tool writes the demo's compressed movies itself; this one is for fixtures.
#pragma once
#include <vector>

#include "core/types.h"
#include "tests/support/bytes.h"

struct AviFrame {
  std::vector<u8> bgr;  // width x height x 3, bottom row first; empty: a repeated picture
};

struct AviDesc {
  u32 width = 16, height = 16;
  u32 rate = 15, scale = 1;
  std::vector<AviFrame> frames;
};

// A frame of one colour (0xRRGGBB).
AviFrame AviFrame_Solid(u32 width, u32 height, u32 rgb);
// The colour fixtures give frame i: every frame apart, and apart from black.
u32 AviFrame_IndexColour(u32 index);
Bytes Avi_Build(const AviDesc& desc);
