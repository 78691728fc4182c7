// Writer of stored object light maps (".olm", render/objlightmaps/olm.h): the header, the part
// records and the texels of each part. Used by the tests for fixtures and by the content tool
// that bakes the demo's light maps.
#pragma once
#include <vector>

#include "core/types.h"
#include "render/objlightmaps/olm.h"
#include "tests/support/bytes.h"

struct OlmPart {
  i16 width = 0, height = 0;
  std::vector<u32> texels;  // width x height, row after row; 0xAARRGGBB
};

struct OlmDesc {
  u32 tag = kOlmTag;
  f32 version = 0.1f;
  u32 stamp[7] = {2001, 1, 1, 0, 0, 0, 0};
  u32 texelIds = 0;
  u32 flagged = 0;
  std::vector<OlmPart> parts;
};

Bytes OlmFile_Write(const OlmDesc& desc);
