// The Direct3D mode's QVertex strips: tested against the active viewport, clipped where they
// cross its edges (perspective-correct: attributes are divided by z while clipping), turned
// into transformed device vertices with a depth from the active TransContext, and queued on a
// viewport layer, handed to the open sorted list, or drawn at once. "QVertex:DrawStrip" sets the
// render states the strip's flags ask for and draws from the screen vertex buffer.
#pragma once
#include "core/types.h"
#include "platform/assets2d/draw2d.h"
#include "platform/display/d3d.h"
#include "platform/display/viewport.h"

// Strip flags as this mode reads them.
enum : u32 {
  D3DStrip_HalfAlpha = 0x4,
  D3DStrip_Additive = 0x8,
  D3DStrip_Darken = 0x10,
  D3DStrip_QuarterAlpha = 0x20,
  D3DStrip_DepthWrite = 0x20000,
  D3DStrip_DepthTest = 0x40000,
  D3DStrip_WrapUV = 0x400000,
  D3DStrip_Bilinear = 0x1000000,
  D3DStrip_NeverSorted = 0x40000000,
  D3DStrip_Multiply = 0x80000000,
  D3DStrip_AlphaTestBits = 0x8000003c,
  D3DStrip_VertexAlphaBits = 0x80000 | 0x800000 | 0x10000000 | 0x4 | 0x20,
  D3DStrip_DepthBits = 0x60000,
};

constexpr u32 kD3DStripImmediateVertices = 100;

// The queued primitive; the device vertices follow it.
struct D3DStripRecord {
  PrimitiveRecord header;  // method "QVertex:DrawStrip"
  TextureRecord* texture;  // null: untextured
  PaletteRecord* palette;
  u32 flags;
  u8 spare;
  u32 count;
  u32 kind;  // QVertexStrip_Strip or QVertexStrip_Line
  D3DScreenVertex* vertices;
};

void D3DStrip_InstallMethods();
// Removes the render-state entries the install added.
void D3DStrip_RemoveMethods();
u32 D3DStrip_Register(void* strip);  // QVertexStrip*
u32 D3DStrip_Draw(void* record);     // D3DStripRecord*

// The device vertices a strip with these flags and texture is given (depth from the active
// TransContext); for drawers that batch many strips' vertices into one draw.
void D3DStrip_ToScreenVertices(const QVertex* vertices, u32 count, u32 flags, const TextureRecord* texture,
                               D3DScreenVertex* out);
// Sets the render states a strip record's flags ask for and binds its texture, as its draw does.
void D3DStrip_ApplyStates(const D3DStripRecord* record);

// The render-state entries (argument unused: they read the strip being drawn).
void D3DStrip_TextureStates(void* unused);
void D3DStrip_BlendStates(void* unused);
void D3DStrip_DepthStates(void* unused);

// How many times each state function ran (for tests of the state caching).
u32 D3DStrip_GetStateCalls();
