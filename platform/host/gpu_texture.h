// Host texture surfaces of a device: the texture pixel formats the device offers, textures with
// a chain of mip levels, filling a level from a system-memory image of its own format (the
// staging blit), binding to a texture stage, and reading a level back.
//
// Each level keeps its texels in memory as well, so that the dummy video driver (no OpenGL)
// holds textures too and a level reads back exactly as it was filled.
#pragma once
#include "core/types.h"
#include "platform/host/gpu.h"

struct HostGpuTexture;

constexpr u32 kHostGpuMaxTextureFormats = 8;
// The device's texture formats: 16-bit 5-6-5, 1-5-5-5, 4-4-4-4 and 32-bit 8-8-8-8, in that order.
u32 HostGpu_GetTextureFormats(HostGpuDevice* device, HostGpuPixelFormat* out, u32 capacity);

// levels >= 1; each level halves both sides (at least 1). Refuses formats the device does not
// offer (HostGpu_DDERR_INVALIDPIXELFORMAT) and sizes of 0 or past the device's limit
// (HostGpu_D3DERR_TEXTURE_BADSIZE).
HostGpuResult HostGpu_CreateTexture(HostGpuDevice* device, u32 width, u32 height, u32 levels,
                                    const HostGpuPixelFormat& format, HostGpuTexture** out);
void HostGpu_ReleaseTexture(HostGpuTexture* texture);

struct HostGpuTextureDesc {
  u32 width, height, pitch;
  HostGpuPixelFormat format;
};
// HostGpu_DDERR_NOTFOUND past the last level.
HostGpuResult HostGpu_GetTextureLevel(const HostGpuTexture* texture, u32 level, HostGpuTextureDesc* out);
u32 HostGpu_GetTextureLevelCount(const HostGpuTexture* texture);
// Copies a whole level from pixels of the level's format (pitch bytes per row).
HostGpuResult HostGpu_FillTextureLevel(HostGpuTexture* texture, u32 level, const void* pixels, u32 pitch);
// The level's texels as stored (pitch = width x bytes per texel).
const void* HostGpu_GetTextureTexels(const HostGpuTexture* texture, u32 level);

// Stage 0 or 1; null unbinds.
HostGpuResult HostGpu_BindTexture(HostGpuDevice* device, u32 stage, HostGpuTexture* texture);
// GL texture name (0 without OpenGL); for the drawing code of the same host layer.
u32 HostGpu_GetTextureName(const HostGpuTexture* texture);

// Fixed-function states for drawing transformed vertices.
enum class HostGpuBlend : u32 { Zero, One, SrcColour, InvSrcColour, SrcAlpha, InvSrcAlpha };
HostGpuResult HostGpu_SetBlend(HostGpuDevice* device, bool enable, HostGpuBlend source, HostGpuBlend destination);
// Passes texels whose alpha is greater than reference (0..255).
HostGpuResult HostGpu_SetAlphaTest(HostGpuDevice* device, bool enable, u32 reference);
// Depth function less-or-equal; enabling goes through HostGpuRenderState::ZEnable.
HostGpuResult HostGpu_SetDepthWrite(HostGpuDevice* device, bool write);
// Fog, specular and lighting off, no culling, dithering on, vertex colour on, depth bias 0.
HostGpuResult HostGpu_SetPlainStates(HostGpuDevice* device);

enum class HostGpuStageOp : u32 { Disable, Diffuse, ModulateTexture };
struct HostGpuStageState {
  HostGpuStageOp op;
  bool linear;  // min and mag filters; else point
  bool wrap;    // else clamp
};
// Applied to whatever texture the stage draws with (no mip filtering).
HostGpuResult HostGpu_SetTextureStage(HostGpuDevice* device, u32 stage, const HostGpuStageState& state);

// Transformed vertices {x, y, z, 1/w, ARGB diffuse, u, v} (28 bytes) in pixels of a target of
// targetWidth x targetHeight, pixel centres at integer coordinates, z in 0..1.
enum class HostGpuPrimitive : u32 { LineStrip, TriangleStrip, LineList, TriangleList };
HostGpuResult HostGpu_DrawScreenVertices(HostGpuDevice* device, HostGpuPrimitive type, const void* vertices,
                                         u32 count, u32 targetWidth, u32 targetHeight);
