/*
 * Builds texture and palette files in memory. The files open with the same magic and a version,
 * and TexhPayload_Write supplies the header that version 11 files and TEXH chunks share. Pixels
 * are appended unchanged and not checked against the image's sizes, so the caller keeps the two in
 * agreement.
 */
#include "tests/support/texture_files.h"

#include <stdexcept>

namespace {

constexpr u32 kChunkTEXH = Chunk_MakeId("TEXH");
constexpr u32 kChunkBODY = Chunk_MakeId("BODY");

void Magic(ByteWriter& w, u32 version) { w.Text("VRAX").U32(version); }

}  // namespace

TextureImage TextureImage_Make(u32 format, u16 width, u16 height, u32 bytesPerTexel,
                               u32 (*fn)(u32 x, u32 y)) {
  TextureImage image;
  image.format = format;
  image.width = width;
  image.height = height;
  image.pitch = width * bytesPerTexel;
  ByteWriter w;
  for (u32 y = 0; y < height; ++y)
    for (u32 x = 0; x < width; ++x) {
      u32 v = fn(x, y);
      // Low byte first: 0x1234 at two bytes per texel becomes 34 12, and higher bytes are dropped.
      for (u32 b = 0; b < bytesPerTexel; ++b) w.U8((u8)(v >> (8 * b)));
    }
  image.pixels = w.Take();
  return image;
}

Bytes TextureFile_WriteV2(const TextureImage& image) {
  // Without this check the cast below would cut the pitch: 0x10000 would be stored as 0.
  if (image.pitch > 0xFFFF) throw std::invalid_argument("version 2 pitch must fit 16 bits");
  ByteWriter w;
  Magic(w, 2);
  w.U16(image.extra).Zeros(6);
  w.U16((u16)image.pitch).U16(image.width).U16(image.height).U16((u16)image.format);
  w.Raw(image.pixels);
  return w.Take();
}

Bytes TextureFile_WriteV11(const TextureImage& image, u16 factorA, u16 factorB) {
  ByteWriter w;
  Magic(w, 11);
  w.Raw(TexhPayload_Write(image, factorA, factorB));
  w.Raw(image.pixels);
  return w.Take();
}

Bytes TextureFile_WriteV11(const TextureImage& image) {
  u32 a = image.pitch, b = 1;
  // Halving A while doubling B keeps the product equal to the pitch: 131072 becomes 32768 x 4. An
  // odd value still above 16 bits cannot be halved exactly and is refused.
  while (a > 0xFFFF) {
    if (a % 2) throw std::invalid_argument("pitch cannot be split into 16-bit factors");
    a /= 2;
    b *= 2;
  }
  return TextureFile_WriteV11(image, (u16)a, (u16)b);
}

Bytes TexhPayload_Write(const TextureImage& image, u16 factorA, u16 factorB) {
  ByteWriter w;
  w.U32(image.format).U32(image.flags).U32(0);
  w.U16(image.extra).U16(image.width).U16(image.height);
  w.U16(factorA).U16(0).U16(factorB);
  return w.Take();
}

void TextureChunks_Append(std::vector<KxffChunk>& children, const TextureImage& image) {
  if (image.pitch > 0xFFFF) throw std::invalid_argument("chunk pitch must fit 16 bits");
  // The chunk's pitch is A x B / 8, so B = 8 cancels the division and A is the pitch itself.
  children.push_back(KxffWriter_Leaf(kChunkTEXH, TexhPayload_Write(image, (u16)image.pitch, 8)));
  children.push_back(KxffWriter_Leaf(kChunkBODY, image.pixels));
}

Bytes PaletteFile_Write(const PaletteColours& colours, u32 format) {
  ByteWriter w;
  Magic(w, 3);
  w.U32(0).U32(format);
  for (u32 c : colours) w.U32(c);
  return w.Take();
}
