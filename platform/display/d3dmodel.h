// The Direct3D device calls of the model renderers: lights, material, fog, ambient, culling,
// depth and blending states, the two texture stages, the world transform, and the static vertex
// buffers that meshes are converted into, drawn by index. Every call does nothing while the
// Direct3D mode has no device; a failing device call is fatal as "<operation>\n\nDirectX error
// message: <result name>", except a lock, whose failure the caller handles.
#pragma once
#include "core/math.h"
#include "core/types.h"
#include "platform/assets2d/texture.h"
#include "platform/display/d3d.h"
#include "platform/host/gpu_model.h"
#include "platform/host/gpu_texture.h"

using D3DModelBuffer = HostGpuStaticBuffer;

bool D3DModel_HasDevice();

void D3DModel_SetDirectionalLight(u32 index, const Vec3f& colour, const Vec3f& direction);
void D3DModel_EnableLight(u32 index, bool on);
void D3DModel_SetMaterial(const f32 diffuse[4], const f32 ambient[4]);
void D3DModel_SetLighting(bool on);
void D3DModel_SetAmbient(u32 rgb);
void D3DModel_SetFogEnable(bool on);
void D3DModel_SetFogColour(u32 rgb);
void D3DModel_SetFogRange(f32 start, f32 end);
void D3DModel_SetFogDensity(f32 density);
void D3DModel_SetCullMode(HostGpuCull cull);
void D3DModel_SetDepthBias(u32 bias);
void D3DModel_SetDithering(bool on);
void D3DModel_SetZEnable(u32 on);
void D3DModel_SetDepthWrite(bool on);
// Reference 0 to 255, passing alpha above it.
void D3DModel_SetAlphaTest(bool on, u32 reference);
void D3DModel_SetBlend(bool on, HostGpuBlend source, HostGpuBlend destination);

void D3DModel_SetStage(u32 stage, const HostGpuCombineStage& state);
void D3DModel_SetStageColour(u32 stage, HostGpuCombineOp op, HostGpuStageArg arg1, HostGpuStageArg arg2);
// A texture held by another render mode, or none, samples white.
void D3DModel_SetTexture(u32 stage, const TextureRecord* texture);
void D3DModel_SetTextureFactor(u32 argb);
void D3DModel_SetWorldTransform(const f32 matrix[16]);

// Fatal "Couldn't create vertex buffer" on failure; null without a device.
D3DModelBuffer* D3DModel_CreateBuffer(u32 stride, u32 vertexCount);
void D3DModel_ReleaseBuffer(D3DModelBuffer* buffer);
// Null when the lock fails (surfaces lost).
u8* D3DModel_LockBuffer(D3DModelBuffer* buffer);
void D3DModel_UnlockBuffer(D3DModelBuffer* buffer);
void D3DModel_DrawIndexed(D3DModelBuffer* buffer, u32 firstVertex, u32 vertexCount, const void* indices,
                          u32 indexCount);
// Indexed triangles from the model vertices (D3DModelVertex) of the dynamic buffer, from vertex
// firstVertex on.
void D3DModel_DrawIndexedDynamic(const D3DVertexBuffer* buffer, u32 firstVertex, u32 vertexCount, const void* indices,
                                 u32 indexCount);

// Triangle lists of lit vertices (three per triangle) through the transforms and the two
// combining stages.
void D3DModel_DrawLit(const D3DLitVertex* vertices, u32 vertexCount);

// Screen vertices, as the 2D strips draw them: fog, specular, lighting and culling off, depth
// bias 0; stage states that apply to the texture bound for them; a draw of line or triangle
// lists or strips.
void D3DModel_SetPlainStates();
void D3DModel_SetScreenStage(u32 stage, const HostGpuStageState& state);
// A texture held by another render mode, or none, unbinds the stage.
void D3DModel_BindScreenTexture(u32 stage, const TextureRecord* texture);
void D3DModel_DrawScreen(HostGpuPrimitive type, const D3DScreenVertex* vertices, u32 vertexCount);
