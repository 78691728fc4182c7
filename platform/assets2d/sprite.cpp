/*
 * Loads sprites and fonts from chunked font files or versioned sprite files and manages the memory
 * behind them. Sprite_Load picks the format; the loaders' sizes, offsets and indices are checked
 * against the resource before anything is allocated, and then textures, frames and the optional
 * text grid are built. Sprite_Alloc has to come before those steps, because it sets up the arrays
 * they fill and clears the grid pointer. Frames and textures share one block, and one extra frame
 * entry holds the metrics of the whole sprite.
 */
#include "platform/assets2d/sprite.h"

#include <cstring>

#include "core/error.h"
#include "core/kxff.h"
#include "core/memory.h"
#include "core/resource.h"
#include "platform/assets2d/text.h"

namespace {

constexpr u32 kIdFONT = Chunk_MakeId("FONT");
constexpr u32 kIdFNTH = Chunk_MakeId("FNTH");
constexpr u32 kIdTRAN = Chunk_MakeId("TRAN");
constexpr u32 kIdANMF = Chunk_MakeId("ANMF");
constexpr u32 kFnthSize = 24;
constexpr u32 kTranSize = 256 * 2;
constexpr u32 kAnmfEntrySize = 40;
constexpr u32 kV1HeaderSize = 28;
constexpr u32 kV7HeaderSize = 52;
constexpr u32 kV7EntrySize = 40;
constexpr u32 kV9EntrySize = 32;
constexpr u32 kTileTableHeaderSize = 32;
constexpr u32 kTileEntrySize = 16;
constexpr u32 kEmbeddedPaletteSize = kPaletteFileSize;

u16 U16(const u8* p) { return (u16)(p[0] | p[1] << 8); }
// The same two bytes taken as signed, so FF FF gives -1.
i16 I16(const u8* p) { return (i16)U16(p); }
u32 U32(const u8* p) { return Chunk_ReadU32(p); }
f32 F32(const u8* p) {
  u32 bits = U32(p);
  f32 f;
  // Copying the bits avoids an unaligned or wrongly typed read; 0x3F800000 becomes 1.0.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// NotFont is a sound chunk file of another type, Corrupt one whose structure or contents fail a
// check. Sprite_Load ends fatally on both, with different messages.
enum class FontCheck { Ok, Corrupt, NotFont };

// The payload of a leaf child holding at least `need` bytes, or null.
const u8* Payload(const u8* chunk, const u8* container, u64 need) {
  // Null is accepted, so the result of Chunk_Find can be passed straight in.
  if (!chunk || Chunk_IsContainer(chunk)) return nullptr;
  u32 size = 0;
  Chunk_GetSizeAlign(&size, nullptr, chunk);
  const u8* data = Chunk_Data(chunk, container);
  return data && size >= need ? data : nullptr;
}

// The embedded palette at `offset`, when there is one: a whole palette file inside the image.
bool EmbeddedPaletteFits(u32 offset, u32 size) {
  // Offset 0 means no palette. The sum is made in 64 bits so that a huge offset cannot wrap; in an
  // image of 2000 bytes the last offset that fits is 960.
  return offset == 0 || (u64)offset + kEmbeddedPaletteSize <= size;
}

// The offset must have passed EmbeddedPaletteFits. The sprite owns the returned record, and
// Sprite_Unload frees both the mode's side of it and its memory.
PaletteRecord* CreateEmbeddedPalette(const u8* data, u32 offset) {
  if (offset == 0) return nullptr;
  const u8* p = data + offset;
  u32 colours[kPaletteColourCount];
  for (u32 i = 0; i < kPaletteColourCount; ++i) colours[i] = U32(p + 16 + 4 * i);
  auto* palette =
      static_cast<PaletteRecord*>(Mem_Alloc(sizeof(PaletteRecord), alignof(PaletteRecord)));
  std::memset(palette, 0, sizeof *palette);
  Palette_Create(palette, colours, U32(p + 12));
  return palette;
}

// Cell values run from 1 to frameCount inclusive, with 0 allowed even when there are no frames.
// With 10 frames, 10 passes and 11 is refused.
bool CellFits(u8 cell, u32 frameCount) { return cell == 0 || cell <= frameCount; }

// Filled by CheckFont and read by LoadFont. The pointers lead into the resource itself, so they
// last only as long as it stays loaded.
struct FontParts {
  const u8 *fnth, *tran, *anmf;
  u32 frameCount, textureCount;
};

FontCheck CheckFont(const u8* data, u32 size, FontParts* f) {
  // The whole chunk structure is validated first, because the searches below walk it by its own
  // sizes.
  if (!Chunk_Validate(data, size)) return FontCheck::Corrupt;
  if (Chunk_GetType(data) != kIdFONT) return FontCheck::NotFont;
  const u8* first = Chunk_FirstChild(data);
  if (!first) return FontCheck::Corrupt;
  f->fnth = Payload(Chunk_Find(first, kIdFNTH), data, kFnthSize);
  f->tran = Payload(Chunk_Find(first, kIdTRAN), data, kTranSize);
  if (!f->fnth || !f->tran) return FontCheck::Corrupt;
  f->frameCount = U32(f->fnth + 4);
  // The sprite keeps its frame count in 16 bits, so a larger one would be cut short.
  if (f->frameCount > 0xFFFF) return FontCheck::Corrupt;
  f->anmf = Payload(Chunk_Find(first, kIdANMF), data, (u64)f->frameCount * kAnmfEntrySize);
  if (!f->anmf) return FontCheck::Corrupt;
  f->textureCount = Texture_CountInContainer(data);
  if (f->textureCount == 0) return FontCheck::Corrupt;
  // The table has two bytes per character code and only the first is used: code 65 reads byte 130.
  for (u32 c = 0; c < 256; ++c)
    if (!CellFits(f->tran[2 * c], f->frameCount)) return FontCheck::Corrupt;
  for (u32 i = 0; i < f->frameCount; ++i) {
    // Sprite_SetFrame turns this index into a pointer without a check, so each one has to be
    // proved here.
    const i16 texture = I16(f->anmf + i * kAnmfEntrySize + 20);
    if (texture < 0 || (u32)texture >= f->textureCount) return FontCheck::Corrupt;
  }
  return FontCheck::Ok;
}

void LoadFont(Sprite* sprite, const u8* data, const FontParts& parts) {
  const u8 *fnth = parts.fnth, *tran = parts.tran, *anmf = parts.anmf;
  const u32 frameCount = parts.frameCount, textureCount = parts.textureCount;
  // A zero in the first header word marks the font as monospaced.
  const u32 flags = U32(fnth) == 0 ? kSpriteMonospaced : 0;
  Sprite_Alloc(sprite, 0, (i16)U32(fnth + 16), (i16)U32(fnth + 20), (i16)U32(fnth + 12), flags,
               nullptr, frameCount, textureCount);
  Texture_CreateFromContainer(data, sprite->textures, textureCount, nullptr);
  // One row of 256 cells serves as the map from character code to glyph. It is made after
  // Sprite_Alloc, which would otherwise reset the pointer.
  sprite->grid = TextGrid_Create(256, 1, sprite);
  for (u32 c = 0; c < 256; ++c) TextGrid_SetCell(sprite->grid, (i32)c, 0, tran[2 * c]);
  for (u32 i = 0; i < frameCount; ++i) {
    const u8* e = anmf + i * kAnmfEntrySize;
    // The entry's order differs from the parameters': the advance at byte 26 precedes the offsets
    // at 34 and 36. Several glyphs may name the same texture, each with its own rectangle.
    Sprite_SetFrame(sprite, i, (u32)I16(e + 20), I16(e + 22), I16(e + 24), I16(e + 34),
                    I16(e + 36), I16(e + 26), U32(e), F32(e + 4), F32(e + 8), F32(e + 12),
                    F32(e + 16));
  }
}

bool LoadV1(Sprite* sprite, const u8* data, u32 size) {
  if (size < kV1HeaderSize) return false;
  const u32 paletteOffset = U32(data + 12);
  if (!EmbeddedPaletteFits(paletteOffset, size)) return false;
  const u32 pitch = U16(data + 22), width = U16(data + 24), height = U16(data + 26);
  // The format word is stored with the palette, so an image without one is taken as ARGB1555.
  const u32 format = paletteOffset ? U32(data + paletteOffset + 12) : TextureFormat_ARGB1555;
  // The size test above keeps this subtraction from wrapping below zero.
  if (!Texture_SourceFits(pitch, width, height, format, size - kV1HeaderSize)) return false;

  PaletteRecord* palette = CreateEmbeddedPalette(data, paletteOffset);
  Sprite_Alloc(sprite, format, (i16)width, (i16)height, 0, kSpriteMonospaced, palette, 1, 1);
  Sprite_CreateTexture(sprite, 0, data + kV1HeaderSize, pitch, width, height, format, 0, 0);
  // A single frame covers the whole texture.
  Sprite_SetFrame(sprite, 0, 0, (i16)width, (i16)height, 0, 0, 0, 0, 0.0f, 0.0f, 1.0f, 1.0f);
  return true;
}

// Versions 7 and 9 differ only in their frame entries.
struct FrameEntry {
  u32 pixels, format, flags, pitch, width, height;
  i16 advance, xOffset, yOffset;
};

FrameEntry ReadEntry(const u8* data, u32 version, u32 index, u32 spriteFormat) {
  FrameEntry f{};
  // Version 7 entries carry no format or flags of their own, so they take the sprite's format and
  // zero flags.
  if (version == 7) {
    const u8* e = data + kV7HeaderSize + index * kV7EntrySize;
    f = {U32(e), spriteFormat, 0, U32(e + 4), U32(e + 8), U32(e + 12),
         (i16)U32(e + 16), (i16)U32(e + 32), (i16)U32(e + 36)};
  } else {
    const u8* e = data + kV7HeaderSize + index * kV9EntrySize;
    f = {U32(e), U32(e + 4), U32(e + 28), U16(e + 8), U16(e + 10), U16(e + 12),
         I16(e + 14), I16(e + 22), I16(e + 24)};
  }
  return f;
}

// Works in two passes: the first checks every entry and the table, the second builds. A refused
// file therefore returns false with nothing allocated.
bool LoadV7(Sprite* sprite, const u8* data, u32 size, u32 version) {
  if (size < kV7HeaderSize) return false;
  const u32 paletteOffset = U32(data + 24), tableOffset = U32(data + 28);
  const u32 count = U32(data + 32);
  const u32 entrySize = version == 7 ? kV7EntrySize : kV9EntrySize;
  // The entries must lie inside the image before ReadEntry touches them. Three version 7 entries
  // need 52 + 3 * 40 = 172 bytes.
  if (count > 0xFFFF || kV7HeaderSize + (u64)count * entrySize > size) return false;
  if (!EmbeddedPaletteFits(paletteOffset, size)) return false;
  // An embedded palette's format word takes precedence over the one in the header.
  const u32 format = paletteOffset ? U32(data + paletteOffset + 12) : U32(data + 48);
  for (u32 i = 0; i < count; ++i) {
    FrameEntry f = ReadEntry(data, version, i, format);
    // The offset is tested first so that size - f.pixels cannot wrap.
    if (f.pixels > size ||
        !Texture_SourceFits(f.pitch, f.width, f.height, f.format, size - f.pixels))
      return false;
  }
  if (tableOffset) {
    if ((u64)tableOffset + kTileTableHeaderSize > size) return false;
    const u8* table = data + tableOffset;
    const u32 columns = U32(table + 16), rows = U32(table + 20);
    // With both sides at most 32767, the cell count times 16 bytes stays far inside 64 bits.
    if (columns > 0x7FFF || rows > 0x7FFF) return false;
    const u64 cells = (u64)columns * rows;
    if ((u64)tableOffset + kTileTableHeaderSize + cells * kTileEntrySize > size) return false;
    for (u64 i = 0; i < cells; ++i)
      if (!CellFits(table[kTileTableHeaderSize + i * kTileEntrySize + 4], count)) return false;
  }

  // Widened as signed, so a stored -1 becomes 0xFFFFFFFF and not 0xFFFF.
  const u32 extra = (u32)(i32)I16(data + 18);
  PaletteRecord* palette = CreateEmbeddedPalette(data, paletteOffset);
  // Each frame gets a texture of its own, hence count for both arrays. A sprite with a single
  // frame is marked monospaced.
  Sprite_Alloc(sprite, format, (i16)U32(data + 40), (i16)U32(data + 44), 0,
               count == 1 ? kSpriteMonospaced : 0, palette, count, count);
  for (u32 i = 0; i < count; ++i) {
    FrameEntry f = ReadEntry(data, version, i, format);
    Sprite_CreateTexture(sprite, i, data + f.pixels, f.pitch, f.width, f.height, f.format, extra,
                         f.flags);
    Sprite_SetFrame(sprite, i, i, (i16)f.width, (i16)f.height, f.xOffset, f.yOffset, f.advance,
                    f.flags, 0.0f, 0.0f, 1.0f, 1.0f);
  }
  if (tableOffset) sprite->grid = TextGrid_FromTable(data + tableOffset, sprite);
  return true;
}

}  // namespace

Sprite* Sprite_Load(Sprite* sprite, const char* name) {
  u32 size = 0;
  const u8* data = static_cast<const u8*>(Resource_Load(name, &size));
  if (!data) return nullptr;
  if (size >= 4 && U32(data) == kChunkIdKXFF) {
    // A loaded font stays registered as a resource; a refused one does not.
    FontParts parts{};
    switch (CheckFont(data, size, &parts)) {
      case FontCheck::Ok:
        LoadFont(sprite, data, parts);
        return sprite;
      case FontCheck::Corrupt:
        Resource_Unload(name);
        Sys_Fatal("KXF file corrupt: %s", name);
      case FontCheck::NotFont:
        Resource_Unload(name);
        Sys_Fatal("Invalid sprite file: %s", name);
    }
  }
  // Version 0 stands for a file that is too short or lacks the magic. It matches no loader and
  // ends in the fatal error below.
  const u32 version = size >= 8 && U32(data) == kTextureFileMagic ? U32(data + 4) : 0;
  bool loaded = false;
  if (version == 1)
    loaded = LoadV1(sprite, data, size);
  else if (version == 7 || version == 9)
    loaded = LoadV7(sprite, data, size, version);
  // Done for success and failure alike, before any fatal error; data must not be read after this.
  Resource_Unload(name);
  if (version == 5 || version == 10) Sys_Fatal("The font '%s' must be packed. Ask Torvek.", name);
  if (!loaded) Sys_Fatal("Invalid sprite file: %s", name);
  return sprite;
}

Sprite* Sprite_Create(const char* name) {
  // Loaded on the stack first, so that a refused file leaves no record behind.
  Sprite loaded{};
  // Null comes back only when the resource itself is missing, as a bad file is fatal inside
  // Sprite_Load.
  if (!Sprite_Load(&loaded, name)) return nullptr;
  auto* sprite = static_cast<Sprite*>(Mem_Alloc(sizeof(Sprite), alignof(Sprite)));
  *sprite = loaded;
  // The grid was built with the address of the stack record, which dies on return, so it must be
  // pointed at the heap copy. The frames need no such change: their texture pointers lead into the
  // separately allocated block.
  if (sprite->grid) sprite->grid->font = sprite;
  return sprite;
}

void Sprite_Unload(Sprite* sprite) {
  if (sprite->palette) {
    Palette_Free(sprite->palette);
    Mem_Free(sprite->palette);
  }
  if (sprite->grid) TextGrid_Free(sprite->grid);
  // The textures lie in the same block as the frames, so they must be released before that block
  // is freed.
  for (u32 i = 0; i < sprite->textureCount; ++i) Texture_Free(&sprite->textures[i]);
  if (sprite->frames) Mem_Free(sprite->frames);
  // Leaves null pointers and a zero texture count, so a second unload does nothing.
  std::memset(sprite, 0, sizeof *sprite);
}

// Only for sprites whose record came from Mem_Alloc, as in Sprite_Create; a record embedded
// elsewhere takes Sprite_Unload.
void Sprite_Destroy(Sprite* sprite) {
  Sprite_Unload(sprite);
  Mem_Free(sprite);
}

void Sprite_Alloc(Sprite* sprite, u32 format, i16 width, i16 height, i16 advance, u32 flags,
                  PaletteRecord* palette, u32 frameCount, u32 textureCount) {
  // The textures start right after the last frame entry, so the frame size must be a multiple of
  // their alignment.
  static_assert(sizeof(SpriteFrame) % alignof(TextureRecord) == 0);
  // The extra entry is for the metrics: three frames take four entries, and the metrics sit at
  // index 3.
  const size_t frameBytes = sizeof(SpriteFrame) * ((size_t)frameCount + 1);
  const size_t total = frameBytes + sizeof(TextureRecord) * (size_t)textureCount;
  auto* block = static_cast<u8*>(Mem_Alloc(total, alignof(SpriteFrame)));
  std::memset(block, 0, total);
  sprite->palette = palette;
  sprite->frames = reinterpret_cast<SpriteFrame*>(block);
  sprite->textures = reinterpret_cast<TextureRecord*>(block + frameBytes);
  sprite->grid = nullptr;
  sprite->textureCount = textureCount;
  sprite->frameCount = (u16)frameCount;
  sprite->format = (u8)format;
  SpriteFrame& metrics = sprite->frames[frameCount];
  metrics.flags = flags;
  metrics.width = width;
  metrics.height = height;
  metrics.advance = advance;
}

// Neither index is checked. The frame must be below frameCount, or the metrics entry or the
// textures behind it would be overwritten.
void Sprite_SetFrame(Sprite* sprite, u32 frame, u32 textureIndex, i16 width, i16 height,
                     i16 xOffset, i16 yOffset, i16 advance, u32 flags, f32 leftU, f32 topV,
                     f32 rightU, f32 bottomV) {
  SpriteFrame& f = sprite->frames[frame];
  f.texture = &sprite->textures[textureIndex];
  f.flags = flags;
  f.xOffset = xOffset;
  f.yOffset = yOffset;
  f.width = width;
  f.height = height;
  f.advance = advance;
  f.leftU = leftU;
  f.topV = topV;
  f.rightU = rightU;
  f.bottomV = bottomV;
}

void Sprite_CreateTexture(Sprite* sprite, u32 index, const void* pixels, u32 pitch, u32 width,
                          u32 height, u32 format, u32 extra, u32 flags) {
  // The texture is created with the palette already stored in the sprite, so Sprite_Alloc must
  // have run with it.
  Texture_Create(&sprite->textures[index], sprite->palette, pitch, width, height, format, extra,
                 flags, pixels);
}

// These getters read the metrics entry, not a drawable frame, so they need a sprite that has been
// through Sprite_Alloc.
i16 Sprite_GetWidth(const Sprite* sprite) { return sprite->frames[sprite->frameCount].width; }
i16 Sprite_GetHeight(const Sprite* sprite) { return sprite->frames[sprite->frameCount].height; }
i16 Sprite_GetAdvance(const Sprite* sprite) { return sprite->frames[sprite->frameCount].advance; }

int Sprite_IsMonospaced(const Sprite* sprite) {
  return (sprite->frames[sprite->frameCount].flags & kSpriteMonospaced) ? 1 : 0;
}

void Sprite_SetMonospaced(Sprite* sprite, int on) {
  u32& flags = sprite->frames[sprite->frameCount].flags;
  // Changes only the one bit; other flags in the metrics entry survive.
  flags = on ? flags | kSpriteMonospaced : flags & ~kSpriteMonospaced;
}
