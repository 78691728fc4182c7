/*
 * Passes texture work to render modes through numbered methods, and decodes texture files and
 * TEXH/BODY pairs into the arguments those methods take. Texture_Init has to run first to create
 * the method numbers, and Texture_Shutdown gives them back. A stored image goes through a header
 * reader, then Texture_SourceFits, then Texture_Create, which allocates and downloads in one go.
 * One module-wide mipmap flag is copied into each argument record as it is built, so it must be
 * set before the call. A record remembers the mode that created it, so a free reaches that mode
 * even after a switch.
 */
#include "platform/assets2d/texture.h"

#include <cstring>

#include "core/error.h"
#include "core/kxff.h"
#include "core/rendermode.h"
#include "core/resource.h"
#include "platform/display/pcmethods.h"

namespace {

constexpr i32 kNone = kRenderMethodNone;
TextureMethods g_methods = {kNone, kNone, kNone, kNone, kNone, kNone,
                            kNone, kNone, kNone, kNone, kNone, kNone};
u8 g_mipmap = 0;
TextureParams g_params;

constexpr u32 kChunkTEXH = Chunk_MakeId("TEXH");
constexpr u32 kChunkBODY = Chunk_MakeId("BODY");

u16 ReadU16(const u8* p) { return (u16)(p[0] | p[1] << 8); }
// Each byte is widened before its shift, so a top byte of 0x80 or more does not land in the sign
// bit of an int.
u32 ReadU32(const u8* p) { return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24; }

// A result of 0 makes Texture_SourceFits stop after its pitch x height check.
u32 BytesPerTexel(u32 format) {
  switch (format) {
    case TextureFormat_Indexed8:
      return 1;
    case TextureFormat_ARGB1555:
    case TextureFormat_RGB565:
      return 2;
    case TextureFormat_ARGB8888:
    case TextureFormat_ARGB8888b:
    case TextureFormat_ARGB8888Mips:
      return 4;
    default:
      return 0;  // the render modes refuse it or copy pitch x height bytes
  }
}

TextureArgs MakeArgs(TextureRecord* texture, PaletteRecord* palette, u32 pitch, u32 width,
                     u32 height, u32 format, u32 extra, u32 flags, const void* pixels) {
  // Zeroed first, because the two words of `zero` are not set below.
  TextureArgs a{};
  a.texture = texture;
  a.palette = palette;
  a.extra = extra;
  a.pitch = pitch;
  a.width = width;
  a.height = height;
  a.format = format;
  a.flags = flags;
  a.mipmap = g_mipmap;
  a.pixels = pixels;
  return a;
}

// One texture's header, from a file or a TEXH payload.
struct Header {
  // Common form for both file versions and for chunks; pitch is already worked out in bytes per
  // source row.
  u32 format, flags, extra, width, height, pitch;
};

// The version 11 header fields, from its format word on.
Header ReadV11(const u8* h, bool chunk) {
  // `h` points 8 bytes into a file, or at the start of a TEXH payload, so the same offsets serve
  // both: extra at 12 here is at 20 in the file.
  Header r;
  r.format = ReadU32(h + 0);
  r.flags = ReadU32(h + 4);
  r.extra = ReadU16(h + 12);
  r.width = ReadU16(h + 14);
  r.height = ReadU16(h + 16);
  // Widened because two u16 values multiply as int, and 65535 x 65535 does not fit one. Factors
  // 256 and 8 give a pitch of 2048 in a file but 256 in a chunk.
  u64 product = (u64)ReadU16(h + 18) * ReadU16(h + 22);
  r.pitch = (u32)(chunk ? product / 8 : product);
  return r;
}

// A TEXH chunk whose payload is whole, followed by a BODY that holds its pixels.
bool ReadPair(const u8* texh, const void* container, Header* header, const u8** pixels) {
  // The outputs may be used only when the result is true; the header is already written when the
  // size check fails.
  const u8* payload = Chunk_Data(texh, container);
  u32 size = 0;
  Chunk_GetSizeAlign(&size, nullptr, texh);
  if (!payload || size < kTexhPayloadSize) return false;
  const u8* body = Chunk_Next(texh);
  if (Chunk_GetId(body) != kChunkBODY || Chunk_IsContainer(body)) return false;
  const u8* bodyData = Chunk_Data(body, container);
  u32 bodySize = 0;
  Chunk_GetSizeAlign(&bodySize, nullptr, body);
  if (!bodyData) return false;
  *header = ReadV11(payload, true);
  // Measured against the BODY's own size, so a header cannot claim pixels beyond its chunk.
  if (!Texture_SourceFits(header->pitch, header->width, header->height, header->format, bodySize))
    return false;
  *pixels = bodyData;
  return true;
}

}  // namespace

void Texture_Init() {
  Texture_ResetParams(&g_params);
  g_mipmap = 0;
  g_methods.alloc = Method_Create("AllocTexture");
  g_methods.dealloc = Method_Create("DeAllocTexture");
  g_methods.download = Method_Create("DownloadTexture");
  g_methods.beginList = Method_Create("BeginTextureList");
  g_methods.endList = Method_Create("EndTextureList");
  g_methods.getTMUs = Method_Create("GetTMUs");
  g_methods.setActiveTMU = Method_Create("SetActiveTMU");
  g_methods.getActiveTMU = Method_Create("GetActiveTMU");
  g_methods.refresh = Method_Create("RefreshTexture");
  g_methods.reload = Method_Create("ReloadTexture");
  g_methods.getTextureSize = Method_Create("GetTextureSize");
  g_methods.setLOD = Method_Create("SetLOD");
  // Comes last, when all the method numbers exist.
  PCTexture_InstallMethods();
}

void Texture_Shutdown() {
  // Undoes Texture_Init backwards: the implementations go before the numbers they were installed
  // under, and the numbers are freed in reverse order of creation.
  PCTexture_RemoveMethods();
  const i32 ids[] = {g_methods.setLOD,   g_methods.getTextureSize, g_methods.reload,
                     g_methods.refresh,  g_methods.getActiveTMU,   g_methods.setActiveTMU,
                     g_methods.getTMUs,  g_methods.endList,        g_methods.beginList,
                     g_methods.download, g_methods.dealloc,        g_methods.alloc};
  for (i32 id : ids) Method_Free(id);
  g_methods = {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
  g_mipmap = 0;
}

const TextureMethods& Texture_GetMethods() { return g_methods; }

void Texture_Create(TextureRecord* texture, PaletteRecord* palette, u32 pitch, u32 width,
                    u32 height, u32 format, u32 extra, u32 flags, const void* pixels) {
  // Recorded before the calls, since Texture_Free later sends the record to this mode.
  texture->renderMode = (u32)RenderMode_GetActive();
  TextureArgs args = MakeArgs(texture, palette, pitch, width, height, format, extra, flags, pixels);
  // Allocation comes first so that the download has a texture to fill; both calls share one
  // argument record.
  RenderMethod_CallActive(g_methods.alloc, &args);
  RenderMethod_CallActive(g_methods.download, &args);
}

// Makes the texture without contents; Texture_Download supplies the pixels later.
void Texture_Alloc(TextureRecord* texture, PaletteRecord* palette, u32 pitch, u32 width, u32 height,
                   u32 format, u32 extra, u32 flags) {
  texture->renderMode = (u32)RenderMode_GetActive();
  TextureArgs args =
      MakeArgs(texture, palette, pitch, width, height, format, extra, flags, nullptr);
  RenderMethod_CallActive(g_methods.alloc, &args);
}

// Goes to the active mode, not to the one in the record, so the creating mode should be active.
// Extra and flags are passed as 0.
void Texture_Download(TextureRecord* texture, PaletteRecord* palette, u32 pitch, u32 width,
                      u32 height, u32 format, const void* pixels) {
  TextureArgs args = MakeArgs(texture, palette, pitch, width, height, format, 0, 0, pixels);
  RenderMethod_CallActive(g_methods.download, &args);
}

void Texture_Free(TextureRecord* texture) {
  // The mode still needs the record's contents here, so the clearing has to wait until after the
  // call.
  RenderMode_CallMethod((i32)texture->renderMode, g_methods.dealloc, texture);
  std::memset(texture, 0, sizeof *texture);
}

bool Texture_SourceFits(u32 pitch, u32 width, u32 height, u32 format, u64 available) {
  // The product is taken in 64 bits, so a large pitch and height cannot wrap round to a small
  // number.
  if ((u64)pitch * height > available) return false;
  const u32 bpp = BytesPerTexel(format);
  // With an unknown format or an empty image there are no row widths to check, so the byte count
  // alone decides.
  if (bpp == 0 || width == 0 || height == 0) return true;
  if ((u64)width * bpp > pitch) return false;
  if (!(format & TextureFormat_HasMipChain)) return true;
  u64 total = 0;
  // A 4 x 4 image of 4-byte texels with pitch 16 needs 64 + 16 + 4 = 84 bytes. An 8 x 2 image has
  // just two levels, as the next height would be 0.
  for (u32 w = width, h = height, p = pitch; w > 0 && h > 0; w >>= 1, h >>= 1, p >>= 1) {
    if ((u64)w * bpp > p) return false;
    total += (u64)p * h;
  }
  return total <= available;
}

void Texture_Load(TextureRecord* texture, PaletteRecord* palette, const char* name) {
  u32 size = 0;
  const u8* data = static_cast<const u8*>(Resource_Load(name, &size));
  // No data, fewer than 8 bytes or a wrong magic all give version 0, which matches neither branch
  // below and ends in the fatal error.
  u32 version = data && size >= 8 && ReadU32(data) == kTextureFileMagic ? ReadU32(data + 4) : 0;
  Header h{};
  const u8* pixels = nullptr;
  bool valid = false;
  if (version == 2 && size >= kTextureFileV2HeaderSize) {
    h.extra = ReadU16(data + 8);
    h.pitch = ReadU16(data + 16);
    h.width = ReadU16(data + 18);
    h.height = ReadU16(data + 20);
    h.format = ReadU16(data + 22);
    h.flags = 0;
    pixels = data + kTextureFileV2HeaderSize;
    // The subtraction cannot wrap, because this branch requires at least a whole header.
    valid =
        Texture_SourceFits(h.pitch, h.width, h.height, h.format, size - kTextureFileV2HeaderSize);
  } else if (version == 11 && size >= kTextureFileV11HeaderSize) {
    h = ReadV11(data + 8, false);
    pixels = data + kTextureFileV11HeaderSize;
    valid =
        Texture_SourceFits(h.pitch, h.width, h.height, h.format, size - kTextureFileV11HeaderSize);
  }
  if (!valid) {
    Resource_Unload(name);
    Sys_Fatal("'%s' is not a valid Texture file.", name);
  }
  // File textures always get mip chains.
  g_mipmap = 1;
  // `pixels` points into the loaded resource, so the unload has to follow this call.
  Texture_Create(texture, palette, h.pitch, h.width, h.height, h.format, h.extra, h.flags, pixels);
  Resource_Unload(name);
  // Ends at 0 whatever the flag was before, so a load between Texture_BeginMipmapped and
  // Texture_EndMipmapped also ends that span.
  g_mipmap = 0;
}

// Applies the same pair check as Texture_CreateFromContainer, so a non-zero count tells how many
// records that call needs. Calling this first also rules out a broken pair stopping it half way.
u32 Texture_CountInContainer(const void* container) {
  u32 count = 0;
  for (const u8* c = Chunk_FirstChild(container); c; c = Chunk_Next(c)) {
    if (Chunk_GetId(c) != kChunkTEXH) continue;
    Header h;
    const u8* pixels;
    if (!ReadPair(c, container, &h, &pixels)) return 0;
    ++count;
  }
  return count;
}

u32 Texture_CreateFromContainer(const void* container, TextureRecord* textures, u32 max,
                                PaletteRecord* palette) {
  u32 made = 0;
  for (const u8* c = Chunk_FirstChild(container); c && made < max; c = Chunk_Next(c)) {
    if (Chunk_GetId(c) != kChunkTEXH) continue;
    Header h;
    const u8* pixels;
    if (!ReadPair(c, container, &h, &pixels)) return 0;
    // `made` counts pairs, not chunks, so the records are filled without gaps even when other
    // chunks lie between.
    Texture_Create(&textures[made], palette, h.pitch, h.width, h.height, h.format, h.extra, h.flags,
                   pixels);
    ++made;
  }
  return made;
}

// Affects Texture_Create, Texture_Alloc and Texture_Download until the end call. It is a flag, not
// a counter, so spans do not nest.
void Texture_BeginMipmapped() { g_mipmap = 1; }
void Texture_EndMipmapped() { g_mipmap = 0; }
bool Texture_IsMipmapped() { return g_mipmap != 0; }

void Texture_BeginList(u32 a, u32 b) {
  u32 words[2] = {a, b};
  RenderMethod_CallActive(g_methods.beginList, words);
}

void Texture_EndList() { RenderMethod_CallActive(g_methods.endList, nullptr); }

void Texture_SetActiveTMU(u32 unit) { RenderMethod_CallActive(g_methods.setActiveTMU, &unit); }

u32 Texture_GetActiveTMU() {
  u32 unit = 0;
  if (!RenderMethod_CallActive(g_methods.getActiveTMU, &unit)) return 0;
  return unit;
}

u32 Texture_GetTMUs() {
  // Starts at 1, so a method that succeeds without writing a number still reports one unit.
  u32 units = 1;
  if (!RenderMethod_CallActive(g_methods.getTMUs, &units)) return 1;
  return units;
}

void Texture_ReloadAll() { RenderMethod_CallActive(g_methods.reload, nullptr); }

// These four hand out method numbers for direct use; they are kRenderMethodNone before
// Texture_Init and after Texture_Shutdown.
i32 Texture_GetRefreshTextureMethod() { return g_methods.refresh; }
i32 Texture_GetReloadTextureMethod() { return g_methods.reload; }
i32 Texture_GetTextureSizeMethod() { return g_methods.getTextureSize; }
i32 Texture_GetSetLODMethod() { return g_methods.setLOD; }

void Texture_ResetParams(TextureParams* params) {
  for (int i = 0; i < 7; ++i) params->values[i] = i < 3 ? 0.0f : 1.0f;
}

void Texture_SetGlobalParams(const TextureParams* params) { g_params = *params; }

// Refers to the module's own copy, so a reference kept by the caller shows later
// Texture_SetGlobalParams calls.
const TextureParams& Texture_GetGlobalParams() { return g_params; }
