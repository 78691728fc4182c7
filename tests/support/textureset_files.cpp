/*
 * Lays out a texture set as header, directory, optional palette and pixels. Offsets are computed
 * before the bytes they point to are written, so the sizes used here must match what the writer
 * emits.
 */
#include "tests/support/textureset_files.h"

Bytes TextureSetFile_Write(u32 version, const std::vector<TextureImage>& images, i16 extra,
                           const std::optional<TextureSetPalette>& palette) {
  const u32 entrySize = version == 7 ? 40 : 32;
  // Two version 9 images end the directory at 52 + 2 x 32 = 116; a palette takes 1040 bytes more,
  // so pixels start at 1156.
  const u32 directoryEnd = 52 + entrySize * (u32)images.size();
  const u32 paletteOffset = palette ? directoryEnd : 0;
  u32 pixelOffset = directoryEnd + (palette ? 16 + 4 * 256 : 0);
  ByteWriter w;
  w.Text("VRAX").U32(version).Zeros(10).U16((u16)extra).Zeros(4).U32(paletteOffset).Zeros(4);
  w.U32((u32)images.size()).Zeros(16);
  for (const TextureImage& image : images) {
    if (version == 7) {
      w.U32(pixelOffset).U32(image.pitch).U32(image.width).U32(image.height).Zeros(24);
    } else {
      w.U32(pixelOffset).U32(image.format).U16((u16)image.pitch).U16(image.width);
      w.U16(image.height).Zeros(18);
    }
    pixelOffset += (u32)image.pixels.size();
  }
  if (palette) {
    w.Text("VRAX").U32(3).Zeros(4).U32(palette->format);
    for (u32 c : palette->colours) w.U32(c);
  }
  for (const TextureImage& image : images) w.Raw(image.pixels);
  return w.Take();
}
