/*
 * Serialises font and sprite descriptions to bytes in memory. Fonts become a list of chunks
 * wrapped in one container; building the children separately lets a caller change them before
 * wrapping. Sprite files are flat: a header whose offsets start at 0 and are patched once the
 * block they point to is placed, so 0 means the block is absent. Offsets count from the start of
 * the file.
 */
#include "tests/support/sprite_files.h"

#include <algorithm>
#include <stdexcept>

namespace {


void Palette(ByteWriter& w, const EmbeddedPalette& p) {
  w.Raw(PaletteFile_Write(p.colours, p.format));
}

}  // namespace

// A set frameCount replaces the real glyph count here only; ANMF still holds one record per glyph,
// so the two can be made to disagree.
Bytes FontFnth_Write(const FontDesc& font) {
  ByteWriter w;
  w.U32(font.proportional).U32(font.frameCount.value_or((u32)font.glyphs.size())).U32(0);
  w.U32(font.defaultAdvance).U32(font.cellWidth).U32(font.lineHeight);
  return w.Take();
}

Bytes FontTran_Write(const FontDesc& font) {
  ByteWriter w;
  // Each table byte is widened to two, low byte first, giving 512 bytes for the 256 codes.
  for (u8 c : font.table) w.U8(c).U8(0);
  return w.Take();
}

Bytes FontAnmf_Write(const FontDesc& font) {
  ByteWriter w;
  for (const FontGlyph& g : font.glyphs) {
    // A record is 40 bytes. The u16 casts keep the bits of negative values: an offset of -2 is
    // stored as 0xFFFE.
    w.U32(g.flags).F32(g.leftU).F32(g.topV).F32(g.rightU).F32(g.bottomV);
    w.U16((u16)g.texture).U16((u16)g.width).U16((u16)g.height).U16((u16)g.advance).Zeros(6);
    w.U16((u16)g.xOffset).U16((u16)g.yOffset).Zeros(2);
  }
  return w.Take();
}

std::vector<KxffChunk> FontFile_Children(const FontDesc& font) {
  std::vector<KxffChunk> children;
  children.push_back(KxffWriter_Leaf(Chunk_MakeId("FNTH"), FontFnth_Write(font)));
  children.push_back(KxffWriter_Leaf(Chunk_MakeId("TRAN"), FontTran_Write(font)));
  children.push_back(KxffWriter_Leaf(Chunk_MakeId("ANMF"), FontAnmf_Write(font)));
  for (const TextureImage& t : font.textures) TextureChunks_Append(children, t);
  return children;
}

KxffChunk FontFile_Container(std::vector<KxffChunk> children) {
  return KxffWriter_Container(Chunk_MakeId("FONT"), std::move(children));
}

Bytes FontFile_Write(const FontDesc& font) {
  return KxffWriter_Build(FontFile_Container(FontFile_Children(font)));
}

Bytes SpriteFile_WriteV1(const TextureImage& image, const std::optional<EmbeddedPalette>& palette) {
  if (image.pitch > 0xFFFF) throw std::invalid_argument("version 1 pitch must fit 16 bits");
  ByteWriter w;
  w.Text("VRAX").U32(1).U32(0);
  const size_t paletteAt = w.Size();
  w.U32(0).Zeros(6);
  w.U16((u16)image.pitch).U16(image.width).U16(image.height);
  w.Raw(image.pixels);
  if (palette) {
    w.PatchU32(paletteAt, (u32)w.Size());
    Palette(w, *palette);
  }
  return w.Take();
}

Bytes SpriteFile_Write(const SpriteFileDesc& s) {
  if (s.version != 7 && s.version != 9) throw std::invalid_argument("version 7 or 9");
  // Must equal the bytes written per entry in the last loop, or entries would overlap or leave
  // gaps.
  const u32 entrySize = s.version == 7 ? 40 : 32;
  ByteWriter w;
  w.Text("VRAX").U32(s.version).Zeros(10).U16((u16)s.extra).Zeros(4);
  w.U32(0).U32(0);  // palette and tile table offsets, patched below
  w.U32(s.frameCount.value_or((u32)s.frames.size())).U32(0);
  w.U32(s.cellWidth).U32(s.lineHeight).U32(s.format);
  const size_t entriesAt = w.Size();
  // Reserves the entries, since pixel offsets are not known yet: two version 9 frames take bytes
  // 52 to 115, so the first pixels start at 116.
  w.Zeros(entrySize * s.frames.size());
  std::vector<u32> pixelsAt;
  for (const SpriteFileFrame& f : s.frames) {
    pixelsAt.push_back((u32)w.Size());
    w.Raw(f.image.pixels);
  }
  if (s.palette) {
    w.PatchU32(24, (u32)w.Size());
    Palette(w, *s.palette);
  }
  // A column count without tiles still writes the 32-byte table header; each cell after it takes
  // 16 bytes.
  if (s.tileColumns || !s.tiles.empty()) {
    w.PatchU32(28, (u32)w.Size());
    w.Zeros(16).U32(s.tileColumns).U32(s.tileRows).Zeros(8);
    for (u8 cell : s.tiles) w.U32(0).U8(cell).Zeros(11);
  }
  Bytes bytes = w.Take();
  for (size_t i = 0; i < s.frames.size(); ++i) {
    const SpriteFileFrame& f = s.frames[i];
    ByteWriter e;
    if (s.version == 7) {
      e.U32(pixelsAt[i]).U32(f.image.pitch).U32(f.image.width).U32(f.image.height);
      e.I32(f.advance).Zeros(12).I32(f.xOffset).I32(f.yOffset);
    } else {
      // Version 7 stores the pitch in 32 bits and needs no such check.
      if (f.image.pitch > 0xFFFF) throw std::invalid_argument("version 9 pitch must fit 16 bits");
      e.U32(pixelsAt[i]).U32(f.image.format).U16((u16)f.image.pitch).U16(f.image.width);
      e.U16(f.image.height).U16((u16)f.advance).Zeros(6).U16((u16)f.xOffset);
      e.U16((u16)f.yOffset).Zeros(2).U32(f.image.flags);
    }
    std::copy(e.Data().begin(), e.Data().end(), bytes.begin() + entriesAt + i * entrySize);
  }
  return bytes;
}

// Reads back the header field that SpriteFile_Write patches at byte 28.
size_t SpriteFile_TileTableOffset(const Bytes& file) { return Bytes_GetU32(file, 28); }
