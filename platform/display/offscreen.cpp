/*
 * A software render mode that draws into a 32-bit pixel buffer in memory. OffscreenBuffer_Init
 * creates the mode and installs its display functions, which needs the display's ids to exist; the
 * texture and strip functions are added by two further calls once the mode exists.
 * OffscreenBuffer_SetTarget chooses the buffer and opens the clip rectangle to its full size. A
 * two-vertex strip then becomes a record that is queued on a viewport or drawn at once, as a
 * blended rectangle or as a sprite, clipped to the target. Without a target nothing is drawn.
 */
#include "platform/display/offscreen.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "core/memory.h"
#include "core/rendermode.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/d3d.h"
#include "platform/display/display.h"
#include "platform/display/pcmethods.h"

namespace {

i32 g_mode = kRenderModeNone;
// A copy of the caller's buffer description that does not own the pixels; OffscreenBuffer_Free
// clears it when the same pixels are freed.
OffscreenPixelBuffer g_target{};
f32 g_clip[4] = {0, 0, 0, 0};  // x, y, width, height

// The one palette this mode holds: the colours and their 5-6-5 forms, which the records point
// at and the sprites draw with.
struct PaletteSlot {
  bool inUse;
  u32 colours[kPaletteColourCount];
  u16 forms[kPaletteColourCount];
};
PaletteSlot g_palette{};

// AllocPalette writes this into a record's modeWord, and OffscreenStrip_Register checks it before
// letting the strip use the slot.
constexpr u32 kPaletteSlotWord = 1;

// Rounds to the nearest integer; far-off and non-finite values are pinned first so that the
// conversion is always defined (coordinates that large are off every buffer anyway).
i32 RoundI(f32 value) {
  // NaN is the one value that differs from itself, and it becomes 0.
  if (!(value == value)) return 0;
  // 2^30 is exact as a float and fits an i32. Halves round away from zero: 2.5 gives 3 and -2.5
  // gives -3.
  constexpr f32 kLimit = 1 << 30;
  if (value > kLimit) value = kLimit;
  if (value < -kLimit) value = -kLimit;
  return (i32)std::lround(value);
}

u32 Channel(f32 value) {
  const i32 v = RoundI(value);
  return v < 0 ? 0u : v > 255 ? 255u : (u32)v;
}

// Each channel must already lie in 0 to 255, or it would spill into its neighbour. The top byte
// stays 0.
u32 Pack(u32 r, u32 g, u32 b) { return r << 16 | g << 8 | b; }

// The clip rectangle in whole pixels, also held inside the target.
struct PixelRect {
  // x1 and y1 are exclusive. 64 bits keep sums and differences of pinned coordinates from
  // overflowing.
  i64 x0, y0, x1, y1;
};
PixelRect ClipPixels() {
  // The far edge is rounded after the addition: x 10.4 with width 5.3 ends at 15.7, so at 16,
  // where rounding each part would give 15.
  PixelRect r{RoundI(g_clip[0]), RoundI(g_clip[1]), RoundI(g_clip[0] + g_clip[2]),
              RoundI(g_clip[1] + g_clip[3])};
  if (r.x0 < 0) r.x0 = 0;
  if (r.y0 < 0) r.y0 = 0;
  if (r.x1 > (i64)g_target.width) r.x1 = g_target.width;
  if (r.y1 > (i64)g_target.height) r.y1 = g_target.height;
  return r;
}

// No bounds test here, so callers must clip first. Rows follow each other without padding.
u32* TargetPixel(i64 x, i64 y) { return g_target.pixels + (size_t)y * g_target.width + (size_t)x; }

bool IsWhite(const OffscreenStripRecord& s) { return s.red == 1.0f && s.green == 1.0f && s.blue == 1.0f; }

// --- display methods and primitives

u32 Open(void*) {
  g_target = {};
  std::memset(g_clip, 0, sizeof g_clip);
  return 1;
}
u32 Nothing(void*) { return 0; }
u32 Clear(void*) {
  // Clears the whole buffer; the clip rectangle plays no part.
  if (g_target.pixels) std::memset(g_target.pixels, 0, (size_t)g_target.width * g_target.height * 4);
  return 0;
}

u32 ClipWindow(void* record) {
  const auto* c = static_cast<const ClipWindowPrimitive*>(record);
  const f32 w = (f32)g_target.width, h = (f32)g_target.height;
  g_clip[0] = c->x < 0 ? 0 : (c->x < w ? c->x : w);
  g_clip[1] = c->y < 0 ? 0 : (c->y < h ? c->y : h);
  // On a 640-wide target, x 600 with width 100 is cut to 40. With x 700 the result is -60, which
  // ClipPixels turns into an empty span. A negative width counts as 0.
  g_clip[2] = c->width >= 0 ? (c->width < w - c->x ? c->width : w - c->x) : 0;
  g_clip[3] = c->height >= 0 ? (c->height < h - c->y ? c->height : h - c->y) : 0;
  return 0;
}

// Copies pixels unblended and unscaled, limited by the target's edges and not by the clip
// rectangle.
u32 Blit(void* record) {
  const auto* b = static_cast<const BlitPrimitive*>(record);
  // Rows narrower than the image would run each row into the next.
  if (!g_target.pixels || !b->pixels || b->pitch / 4 < b->width) return 0;
  const size_t stride = b->pitch / 4;
  // The part of the source rectangle that lands inside the target.
  const i64 sx0 = b->x < 0 ? -(i64)b->x : 0, sy0 = b->y < 0 ? -(i64)b->y : 0;
  // A 100-wide image at x -30 on a 50-wide target starts at column 30 and ends before 50 + 30 =
  // 80, so columns 30 to 79 land on pixels 0 to 49.
  i64 sx1 = b->width, sy1 = b->height;
  if ((i64)b->x + sx1 > (i64)g_target.width) sx1 = (i64)g_target.width - b->x;
  if ((i64)b->y + sy1 > (i64)g_target.height) sy1 = (i64)g_target.height - b->y;
  if (sx1 <= sx0 || sy1 <= sy0) return 0;
  for (i64 sy = sy0; sy < sy1; ++sy)
    std::memcpy(TargetPixel(b->x + sx0, b->y + sy), b->pixels + (size_t)sy * stride + (size_t)sx0,
                (size_t)(sx1 - sx0) * 4);
  return 0;
}

// --- textures and the palette

u32 AllocTexture(void* argument) {
  auto* a = static_cast<TextureArgs*>(argument);
  TextureRecord* t = a->texture;
  t->width = (u16)a->width;
  t->height = (u16)a->height;
  t->pitch = (u16)a->pitch;
  t->format = (u16)a->format;
  // Sized from the record's own fields: every read of the copy is bounded by them.
  const size_t size = (size_t)t->pitch * t->height;
  // Set before the early return, so an empty texture holds null, which DrawSprite and
  // DeAllocTexture both test.
  t->pixels = nullptr;
  if (size == 0) return 0;
  t->pixels = Mem_Alloc(size, 4);
  // The source must hold pitch x height bytes. The record owns this copy until DeAllocTexture
  // frees it.
  if (a->pixels)
    std::memcpy(t->pixels, a->pixels, size);
  else
    std::memset(t->pixels, 0, size);
  return 0;
}

u32 DeAllocTexture(void* record) {
  auto* t = static_cast<TextureRecord*>(record);
  if (t->pixels) Mem_Free(t->pixels);
  t->pixels = nullptr;
  return 0;
}

u32 AllocPalette(void* argument) {
  auto* a = static_cast<PaletteArgs*>(argument);
  // One slot: a second palette takes it over (the older record then draws with the new
  // colours), which is never worse than refusing a loading screen its picture.
  g_palette.inUse = true;
  a->palette->modeWord = kPaletteSlotWord;
  // The record borrows the slot's array and owns no memory, so DeAllocPalette just drops the flag.
  a->palette->colours = g_palette.forms;
  for (u32 i = 0; i < kPaletteColourCount; ++i) {
    // Without colours the whole palette is black.
    const u32 c = a->colours ? a->colours[i] : 0;
    g_palette.colours[i] = c;
    const u32 r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
    // 0xFF8040 gives 31, 32 and 8 for the three channels, packed as 0xFC08.
    g_palette.forms[i] = (u16)((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
  }
  return 0;
}

u32 DeAllocPalette(void* record) {
  auto* p = static_cast<PaletteRecord*>(record);
  if (p->modeWord == kPaletteSlotWord) g_palette.inUse = false;
  return 0;
}

// --- strips

void DrawRectangle(const OffscreenStripRecord& s) {
  const PixelRect clip = ClipPixels();
  const i64 x0 = RoundI(s.x), y0 = RoundI(s.y);
  // The size is rounded apart from the corner, so a rectangle covers the same number of pixels
  // wherever it sits.
  const i64 x1 = x0 + RoundI(s.width), y1 = y0 + RoundI(s.height);
  const f32 a = s.alpha, keep = 1.0f - a;
  // The colour's share is worked out once, outside the loops. Full red at alpha 0.5 over a red of
  // 100 gives 100 x 0.5 + 127.5 = 177.5, stored as 178.
  const f32 r = s.red * a * 255.0f, g = s.green * a * 255.0f, b = s.blue * a * 255.0f;
  // Starting at the later start and stopping at the earlier end keeps TargetPixel in range; a
  // negative size draws nothing.
  for (i64 y = y0 > clip.y0 ? y0 : clip.y0; y < (y1 < clip.y1 ? y1 : clip.y1); ++y) {
    for (i64 x = x0 > clip.x0 ? x0 : clip.x0; x < (x1 < clip.x1 ? x1 : clip.x1); ++x) {
      u32* p = TargetPixel(x, y);
      const u32 d = *p;
      *p = Pack(Channel((f32)(d >> 16 & 0xFF) * keep + r), Channel((f32)(d >> 8 & 0xFF) * keep + g),
                Channel((f32)(d & 0xFF) * keep + b));
    }
  }
}

u32 Scale(u32 channel, f32 colour) { return Channel((f32)channel * colour); }

f32 Clamp01(f32 v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

void DrawSprite(const OffscreenStripRecord& s) {
  const TextureRecord& t = s.texture;
  const bool is1555 = t.format == TextureFormat_ARGB1555, is8888 = t.format == TextureFormat_ARGB8888;
  if (!is1555 && !is8888 && !s.hasPalette)
    Sys_Fatal("OffscreenBufferSprite_RenderSprite() : Texture type not supported.");
  // A texture this mode did not create holds no copy to draw from.
  if (!t.pixels || t.renderMode != (u32)g_mode) return;
  // After the test above, a format that is neither of the two direct ones has a palette, and its
  // texels are one-byte indices.
  const u32 bytes = is8888 ? 4 : is1555 ? 2 : 1;
  // Texels lie inside both the width and the held row.
  const i64 columns = t.width < t.pitch / bytes ? t.width : t.pitch / bytes;
  const i64 rows = t.height;

  i64 u0, v0, u1, v1;
  if (is1555 || is8888) {
    // Texture coordinates are fractions of the size: 0.25 on a 64-wide texture is texel 16.
    u0 = RoundI((f32)t.width * s.u0);
    v0 = RoundI((f32)t.height * s.v0);
    u1 = RoundI((f32)t.width * s.u1);
    v1 = RoundI((f32)t.height * s.v1);
  } else {
    u0 = v0 = 0;  // palette textures are drawn whole
    u1 = t.width;
    v1 = t.height;
  }
  // With x 100 and u0 at texel 16, dx is 84 and texel 16 lands on pixel 100. Texels map one to one
  // to pixels; the record's width and height do not stretch the sprite.
  const i64 dx = RoundI(s.x) - u0, dy = RoundI(s.y) - v0;  // destination = texel + (dx, dy)
  const PixelRect clip = ClipPixels();
  // Texel range: inside the texture and landing inside the clip rectangle.
  const auto lo = [](i64 a, i64 b, i64 c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); };
  const auto hi = [](i64 a, i64 b, i64 c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); };
  // Continuing that case, a clip rectangle starting at 110 moves the first texel to 110 - 84 = 26.
  const i64 tx0 = lo(u0, 0, clip.x0 - dx), tx1 = hi(u1, columns, clip.x1 - dx);
  const i64 ty0 = lo(v0, 0, clip.y0 - dy), ty1 = hi(v1, rows, clip.y1 - dy);
  const bool white = IsWhite(s);
  const u8* base = static_cast<const u8*>(t.pixels);

  for (i64 ty = ty0; ty < ty1; ++ty) {
    const u8* row = base + (size_t)ty * t.pitch;
    for (i64 tx = tx0; tx < tx1; ++tx) {
      u32* p = TargetPixel(tx + dx, ty + dy);
      if (is1555) {
        u16 texel;
        // Copied bytewise, because an odd pitch could leave a row unaligned for a 16-bit read.
        std::memcpy(&texel, row + tx * 2, 2);
        // The top bit is the texel's alpha: clear means the pixel is kept, set means it is
        // replaced. The strip's own alpha is not used for sprites.
        if (!(texel & 0x8000)) continue;
        // Five bits are shifted up without filling the low ones, so full intensity 31 becomes 248,
        // not 255.
        u32 r = (texel >> 10 & 31) << 3, g = (texel >> 5 & 31) << 3, b = (texel & 31) << 3;
        if (!white) r = Scale(r, s.red), g = Scale(g, s.green), b = Scale(b, s.blue);
        *p = Pack(r, g, b);
      } else if (is8888) {
        u32 texel;
        std::memcpy(&texel, row + tx * 4, 4);
        const f32 a = (f32)(texel >> 24) / 255.0f;
        if (a == 0) continue;
        const u32 d = *p;
        const auto mix = [a](u32 dest, u32 src, f32 colour) {
          // The clamp matters when a strip colour above 1 pushes the sum past full intensity.
          return Channel(Clamp01((f32)dest / 255.0f * (1 - a) + (f32)src / 255.0f * colour * a) * 255.0f);
        };
        *p = Pack(mix(d >> 16 & 0xFF, texel >> 16 & 0xFF, s.red), mix(d >> 8 & 0xFF, texel >> 8 & 0xFF, s.green),
                  mix(d & 0xFF, texel & 0xFF, s.blue));
      } else {
        // Colours come from the 5-6-5 forms, so their low bits are lost: a channel of 255 draws as
        // 248, or 252 for green.
        const u16 form = g_palette.forms[row[tx]];
        u32 r = (u32)(form >> 11) << 3, g = (u32)(form >> 5 & 63) << 2, b = (u32)(form & 31) << 3;
        if (!white) r = Scale(r, s.red), g = Scale(g, s.green), b = Scale(b, s.blue);
        *p = Pack(r, g, b);
      }
    }
  }
}

}  // namespace

void OffscreenBuffer_Init() {
  g_mode = RenderMode_Create("OffscreenBuffer");
  g_target = {};
  std::memset(g_clip, 0, sizeof g_clip);
  g_palette.inUse = false;
  // No "Enum" is installed, so Display_EnumDevices answers 0 while this mode is active.
  RenderMode_SetMethod(g_mode, Display_GetOpenMethod(), Open);
  RenderMode_SetMethod(g_mode, Display_GetCloseMethod(), Nothing);
  RenderMode_SetMethod(g_mode, Display_GetClearMethod(), Clear);
  RenderMode_SetMethod(g_mode, Display_GetSwapBuffersMethod(), Nothing);
  RenderMode_SetMethod(g_mode, Display_GetBlitPrimitive(), Blit);
  RenderMode_SetMethod(g_mode, Display_GetClipWindowPrimitive(), ClipWindow);
}

void OffscreenBuffer_Shutdown() {
  if (g_mode == kRenderModeNone) return;
  RenderMode_Free(g_mode);
  g_mode = kRenderModeNone;
  g_target = {};
}

i32 OffscreenBuffer_GetRenderMode() { return g_mode; }

void OffscreenBuffer_Create(OffscreenPixelBuffer* buffer, u32 width, u32 height) {
  // A size past the address space fails in Mem_Alloc like any request it cannot meet.
  const bool fits = width == 0 || height <= SIZE_MAX / 4 / width;
  // The test above divides so that it cannot wrap, and takes width 0 first because it would be the
  // divisor. With a 32-bit size_t, 65536 x 65536 does not fit, so SIZE_MAX is requested.
  const size_t size = fits ? (size_t)width * height * 4 : SIZE_MAX;
  buffer->pixels = static_cast<u32*>(Mem_Alloc(size, 4));
  buffer->width = width;
  buffer->height = height;
  std::memset(buffer->pixels, 0, size);
}

void OffscreenBuffer_Free(OffscreenPixelBuffer* buffer) {
  // The target is dropped before its pixels are freed, or a later clear or strip would write to
  // released memory.
  if (buffer->pixels && buffer->pixels == g_target.pixels) g_target = {};
  if (buffer->pixels) Mem_Free(buffer->pixels);
  *buffer = {};
}

void OffscreenBuffer_SetTarget(const OffscreenPixelBuffer* buffer) {
  // Copies the description, so later changes to the caller's struct are not seen. Null leaves no
  // target and an empty clip rectangle.
  g_target = buffer ? *buffer : OffscreenPixelBuffer{};
  g_clip[0] = g_clip[1] = 0;
  g_clip[2] = (f32)g_target.width;
  g_clip[3] = (f32)g_target.height;
}

const OffscreenPixelBuffer& OffscreenBuffer_GetTarget() { return g_target; }

void OffscreenBuffer_GetClipRect(f32 rect[4]) { std::memcpy(rect, g_clip, sizeof g_clip); }

void OffscreenTexture_InstallMethods() {
  if (g_mode == kRenderModeNone) return;
  const TextureMethods& t = Texture_GetMethods();
  RenderMode_SetMethod(g_mode, t.alloc, AllocTexture);
  RenderMode_SetMethod(g_mode, t.dealloc, DeAllocTexture);
  // Nothing to send on: AllocTexture has already copied the pixels to where DrawSprite reads them.
  RenderMode_SetMethod(g_mode, t.download, Nothing);
  const PaletteMethods& p = Palette_GetMethods();
  RenderMode_SetMethod(g_mode, p.alloc, AllocPalette);
  RenderMode_SetMethod(g_mode, p.dealloc, DeAllocPalette);
  if (p.download != kRenderMethodNone) RenderMode_SetMethod(g_mode, p.download, Nothing);
}

void OffscreenStrip_InstallMethods() {
  if (g_mode == kRenderModeNone) return;
  RenderMode_SetMethod(g_mode, QVertex_RegisterStripMethod, OffscreenStrip_Register);
  // OffscreenStrip_Register stamps this same id into each record, which is how a queued strip
  // comes back to OffscreenStrip_Draw.
  RenderMode_SetMethod(g_mode, PCStrip_GetDrawStripMethod(), OffscreenStrip_Draw);
}

u32 OffscreenStrip_Register(void* argument) {
  const auto* strip = static_cast<const QVertexStrip*>(argument);
  // The two vertices are opposite corners of an upright rectangle.
  if (strip->count != 2) Sys_Fatal("Strip length not supported.");
  const QVertex& a = strip->vertices[0];
  const QVertex& b = strip->vertices[1];
  // A strip with a negative layer is drawn before this function returns, so a local record will
  // do. A queued one must outlive the call and goes into frame memory.
  OffscreenStripRecord local;
  OffscreenStripRecord* s =
      strip->layer >= 0 ? static_cast<OffscreenStripRecord*>(FrameMemory_Alloc(sizeof(OffscreenStripRecord)))
                        : &local;
  *s = {};
  s->header.method = PCStrip_GetDrawStripMethod();
  s->hasTexture = QVertex_StripTexture != nullptr;
  // The record is copied but its pixel pointer is shared, so the texture must stay allocated until
  // a queued strip has been drawn.
  if (s->hasTexture) s->texture = *QVertex_StripTexture;
  // Only this mode's own palette record points at colours it can read.
  const PaletteRecord* palette = QVertex_StripPalette;
  s->hasPalette = palette && palette->renderMode == (u32)g_mode && palette->modeWord == kPaletteSlotWord &&
                  g_palette.inUse;
  if (s->hasPalette) s->palette = *palette;
  s->flags = strip->flags;
  s->u0 = a.u;
  s->v0 = a.v;
  s->x = a.x;
  s->y = a.y;
  // Without the flag the strip is opaque. Colour and alpha come from the first vertex; the second
  // gives just the far corner.
  s->alpha = strip->flags & kOffscreenStripUseAlpha ? a.alpha : 1.0f;
  s->red = a.red;
  s->green = a.green;
  s->blue = a.blue;
  s->u1 = b.u;
  s->v1 = b.v;
  // Corners (10, 20) and (42, 52) become a 32 by 32 strip at (10, 20).
  s->width = b.x - a.x;
  s->height = b.y - a.y;
  if (strip->layer >= 0)
    Viewport_AddPrimitive((u32)strip->layer, &s->header);
  else
    OffscreenStrip_Draw(s);
  return 0;
}

u32 OffscreenStrip_Draw(void* record) {
  // A queued strip is known by the address of its header, so the header must remain the first
  // member for this cast to hold.
  const auto* s = static_cast<const OffscreenStripRecord*>(record);
  // A strip queued while a target was set is dropped if the target has gone by the time it is
  // drawn.
  if (!g_target.pixels) return 0;
  if (s->hasTexture)
    DrawSprite(*s);
  else
    DrawRectangle(*s);
  return 0;
}
