// Host drawing of the terrain's pre-transformed vertices: indexed triangle lists of 32-byte
// vertices {x, y, z, 1/w, ARGB diffuse, specular whose alpha is the fog factor (255: no fog),
// u, v} in pixels of the target, pixel centres at integer coordinates, z in 0..1, in one of the
// terrain's three blend modes. Every state it needs it sets, and it leaves the fixed-function
// state as the other drawing code expects it (no blending, depth test less-or-equal with
// writes, fog off and taken from the fragment depth).
#pragma once
#include "core/types.h"
#include "platform/host/gpu.h"

struct HostGpuTexture;

// Opaque: texture x diffuse, depth less, writes on. Add: the same added onto the target, depth
// less-or-equal, no writes. Multiply: the texture alone multiplied into the target, depth
// less-or-equal, no writes.
enum class HostGpuTerrainBlend : u32 { Opaque, Add, Multiply };

struct HostGpuTerrainDraw {
  const void* vertices;
  u32 vertexCount;
  const u16* indices;  // each below vertexCount
  u32 indexCount;
  HostGpuTexture* texture;  // null: white
  HostGpuTerrainBlend blend;
  bool fog;
  u32 fogColour;  // 0xRRGGBB
  u32 targetWidth, targetHeight;
};
constexpr u32 kHostGpuTerrainVertexSize = 32;

// HostGpu_DDERR_INVALIDPARAMS for a missing device or target, or an index past the vertices
// (nothing is drawn then).
HostGpuResult HostGpu_DrawTerrainTriangles(HostGpuDevice* device, const HostGpuTerrainDraw& draw);
// Terrain draws issued since the program started (tests count them).
u32 HostGpu_GetTerrainDrawCount();
