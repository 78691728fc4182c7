// The OffscreenBuffer render mode: a small software renderer that draws into a 32-bit pixel
// buffer in memory. The loading screen pushes this mode, draws its pictures into a buffer with
// the ordinary 2D calls and then shows the buffer with the display's blit primitive in the
// Direct3D mode. So the mode does only what 2D pictures need: a target with a clip rectangle,
// clear and blit, textures and one palette that keep copies of their data, and two-vertex
// strips drawn as filled rectangles or unscaled sprites.
#pragma once
#include "core/types.h"
#include "platform/assets2d/palette.h"
#include "platform/assets2d/texture.h"
#include "platform/display/viewport.h"

struct QVertexStrip;

// Owned by its creator. Rows top to bottom; colour in the low 24 bits as
// red << 16 + green << 8 + blue.
struct OffscreenPixelBuffer {
  u32 width;
  u32 height;
  u32* pixels;
};

// The mode's "QVertex:DrawStrip" primitive: everything a strip needs, copied by value, so that
// a queued record outlives the caller's vertices.
struct OffscreenStripRecord {
  PrimitiveRecord header;  // method "QVertex:DrawStrip"
  TextureRecord texture;
  PaletteRecord palette;
  u32 hasPalette;
  u32 hasTexture;
  u32 flags;
  f32 u0, v0;  // first vertex
  f32 x, y;
  f32 alpha;
  f32 red, green, blue;  // 1.0 leaves the texel unchanged
  f32 u1, v1;            // second vertex
  f32 width, height;
};

// Strip flag: the first vertex's alpha applies (else 1.0).
constexpr u32 kOffscreenStripUseAlpha = 0x80000;

// Creates the render mode "OffscreenBuffer" and binds its display methods and primitives.
void OffscreenBuffer_Init();
void OffscreenBuffer_Shutdown();
i32 OffscreenBuffer_GetRenderMode();

// width x height pixels from the tracked heap, all 0.
void OffscreenBuffer_Create(OffscreenPixelBuffer* buffer, u32 width, u32 height);
// Frees the pixels; when it is the current target there is no target afterwards.
void OffscreenBuffer_Free(OffscreenPixelBuffer* buffer);
// The buffer becomes the target (null: none); the clip rectangle becomes the whole buffer.
void OffscreenBuffer_SetTarget(const OffscreenPixelBuffer* buffer);
const OffscreenPixelBuffer& OffscreenBuffer_GetTarget();
// x, y, width, height.
void OffscreenBuffer_GetClipRect(f32 rect[4]);

// Binds "AllocTexture", "DeAllocTexture", "DownloadTexture", "AllocPalette", "DeAllocPalette"
// and "DownloadPalette" on the mode (nothing when the mode does not exist).
void OffscreenTexture_InstallMethods();
// Binds "QVertex:RegisterStrip" and "QVertex:DrawStrip" on the mode.
void OffscreenStrip_InstallMethods();

// Two-vertex strips only (fatal "Strip length not supported." otherwise). A layer >= 0 queues
// the record on the active viewport; a negative one draws it at once.
u32 OffscreenStrip_Register(void* strip);
u32 OffscreenStrip_Draw(void* record);
