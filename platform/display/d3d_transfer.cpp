/*
 * Moves images between caller memory and the device's own pixel layout, and writes text about the
 * device. D3D_Blit packs 32-bit pixels with ToMask and hands the converted copy to the host, while
 * D3D_Snapshot goes the other way, locking the frame buffer and unpacking it with FromMask.
 * D3D_GetGFXCaps builds its report through Text, which tracks the write position in a fixed
 * buffer. The three share the driver state from D3D_GetState; failed queries and locks end in
 * D3D_Fatal.
 */
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "platform/display/d3d.h"
#include "platform/host/window.h"
#include "platform/settings.h"

// The blit and snapshot primitives, the capability report and the result names.

namespace {

// Indexed by result code - 1.
constexpr const char* kErrorNames[] = {
    "DDERR_GENERIC",
    "DDERR_UNSUPPORTED",
    "DDERR_OUTOFMEMORY",
    "DDERR_INVALIDPARAMS",
    "DDERR_ALREADYINITIALIZED",
    "DDERR_CANNOTATTACHSURFACE",
    "DDERR_CANNOTDETACHSURFACE",
    "DDERR_CURRENTLYNOTAVAIL",
    "DDERR_EXCEPTION",
    "DDERR_HEIGHTALIGN",
    "DDERR_INCOMPATIBLEPRIMARY",
    "DDERR_INVALIDCAPS",
    "DDERR_INVALIDCLIPLIST",
    "DDERR_INVALIDMODE",
    "DDERR_INVALIDOBJECT",
    "DDERR_INVALIDPIXELFORMAT",
    "DDERR_INVALIDRECT",
    "DDERR_LOCKEDSURFACES",
    "DDERR_NO3D",
    "DDERR_NOALPHAHW",
    "DDERR_NOCLIPLIST",
    "DDERR_NOCOLORCONVHW",
    "DDERR_NOCOOPERATIVELEVELSET",
    "DDERR_NOCOLORKEY",
    "DDERR_NOCOLORKEYHW",
    "DDERR_NODIRECTDRAWSUPPORT",
    "DDERR_NOEXCLUSIVEMODE",
    "DDERR_NOFLIPHW",
    "DDERR_NOGDI",
    "DDERR_NOMIRRORHW",
    "DDERR_NOTFOUND",
    "DDERR_NOOVERLAYHW",
    "DDERR_NORASTEROPHW",
    "DDERR_NOROTATIONHW",
    "DDERR_NOSTRETCHHW",
    "DDERR_NOT4BITCOLOR",
    "DDERR_NOT4BITCOLORINDEX",
    "DDERR_NOT8BITCOLOR",
    "DDERR_NOTEXTUREHW",
    "DDERR_NOVSYNCHW",
    "DDERR_NOZBUFFERHW",
    "DDERR_NOZOVERLAYHW",
    "DDERR_OUTOFCAPS",
    "DDERR_OUTOFVIDEOMEMORY",
    "DDERR_OVERLAYCANTCLIP",
    "DDERR_OVERLAYCOLORKEYONLYONEACTIVE",
    "DDERR_PALETTEBUSY",
    "DDERR_COLORKEYNOTSET",
    "DDERR_SURFACEALREADYATTACHED",
    "DDERR_SURFACEALREADYDEPENDENT",
    "DDERR_SURFACEBUSY",
    "DDERR_CANTLOCKSURFACE",
    "DDERR_SURFACEISOBSCURED",
    "DDERR_SURFACELOST",
    "DDERR_SURFACENOTATTACHED",
    "DDERR_TOOBIGHEIGHT",
    "DDERR_TOOBIGSIZE",
    "DDERR_TOOBIGWIDTH",
    "DDERR_UNSUPPORTEDFORMAT",
    "DDERR_UNSUPPORTEDMASK",
    "DDERR_VERTICALBLANKINPROGRESS",
    "DDERR_WASSTILLDRAWING",
    "DDERR_XALIGN",
    "DDERR_INVALIDDIRECTDRAWGUID",
    "DDERR_DIRECTDRAWALREADYCREATED",
    "DDERR_NODIRECTDRAWHW",
    "DDERR_PRIMARYSURFACEALREADYEXISTS",
    "DDERR_NOEMULATION",
    "DDERR_REGIONTOOSMALL",
    "DDERR_CLIPPERISUSINGHWND",
    "DDERR_NOCLIPPERATTACHED",
    "DDERR_NOHWND",
    "DDERR_HWNDSUBCLASSED",
    "DDERR_HWNDALREADYSET",
    "DDERR_NOPALETTEATTACHED",
    "DDERR_NOPALETTEHW",
    "DDERR_BLTFASTCANTCLIP",
    "DDERR_NOBLTHW",
    "DDERR_NODDROPSHW",
    "DDERR_OVERLAYNOTVISIBLE",
    "DDERR_NOOVERLAYDEST",
    "DDERR_INVALIDPOSITION",
    "DDERR_NOTAOVERLAYSURFACE",
    "DDERR_EXCLUSIVEMODEALREADYSET",
    "DDERR_NOTFLIPPABLE",
    "DDERR_CANTDUPLICATE",
    "DDERR_NOTLOCKED",
    "DDERR_CANTCREATEDC",
    "DDERR_NODC",
    "DDERR_WRONGMODE",
    "DDERR_IMPLICITLYCREATED",
    "DDERR_NOTPALETTIZED",
    "DDERR_UNSUPPORTEDMODE",
    "DDERR_NOMIPMAPHW",
    "DDERR_INVALIDSURFACETYPE",
    "DDERR_DCALREADYCREATED",
    "DDERR_CANTPAGELOCK",
    "DDERR_CANTPAGEUNLOCK",
    "DDERR_NOTPAGELOCKED",
    "D3DERR_BADMAJORVERSION",
    "D3DERR_BADMINORVERSION",
    "D3DERR_INVALID_DEVICE",
    "D3DERR_INITFAILED",
    "D3DERR_EXECUTE_CREATE_FAILED",
    "D3DERR_EXECUTE_DESTROY_FAILED",
    "D3DERR_EXECUTE_LOCK_FAILED",
    "D3DERR_EXECUTE_UNLOCK_FAILED",
    "D3DERR_EXECUTE_LOCKED",
    "D3DERR_EXECUTE_NOT_LOCKED",
    "D3DERR_EXECUTE_FAILED",
    "D3DERR_CLIPPED_FAILED",
    "D3DERR_TEXTURE_NO_SUPPORT",
    "D3DERR_TEXTURE_CREATE_FAILED",
    "D3DERR_TEXTURE_DESTROY_FAILED",
    "D3DERR_TEXTURE_LOCK_FAILED",
    "D3DERR_TEXTURE_UNLOCK_FAILED",
    "D3DERR_LOAD_FAILED",
    "D3DERR_SWAP_FAILED",
    "D3DERR_TEXTURE_LOCKED",
    "D3DERR_TEXTURE_NOT_LOCKED",
    "D3DERR_TEXTURE_GETSURF_FAILED",
    "D3DERR_MATRIX_CREATE_FAILED",
    "D3DERR_MATRIX_DESTROY_FAILED",
    "D3DERR_MATRIX_SETDATA_FAILED",
    "D3DERR_MATRIX_GETDATA_FAILED",
    "D3DERR_SETVIEWPORTDATA_FAILED",
    "D3DERR_INVALIDCURRENTVIEWPORT",
    "D3DERR_INVALIDPRIMITIVETYPE",
    "D3DERR_INVALIDVERTEXTYPE",
    "D3DERR_TEXTURE_BADSIZE",
    "D3DERR_MATERIAL_CREATE_FAILED",
    "D3DERR_MATERIAL_DESTROY_FAILED",
    "D3DERR_MATERIAL_SETDATA_FAILED",
    "D3DERR_MATERIAL_GETDATA_FAILED",
    "D3DERR_INVALIDPALETTE",
    "D3DERR_ZBUFF_NEEDS_SYSTEMMEMORY",
    "D3DERR_ZBUFF_NEEDS_VIDEOMEMORY",
    "D3DERR_SURFACENOTINVIDMEM",
    "D3DERR_LIGHT_SET_FAILED",
    "D3DERR_LIGHTHASVIEWPORT",
    "D3DERR_LIGHTNOTINTHISVIEWPORT",
    "D3DERR_SCENE_IN_SCENE",
    "D3DERR_SCENE_NOT_IN_SCENE",
    "D3DERR_SCENE_BEGIN_FAILED",
    "D3DERR_SCENE_END_FAILED",
    "D3DERR_INBEGIN",
    "D3DERR_NOTINBEGIN",
    "D3DERR_NOVIEWPORTS",
    "D3DERR_VIEWPORTDATANOTSET",
    "D3DERR_VIEWPORTHASNODEVICE",
};
// The last code must equal the number of entries, so a missing or extra name stops the build. Two
// swapped names would still pass, so the order has to be kept by hand.
static_assert(sizeof kErrorNames / sizeof kErrorNames[0] == HostGpu_D3DERR_VIEWPORTHASNODEVICE);

// A channel of 0..255 into the bits of a mask.
u32 ToMask(u32 channel, u32 mask) {
  // A channel the format lacks adds no bits. Without this exit the shift for an empty mask would
  // be 32, which is undefined for a u32.
  if (!mask) return 0;
  // The mask is taken to be one unbroken run of bits. For mask 0xF800 the shift is 11 and bits is
  // 5, so channel 200 becomes 200 >> 3 = 25 and lands as 0xC800.
  const int shift = std::countr_zero(mask), bits = std::popcount(mask);
  u32 v = bits >= 8 ? channel << (bits - 8) : channel >> (8 - bits);
  return (v << shift) & mask;
}

// A masked channel moved to the top of a byte (a 5-bit channel becomes value << 3).
u8 FromMask(u32 pixel, u32 mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask), bits = std::popcount(mask);
  u32 v = (pixel & mask) >> shift;
  // The low bits stay zero, so a full 5-bit channel of 31 comes out as 248, not 255. A channel
  // wider than 8 bits loses its low bits instead.
  return u8(bits >= 8 ? v >> (bits - 8) : v << (8 - bits));
}

// Builds a text piece by piece in a buffer owned by the caller. The used field counts the
// characters without the terminator and stays below size.
struct Text {
  char* out;
  size_t size, used;
  void Append(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // Once only the terminator fits, further text is dropped silently.
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out + used, size - used, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, not what was stored, so the sum
    // is clamped. With size 10 and 6 used, an 8-character text gives min(9, 14) = 9, and later
    // appends then do nothing.
    if (n > 0) used = std::min(size - 1, used + size_t(n));
  }
};

const char* YesNo(bool b) { return b ? "Yes" : "No"; }

}  // namespace

const char* D3D_GetErrorName(u32 result) {
  // Code 0 has no entry, and subtracting 1 from it would wrap to a huge index.
  if (result == 0 || result > sizeof kErrorNames / sizeof kErrorNames[0]) return "Unknown error";
  return kErrorNames[result - 1];
}

// The source holds 32-bit pixels with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7,
// in rows b->pitch bytes apart. With no device, an empty image or a pitch shorter than a row,
// nothing is drawn; the result is 0 in every case.
u32 D3D_Blit(void* record) {
  const BlitPrimitive* b = static_cast<const BlitPrimitive*>(record);
  D3DDriverState* s = D3D_GetState();
  if (!s->device || !b->pixels || b->width == 0 || b->height == 0 || b->pitch < b->width * 4) return 0;
  const HostGpuSurface target = b->toPrimary ? HostGpuSurface::Primary : HostGpuSurface::BackBuffer;
  HostGpuPixelFormat f;
  HostGpuResult r = HostGpu_GetPixelFormat(s->device, target, &f);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't read pixel format", r);
  // A depth under 8 bits gives 0 here and is refused, as is one of more than four bytes.
  const u32 bytes = f.bitsPerPixel / 8;
  if (bytes == 0 || bytes > 4) D3D_Fatal("Couldn't create texture surface", HostGpu_DDERR_INVALIDPIXELFORMAT);
  // Rows of the copy are packed tightly whatever the source pitch: 100 pixels at 16 bits take 200
  // bytes.
  const u32 pitch = b->width * bytes;
  u8* copy = static_cast<u8*>(Mem_Alloc(size_t(pitch) * b->height, 4));
  // This layout matches the source, so the colours can pass unchanged and the channel conversion
  // is skipped.
  const bool xrgb = f.bitsPerPixel == 32 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF;
  for (u32 y = 0; y < b->height; ++y) {
    const u32* src = reinterpret_cast<const u32*>(reinterpret_cast<const u8*>(b->pixels) + size_t(y) * b->pitch);
    u8* dst = copy + size_t(y) * pitch;
    for (u32 x = 0; x < b->width; ++x) {
      const u32 p = src[x];
      u32 v;
      if (xrgb) {
        v = p | 0xFF000000u;
      } else {
        // Pixels are written opaque: the alpha mask is filled completely and the top byte of the
        // source is ignored.
        v = ToMask((p >> 16) & 0xFF, f.redMask) | ToMask((p >> 8) & 0xFF, f.greenMask) | ToMask(p & 0xFF, f.blueMask) |
            ToMask(0xFF, f.alphaMask);
      }
      // The low byte goes first, so 0xC800 is stored as 00 then C8. The same loop serves two,
      // three and four bytes per pixel.
      for (u32 i = 0; i < bytes; ++i) dst[x * bytes + i] = u8(v >> (8 * i));
    }
  }
  i32 x = b->x, y = b->y;
  if (b->toPrimary) {
    // Positions on the primary surface count from the desktop, so the client area's origin is
    // added: with the client area at (200, 100), an image at (10, 10) goes to (210, 110). Back
    // buffer positions are used as given.
    i32 ox = 0, oy = 0;
    HostGpu_GetClientOrigin(App_GetWindow(), &ox, &oy);
    x += ox;
    y += oy;
  }
  // A blit that fails (the blitter busy, the surface lost) is dropped.
  HostGpu_BlitImage(s->device, target, x, y, b->width, b->height, copy, pitch, false);
  // The copy belongs to this function and is freed whether or not the blit worked.
  Mem_Free(copy);
  return 0;
}

// Writes three bytes per pixel in the order blue, green, red, with no padding between rows. The
// size comes from the locked frame buffer, not from the record, so the destination must be large
// enough for it: 640 by 480 needs 921600 bytes.
u32 D3D_Snapshot(void* record) {
  const SnapshotPrimitive* p = static_cast<const SnapshotPrimitive*>(record);
  D3DDriverState* s = D3D_GetState();
  if (!s->device || !p->destination) return 0;
  HostGpuLock lock;
  HostGpuResult r = HostGpu_Lock(s->device, &lock);
  if (r != HostGpu_Ok) D3D_Fatal("Failed to lock framebuffer.", r);
  const HostGpuPixelFormat& f = lock.format;
  if (!f.rgb || (f.bitsPerPixel != 32 && f.bitsPerPixel != 16)) {
    // The lock is released first, so that the frame buffer is not still held while the fatal error
    // is reported.
    HostGpu_Unlock(s->device);
    Sys_Fatal("Invalid framebuffer format");
  }
  const u32 bytes = f.bitsPerPixel / 8;
  u8* out = static_cast<u8*>(p->destination);
  for (u32 y = 0; y < lock.height; ++y) {
    // The start of each row is worked out from the pitch, which may be larger than the visible
    // row. The output pointer just runs on.
    const u8* row = lock.pixels + size_t(y) * lock.pitch;
    for (u32 x = 0; x < lock.width; ++x) {
      u32 v = 0;
      for (u32 i = 0; i < bytes; ++i) v |= u32(row[x * bytes + i]) << (8 * i);
      *out++ = FromMask(v, f.blueMask);
      *out++ = FromMask(v, f.greenMask);
      *out++ = FromMask(v, f.redMask);
    }
  }
  r = HostGpu_Unlock(s->device);
  if (r != HostGpu_Ok) D3D_Fatal("Failed to unlock framebuffer.", r);
  return 0;
}

// The buffer must hold kD3DGfxCapsBufferSize bytes, since that size is assumed and not passed in.
// A longer report is cut off but still terminated.
u32 D3D_GetGFXCaps(void* buffer) {
  D3DDriverState* s = D3D_GetState();
  if (!buffer) return 0;
  Text t{static_cast<char*>(buffer), kD3DGfxCapsBufferSize, 0};
  t.out[0] = 0;
  HostGpuCaps c{};
  HostGpuResult r = HostGpu_GetCaps(s->device, &c);
  if (r != HostGpu_Ok) D3D_Fatal("Couldn't get device caps", r);
  const char* p = "";
  t.Append("Direct3D hardware caps\n----------------------\n\n");
  t.Append("%sRasterization caps\n", p);
  t.Append("%s  ZBuffer formats:\n", p);
  HostGpuDepthFormat formats[kHostGpuMaxDepthFormats];
  const u32 count = HostGpu_GetDepthFormats(formats, kHostGpuMaxDepthFormats);
  for (u32 i = 0; i < count; ++i) {
    // Entries without depth bits are not listed.
    if (formats[i].depthBits == 0) continue;
    if (formats[i].stencilBits) t.Append("%s    %d bits z and stencil\n", p, int(formats[i].depthBits));
    else t.Append("%s    %d bits z\n", p, int(formats[i].depthBits));
  }
  t.Append("%s  WBuffer                %s\n", p, YesNo(c.wBuffer));
  t.Append("%s  Depth bias             %s\n", p, YesNo(c.zBias));
  t.Append("%s  ZFog                   %s\n", p, YesNo(c.zFog));
  t.Append("%s  WFog                   %s\n", p, YesNo(c.wFog));
  t.Append("%s  Range fog              %s\n", p, YesNo(c.rangeFog));
  t.Append("%s  Per-pixel fog          %s\n", p, YesNo(c.tableFog));
  t.Append("%s  Per-vertex fog         %s\n", p, YesNo(c.vertexFog));
  t.Append("%s  Scene capture          %s\n", p, YesNo(c.zBufferlessHsr));
  t.Append("%s  Transp. sorting        %s\n", p, YesNo(c.translucentSortIndependent));
  t.Append("%s  Antialiasing           %s\n", p, YesNo(c.antialiasSortIndependent));
  t.Append("%s  Anisotropic filtering  %s\n", p, YesNo(c.anisotropy));
  t.Append("%s  Mipmap lod bias        %s\n", p, YesNo(c.mipmapLodBias));
  t.Append("%s  Subpixel rasterizing   %s\n\n", p, YesNo(c.subPixel));
  t.Append("%sTexture caps\n", p);
  t.Append("%s  Must have size 2^x     %s\n", p, YesNo(c.texturePow2));
  t.Append("%s  Can have size not 2^x  %s\n\n", p, YesNo(c.textureNonPow2Conditional));
  t.Append("%sResources in use\n", p);
  t.Append("%s  Textures created       %d\n", p, int(s->texturesCreated));
  // Bytes are divided by 2^20, so 3145728 bytes print as 3.00 mb.
  t.Append("%s  Texture footprint      %.2f mb\n", p, f64(s->textureBytes) / 1048576.0);
  t.Append("%s  VRAM usage             %.2f mb\n", p, f64(c.totalVideoMemory - c.freeVideoMemory) / 1048576.0);
  return 0;
}
