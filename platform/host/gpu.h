// Host graphics services the display layer and the render modes call: the adapters and the
// display modes they offer, placing and sizing the main window for a mode, and the
// cooperative level (full screen or a window on the desktop).
//
// One adapter per SDL video display. Adapter 0 is the primary display driver, which has no
// GUID; the others get a stable GUID made from their display index. Every adapter renders
// through OpenGL (Mesa's llvmpipe where no GPU exists), so each one offers the hardware device
// and hardware transform and lighting, and renders at 16 and 32 bits per pixel.
#pragma once
#include "core/types.h"

struct HostWindow;

constexpr u32 HostGpu_DepthBit(u32 bitsPerPixel) { return 1u << (bitsPerPixel / 8 - 1); }

struct HostGpuAdapter {
  u8 guid[16];  // Data1 (LE u32), Data2 (LE u16), Data3 (LE u16), then eight bytes
  bool hasGuid;  // false for the primary display driver
  char description[128];
  bool hasHardwareDevice;
  bool hasHardwareTnL;
  u32 renderBitDepths;  // bits 0..3: renders at 8, 16, 24, 32 bits per pixel
};

struct HostGpuDisplayMode {
  u32 width, height, bitsPerPixel;
  bool rgb;  // false for palettised and other non-RGB formats
};
using HostGpuModeCallback = void (*)(const HostGpuDisplayMode* mode, void* user);

// Starts the video system when needed; 0 when it cannot start.
int HostGpu_GetAdapterCount();
bool HostGpu_GetAdapter(int index, HostGpuAdapter* out);
// Each distinct resolution of the adapter's display once per render bit depth, in the
// display's order; false when the adapter does not exist.
bool HostGpu_EnumDisplayModes(int index, HostGpuModeCallback callback, void* user);

struct HostRect {
  i32 left, top, right, bottom;
};
// Grows a client rectangle to the window rectangle for a window style (no menu). SDL places
// and sizes a window by its client area and the window manager draws the frame outside it,
// so the rectangle stays as it is.
void HostGpu_AdjustWindowRect(HostRect* rect, u32 style);
// Moves and sizes the window to the rectangle and shows it without raising it.
void HostGpu_SetWindowRect(HostWindow* window, const HostRect& rect);
// Gives the window the keyboard focus (where the video driver can).
void HostGpu_SetFocus(HostWindow* window);

enum class HostGpuCooperativeLevel { Normal, FullScreenExclusive };
// Full screen exclusive: the window covers its display at the display mode last set; normal:
// an ordinary window on the desktop. False when the driver refuses.
bool HostGpu_SetCooperativeLevel(HostWindow* window, HostGpuCooperativeLevel level);
HostGpuCooperativeLevel HostGpu_GetCooperativeLevel(const HostWindow* window);
// The display mode used while the window is full screen; false when the display offers no
// mode of that size.
bool HostGpu_SetDisplayMode(HostWindow* window, u32 width, u32 height, u32 bitsPerPixel);
// Result codes of the device services: 0 is success; the failures are numbered in the order of
// the display driver's table of names (D3D_GetErrorName).
enum HostGpuResult : u32 {
  HostGpu_Ok = 0,
  HostGpu_DDERR_GENERIC = 1,
  HostGpu_DDERR_UNSUPPORTED,
  HostGpu_DDERR_OUTOFMEMORY,
  HostGpu_DDERR_INVALIDPARAMS,
  HostGpu_DDERR_ALREADYINITIALIZED,
  HostGpu_DDERR_CANNOTATTACHSURFACE,
  HostGpu_DDERR_CANNOTDETACHSURFACE,
  HostGpu_DDERR_CURRENTLYNOTAVAIL,
  HostGpu_DDERR_EXCEPTION,
  HostGpu_DDERR_HEIGHTALIGN,
  HostGpu_DDERR_INCOMPATIBLEPRIMARY,
  HostGpu_DDERR_INVALIDCAPS,
  HostGpu_DDERR_INVALIDCLIPLIST,
  HostGpu_DDERR_INVALIDMODE,
  HostGpu_DDERR_INVALIDOBJECT,
  HostGpu_DDERR_INVALIDPIXELFORMAT,
  HostGpu_DDERR_INVALIDRECT,
  HostGpu_DDERR_LOCKEDSURFACES,
  HostGpu_DDERR_NO3D,
  HostGpu_DDERR_NOALPHAHW,
  HostGpu_DDERR_NOCLIPLIST,
  HostGpu_DDERR_NOCOLORCONVHW,
  HostGpu_DDERR_NOCOOPERATIVELEVELSET,
  HostGpu_DDERR_NOCOLORKEY,
  HostGpu_DDERR_NOCOLORKEYHW,
  HostGpu_DDERR_NODIRECTDRAWSUPPORT,
  HostGpu_DDERR_NOEXCLUSIVEMODE,
  HostGpu_DDERR_NOFLIPHW,
  HostGpu_DDERR_NOGDI,
  HostGpu_DDERR_NOMIRRORHW,
  HostGpu_DDERR_NOTFOUND,
  HostGpu_DDERR_NOOVERLAYHW,
  HostGpu_DDERR_NORASTEROPHW,
  HostGpu_DDERR_NOROTATIONHW,
  HostGpu_DDERR_NOSTRETCHHW,
  HostGpu_DDERR_NOT4BITCOLOR,
  HostGpu_DDERR_NOT4BITCOLORINDEX,
  HostGpu_DDERR_NOT8BITCOLOR,
  HostGpu_DDERR_NOTEXTUREHW,
  HostGpu_DDERR_NOVSYNCHW,
  HostGpu_DDERR_NOZBUFFERHW,
  HostGpu_DDERR_NOZOVERLAYHW,
  HostGpu_DDERR_OUTOFCAPS,
  HostGpu_DDERR_OUTOFVIDEOMEMORY,
  HostGpu_DDERR_OVERLAYCANTCLIP,
  HostGpu_DDERR_OVERLAYCOLORKEYONLYONEACTIVE,
  HostGpu_DDERR_PALETTEBUSY,
  HostGpu_DDERR_COLORKEYNOTSET,
  HostGpu_DDERR_SURFACEALREADYATTACHED,
  HostGpu_DDERR_SURFACEALREADYDEPENDENT,
  HostGpu_DDERR_SURFACEBUSY,
  HostGpu_DDERR_CANTLOCKSURFACE,
  HostGpu_DDERR_SURFACEISOBSCURED,
  HostGpu_DDERR_SURFACELOST,
  HostGpu_DDERR_SURFACENOTATTACHED,
  HostGpu_DDERR_TOOBIGHEIGHT,
  HostGpu_DDERR_TOOBIGSIZE,
  HostGpu_DDERR_TOOBIGWIDTH,
  HostGpu_DDERR_UNSUPPORTEDFORMAT,
  HostGpu_DDERR_UNSUPPORTEDMASK,
  HostGpu_DDERR_VERTICALBLANKINPROGRESS,
  HostGpu_DDERR_WASSTILLDRAWING,
  HostGpu_DDERR_XALIGN,
  HostGpu_DDERR_INVALIDDIRECTDRAWGUID,
  HostGpu_DDERR_DIRECTDRAWALREADYCREATED,
  HostGpu_DDERR_NODIRECTDRAWHW,
  HostGpu_DDERR_PRIMARYSURFACEALREADYEXISTS,
  HostGpu_DDERR_NOEMULATION,
  HostGpu_DDERR_REGIONTOOSMALL,
  HostGpu_DDERR_CLIPPERISUSINGHWND,
  HostGpu_DDERR_NOCLIPPERATTACHED,
  HostGpu_DDERR_NOHWND,
  HostGpu_DDERR_HWNDSUBCLASSED,
  HostGpu_DDERR_HWNDALREADYSET,
  HostGpu_DDERR_NOPALETTEATTACHED,
  HostGpu_DDERR_NOPALETTEHW,
  HostGpu_DDERR_BLTFASTCANTCLIP,
  HostGpu_DDERR_NOBLTHW,
  HostGpu_DDERR_NODDROPSHW,
  HostGpu_DDERR_OVERLAYNOTVISIBLE,
  HostGpu_DDERR_NOOVERLAYDEST,
  HostGpu_DDERR_INVALIDPOSITION,
  HostGpu_DDERR_NOTAOVERLAYSURFACE,
  HostGpu_DDERR_EXCLUSIVEMODEALREADYSET,
  HostGpu_DDERR_NOTFLIPPABLE,
  HostGpu_DDERR_CANTDUPLICATE,
  HostGpu_DDERR_NOTLOCKED,
  HostGpu_DDERR_CANTCREATEDC,
  HostGpu_DDERR_NODC,
  HostGpu_DDERR_WRONGMODE,
  HostGpu_DDERR_IMPLICITLYCREATED,
  HostGpu_DDERR_NOTPALETTIZED,
  HostGpu_DDERR_UNSUPPORTEDMODE,
  HostGpu_DDERR_NOMIPMAPHW,
  HostGpu_DDERR_INVALIDSURFACETYPE,
  HostGpu_DDERR_DCALREADYCREATED,
  HostGpu_DDERR_CANTPAGELOCK,
  HostGpu_DDERR_CANTPAGEUNLOCK,
  HostGpu_DDERR_NOTPAGELOCKED,
  HostGpu_D3DERR_BADMAJORVERSION,
  HostGpu_D3DERR_BADMINORVERSION,
  HostGpu_D3DERR_INVALID_DEVICE,
  HostGpu_D3DERR_INITFAILED,
  HostGpu_D3DERR_EXECUTE_CREATE_FAILED,
  HostGpu_D3DERR_EXECUTE_DESTROY_FAILED,
  HostGpu_D3DERR_EXECUTE_LOCK_FAILED,
  HostGpu_D3DERR_EXECUTE_UNLOCK_FAILED,
  HostGpu_D3DERR_EXECUTE_LOCKED,
  HostGpu_D3DERR_EXECUTE_NOT_LOCKED,
  HostGpu_D3DERR_EXECUTE_FAILED,
  HostGpu_D3DERR_CLIPPED_FAILED,
  HostGpu_D3DERR_TEXTURE_NO_SUPPORT,
  HostGpu_D3DERR_TEXTURE_CREATE_FAILED,
  HostGpu_D3DERR_TEXTURE_DESTROY_FAILED,
  HostGpu_D3DERR_TEXTURE_LOCK_FAILED,
  HostGpu_D3DERR_TEXTURE_UNLOCK_FAILED,
  HostGpu_D3DERR_LOAD_FAILED,
  HostGpu_D3DERR_SWAP_FAILED,
  HostGpu_D3DERR_TEXTURE_LOCKED,
  HostGpu_D3DERR_TEXTURE_NOT_LOCKED,
  HostGpu_D3DERR_TEXTURE_GETSURF_FAILED,
  HostGpu_D3DERR_MATRIX_CREATE_FAILED,
  HostGpu_D3DERR_MATRIX_DESTROY_FAILED,
  HostGpu_D3DERR_MATRIX_SETDATA_FAILED,
  HostGpu_D3DERR_MATRIX_GETDATA_FAILED,
  HostGpu_D3DERR_SETVIEWPORTDATA_FAILED,
  HostGpu_D3DERR_INVALIDCURRENTVIEWPORT,
  HostGpu_D3DERR_INVALIDPRIMITIVETYPE,
  HostGpu_D3DERR_INVALIDVERTEXTYPE,
  HostGpu_D3DERR_TEXTURE_BADSIZE,
  HostGpu_D3DERR_MATERIAL_CREATE_FAILED,
  HostGpu_D3DERR_MATERIAL_DESTROY_FAILED,
  HostGpu_D3DERR_MATERIAL_SETDATA_FAILED,
  HostGpu_D3DERR_MATERIAL_GETDATA_FAILED,
  HostGpu_D3DERR_INVALIDPALETTE,
  HostGpu_D3DERR_ZBUFF_NEEDS_SYSTEMMEMORY,
  HostGpu_D3DERR_ZBUFF_NEEDS_VIDEOMEMORY,
  HostGpu_D3DERR_SURFACENOTINVIDMEM,
  HostGpu_D3DERR_LIGHT_SET_FAILED,
  HostGpu_D3DERR_LIGHTHASVIEWPORT,
  HostGpu_D3DERR_LIGHTNOTINTHISVIEWPORT,
  HostGpu_D3DERR_SCENE_IN_SCENE,
  HostGpu_D3DERR_SCENE_NOT_IN_SCENE,
  HostGpu_D3DERR_SCENE_BEGIN_FAILED,
  HostGpu_D3DERR_SCENE_END_FAILED,
  HostGpu_D3DERR_INBEGIN,
  HostGpu_D3DERR_NOTINBEGIN,
  HostGpu_D3DERR_NOVIEWPORTS,
  HostGpu_D3DERR_VIEWPORTDATANOTSET,
  HostGpu_D3DERR_VIEWPORTHASNODEVICE,
  // Later codes that the table does not name.
  HostGpu_D3DERR_VBUF_CREATE_FAILED,
  HostGpu_D3DERR_INVALIDVERTEXFORMAT,
};

// Depth-buffer formats the devices offer (the same for every adapter).
struct HostGpuDepthFormat {
  u32 depthBits;
  u32 stencilBits;  // 0: a pure depth buffer
};
constexpr u32 kHostGpuMaxDepthFormats = 8;
u32 HostGpu_GetDepthFormats(HostGpuDepthFormat* out, u32 capacity);

// A surface's pixel format: RGB with channel masks, 16 (5-6-5) or 32 (x8-8-8) bits.
struct HostGpuPixelFormat {
  u32 bitsPerPixel;
  bool rgb;
  u32 redMask, greenMask, blueMask, alphaMask;
};

// The device description and the driver's capabilities in one record.
struct HostGpuCaps {
  u32 maxTextureWidth, maxTextureHeight;
  u32 maxTextureAspectRatio;
  u32 maxTextureStages, maxSimultaneousTextures;
  bool texturePow2;            // texture sides must be powers of two
  bool textureNonPow2Conditional;
  bool wBuffer, zBias, zFog, wFog, rangeFog, tableFog, vertexFog;
  bool zBufferlessHsr, translucentSortIndependent, antialiasSortIndependent;
  bool anisotropy, mipmapLodBias, subPixel;
  u32 totalVideoMemory, freeVideoMemory;
};

struct HostGpuDevice;

enum class HostGpuSurface { Primary, BackBuffer };

struct HostGpuDeviceRequest {
  int adapter;
  u32 width, height, bitsPerPixel;
  HostGpuDepthFormat depth;
  bool fullScreen;
  u32 backBufferCount;
  bool hardwareTnL;  // the hardware transform-and-lighting device, else the hardware device
};

// Creates the primary surface, the back buffer, the depth buffer and the device on the
// window. The back buffer is the window's OpenGL drawable; where the window has no OpenGL (the
// dummy video driver) it is a block of memory that clears, locks and blits reach and nothing
// presents. Refuses render depths the adapter lacks (HostGpu_DDERR_INVALIDPIXELFORMAT), sizes
// past the device's limits (HostGpu_DDERR_TOOBIGSIZE) and full-screen modes the display lacks
// (HostGpu_DDERR_INVALIDMODE).
HostGpuResult HostGpu_CreateDevice(HostWindow* window, const HostGpuDeviceRequest& request,
                                   HostGpuDevice** out);
void HostGpu_ReleaseDevice(HostGpuDevice* device);
HostGpuResult HostGpu_GetCaps(HostGpuDevice* device, HostGpuCaps* out);
// Whether the back buffer is OpenGL's (rendering tests draw real frames only there).
bool HostGpu_HasGL(const HostGpuDevice* device);

HostGpuResult HostGpu_BeginScene(HostGpuDevice* device);
// HostGpu_DDERR_SURFACELOST while the surfaces are lost.
HostGpuResult HostGpu_EndScene(HostGpuDevice* device);
HostGpuResult HostGpu_RestoreSurfaces(HostGpuDevice* device);
// Tests provoke a lost device: the next scene end fails, and the given number of restores
// fail before one succeeds.
void HostGpu_LoseSurfaces(HostGpuDevice* device, u32 failedRestores);
bool HostGpu_IsLost(const HostGpuDevice* device);
HostGpuResult HostGpu_EvictManagedTextures(HostGpuDevice* device);
// Full screen: flip; windowed: the back buffer onto the window's client area.
// HostGpu_DDERR_WASSTILLDRAWING when not waiting and the blitter is busy.
HostGpuResult HostGpu_Present(HostGpuDevice* device, bool wait);
HostGpuResult HostGpu_WaitForVerticalBlank(HostGpuDevice* device);
bool HostGpu_IsBlitBusy(const HostGpuDevice* device);

// colour: 0xRRGGBB.
HostGpuResult HostGpu_Clear(HostGpuDevice* device, u32 colour, f32 depth, u32 stencil);
HostGpuResult HostGpu_SetViewport(HostGpuDevice* device, u32 x, u32 y, u32 width, u32 height,
                                  f32 minZ, f32 maxZ);
HostGpuResult HostGpu_SetClipStatus(HostGpuDevice* device, f32 minX, f32 maxX, f32 minY, f32 maxY,
                                    f32 minZ, f32 maxZ);
void HostGpu_GetClipStatus(const HostGpuDevice* device, f32 out[6]);

enum class HostGpuRenderState : u32 { ZEnable, Clipping, Count };
HostGpuResult HostGpu_SetRenderState(HostGpuDevice* device, HostGpuRenderState state, u32 value);
u32 HostGpu_GetRenderState(const HostGpuDevice* device, HostGpuRenderState state);
// Transforms as row-major matrices of row vectors, the projection mapping depth to 0..1 of the
// viewport's depth range.
enum class HostGpuTransform : u32 { World, View, Projection, Count };
HostGpuResult HostGpu_SetTransform(HostGpuDevice* device, HostGpuTransform which, const f32 matrix[16]);
void HostGpu_GetTransform(const HostGpuDevice* device, HostGpuTransform which, f32 out[16]);
void HostGpu_GetViewport(const HostGpuDevice* device, u32 out[4], f32 depth[2]);

// Binds no texture to the stage.
HostGpuResult HostGpu_UnbindTexture(HostGpuDevice* device, u32 stage);
// The mip-map level-of-detail bias of texture stage 0 or 1 (0 at creation), added to the level
// the device picks; the getter reads it back from the device.
HostGpuResult HostGpu_SetTextureStageLodBias(HostGpuDevice* device, u32 stage, f32 bias);
f32 HostGpu_GetTextureStageLodBias(HostGpuDevice* device, u32 stage);

HostGpuResult HostGpu_GetPixelFormat(HostGpuDevice* device, HostGpuSurface surface,
                                     HostGpuPixelFormat* out);
// Locks the back buffer: pixels of its format, top row first.
struct HostGpuLock {
  u8* pixels;
  u32 pitch, width, height;
  HostGpuPixelFormat format;
};
HostGpuResult HostGpu_Lock(HostGpuDevice* device, HostGpuLock* out);
HostGpuResult HostGpu_Unlock(HostGpuDevice* device);
// Blits a system-memory image of the surface's own format whole to (x, y) of the surface;
// the part outside it is cut off. The primary surface is the window's client area.
HostGpuResult HostGpu_BlitImage(HostGpuDevice* device, HostGpuSurface target, i32 x, i32 y,
                                u32 width, u32 height, const void* pixels, u32 pitch, bool wait);

// Dynamic vertex buffers: write-only blocks of vertices.
struct HostGpuVertexBuffer;
HostGpuResult HostGpu_CreateVertexBuffer(HostGpuDevice* device, u32 vertexSize, u32 vertexCount,
                                         bool systemMemory, HostGpuVertexBuffer** out);
void HostGpu_ReleaseVertexBuffer(HostGpuVertexBuffer* buffer);
void* HostGpu_GetVertexData(HostGpuVertexBuffer* buffer);

// The window's client origin in screen coordinates.
void HostGpu_GetClientOrigin(HostWindow* window, i32* x, i32* y);
// Restores the desktop's display mode of the window's display.
void HostGpu_RestoreDisplayMode(HostWindow* window);
