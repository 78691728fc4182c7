// Texture records and texture files.
//
// A texture is a record naming an image that a render mode holds. The module builds the
// argument records of the named texture methods and calls the active render mode (a free
// goes to the mode that created the texture); the modes implement them. It also reads the
// texture file (".tex", "VRAX" versions 2 and 11) and the TEXH/BODY chunk pairs with which a
// KXFF container carries textures.
//
// Version 2 (little-endian): "VRAX", u32 2, u16 extra at 8, u16 pitch at 16, u16 width at 18,
// u16 height at 20, u16 format at 22, pixels from 24; flags 0.
// Version 11: "VRAX", u32 11, u32 format at 8, u32 flags at 12, u16 extra at 20, u16 width
// at 22, u16 height at 24, u16 pitch factors A at 26 and B at 30 (pitch A x B), pixels from 32.
// TEXH payload: the version 11 header without magic and version (offsets 8 less), pitch
// A x B / 8; the pixels are the payload of the BODY chunk that follows it.
#pragma once
#include "core/types.h"
#include "platform/assets2d/palette.h"

// Source texel formats (the render modes interpret them).
enum : u32 {
  TextureFormat_Indexed8 = 1,  // indices into the texture's palette
  TextureFormat_ARGB1555 = 2,  // alpha bit on top
  TextureFormat_ARGB8888 = 3,  // 0xAARRGGBB
  TextureFormat_ARGB8888b = 4,
  TextureFormat_RGB565 = 5,
  TextureFormat_HasMipChain = 0x40,  // the source carries its own mip chain
  TextureFormat_ARGB8888Mips = 3 | 0x40,
};

constexpr u32 kTextureFileMagic = 0x58415256;  // "VRAX" as a little-endian word
constexpr u32 kTextureFileV2HeaderSize = 24;
constexpr u32 kTextureFileV11HeaderSize = 32;
constexpr u32 kTexhPayloadSize = 24;

// Owned by whoever embeds it; the render mode fills it. Freed always through `renderMode`.
struct TextureRecord {
  u32 renderMode;
  u16 width;  // as the mode holds it (Direct3D rounds up to a power of two)
  u16 height;
  u16 pitch;     // bytes per held row
  u16 format;    // the code given at creation
  void* pixels;  // the OffscreenBuffer mode's copy of the texels; null in Direct3D
  f32 uScale;    // source width / held width
  f32 vScale;
  u32 modeWords[2];  // the render mode's own (Direct3D: transparency as f32 bits, 0)
  void* modeData;    // the render mode's own (Direct3D: the device surface)
};

// The one argument of "AllocTexture" and "DownloadTexture", built on the stack per call.
struct TextureArgs {
  TextureRecord* texture;
  PaletteRecord* palette;  // null for none
  u32 extra;               // copied from the file header; no mode reads it
  u32 pitch;               // bytes per source row
  u32 zero[2];
  u32 width;
  u32 height;
  u32 format;
  u32 flags;           // used by the mode when it creates its surface
  u32 mipmap;          // 0 or 1
  const void* pixels;  // null for Texture_Alloc
};

struct TextureMethods {
  i32 alloc;           // "AllocTexture" (TextureArgs*)
  i32 dealloc;         // "DeAllocTexture" (TextureRecord*)
  i32 download;        // "DownloadTexture" (TextureArgs*)
  i32 beginList;       // "BeginTextureList" (u32[2])
  i32 endList;         // "EndTextureList" (0)
  i32 getTMUs;         // "GetTMUs" (u32 out)
  i32 setActiveTMU;    // "SetActiveTMU" (u32 in)
  i32 getActiveTMU;    // "GetActiveTMU" (u32 out)
  i32 refresh;         // "RefreshTexture" (mode-defined)
  i32 reload;          // "ReloadTexture" (0)
  i32 getTextureSize;  // "GetTextureSize" (mode-defined size query)
  i32 setLOD;          // "SetLOD" (u32 in: 0, 1 or 2)
};

// Seven words with no reader yet; reset to 0, 0, 0, 1.0, 1.0, 1.0, 1.0.
struct TextureParams {
  f32 values[7];
};

void Texture_Init();
void Texture_Shutdown();
const TextureMethods& Texture_GetMethods();

void Texture_Create(TextureRecord* texture, PaletteRecord* palette, u32 pitch, u32 width,
                    u32 height, u32 format, u32 extra, u32 flags, const void* pixels);
void Texture_Alloc(TextureRecord* texture, PaletteRecord* palette, u32 pitch, u32 width, u32 height,
                   u32 format, u32 extra, u32 flags);
void Texture_Download(TextureRecord* texture, PaletteRecord* palette, u32 pitch, u32 width,
                      u32 height, u32 format, const void* pixels);
// "DeAllocTexture" of the creating mode, then the whole record is zero.
void Texture_Free(TextureRecord* texture);

// Loads a texture file (with a mip chain); fatal "'%s' is not a valid Texture file." for
// anything but a whole version 2 or 11 file.
void Texture_Load(TextureRecord* texture, PaletteRecord* palette, const char* name);

// `container` is a KXFF container chunk whose image passed Chunk_Validate. A pair counts when
// the TEXH payload is whole and the BODY that follows it holds the pixels its header names;
// one broken pair makes the count 0.
u32 Texture_CountInContainer(const void* container);
// Creates the textures of the pairs in order, at most `max`; returns the number made, or 0
// at the first broken pair (the textures made before it stay made).
u32 Texture_CreateFromContainer(const void* container, TextureRecord* textures, u32 max,
                                PaletteRecord* palette);

void Texture_BeginMipmapped();
void Texture_EndMipmapped();
bool Texture_IsMipmapped();

void Texture_BeginList(u32 a, u32 b);
void Texture_EndList();
void Texture_SetActiveTMU(u32 unit);
u32 Texture_GetActiveTMU();  // 0 when the mode has no such method
u32 Texture_GetTMUs();       // 1 when the mode has no such method
void Texture_ReloadAll();

i32 Texture_GetRefreshTextureMethod();
i32 Texture_GetReloadTextureMethod();
i32 Texture_GetTextureSizeMethod();
i32 Texture_GetSetLODMethod();

void Texture_ResetParams(TextureParams* params);
void Texture_SetGlobalParams(const TextureParams* params);
const TextureParams& Texture_GetGlobalParams();

// True when `available` bytes hold a source of that shape whole, as the render modes read it:
// pitch x height bytes, every row's texels inside the pitch, and for a format with its own
// mip chain every level behind level 0 (sides and pitch halved while both sides stay above 0).
bool Texture_SourceFits(u32 pitch, u32 width, u32 height, u32 format, u64 available);
