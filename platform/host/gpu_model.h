// Host device services for drawing lit, fogged, textured models: directional lights and the
// material, linear fog, ambient light, culling, depth bias, two combining texture stages with
// their sampler states and a texture factor, and static vertex buffers drawn by index.
//
// The states follow the fixed-function device the model renderers were written for: a light's
// direction is the way it travels, in world space (the view transform applies); colours are
// 0xRRGGBB or 0xAARRGGBB words; a stage with no texture samples opaque white. Each call records
// the state and sets what OpenGL needs when the device has it; without OpenGL (the dummy video
// driver) buffers are plain memory and draws do nothing.
#pragma once
#include "core/types.h"
#include "platform/host/gpu.h"

struct HostGpuTexture;
struct HostGpuStaticBuffer;

constexpr u32 kHostGpuModelLights = 8;
constexpr u32 kHostGpuModelStages = 2;

HostGpuResult HostGpu_SetDirectionalLight(HostGpuDevice* device, u32 index, const f32 diffuse[3],
                                          const f32 direction[3]);
HostGpuResult HostGpu_EnableLight(HostGpuDevice* device, u32 index, bool on);
// Specular and emissive are 0.
HostGpuResult HostGpu_SetMaterial(HostGpuDevice* device, const f32 diffuse[4], const f32 ambient[4]);
HostGpuResult HostGpu_SetLighting(HostGpuDevice* device, bool on);
HostGpuResult HostGpu_SetAmbient(HostGpuDevice* device, u32 rgb);

// Per-vertex linear fog over the camera depth in device units.
HostGpuResult HostGpu_SetFogEnable(HostGpuDevice* device, bool on);
HostGpuResult HostGpu_SetFogColour(HostGpuDevice* device, u32 rgb);
HostGpuResult HostGpu_SetFogRange(HostGpuDevice* device, f32 start, f32 end);
HostGpuResult HostGpu_SetFogDensity(HostGpuDevice* device, f32 density);

// Which screen winding is culled.
enum class HostGpuCull : u32 { None, Clockwise, CounterClockwise };
HostGpuResult HostGpu_SetCullMode(HostGpuDevice* device, HostGpuCull cull);
// 0 to 16; larger values draw in front of coplanar geometry.
HostGpuResult HostGpu_SetDepthBias(HostGpuDevice* device, u32 bias);
HostGpuResult HostGpu_SetDithering(HostGpuDevice* device, bool on);

enum class HostGpuStageArg : u32 { Texture, Diffuse, Current, Factor };
enum class HostGpuCombineOp : u32 { Disable, SelectArg1, SelectArg2, Modulate };
enum class HostGpuMipFilter : u32 { None, Point, Linear };
struct HostGpuCombineStage {
  HostGpuCombineOp colourOp;
  HostGpuStageArg colourArg1, colourArg2;
  HostGpuCombineOp alphaOp;
  HostGpuStageArg alphaArg1, alphaArg2;
  u32 texCoordIndex;  // which texture-coordinate set of the vertices
  bool linear;        // min and mag filter; else point
  HostGpuMipFilter mip;
  bool wrap;          // else clamp
};
// Stage 0 or 1; a disabled stage ends the chain.
HostGpuResult HostGpu_SetCombineStage(HostGpuDevice* device, u32 stage, const HostGpuCombineStage& state);
HostGpuResult HostGpu_GetCombineStage(const HostGpuDevice* device, u32 stage, HostGpuCombineStage* out);
HostGpuResult HostGpu_SetCombineColourOp(HostGpuDevice* device, u32 stage, HostGpuCombineOp op, HostGpuStageArg arg1,
                                         HostGpuStageArg arg2);
// Null: none (samples white).
HostGpuResult HostGpu_SetStageTexture(HostGpuDevice* device, u32 stage, HostGpuTexture* texture);
HostGpuResult HostGpu_SetTextureFactor(HostGpuDevice* device, u32 argb);

// Write-only vertex buffers of position (3 f32), normal (3 f32) and one or two texture
// coordinate pairs: stride 32 or 40.
HostGpuResult HostGpu_CreateStaticBuffer(HostGpuDevice* device, u32 stride, u32 vertexCount,
                                         HostGpuStaticBuffer** out);
void HostGpu_ReleaseStaticBuffer(HostGpuStaticBuffer* buffer);
// The whole buffer; what is written reaches the device at the unlock.
HostGpuResult HostGpu_LockStaticBuffer(HostGpuStaticBuffer* buffer, void** out);
HostGpuResult HostGpu_UnlockStaticBuffer(HostGpuStaticBuffer* buffer);
u32 HostGpu_GetStaticBufferStride(const HostGpuStaticBuffer* buffer);
u32 HostGpu_GetStaticBufferVertexCount(const HostGpuStaticBuffer* buffer);
// The bytes as last unlocked (tests read them back).
const void* HostGpu_GetStaticBufferData(const HostGpuStaticBuffer* buffer);

// Triangle lists: indices (little-endian u16, any alignment) relative to firstVertex, each
// below vertexCount, through the world, view and projection transforms.
HostGpuResult HostGpu_DrawIndexedStatic(HostGpuDevice* device, HostGpuStaticBuffer* buffer, u32 firstVertex,
                                        u32 vertexCount, const void* indices, u32 indexCount);
// The same from vertices in memory of that layout (a dynamic vertex buffer's block).
HostGpuResult HostGpu_DrawIndexedMemory(HostGpuDevice* device, const void* vertices, u32 stride, u32 vertexCount,
                                        const void* indices, u32 indexCount);
// Triangle lists of 24-byte vertices {x, y, z, ARGB diffuse, u, v} in memory, three per
// triangle, through the transforms and the combining stages; the diffuse colour is the vertex's.
HostGpuResult HostGpu_DrawLitTriangles(HostGpuDevice* device, const void* vertices, u32 vertexCount);
// Indexed draws in a row that differ only in the world transform and the fog range reach the
// device as one draw when anything else is done with it: the host's own calls see to that.
// This sends the pending one now.
void HostGpu_FlushModelDraws(const HostGpuDevice* device);
// Draws issued since the device was made (tests and benchmarks count them).
u32 HostGpu_GetModelDrawCount(const HostGpuDevice* device);
// A run of indexed draws (sent first) leaves the texture units and vertex arrays set, so that the next one
// sets only what changed, and fogs by a coordinate of its own. This puts them back (texturing
// off, environments modulate, unit 0 active, no arrays, fog over the camera depth by the range
// as set): every other GL path of the host calls it before it touches them.
void HostGpu_EndModelDraws(const HostGpuDevice* device);
