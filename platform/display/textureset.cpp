/*
 * Turns a texture set file into live textures and an optional palette, in two passes over its
 * directory. The first pass checks the header, palette and every image's extent against the file
 * size; the second creates the textures, so a bad entry is found before anything has been made.
 * Both passes read entries through one function that hides the difference between the two
 * versions.
 */
#include "platform/display/textureset.h"

#include <cstddef>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/resource.h"

namespace {

// Assembles bytes, so neither alignment nor the machine's byte order matters. The cast keeps a top
// byte of 0x80 or more from being shifted into an int's sign bit.
u32 ReadU32(const u8* p) { return p[0] | p[1] << 8 | p[2] << 16 | (u32)p[3] << 24; }
u32 ReadU16(const u8* p) { return p[0] | p[1] << 8; }

// A directory entry in one shape for both versions.
struct Entry {
  u32 offset, pitch, width, height, format;
};

// Everything the load reads, checked against the image before any texture is made.
bool Parse(const u8* data, u32 size, u32* version, i16* extra, u32* paletteOffset, u32* count) {
  if (!data || size < kTextureSetHeaderSize || ReadU32(data) != kTextureFileMagic) return false;
  *version = ReadU32(data + 4);
  if (*version != 7 && *version != 9) return false;
  *extra = (i16)ReadU16(data + 18);
  *paletteOffset = ReadU32(data + 24);
  *count = ReadU32(data + 32);
  // 64 bits wide so that the product below cannot wrap: 40 * 0x20000000 would be 0 in 32 bits and
  // pass the size test.
  const u64 entrySize = *version == 7 ? kTextureSetEntrySizeV7 : kTextureSetEntrySizeV9;
  if (kTextureSetHeaderSize + entrySize * *count > size) return false;
  if (*paletteOffset && (u64)*paletteOffset + kPaletteFileSize > size) return false;
  return true;
}

// Does no bounds check; i must be below the count that Parse accepted.
Entry ReadEntry(const u8* data, u32 version, u32 i, u32 setFormat) {
  Entry e{};
  if (version == 7) {
    const u8* p = data + kTextureSetHeaderSize + (size_t)i * kTextureSetEntrySizeV7;
    e = {ReadU32(p), ReadU32(p + 4), ReadU32(p + 8), ReadU32(p + 12), setFormat};
  } else {
    const u8* p = data + kTextureSetHeaderSize + (size_t)i * kTextureSetEntrySizeV9;
    e = {ReadU32(p), ReadU16(p + 8), ReadU16(p + 10), ReadU16(p + 12), ReadU32(p + 4)};
  }
  return e;
}

}  // namespace

TextureSet* TextureFile_Load(const char* name) {
  Texture_BeginMipmapped();
  if (!Resource_Exists(name)) {
    Texture_EndMipmapped();
    Sys_Fatal("Couldn't load texture file '%s'.", name);
  }
  u32 size = 0;
  const u8* data = static_cast<const u8*>(Resource_Load(name, &size));
  u32 version = 0, paletteOffset = 0, count = 0;
  i16 extra = 0;
  bool valid = Parse(data, size, &version, &extra, &paletteOffset, &count);
  // Evaluated before the validity test below, so it must not touch the data of a rejected file.
  const u32 format = valid && paletteOffset ? ReadU32(data + paletteOffset + 12) : 2;
  // Every image's pixels must lie inside the file as the render modes read them.
  for (u32 i = 0; valid && i < count; ++i) {
    // The offset is compared with the size before it is subtracted from it; otherwise an offset
    // past the end would wrap to an enormous remaining size.
    const Entry e = ReadEntry(data, version, i, format);
    // The texture records hold 16-bit sides and pitches; a version 7 entry must fit them.
    valid = e.pitch <= 0xFFFF && e.width <= 0xFFFF && e.height <= 0xFFFF && e.offset <= size &&
            Texture_SourceFits(e.pitch, e.width, e.height, e.format, (u64)size - e.offset);
  }
  if (!valid) {
    // Mip-mapped creation is ended and the file released before the fatal error, as on the normal
    // way out.
    Texture_EndMipmapped();
    Resource_Unload(name);
    Sys_Fatal("Texture file not of required type: '%s'.", name);
  }

  PaletteRecord* palette = nullptr;
  if (paletteOffset) {
    palette = static_cast<PaletteRecord*>(Mem_Alloc(sizeof(PaletteRecord), alignof(PaletteRecord)));
    *palette = {};
    // Copied out so the colours are read as aligned words whatever the offset.
    u32 colours[kPaletteColourCount];
    std::memcpy(colours, data + paletteOffset + 16, sizeof colours);
    Palette_Create(palette, colours, format);
  }
  // The struct already declares one record, so the size is counted from where the array starts. An
  // empty set still gets one record, which keeps the block as large as the declared struct.
  const size_t bytes = offsetof(TextureSet, textures) + sizeof(TextureRecord) * (count ? count : 1);
  auto* set = static_cast<TextureSet*>(Mem_Alloc(bytes, alignof(TextureSet)));
  std::memset(static_cast<void*>(set), 0, bytes);
  set->format = format;
  set->count = count;
  set->palette = palette;
  for (u32 i = 0; i < count; ++i) {
    const Entry e = ReadEntry(data, version, i, format);
    // The extra word is sign-extended on its way to u32: -1 arrives as 0xFFFFFFFF.
    Texture_Create(&set->textures[i], palette, e.pitch, e.width, e.height, e.format,
                   (u32)(i32)extra, 0, data + e.offset);
  }
  Texture_EndMipmapped();
  // Has to follow the last Texture_Create, which is handed a pointer into the file's bytes.
  Resource_Unload(name);
  return set;
}

void TextureFile_Unload(TextureSet* set) {
  if (!set) return;
  if (set->palette) {
    Palette_Free(set->palette);
    Mem_Free(set->palette);
  }
  // The records lie inside the set's own block, so they get no Mem_Free of their own.
  for (u32 i = 0; i < set->count; ++i) Texture_Free(&set->textures[i]);
  Mem_Free(set);
}
