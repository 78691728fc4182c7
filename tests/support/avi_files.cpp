/*
 * Builds an AVI image in memory from front to back. Begin and BeginList leave a zero size field
 * and return its offset, and End fills it in, so the calls must nest, with an inner chunk ended
 * before the one around it. The index entries gathered while the frames are written become the
 * idx1 chunk behind them.
 */
#include "tests/support/avi_files.h"

namespace {

u32 FourCC(const char* s) { return u32(u8(s[0])) | u32(u8(s[1])) << 8 | u32(u8(s[2])) << 16 | u32(u8(s[3])) << 24; }

// Writes a chunk header and returns the offset of its size field.
size_t Begin(ByteWriter& w, const char* id) {
  w.U32(FourCC(id));
  const size_t at = w.Size();
  w.U32(0);
  return at;
}
size_t BeginList(ByteWriter& w, const char* id, const char* type) {
  const size_t at = Begin(w, id);
  w.U32(FourCC(type));
  return at;
}
void End(ByteWriter& w, size_t at) {
  // The id and the size field are not counted: a field at offset 4 with 20 bytes written gives 12.
  // Patching comes before the padding, so an odd chunk records its odd length.
  w.PatchU32(at, u32(w.Size() - at - 4));
  w.AlignTo(2);
}

}  // namespace

AviFrame AviFrame_Solid(u32 width, u32 height, u32 rgb) {
  AviFrame f;
  f.bgr.resize(size_t(width) * height * 3);
  for (size_t i = 0; i < f.bgr.size(); i += 3) {
    f.bgr[i] = u8(rgb);
    f.bgr[i + 1] = u8(rgb >> 8);
    f.bgr[i + 2] = u8(rgb >> 16);
  }
  return f;
}

// Index 0 gives 0x142880 and index 7 gives 0x174580; the fixed blue of 0x80 keeps every result
// apart from black.
u32 AviFrame_IndexColour(u32 index) { return ((index * 37 + 20) & 0xFF) << 16 | ((index / 7 * 29 + 40) & 0xFF) << 8 | 0x80; }

Bytes Avi_Build(const AviDesc& d) {
  // Rows are padded to four bytes: a width of 5 gives 15, rounded up to 16.
  const u32 rowBytes = (d.width * 3 + 3) & ~3u;
  const u32 imageSize = rowBytes * d.height;
  ByteWriter w;
  const size_t riff = BeginList(w, "RIFF", "AVI ");
  const size_t hdrl = BeginList(w, "LIST", "hdrl");
  const size_t avih = Begin(w, "avih");
  w.U32(d.rate ? u32(u64(1000000) * d.scale / d.rate) : 0).U32(imageSize * 30).U32(0).U32(0x10);
  w.U32(u32(d.frames.size())).U32(0).U32(1).U32(imageSize).U32(d.width).U32(d.height).Zeros(16);
  End(w, avih);
  const size_t strl = BeginList(w, "LIST", "strl");
  const size_t strh = Begin(w, "strh");
  w.U32(FourCC("vids")).U32(0).U32(0).U16(0).U16(0).U32(0).U32(d.scale).U32(d.rate).U32(0);
  w.U32(u32(d.frames.size())).U32(imageSize).U32(0xFFFFFFFF).U32(0);
  w.U16(0).U16(0).U16(u16(d.width)).U16(u16(d.height));
  End(w, strh);
  const size_t strf = Begin(w, "strf");
  w.U32(40).I32(i32(d.width)).I32(i32(d.height)).U16(1).U16(24).U32(0).U32(imageSize).U32(0).U32(0).U32(0).U32(0);
  End(w, strf);
  End(w, strl);
  End(w, hdrl);
  const size_t movi = BeginList(w, "LIST", "movi");
  const size_t moviStart = movi + 4;  // index offsets count from the list's type
  struct Entry {
    u32 offset, size;
  };
  std::vector<Entry> index;
  for (const AviFrame& f : d.frames) {
    // Taken before Begin, so it points at the chunk's id; the first frame gets 4.
    const u32 offset = u32(w.Size() - moviStart);
    const size_t chunk = Begin(w, "00db");
    // A frame without pixels writes no rows: its chunk and its index entry both have size 0.
    for (u32 y = 0; y < d.height && !f.bgr.empty(); ++y) {
      w.Raw(f.bgr.data() + size_t(y) * d.width * 3, size_t(d.width) * 3);
      w.Zeros(rowBytes - d.width * 3);
    }
    index.push_back({offset, f.bgr.empty() ? 0u : imageSize});
    End(w, chunk);
  }
  End(w, movi);
  const size_t idx1 = Begin(w, "idx1");
  for (const Entry& e : index) w.U32(FourCC("00db")).U32(e.size ? 0x10 : 0).U32(e.offset).U32(e.size);
  End(w, idx1);
  End(w, riff);
  return w.Take();
}
