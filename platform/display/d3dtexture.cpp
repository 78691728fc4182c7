/*
 * Registers texture and palette handlers on the Direct3D mode and turns source images into device
 * textures. Allocation only works out a record's size and texture scales; the download creates the
 * surface. It converts the texels to ARGB, measures their transparency, uses that to choose an
 * entry from the format table, and copies each level to the surface. The table is filled when a
 * device is created and must hold an entry before a download, which otherwise ends in a fatal
 * error. The table, the active unit and the level-of-detail skip are shared by the whole file.
 */
#include "platform/display/d3dtexture.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/assets2d/palette.h"
#include "platform/display/d3d.h"

namespace {

// Only the first g_formatCount entries are valid. They keep the device's order, which decides ties
// in D3DTexture_ChooseFormat.
D3DTextureFormat g_formats[kD3DTextureFormatMax];
u32 g_formatCount = 0;
i32 g_activeTMU = 0;
u32 g_lodSkip = 0;

bool IsPow2(u32 v) { return v && !(v & (v - 1)); }
u32 Log2(u32 v) { return u32(std::bit_width(v)) - 1; }

void Check(HostGpuResult r, const char* text) {
  if (r != HostGpu_Ok) D3D_Fatal(text, r);
}

// Lowest set bit and the span up to the highest.
void MaskBits(u32 mask, u32* shift, u32* bits) {
  // An absent channel gets width 0, which the upload packs as no bits. Otherwise a mask such as
  // 0x07E0 gives shift 5 and 11 - 5 = 6 bits.
  if (!mask) {
    *shift = *bits = 0;
    return;
  }
  *shift = u32(std::countr_zero(mask));
  *bits = u32(std::bit_width(mask)) - *shift;
}

// Consulted only for textures without mip-maps, which then keep their exact size; mip-mapped ones
// go through DeviceSize.
bool AcceptsAnySize(const HostGpuCaps& caps) { return !caps.texturePow2 || caps.textureNonPow2Conditional; }

// Asks through the render mode's method table, so the handler registered there decides the size.
u32 DeviceSize(u32 w, u32 h, u32* outW, u32* outH) {
  TextureSizeArgs a{w, h, 0, 0};
  const u32 r = RenderMode_CallMethod(D3D_GetRenderMode(), Texture_GetMethods().getTextureSize, &a);
  *outW = a.outWidth;
  *outH = a.outHeight;
  return r;
}

// The end of the chain is recognised by the not-found result; other failures are fatal. Sizes come
// from width times height, not from the pitch.
u64 ChainBytes(const HostGpuTexture* t) {
  u64 total = 0;
  HostGpuTextureDesc d;
  for (u32 level = 0;; ++level) {
    const HostGpuResult r = HostGpu_GetTextureLevel(t, level, &d);
    if (r == HostGpu_DDERR_NOTFOUND) break;
    if (r != HostGpu_Ok) D3D_Fatal(level ? "Couldn't get attached surface" : "Couldn't get surface description", r);
    total += u64(d.format.bitsPerPixel / 8) * d.width * d.height;
  }
  return total;
}

void UnbindStages(D3DDriverState* s) {
  if (!s->device) return;
  HostGpu_UnbindTexture(s->device, 0);
  HostGpu_UnbindTexture(s->device, 1);
}

// The chain has to be measured before the release, while its levels can still be queried. Both
// counters stop at 0 instead of wrapping, and the cleared pointer makes a second call do nothing.
void ReleaseSurface(TextureRecord* t) {
  auto* surface = static_cast<HostGpuTexture*>(t->modeData);
  if (!surface) return;
  D3DDriverState* s = D3D_GetState();
  const u64 bytes = ChainBytes(surface);
  s->texturesCreated -= s->texturesCreated ? 1 : 0;
  s->textureBytes -= u32(std::min<u64>(bytes, s->textureBytes));
  HostGpu_ReleaseTexture(surface);
  t->modeData = nullptr;
}

u32 BytesPerSourceTexel(u32 format) {
  switch (format) {
    case TextureFormat_Indexed8: return 1;
    case TextureFormat_ARGB1555:
    case TextureFormat_RGB565: return 2;
    case TextureFormat_ARGB8888:
    case TextureFormat_ARGB8888b:
    case TextureFormat_ARGB8888Mips: return 4;
    default: Sys_Fatal("Unsupported texture format");
  }
}

// Row length is in texels, not bytes. The default case takes the three 32-bit formats, as Download
// has already stopped on unsupported codes through BytesPerSourceTexel.
void Convert(u32* out, u32 w, u32 h, u32 format, const u8* src, u32 rowLength, const u32* palette) {
  switch (format) {
    case TextureFormat_Indexed8: Texel_CopyRect(out, w, h, src, rowLength, h, palette); break;
    case TextureFormat_ARGB1555: Texel_Convert1555(out, w, h, reinterpret_cast<const u16*>(src), rowLength, h); break;
    case TextureFormat_RGB565: Texel_Convert565(out, w, h, reinterpret_cast<const u16*>(src), rowLength, h); break;
    default: Texel_Copy32(out, w, h, reinterpret_cast<const u32*>(src), rowLength, h); break;
  }
}

// The next level from one side of 1: every other texel along the other side (Mipmap_Reduce32
// makes nothing there, which would leave the level unset).
void ReduceThin(u32* dst, const u32* src, u32 w, u32 h) {
  // An 8 x 1 level becomes 4 x 1 from texels 0, 2, 4 and 6, with no averaging.
  const u32 nw = std::max(1u, w / 2), nh = std::max(1u, h / 2);
  for (u32 y = 0; y < nh; ++y)
    for (u32 x = 0; x < nw; ++x) dst[y * nw + x] = src[std::min(h - 1, y * 2) * w + std::min(w - 1, x * 2)];
}

void Reduce(u32* dst, const u32* src, u32 w, u32 h) {
  if (w >= 2 && h >= 2)
    Mipmap_Reduce32(dst, src, w, h);
  else
    ReduceThin(dst, src, w, h);
}

u32 GetTMUs(void* out) {
  const HostGpuCaps& c = D3D_GetState()->deviceCaps;
  *static_cast<u32*>(out) = std::min(c.maxTextureStages, c.maxSimultaneousTextures);
  return 0;
}
u32 SetActiveTMU(void* in) {
  g_activeTMU = i32(*static_cast<const u32*>(in));
  return 0;
}
u32 GetActiveTMU(void* out) {
  *static_cast<u32*>(out) = u32(g_activeTMU);
  return 0;
}
// The skip is read during a mip-mapped download, so textures already uploaded keep their levels
// until they are downloaded again.
u32 SetLOD(void* in) {
  g_lodSkip = *static_cast<const u32*>(in);
  return 0;
}
// Palette downloads need no work here because the colours are read from the palette record when a
// texture is converted. A changed palette therefore shows only after the texture is downloaded
// again.
u32 Nothing(void*) { return 0; }

// The record gets its own copy of the colours, freed by DeAllocPalette, so the caller's array
// isn't needed afterwards. Null colours give a zeroed table.
u32 AllocPalette(void* argument) {
  const auto* a = static_cast<const PaletteArgs*>(argument);
  auto* colours = static_cast<u32*>(Mem_Alloc(kPaletteColourCount * 4, 4));
  if (a->colours)
    std::memcpy(colours, a->colours, kPaletteColourCount * 4);
  else
    std::memset(colours, 0, kPaletteColourCount * 4);
  a->palette->colours = colours;
  return 0;
}

u32 DeAllocPalette(void* argument) {
  auto* p = static_cast<PaletteRecord*>(argument);
  if (p->colours) Mem_Free(p->colours);
  p->colours = nullptr;
  return 0;
}

}  // namespace

void D3DTexture_InstallMethods() {
  const i32 mode = D3D_GetRenderMode();
  // The Direct3D mode must exist first; without it nothing is registered, not even the device
  // callback.
  if (mode == kRenderModeNone) return;
  const TextureMethods& t = Texture_GetMethods();
  RenderMode_SetMethod(mode, t.alloc, D3DTexture_Alloc);
  RenderMode_SetMethod(mode, t.dealloc, D3DTexture_DeAlloc);
  RenderMode_SetMethod(mode, t.download, D3DTexture_Download);
  RenderMode_SetMethod(mode, t.getTextureSize, D3DTexture_GetTextureSize);
  RenderMode_SetMethod(mode, t.getTMUs, GetTMUs);
  RenderMode_SetMethod(mode, t.setActiveTMU, SetActiveTMU);
  RenderMode_SetMethod(mode, t.getActiveTMU, GetActiveTMU);
  RenderMode_SetMethod(mode, t.setLOD, SetLOD);
  RenderMode_SetMethod(mode, t.refresh, Nothing);
  RenderMode_SetMethod(mode, t.reload, Nothing);
  const PaletteMethods& p = Palette_GetMethods();
  RenderMode_SetMethod(mode, p.alloc, AllocPalette);
  RenderMode_SetMethod(mode, p.dealloc, DeAllocPalette);
  if (p.download != kRenderMethodNone) RenderMode_SetMethod(mode, p.download, Nothing);
  g_activeTMU = 0;
  g_lodSkip = 0;
  D3D_AddCreateCallback(D3DTexture_EnumFormats);
  // A device made before the methods were installed still gets its table.
  if (D3D_GetState()->device) D3DTexture_EnumFormats();
}

void D3DTexture_RemoveMethods() {
  if (D3D_GetRenderMode() != kRenderModeNone) D3D_RemoveCreateCallback(D3DTexture_EnumFormats);
  // With the count at 0, D3DTexture_ChooseFormat returns -1 until the formats are enumerated
  // again.
  g_formatCount = 0;
}

void D3DTexture_EnumFormats() {
  g_formatCount = 0;
  D3DDriverState* s = D3D_GetState();
  HostGpuPixelFormat formats[kHostGpuMaxTextureFormats];
  const u32 n = HostGpu_GetTextureFormats(s->device, formats, kHostGpuMaxTextureFormats);
  for (u32 i = 0; i < n && g_formatCount < kD3DTextureFormatMax; ++i) {
    const HostGpuPixelFormat& f = formats[i];
    // Keeps RGB formats of at most 16 bits that have all three colour masks. A missing alpha mask
    // is allowed and gives alphaBits 0.
    if (!f.rgb || f.bitsPerPixel > 16 || !f.redMask || !f.greenMask || !f.blueMask) continue;
    D3DTextureFormat& e = g_formats[g_formatCount++];
    e.format = f;
    MaskBits(f.alphaMask, &e.alphaShift, &e.alphaBits);
    MaskBits(f.redMask, &e.redShift, &e.redBits);
    MaskBits(f.greenMask, &e.greenShift, &e.greenBits);
    MaskBits(f.blueMask, &e.blueShift, &e.blueBits);
    e.colourBits = e.redBits + e.greenBits + e.blueBits;
  }
}

u32 D3DTexture_GetFormatCount() { return g_formatCount; }
const D3DTextureFormat* D3DTexture_GetFormat(u32 index) { return index < g_formatCount ? &g_formats[index] : nullptr; }
i32 D3DTexture_GetActiveTMU() { return g_activeTMU; }
u32 D3DTexture_GetLODSkip() { return g_lodSkip; }

// Above 0.2 the most alpha bits win; above 0, the most colour bits among formats with alpha;
// otherwise the most colour bits. With 565, 1555 and 4444 in the table, 0.5 picks 4444, 0.1 picks
// 1555 and 0 picks 565. Ties keep the earlier entry.
i32 D3DTexture_ChooseFormat(f32 t, u32 flags) {
  const bool alphaAllowed = !(flags & kD3DTextureFlagNoAlpha);
  i32 best = -1;
  if (t > 0.2f && alphaAllowed) {
    for (u32 i = 0; i < g_formatCount; ++i)
      if (best < 0 || g_formats[i].alphaBits > g_formats[best].alphaBits) best = i32(i);
    return best;
  }
  if (t > 0.0f && alphaAllowed) {
    for (u32 i = 0; i < g_formatCount; ++i)
      if (g_formats[i].alphaBits && (best < 0 || g_formats[i].colourBits > g_formats[best].colourBits)) best = i32(i);
    if (best >= 0) return best;
  }
  // Also the fallback when no format has alpha bits.
  for (u32 i = 0; i < g_formatCount; ++i)
    if (best < 0 || g_formats[i].colourBits > g_formats[best].colourBits) best = i32(i);
  return best;
}

u32 D3DTexture_GetTextureSize(void* argument) {
  auto* a = static_cast<TextureSizeArgs*>(argument);
  const HostGpuCaps& c = D3D_GetState()->deviceCaps;
  u32 w = std::max(1u, a->width), h = std::max(1u, a->height);
  if (!IsPow2(w)) w = std::bit_ceil(w);
  if (!IsPow2(h)) h = std::bit_ceil(h);
  // A limit of 0 means the device sets none.
  if (c.maxTextureWidth) w = std::min(w, c.maxTextureWidth);
  if (c.maxTextureHeight) h = std::min(h, c.maxTextureHeight);
  const u32 aspect = std::min(c.maxTextureAspectRatio, 256u);
  // Too long a shape is corrected by raising the shorter side. With a limit of 8, a 300 x 20
  // request becomes 512 x 32, a ratio of 16, so the height rises to 512 / 8 = 64.
  if (aspect) {
    if (w <= h && h / w > aspect) w = h / aspect;
    else if (w > h && w / h > aspect) h = w / aspect;
  }
  a->outWidth = w;
  a->outHeight = h;
  return 0;
}

// Resets the whole record, including modeData, so a surface it still holds must be released
// through D3DTexture_DeAlloc beforehand.
u32 D3DTexture_Alloc(void* argument) {
  const auto* a = static_cast<const TextureArgs*>(argument);
  TextureRecord* t = a->texture;
  *t = TextureRecord{};
  t->renderMode = u32(D3D_GetRenderMode());
  t->format = u16(a->format);
  const HostGpuCaps& caps = D3D_GetState()->deviceCaps;
  if (!a->mipmap && AcceptsAnySize(caps)) {
    t->width = u16(a->width);
    t->height = u16(a->height);
    t->pitch = u16(a->pitch);
    t->uScale = t->vScale = 1.0f;
    return 0;
  }
  u32 W, H;
  DeviceSize(a->width, a->height, &W, &H);
  t->width = u16(W);
  t->height = u16(H);
  // The scales map 0..1 onto the part of the surface the image fills: 300 texels in a width of 512
  // give about 0.586.
  t->uScale = f32(a->width) / f32(W);
  t->vScale = f32(a->height) / f32(H);
  // No texels have been examined yet, so the pitch is an estimate from the opaque choice, or 16
  // bits with an empty table. Download replaces it with the surface's own pitch.
  const i32 richest = D3DTexture_ChooseFormat(0.0f, 0);
  const u32 bits = richest >= 0 ? g_formats[richest].format.bitsPerPixel : 16;
  t->pitch = u16(bits / 8 * W);
  return 0;
}

u32 D3DTexture_DeAlloc(void* argument) {
  auto* t = static_cast<TextureRecord*>(argument);
  // Stages are unbound first so that the device isn't left using the surface about to be released.
  UnbindStages(D3D_GetState());
  ReleaseSurface(t);
  return 0;
}

u32 D3DTexture_Download(void* argument) {
  const auto* a = static_cast<const TextureArgs*>(argument);
  TextureRecord* t = a->texture;
  D3DDriverState* s = D3D_GetState();
  const u32 w = a->width, h = a->height, format = a->format;
  // Zero is not a power of two, so an empty mip-mapped image is fatal here, while an empty plain
  // one returns quietly below and leaves the record as it was.
  if (a->mipmap && (!IsPow2(w) || !IsPow2(h)))
    Sys_Fatal("Trying to download mipmap texture that is not power of 2 in width or height");
  const u32 srcBytes = BytesPerSourceTexel(format);  // fatal for unsupported codes
  if (w == 0 || h == 0 || !a->pixels) return 0;
  UnbindStages(s);

  // Surface size and level count first: they bound how many levels the buffer holds.
  u32 skip = g_lodSkip;
  u32 W, H, levels = 1;
  if (!a->mipmap && AcceptsAnySize(s->deviceCaps)) {
    W = w;
    H = h;
    t->uScale = t->vScale = 1.0f;
  } else {
    // Shifting a 32-bit value by 32 or more is undefined, hence the limit of 31. A skip of 2 turns
    // 256 x 64 into 64 x 16.
    const u32 w2 = a->mipmap ? std::max(1u, w >> std::min(skip, 31u)) : w;
    const u32 h2 = a->mipmap ? std::max(1u, h >> std::min(skip, 31u)) : h;
    DeviceSize(w2, h2, &W, &H);
    t->uScale = f32(w2) / f32(W);
    t->vScale = f32(h2) / f32(H);
  }
  if (a->mipmap) {
    // Levels end where the shorter side reaches 1: a 64 x 16 surface gets log2(16) + 1 = 5.
    levels = Log2(std::min(W, H)) + 1;
    skip = std::min(skip, levels - 1);
  }

  // The working buffer: level 0 and every level behind it, up to the last one uploaded.
  const u32 last = a->mipmap ? skip + levels - 1 : 0;
  std::vector<u32> offsets(last + 2);
  std::vector<u32> lw(last + 1), lh(last + 1);
  u64 total = 0;
  for (u32 i = 0, cw = w, ch = h; i <= last; ++i) {
    lw[i] = cw;
    lh[i] = ch;
    // Offsets count texels, not bytes.
    offsets[i] = u32(total);
    total += u64(cw) * ch;
    cw = std::max(1u, cw / 2);
    ch = std::max(1u, ch / 2);
  }
  total = std::max<u64>(total, u64(w) * h * 2);
  auto* buffer = static_cast<u32*>(Mem_Alloc(size_t(total) * 4, 16));

  const u32* palette = a->palette ? static_cast<const u32*>(a->palette->colours) : nullptr;
  const u8* src = static_cast<const u8*>(a->pixels);
  Convert(buffer, w, h, format, src, a->pitch / srcBytes, palette);
  // A carried chain: level after level while both sides stay above 0.
  u32 sourceLevels = 1;
  // The carried levels lie back to back, each with half the pitch of the one before. For 8 x 4
  // texels with a pitch of 32 bytes, level 1 starts at byte 128 with a pitch of 16.
  if (format == TextureFormat_ARGB8888Mips) {
    u32 cw = w, ch = h, pitch = a->pitch;
    const u8* p = src;
    for (u32 i = 1; i <= last; ++i) {
      p += size_t(pitch) * ch;
      cw >>= 1;
      ch >>= 1;
      pitch >>= 1;
      if (!cw || !ch) break;
      Texel_Copy32(buffer + offsets[i], cw, ch, reinterpret_cast<const u32*>(p), pitch / 4, ch);
      ++sourceLevels;
    }
  }
  // Only level 0 decides the format for the whole chain. The value is kept in the record as the
  // float's bit pattern, not converted to an integer.
  const f32 transparency = Texel_Transparency(buffer, w, h);
  std::memcpy(&t->modeWords[0], &transparency, 4);
  t->modeWords[1] = 0;

  // The old surface goes before the new one is made, which also takes its size off the counters.
  ReleaseSurface(t);
  const i32 choice = D3DTexture_ChooseFormat(transparency, a->flags);
  HostGpuTexture* surface = nullptr;
  if (choice < 0) D3D_Fatal("Couldn't create texture surface", HostGpu_DDERR_INVALIDPIXELFORMAT);
  Check(HostGpu_CreateTexture(s->device, W, H, levels, g_formats[choice].format, &surface),
        "Couldn't create texture surface");
  t->modeData = surface;
  HostGpuTextureDesc desc;
  Check(HostGpu_GetTextureLevel(surface, 0, &desc), "Couldn't get surface description");
  t->renderMode = u32(D3D_GetRenderMode());
  t->width = u16(W);
  t->height = u16(H);
  t->pitch = u16(desc.pitch);
  t->format = u16(format);

  if (a->mipmap) {
    // Starts at 0 even when levels are skipped, because a level that has to be made needs its
    // predecessor. With a skip of 2, source level 2 lands in surface level 0.
    for (u32 i = 0; i <= last; ++i) {
      // Levels the carried chain lacks are made from the level before.
      if (i > 0 && (format != TextureFormat_ARGB8888Mips || i >= sourceLevels))
        Reduce(buffer + offsets[i], buffer + offsets[i - 1], lw[i - 1], lh[i - 1]);
      if (i < skip) continue;
      HostGpuTextureDesc ld;
      Check(HostGpu_GetTextureLevel(surface, i - skip, &ld), "Couldn't get mipmap");
      D3DTexture_CopyToSurface(surface, i - skip, ld.width, ld.height, buffer + offsets[i], lw[i], lh[i]);
    }
  } else {
    D3DTexture_CopyToSurface(surface, 0, W, H, buffer, w, h);
  }
  Mem_Free(buffer);
  s->texturesCreated += 1;
  // Adds the same measure that ReleaseSurface later subtracts, so the total stays balanced.
  s->textureBytes += u32(ChainBytes(surface));
  return 0;
}

void D3DTexture_CopyToSurface(HostGpuTexture* target, u32 level, u32 W, u32 H, const u32* source, u32 w, u32 h) {
  HostGpuTextureDesc d;
  Check(HostGpu_GetTextureLevel(target, level, &d), "Couldn't get surfacedesc");
  if (!d.format.rgb) Sys_Fatal("Invalid texture format");
  const u32 bytes = d.format.bitsPerPixel / 8;
  if (bytes != 2 && bytes != 4) Sys_Fatal("Invalid texture format");
  W = std::min(W, d.width);
  H = std::min(H, d.height);
  std::vector<u8> staging(size_t(d.width) * d.height * bytes, u8(0));
  const u32 pitch = d.width * bytes;
  // With the same colour layout and size the ARGB words can be copied without repacking.
  if (bytes == 4 && d.format.redMask == 0xFF0000 && d.format.greenMask == 0xFF00 && d.format.blueMask == 0xFF &&
      w == W && h == H) {
    std::memcpy(staging.data(), source, size_t(W) * H * 4);
  } else {
    u32 as, ab, rs, rb, gs, gb, bs, bb;
    MaskBits(d.format.alphaMask, &as, &ab);
    MaskBits(d.format.redMask, &rs, &rb);
    MaskBits(d.format.greenMask, &gs, &gb);
    MaskBits(d.format.blueMask, &bs, &bb);
    // Keeps a channel's highest bits: green 200 in a 565 format becomes 200 >> 2 = 50, then moves
    // up by 5. A width of 0 yields 0.
    auto channel = [](u32 v, u32 shift, u32 bits) { return bits ? ((v & 0xFF) >> (8 - bits)) << shift : 0u; };
    auto texel = [&](u32 c) {
      return channel(c >> 24, as, ab) | channel(c >> 16, rs, rb) | channel(c >> 8, gs, gb) | channel(c, bs, bb);
    };
    // A source bigger than the surface is cropped to it.
    const u32 cw = std::min(w, W), ch = std::min(h, H);
    auto store = [&](u8* p, u32 v) {
      if (bytes == 2) {
        const u16 s16 = u16(v);
        std::memcpy(p, &s16, 2);
      } else {
        std::memcpy(p, &v, 4);
      }
    };
    for (u32 y = 0; y < H; ++y) {
      u8* row = staging.data() + size_t(y) * pitch;
      if (y >= ch) {
        // Rows below the source repeat the row above, so its last row fills the rest of the
        // surface. The first row has none above it and stays zero.
        if (y) std::memcpy(row, row - pitch, pitch);
        continue;
      }
      const u32* s = source + size_t(y) * w;
      u32 v = 0;
      for (u32 x = 0; x < W; ++x) {
        // Past the source's right edge v keeps the last texel, extending that edge instead of
        // leaving zeros.
        if (x < cw) v = texel(s[x]);
        store(row + size_t(x) * bytes, v);
      }
    }
  }
  Check(HostGpu_FillTextureLevel(target, level, staging.data(), pitch), "Couldn't blit surface");
}

// Gives 0 for a fully opaque image and 1 for a fully clear one; two texels with alpha 255 and 0
// give (510 - 255) / 510 = 0.5. An empty image counts as opaque, avoiding a division by zero.
f32 Texel_Transparency(const u32* argb, u32 w, u32 h) {
  const u64 full = u64(w) * h * 255;
  if (!full) return 0.0f;
  u64 sum = 0;
  for (u64 i = 0, n = u64(w) * h; i < n; ++i) sum += argb[i] >> 24;
  return f32(f64(full - sum) / f64(full));
}

// Averages each 2 x 2 block channel by channel, so no carry crosses between channels. An odd last
// row or column is dropped.
void Mipmap_Reduce32(u32* dst, const u32* src, u32 w, u32 h) {
  if (h < 2) return;
  const u32 nw = w / 2, nh = h / 2;
  for (u32 y = 0; y < nh; ++y)
    for (u32 x = 0; x < nw; ++x) {
      const u32* a = src + size_t(y) * 2 * w + x * 2;
      const u32 q[4] = {a[0], a[1], a[w], a[w + 1]};
      u32 out = 0;
      for (u32 shift = 0; shift < 32; shift += 8) {
        // Starting at 2 rounds to nearest: 10, 11, 11 and 11 sum to 45 and give 11, where plain
        // division would give 10.
        u32 sum = 2;
        for (u32 c : q) sum += (c >> shift) & 0xFF;
        out |= (sum / 4) << shift;
      }
      dst[size_t(y) * nw + x] = out;
    }
}

namespace {
// The bounds test keeps reads inside rowLength x rows, so the destination may be larger than the
// source.
template <typename T, typename F>
void ConvertRect(u32* dst, u32 w, u32 h, const T* src, u32 rowLength, u32 rows, F convert) {
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x)
      dst[size_t(y) * w + x] = (y < rows && x < rowLength) ? convert(src[size_t(y) * rowLength + x]) : 0u;
}
}  // namespace

void Texel_CopyRect(u32* dst, u32 w, u32 h, const u8* src, u32 rowLength, u32 rows, const u32* palette) {
  // Without a colour table the indices keep only their transparency.
  ConvertRect(dst, w, h, src, rowLength, rows, [palette](u8 i) {
    // The palette's own top byte is masked off; alpha depends only on whether the index is 0.
    const u32 rgb = palette ? palette[i] & 0xFFFFFF : 0;
    return (i > 0 ? 0xFF000000u : 0u) | rgb;
  });
}

// Five-bit channels move to the top of their byte with the low three bits zero, so 31 becomes 248,
// not 255.
void Texel_Convert1555(u32* dst, u32 w, u32 h, const u16* src, u32 rowLength, u32 rows) {
  ConvertRect(dst, w, h, src, rowLength, rows, [](u16 c) {
    return (c & 0x8000 ? 0xFF000000u : 0u) | u32((c >> 10) & 0x1F) << 19 | u32((c >> 5) & 0x1F) << 11 |
           u32(c & 0x1F) << 3;
  });
}

// This format carries no alpha, so each source texel becomes opaque. Six-bit green moves up by 2
// within its byte, making 63 into 252.
void Texel_Convert565(u32* dst, u32 w, u32 h, const u16* src, u32 rowLength, u32 rows) {
  ConvertRect(dst, w, h, src, rowLength, rows, [](u16 c) {
    return 0xFF000000u | u32((c >> 11) & 0x1F) << 19 | u32((c >> 5) & 0x3F) << 10 | u32(c & 0x1F) << 3;
  });
}

// Words pass through unchanged, alpha included; the shared loop is used for its handling of row
// length.
void Texel_Copy32(u32* dst, u32 w, u32 h, const u32* src, u32 rowLength, u32 rows) {
  ConvertRect(dst, w, h, src, rowLength, rows, [](u32 c) { return c; });
}
