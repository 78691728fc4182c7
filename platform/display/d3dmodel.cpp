/*
 * Forwards the state changes and draws of the model renderers to the host device. Nothing is
 * cached here: the device is fetched anew from the driver state, and a setting stays in the device
 * until another call changes it, so states, textures and transform have to be set before the draw
 * they are meant for. A static buffer is created, locked, filled and unlocked before it is drawn,
 * and released at the end.
 */
#include "platform/display/d3dmodel.h"

#include "platform/host/gpu_texture.h"

namespace {

// Reading the pointer from the driver state on each use means that no stale device is kept here
// after a change.
HostGpuDevice* Device() { return D3D_GetState()->device; }

// The operation text heads the fatal message. Many state setters share one text, so the message
// alone does not tell which of them failed.
void Check(HostGpuResult r, const char* operation) {
  if (r != HostGpu_Ok) D3D_Fatal(operation, r);
}

}  // namespace

bool D3DModel_HasDevice() { return Device() != nullptr; }

void D3DModel_SetDirectionalLight(u32 index, const Vec3f& colour, const Vec3f& direction) {
  if (!Device()) return;
  // The host takes plain arrays, filled in x, y, z order. Nothing is clamped or normalised on the
  // way, so the length of the direction is up to the caller.
  const f32 c[3] = {colour.x, colour.y, colour.z}, d[3] = {direction.x, direction.y, direction.z};
  Check(HostGpu_SetDirectionalLight(Device(), index, c, d), "Couldn't set light");
}

void D3DModel_EnableLight(u32 index, bool on) {
  if (Device()) Check(HostGpu_EnableLight(Device(), index, on), "Couldn't enable light");
}

void D3DModel_SetMaterial(const f32 diffuse[4], const f32 ambient[4]) {
  if (Device()) Check(HostGpu_SetMaterial(Device(), diffuse, ambient), "Couldn't set material");
}

void D3DModel_SetLighting(bool on) {
  if (Device()) Check(HostGpu_SetLighting(Device(), on), "Couldn't set render state");
}

void D3DModel_SetAmbient(u32 rgb) {
  if (Device()) Check(HostGpu_SetAmbient(Device(), rgb), "Couldn't set render state");
}

void D3DModel_SetFogEnable(bool on) {
  if (Device()) Check(HostGpu_SetFogEnable(Device(), on), "Couldn't set render state");
}

void D3DModel_SetFogColour(u32 rgb) {
  if (Device()) Check(HostGpu_SetFogColour(Device(), rgb), "Couldn't set render state");
}

void D3DModel_SetFogRange(f32 start, f32 end) {
  if (Device()) Check(HostGpu_SetFogRange(Device(), start, end), "Couldn't set render state");
}

void D3DModel_SetFogDensity(f32 density) {
  if (Device()) Check(HostGpu_SetFogDensity(Device(), density), "Couldn't set render state");
}

void D3DModel_SetCullMode(HostGpuCull cull) {
  if (Device()) Check(HostGpu_SetCullMode(Device(), cull), "Couldn't set render state");
}

void D3DModel_SetDepthBias(u32 bias) {
  if (Device()) Check(HostGpu_SetDepthBias(Device(), bias), "Couldn't set render state");
}

void D3DModel_SetDithering(bool on) {
  if (Device()) Check(HostGpu_SetDithering(Device(), on), "Couldn't set render state");
}

// The number goes to the host unconverted, so it is not limited to 0 and 1 as a bool would be.
void D3DModel_SetZEnable(u32 on) {
  if (Device()) Check(HostGpu_SetRenderState(Device(), HostGpuRenderState::ZEnable, on), "Couldn't set render state");
}

void D3DModel_SetDepthWrite(bool on) {
  if (Device()) Check(HostGpu_SetDepthWrite(Device(), on), "Couldn't set render state");
}

void D3DModel_SetAlphaTest(bool on, u32 reference) {
  if (Device()) Check(HostGpu_SetAlphaTest(Device(), on, reference), "Couldn't set render state");
}

void D3DModel_SetBlend(bool on, HostGpuBlend source, HostGpuBlend destination) {
  if (Device()) Check(HostGpu_SetBlend(Device(), on, source, destination), "Couldn't set render state");
}

void D3DModel_SetStage(u32 stage, const HostGpuCombineStage& state) {
  if (Device()) Check(HostGpu_SetCombineStage(Device(), stage, state), "Couldn't set texture stage state");
}

void D3DModel_SetStageColour(u32 stage, HostGpuCombineOp op, HostGpuStageArg arg1, HostGpuStageArg arg2) {
  if (Device()) Check(HostGpu_SetCombineColourOp(Device(), stage, op, arg1, arg2), "Couldn't set texture stage state");
}

void D3DModel_SetTexture(u32 stage, const TextureRecord* t) {
  if (!Device()) return;
  HostGpuTexture* surface = nullptr;
  // The modeData pointer is untyped and belongs to the render mode that filled it, so the cast
  // holds only when that mode is this one. Otherwise the null surface is still sent on, which
  // keeps the previous texture from staying in the stage.
  if (t && t->renderMode == u32(D3D_GetRenderMode())) surface = static_cast<HostGpuTexture*>(t->modeData);
  Check(HostGpu_SetStageTexture(Device(), stage, surface), "Couldn't set texture");
}

void D3DModel_SetTextureFactor(u32 argb) {
  if (Device()) Check(HostGpu_SetTextureFactor(Device(), argb), "Couldn't set render state");
}

void D3DModel_SetWorldTransform(const f32 matrix[16]) {
  if (Device()) Check(HostGpu_SetTransform(Device(), HostGpuTransform::World, matrix), "Couldn't set world matrix");
}

// The caller owns the buffer and gives it back through D3DModel_ReleaseBuffer.
D3DModelBuffer* D3DModel_CreateBuffer(u32 stride, u32 vertexCount) {
  if (!Device()) return nullptr;
  D3DModelBuffer* b = nullptr;
  Check(HostGpu_CreateStaticBuffer(Device(), stride, vertexCount, &b), "Couldn't create vertex buffer");
  return b;
}

void D3DModel_ReleaseBuffer(D3DModelBuffer* buffer) { HostGpu_ReleaseStaticBuffer(buffer); }

// A null result means that no lock is held, so the caller must then neither write nor unlock.
// Otherwise the pointer is good until D3DModel_UnlockBuffer.
u8* D3DModel_LockBuffer(D3DModelBuffer* buffer) {
  void* p = nullptr;
  if (!buffer || HostGpu_LockStaticBuffer(buffer, &p) != HostGpu_Ok) return nullptr;
  return static_cast<u8*>(p);
}

void D3DModel_UnlockBuffer(D3DModelBuffer* buffer) {
  if (buffer) Check(HostGpu_UnlockStaticBuffer(buffer), "Couldn't unlock vertex buffer");
}

void D3DModel_DrawIndexed(D3DModelBuffer* buffer, u32 firstVertex, u32 vertexCount, const void* indices,
                          u32 indexCount) {
  if (!Device() || !buffer) return;
  Check(HostGpu_DrawIndexedStatic(Device(), buffer, firstVertex, vertexCount, indices, indexCount),
        "DrawIndexedPrimitiveVB failed");
}

void D3DModel_DrawIndexedDynamic(const D3DVertexBuffer* buffer, u32 firstVertex, u32 vertexCount, const void* indices,
                                 u32 indexCount) {
  // The sum is made in 64 bits because 0xFFFFFFFF + 2 would wrap to 1 in 32 bits and pass the
  // test. A range that reaches past the capacity drops the whole draw.
  if (!Device() || !buffer || !buffer->vertices || u64(firstVertex) + vertexCount > buffer->capacity) return;
  // The host receives a pointer to the first vertex and not its number, so indices count from
  // there: with firstVertex 100, index 3 reads vertex 103.
  const u8* base = static_cast<const u8*>(buffer->vertices) + size_t(firstVertex) * sizeof(D3DModelVertex);
  Check(HostGpu_DrawIndexedMemory(Device(), base, sizeof(D3DModelVertex), vertexCount, indices, indexCount),
        "DrawIndexedPrimitiveVB failed");
}

void D3DModel_DrawLit(const D3DLitVertex* vertices, u32 vertexCount) {
  if (Device()) Check(HostGpu_DrawLitTriangles(Device(), vertices, vertexCount), "DrawPrimitiveVB failed");
}

void D3DModel_SetPlainStates() {
  if (Device()) Check(HostGpu_SetPlainStates(Device()), "Couldn't set render state");
}

void D3DModel_SetScreenStage(u32 stage, const HostGpuStageState& state) {
  if (Device()) Check(HostGpu_SetTextureStage(Device(), stage, state), "Couldn't set texture stage state");
}

void D3DModel_BindScreenTexture(u32 stage, const TextureRecord* t) {
  if (!Device()) return;
  HostGpuTexture* surface = nullptr;
  if (t && t->renderMode == u32(D3D_GetRenderMode())) surface = static_cast<HostGpuTexture*>(t->modeData);
  // Having no usable texture takes a separate host call here, where D3DModel_SetTexture passes
  // null to the same one. One check covers both results.
  Check(surface ? HostGpu_BindTexture(Device(), stage, surface) : HostGpu_UnbindTexture(Device(), stage),
        "Couldn't set texture");
}

void D3DModel_DrawScreen(HostGpuPrimitive type, const D3DScreenVertex* vertices, u32 vertexCount) {
  D3DDriverState* s = D3D_GetState();
  // An empty list is dropped before it reaches the host. The device size goes along with the draw
  // because the vertices are in screen coordinates.
  if (!s->device || vertexCount == 0) return;
  Check(HostGpu_DrawScreenVertices(s->device, type, vertices, vertexCount, s->deviceWidth, s->deviceHeight),
        "DrawPrimitiveVB failed");
}
