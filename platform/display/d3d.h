// The Direct3D render mode: adapters and their display modes, the device with its primary
// surface, back buffer and depth buffer for a display mode, presenting frames, surviving lost
// surfaces, and the driver state every Direct3D renderer reads (device, capabilities, the four
// render-state sets, three dynamic vertex buffers, the depth ranges and three callback lists).
// The device is the host's (platform/host/gpu.h): OpenGL through the SDL window.
//
// Every device failure outside the creation fallbacks and the lost-surface path is fatal as
// "<operation>\n\nDirectX error message: <result name>".
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "platform/display/sortrender.h"
#include "platform/display/viewport.h"
#include "platform/host/gpu.h"
#include "platform/host/window.h"

// The device callbacks of all three lists share one pool. The program registers ten at its
// start (more with a running mission's modules); a full pool is the fatal error
// "No more Direct3D callbacks available.".
constexpr u32 kD3DCallbackPoolSize = 32;
constexpr u32 kD3DRenderStateSetSize = 10;
constexpr u32 kD3DModelVertexCount = 4000;
constexpr u32 kD3DLitVertexCount = 1000;
constexpr u32 kD3DScreenVertexCount = 1000;
constexpr u32 kD3DGfxCapsBufferSize = 10000;
constexpr char kD3DPrimaryDeviceId[] = "{00000000-0000-0000-0000-000000000000}";

// Position, normal, one texture pair.
struct D3DModelVertex {
  f32 x, y, z, nx, ny, nz, u, v;
};
// Position, diffuse colour, one texture pair.
struct D3DLitVertex {
  f32 x, y, z;
  u32 diffuse;
  f32 u, v;
};
// Transformed position (x, y, z, 1/w), diffuse colour, one texture pair.
struct D3DScreenVertex {
  f32 x, y, z, rhw;
  u32 diffuse;
  f32 u, v;
};
static_assert(sizeof(D3DModelVertex) == 32);
static_assert(sizeof(D3DLitVertex) == 24);
static_assert(sizeof(D3DScreenVertex) == 28);

// A dynamic vertex buffer filled front to back during a frame; the fill goes back to 0 at
// every swap.
struct D3DVertexBuffer {
  HostGpuVertexBuffer* buffer;
  void* vertices;
  u32 capacity;
  u32 fill;
  u32 stride;  // bytes per vertex
};

// One depth layer of a transform context: its z range of the viewport and the projection's
// near and far planes in device units.
struct D3DDepthLayer {
  f32 minZ, maxZ;
  f32 nearPlane, farPlane;
};

using D3DCallbackFn = void (*)();
struct D3DCallbackNode {
  D3DCallbackNode* next;
  D3DCallbackFn function;
};

struct D3DDriverState {
  i32 directDraw;  // the adapter the DirectDraw object is on; -1: none
  bool direct3D;
  HostGpuDevice* device;  // its surfaces: the primary surface, the back buffer, the depth buffer
  HostGpuDepthFormat zBufferFormat;
  u32 deviceWidth, deviceHeight;
  HostGpuCaps deviceCaps;
  u32 hasHardwareTnL;
  u32 shallowZBuffer;
  u32 zEnable;
  RenderStateSet* textureStageSet;
  RenderStateSet* blendSet;
  RenderStateSet* lightingFogSet;  // with depth and alpha test
  RenderStateSet* clippingSet;
  u32 clippingOnEntry, clippingOffEntry;
  D3DVertexBuffer modelVertexBuffer;
  D3DVertexBuffer litVertexBuffer;
  D3DVertexBuffer screenVertexBuffer;
  // Depth: world units are 4096 per metre, device units world units x depthScale.
  f32 depthScale;
  D3DDepthLayer nearLayer, worldLayer, farLayer;
  f32 nearLayerNearWorld;  // the near layer's near plane in world units
  f32 nearPlane;           // the current near clipping distance, world units
  f32 farDistance;         // world units
  f32 terrainDepthFactor;
  u32 texturesCreated, textureBytes;
  D3DCallbackNode* createdCallbacks;
  D3DCallbackNode* releasedCallbacks;
  D3DCallbackNode* restoredCallbacks;
};

// One usable adapter found by the enumeration.
struct D3DDeviceEntry {
  char deviceId[128];
  char description[128];
  const u8* guidPointer;  // null for the primary display driver
  u8 guid[16];
  int adapter;
  u32 renderBitDepths;  // HostGpu_DepthBit of each depth the device renders at
  bool hasHardwareTnL;
};

// The blit primitive: a 32-bit ARGB image drawn at once.
struct BlitPrimitive {
  PrimitiveRecord header;  // method "BlitPrimitive"
  u32 pitch;               // bytes per source row
  i32 x, y;
  u32 width, height;
  const u32* pixels;
  u32 toPrimary;  // 1: onto the primary surface, offset by the window's client origin
};

// The snapshot primitive: the back buffer as width x height x 3 bytes, blue green red.
struct SnapshotPrimitive {
  PrimitiveRecord header;  // method "SnapshotPrimitive"
  void* destination;
};

void D3D_CreateRenderMode();
void D3D_Shutdown();
i32 D3D_GetRenderMode();
D3DDriverState* D3D_GetState();

u32 D3D_Open(void* unused);
u32 D3D_SetMode(void* mode);
u32 D3D_UnsetMode(void* next);
u32 D3D_VSync(void* unused);
u32 D3D_SwapBuffers(void* unused);
u32 D3D_Clear(void* unused);
u32 D3D_Enum(void* args);
u32 D3D_ClipWindow(void* clipWindowPrimitive);
u32 D3D_Blit(void* blitPrimitive);
u32 D3D_Snapshot(void* snapshotPrimitive);
u32 D3D_GetGFXCaps(void* buffer);

// Nodes of the callback pool not in any list.
u32 D3D_GetFreeCallbackCount();
// Fatal "No more Direct3D callbacks available." when every node is taken. Removing
// unlinks the first node of the function and gives it back to the pool.
void D3D_AddCreateCallback(D3DCallbackFn function);
void D3D_AddReleaseCallback(D3DCallbackFn function);
void D3D_AddRestoreCallback(D3DCallbackFn function);
void D3D_RemoveCreateCallback(D3DCallbackFn function);
void D3D_RemoveReleaseCallback(D3DCallbackFn function);
void D3D_RemoveRestoreCallback(D3DCallbackFn function);

// Reserves count vertices of a dynamic vertex buffer, write-only: appended where the device may
// still read what went before, or, when they would run past its end, from vertex 0 with the old
// contents discarded. Null when the lock fails (no buffer, lost surfaces, more than it holds).
void* D3D_LockVertices(D3DVertexBuffer* buffer, u32 count);

void D3D_CreateVertexBuffers();
void D3D_ReleaseVertexBuffers();
void D3D_RecreateVertexBuffers();

// Row-major 4 x 4 with the rotation transposed into the upper 3 x 3 (row i holds column i of
// the rotation) and the translation (or zero) in the fourth row.
void D3D_BuildMatrix(f32 out[16], const Mat3& rotation, const Vec3f* translation);

// The result's symbolic name; "Unknown error" for codes outside the table.
const char* D3D_GetErrorName(u32 result);
// Fatal "<text>\n\nDirectX error message: <name>".
[[noreturn]] void D3D_Fatal(const char* text, u32 result);

// The adapter offers a hardware device (and with it perhaps hardware T&L); software-only
// adapters are not usable.
bool D3D_IsUsableAdapter(const HostGpuAdapter& adapter, bool* hardwareTnL);
// The deepest pure depth format (no stencil) of at most maxDepthBits; false when none.
bool D3D_ChooseDepthFormat(const HostGpuDepthFormat* formats, u32 count, u32 maxDepthBits,
                           HostGpuDepthFormat* out);
// The window-procedure hook (acts only while the mode is active and a device object exists).
HostResult D3D_WinProc(HostWindow* window, u32 message, HostWParam wParam, HostLParam lParam);
