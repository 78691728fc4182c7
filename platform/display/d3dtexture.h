// The Direct3D mode's texture, palette, texture-unit and level-of-detail methods: the size a
// texture gets on the device (powers of two within the device's limits and aspect ratio), the
// conversion of the source texels to 32-bit ARGB, the device format picked by how transparent
// the texture is, the mip-map chain, and the upload through a staging image of the device
// format. Texels are handled as ARGB words: alpha in bits 24-31, red 16-23, green 8-15, blue 0-7.
#pragma once
#include "core/types.h"
#include "platform/assets2d/texture.h"
#include "platform/host/gpu_texture.h"

constexpr u32 kD3DTextureFormatMax = 50;
constexpr u32 kD3DTextureFlagNoAlpha = 0x20000000;  // TextureArgs flags: pick no alpha format

struct D3DTextureFormat {
  HostGpuPixelFormat format;
  u32 alphaShift, alphaBits;
  u32 redShift, redBits;
  u32 greenShift, greenBits;
  u32 blueShift, blueBits;
  u32 colourBits;  // red + green + blue
};

// The argument of "GetTextureSize".
struct TextureSizeArgs {
  u32 width, height;        // in
  u32 outWidth, outHeight;  // out
};

void D3DTexture_InstallMethods();
// Removes the device-created callback the install added.
void D3DTexture_RemoveMethods();

// Device-created callback: rebuilds the format table from the device's texture formats.
void D3DTexture_EnumFormats();
u32 D3DTexture_GetFormatCount();
const D3DTextureFormat* D3DTexture_GetFormat(u32 index);
// The entry for transparency t and the TextureArgs flags; -1 when the table is empty.
i32 D3DTexture_ChooseFormat(f32 transparency, u32 flags);

u32 D3DTexture_Alloc(void* textureArgs);
u32 D3DTexture_DeAlloc(void* textureRecord);
u32 D3DTexture_Download(void* textureArgs);
u32 D3DTexture_GetTextureSize(void* textureSizeArgs);
void D3DTexture_CopyToSurface(HostGpuTexture* target, u32 level, u32 deviceWidth, u32 deviceHeight,
                              const u32* source, u32 width, u32 height);

i32 D3DTexture_GetActiveTMU();
u32 D3DTexture_GetLODSkip();

// (w x h x 255 - sum of alpha) / (w x h x 255).
f32 Texel_Transparency(const u32* argb, u32 width, u32 height);
void Mipmap_Reduce32(u32* destination, const u32* source, u32 width, u32 height);
// Each: destination ARGB (width x height), source with its row length and row count; texels
// outside the source are 0.
void Texel_CopyRect(u32* destination, u32 width, u32 height, const u8* source, u32 rowLength, u32 rows,
                    const u32* palette);
void Texel_Convert1555(u32* destination, u32 width, u32 height, const u16* source, u32 rowLength, u32 rows);
void Texel_Convert565(u32* destination, u32 width, u32 height, const u16* source, u32 rowLength, u32 rows);
void Texel_Copy32(u32* destination, u32 width, u32 height, const u32* source, u32 rowLength, u32 rows);
