// The debug console's font: DejaVu Sans Mono in cells of 8 x 8 pixels, rasterised at build time
// by the content tool's font maker from debugfont.sprites into a packed font container (FNTH,
// TRAN, ANMF, TEXH, BODY) that the sprite loader reads like any font file.
#include "render/screen/debugtext.h"

namespace {

// Writable: the resource registry serves memory blocks as its other data.
u8 g_image[] = {
#include "debugfont_image.inc"
};

}  // namespace

const u8* DebugFont_GetImage(u32* size) {
  if (size) *size = u32(sizeof g_image);
  return g_image;
}
